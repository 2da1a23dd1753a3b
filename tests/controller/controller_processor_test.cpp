// Controller and processor of the built bundle together, connected through the
// host's recording proxies: what the processor sends reaches the editor, and
// what the controller sends reaches the processor's state.

#include "tests/controller/controller_fixture.h"

#include "pluginterfaces/vst/ivstmidicontrollers.h"

#include <gmock/gmock.h>

#include <string>

namespace velto::testing {
namespace {

using namespace Steinberg;
using namespace Steinberg::Vst;
using ::testing::HasSubstr;

using ControllerWithProcessor = ControllerTest;

TEST_F(ControllerWithProcessor, HostFactsFromTheProcessorsSetup) {
    ASSERT_EQ(plugin_->setupProcessing(48000, 512), kResultOk);
    ASSERT_EQ(plugin_->toController().count("velto.diag.hostFacts"), 1u);
    send(R"({"type":"velto.ready"})");
    const auto hello = nlohmann::json::parse(take().at(0));
    ASSERT_TRUE(hello.contains("host"));
    const auto& host = hello["host"];
    EXPECT_EQ(host["hostName"], module_->context().name()); // the controller's own identity
    EXPECT_EQ(host["sampleRate"], 48000);
    EXPECT_EQ(host["maxBlockFrames"], 512);
    EXPECT_EQ(host["processMode"], "realtime");
    EXPECT_EQ(host["sampleSize"], 32);
    EXPECT_EQ(host["buses"], nlohmann::json::array());

    // Activation sends the same facts again: nothing changed, nothing sent.
    ASSERT_EQ(plugin_->setActive(true), kResultOk);
    EXPECT_EQ(plugin_->toController().count("velto.diag.hostFacts"), 2u);
    EXPECT_TRUE(take().empty());

    // A new setup after the hello is a host change.
    ASSERT_EQ(plugin_->setActive(false), kResultOk);
    ASSERT_EQ(plugin_->setupProcessing(96000, 256, kSample32, kOffline), kResultOk);
    const auto changes = sentOfType("velto.hostChanged");
    ASSERT_EQ(changes.size(), 1u);
    EXPECT_EQ(changes[0]["host"]["sampleRate"], 96000);
    EXPECT_EQ(changes[0]["host"]["maxBlockFrames"], 256);
    EXPECT_EQ(changes[0]["host"]["processMode"], "offline");
    EXPECT_EQ(changes[0]["event"]["seq"], 1);
    EXPECT_EQ(changes[0]["event"]["kind"], "sampleRateChanged");
}

TEST_F(ControllerWithProcessor, ARefusedSetupsReportReachesTheEditor) {
    send(R"({"type":"velto.diag.subscribe","feeds":["lifecycle"]})");
    take();
    EXPECT_EQ(plugin_->setupProcessing(0, 512), kResultFalse);
    const auto report = plugin_->toController().last("velto.runtimeDiagnostics");
    ASSERT_TRUE(report);
    const std::string text = report->json().value_or("");
    ASSERT_FALSE(text.empty());

    const auto messages = take();
    ASSERT_EQ(messages.size(), 2u);
    const auto event = nlohmann::json::parse(messages[0])["events"][0];
    EXPECT_EQ(event["kind"], "runtimeDiagnostic");
    EXPECT_EQ(event["detail"]["reportBytes"], text.size());
    EXPECT_EQ(messages[1], R"({"type":"velto.runtimeDiagnostics","report":)" + text + "}");

    send(R"({"type":"velto.ready"})");
    EXPECT_THAT(take().at(0), HasSubstr(",\"runtimeHealth\":" + text + ",\"identity\":"));
}

TEST_F(ControllerWithProcessor, TheCcMapGoesIntoTheProcessorsState) {
    const std::string map =
        R"({"version":1,"bindings":[{"cc":74,"path":"tonara.semitones","channel":3}]})";
    send(R"({"type":"velto.setCcMap","map":)" + map + "}");
    const auto state = plugin_->componentState();
    ASSERT_TRUE(state);
    EXPECT_THAT(*state, HasSubstr("\"ccMap\":" + map));

    // A host loading that project: the processor's state to a new instance,
    // which hands it on to its controller.
    auto loaded = makeInstance();
    ASSERT_TRUE(loaded);
    ASSERT_EQ(loaded->setComponentState(*state), kResultOk);
    ASSERT_EQ(loaded->transferComponentState(), kResultOk);
    EXPECT_EQ(loaded->handler().restarts(), std::vector<int32>{32});
    EXPECT_EQ(loaded->controllerState(), "{\"ccMap\":" + map + "}");
}

// The controllers a block carried reach the editor's "Last controller seen"
// on the next cadence tick: the latest value of each number, with the map's
// channel numbering (1 to 16), bound or not; pitch bend is no controller.
TEST_F(ControllerWithProcessor, TheControllersSeenReachTheEditorAsMidiCc) {
    send(R"({"type":"velto.setCcMap","map":[{"cc":74,"path":"tonara.semitones"}]})");
    ASSERT_EQ(plugin_->setupProcessing(44100, 512), kResultOk);
    ASSERT_EQ(plugin_->setActive(true), kResultOk);
    plugin_->setProcessing(true);
    auto mapping = plugin_->controllerAs<IMidiMapping>();
    auto proxy = [&](int16 channel, CtrlNumber cc) {
        ParamID id = kNoParamId;
        EXPECT_EQ(mapping->getMidiControllerAssignment(0, channel, cc, id), kResultOk);
        return id;
    };
    host::ProcessBlock block;
    block.inputChanges.addPoint(proxy(2, 1), 0, 30 / 127.0);
    block.inputChanges.addPoint(proxy(2, 1), 40, 64 / 127.0);
    block.inputChanges.addPoint(proxy(0, 74), 10, 1.0);
    block.inputChanges.addPoint(proxy(0, kPitchBend), 10, 1.0);
    ASSERT_EQ(plugin_->process(block, 64), kResultOk);
    take();

    ASSERT_EQ(bridge_.tick(controller()), 1);
    EXPECT_THAT(
        sentOfType("velto.midiCc"),
        ::testing::ElementsAre(
            nlohmann::json::parse(R"({"type":"velto.midiCc","cc":1,"channel":3,"value":64})"),
            nlohmann::json::parse(R"({"type":"velto.midiCc","cc":74,"channel":1,"value":127})")));
    take();
    ASSERT_EQ(bridge_.tick(controller()), 1);
    EXPECT_TRUE(sentOfType("velto.midiCc").empty()) << "each message is told once";
}

TEST_F(ControllerWithProcessor, TheProcessorsParametersReachTheEditor) {
    ASSERT_EQ(plugin_->setComponentState(
                  R"({"params":{"tonara.on":0,"tonara.semitones":-7,"tonara.octave":1}})"),
              kResultOk);
    ASSERT_EQ(plugin_->transferComponentState(), kResultOk);
    const auto changed = sentOfType("velto.paramChanged");
    ASSERT_EQ(changed.size(), 3u);
    EXPECT_EQ(changed[0]["value"], 0);
    EXPECT_EQ(changed[1]["value"], -7);
    EXPECT_EQ(changed[2]["value"], 1);
    take();
    send(R"({"type":"velto.getState"})");
    EXPECT_EQ(
        take().at(0),
        R"({"type":"velto.state","state":{"params":{"tonara.on":0,"tonara.semitones":-7,"tonara.octave":1}}})");
}

TEST_F(ControllerWithProcessor, PadOverridesTheProcessorTakesAreKept) {
    send(R"({"type":"velto.setState","state":{"sampler":{"v":1,"pads":{"kick":{"gain":0.5}}}}})");
    const auto pads = plugin_->toProcessor().last("velto.padOverrides");
    ASSERT_TRUE(pads);
    EXPECT_EQ(pads->json(), R"({"kick":{"gain":0.5}})");
    EXPECT_EQ(plugin_->controllerState(), R"({"sampler":{"v":1,"pads":{"kick":{"gain":0.5}}}})");
}

} // namespace
} // namespace velto::testing
