// The controller's messages to the processor, through the built bundle. (The
// runtime-health report of a refused setup is processor_kernel_test's: the
// kernel runs out of instances only thousands of instances on.)

#include "tests/component/processor_support.h"

#include "host/messages.h"

#include <optional>
#include <string>

namespace velto::testing {
namespace {

using namespace Steinberg;
using namespace Steinberg::Vst;

constexpr const char* kFreshState =
    R"({"params":{"tonara.on":1,"tonara.semitones":0,"tonara.octave":0},"variation":16})";

using host::MessageWithoutAttributes;

IPtr<IMessage> bareMessage(const char* id) {
    auto message = owned(new MessageWithoutAttributes());
    if (id) message->setMessageID(id);
    return message;
}

IPtr<IMessage> jsonMessage(const char* id, const std::optional<std::string>& json) {
    auto message = host::makeMessage(id);
    if (json) host::setBinaryAttribute(message, "json", *json);
    return message;
}

std::string stateWithMap(const std::string& mapText) {
    return std::string(kFreshState)
        .insert(std::string(kFreshState).size() - 1, ",\"ccMap\":" + mapText);
}

using ProcessorMessagesTest = RunningProcessorTest;

// Messages this product accepts and that change nothing the processor saves.
TEST_F(ProcessorMessagesTest, DiagnosticAndBankMessagesAreAcceptedAndChangeNothing) {
    auto plugin = makeInstance();
    ASSERT_TRUE(plugin);
    struct Case {
        const char* name;
        IPtr<IMessage> message;
    };
    auto poll = [](std::optional<int64> reset) {
        auto m = host::makeMessage("velto.diag.transportPoll");
        if (reset) host::setIntAttribute(m, "reset", *reset);
        return m;
    };
    const Case cases[] = {
        {"transport poll, reset", poll(1)},
        {"transport poll, no reset", poll(0)},
        {"transport poll without attribute", poll(std::nullopt)},
        {"transport poll without attribute list", bareMessage("velto.diag.transportPoll")},
        {"feed drain", host::makeMessage("velto.diag.feedDrain")},
        {"reset counters", host::makeMessage("velto.diag.resetCounters")},
        {"preset loaded", jsonMessage("velto.diag.presetLoaded", "factory/warm-pad")},
        {"preset loaded, empty", jsonMessage("velto.diag.presetLoaded", "")},
        {"preset loaded without attribute list", bareMessage("velto.diag.presetLoaded")},
        {"load runtime bank without attribute list", bareMessage("velto.loadRuntimeBank")},
        {"pad overrides, not a pads value", jsonMessage("velto.padOverrides", "[")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(c.message);
        EXPECT_EQ(plugin->notifyProcessor(c.message), kResultOk);
        EXPECT_EQ(plugin->componentState(), kFreshState);
    }
    EXPECT_EQ(plugin->toController().count("velto.runtimeBankResult"), 0u);
}

TEST_F(ProcessorMessagesTest, StageResourceSlotIsAlwaysRefused) {
    auto plugin = makeInstance();
    ASSERT_TRUE(plugin);
    EXPECT_EQ(plugin->notifyProcessor(jsonMessage("velto.stageResourceSlot", "{}")), kResultFalse);
    EXPECT_EQ(plugin->notifyProcessor(host::makeMessage("velto.stageResourceSlot")), kResultFalse);
    EXPECT_EQ(plugin->notifyProcessor(bareMessage("velto.stageResourceSlot")), kResultFalse);
}

// A CC map that parses replaces the processor's map (and is saved from then
// on); anything else leaves the map as it was.
TEST_F(ProcessorMessagesTest, CcMapMessageReplacesTheMapOnlyWhenItParses) {
    auto plugin = makeInstance();
    ASSERT_TRUE(plugin);
    const std::string first = R"({"version":1,"bindings":[{"cc":74,"path":"tonara.semitones"}]})";
    EXPECT_EQ(plugin->notifyProcessor(jsonMessage("velto.ccMap", "not a map")), kResultOk);
    EXPECT_EQ(plugin->componentState(), kFreshState) << "no map until one parses";

    EXPECT_EQ(plugin->notifyProcessor(jsonMessage("velto.ccMap", first)), kResultOk);
    EXPECT_EQ(plugin->componentState(), stateWithMap(first));

    const char* kept[] = {R"({"version":1,"bindings":[{"cc":7)", R"({"bindings":[]} trailing)", "",
                          "{"};
    for (const char* text : kept) {
        SCOPED_TRACE(text);
        EXPECT_EQ(plugin->notifyProcessor(jsonMessage("velto.ccMap", std::string(text))),
                  kResultOk);
        EXPECT_EQ(plugin->componentState(), stateWithMap(first));
    }
    EXPECT_EQ(plugin->notifyProcessor(jsonMessage("velto.ccMap", std::nullopt)), kResultOk);
    EXPECT_EQ(plugin->notifyProcessor(bareMessage("velto.ccMap")), kResultOk);
    EXPECT_EQ(plugin->componentState(), stateWithMap(first));

    // A bare binding array is a map too; an empty one replaces the map with an empty map.
    EXPECT_EQ(
        plugin->notifyProcessor(jsonMessage("velto.ccMap", R"([{"cc":1,"path":"tonara.on"}])")),
        kResultOk);
    EXPECT_EQ(plugin->componentState(),
              stateWithMap(R"({"version":1,"bindings":[{"cc":1,"path":"tonara.on"}]})"));
    EXPECT_EQ(plugin->notifyProcessor(jsonMessage("velto.ccMap", "[]")), kResultOk);
    EXPECT_EQ(plugin->componentState(), stateWithMap(R"({"version":1,"bindings":[]})"));
}

// Every other message is the SDK's: it answers kResultFalse, also for a
// message without ID or attribute list, and nothing changes.
TEST_F(ProcessorMessagesTest, OtherMessagesGetTheSdksAnswer) {
    auto plugin = makeInstance();
    ASSERT_TRUE(plugin);
    EXPECT_EQ(plugin->notifyProcessor(jsonMessage("velto.somethingElse", "{}")), kResultFalse);
    EXPECT_EQ(plugin->notifyProcessor(host::makeMessage(nullptr)), kResultFalse);
    EXPECT_EQ(plugin->notifyProcessor(bareMessage(nullptr)), kResultFalse);
    EXPECT_EQ(plugin->notifyProcessor(bareMessage("TextMessage")), kResultFalse);
    EXPECT_EQ(plugin->notifyProcessor(nullptr), kInvalidArgument);
    EXPECT_EQ(plugin->componentState(), kFreshState);
}

struct RefusedSetup {
    const char* name;
    double rate;
    int32 maxBlock;
};

// A setup the engine refuses is answered kResultFalse after the report went
// to the controller; activating on that setup is refused the same way.
TEST_F(ProcessorMessagesTest, RefusedSetupSendsTheRuntimeHealthReport) {
    const RefusedSetup cases[] = {
        {"no rate", 0, 512},
        {"no block", 44100, 0},
        {"a block beyond 16384 frames", 44100, 16385},
        {"a rate beyond 4 MHz", 4000001, 512},
    };
    for (const RefusedSetup& c : cases) {
        SCOPED_TRACE(c.name);
        auto plugin = makeInstance();
        ASSERT_TRUE(plugin);
        EXPECT_EQ(plugin->setupProcessing(c.rate, c.maxBlock), kResultFalse);
        ASSERT_EQ(plugin->toController().count("velto.runtimeDiagnostics"), 1u);
        const auto report = plugin->toController().last("velto.runtimeDiagnostics")->json();
        ASSERT_TRUE(report);
        EXPECT_EQ(
            report->rfind(
                R"({"format":"velto-runtime-health/v1","schemaVersion":1,"instanceId":"vst3",)"
                R"("lifecycle":"failed","status":"failed","counters":{"diagnostics":1,)",
                0),
            0u)
            << *report;
        EXPECT_NE(
            report->find(
                R"("code":"runtime.invalid-configuration","severity":"error","phase":"configure")"),
            std::string::npos);
        EXPECT_NE(
            report->find(
                R"("identity":{"moduleId":"music.velto.tonara","version":"0.1.0","target":"vst3"})"),
            std::string::npos);

        EXPECT_EQ(plugin->setActive(true), kResultFalse);
        EXPECT_EQ(plugin->toController().count("velto.runtimeDiagnostics"), 2u);
        EXPECT_EQ(plugin->toController().count("velto.diag.hostFacts"), 0u)
            << "no facts for a refused setup";
    }
}

// The kernel module has 32 instance slots for the whole process: a host with
// more set-up instances than that gets a refused setup and the fatal report.
} // namespace
} // namespace velto::testing
