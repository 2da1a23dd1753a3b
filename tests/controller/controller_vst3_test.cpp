// The controller's VST 3 side through the built bundle: state streams, the
// processor's state and messages, MIDI mapping, host facts and identity.

#include "tests/controller/controller_fixture.h"

#include "diagnostics/host_facts.h"
#include "host/text.h"

#include "base/source/fobject.h"
#include "pluginterfaces/vst/ivstmidicontrollers.h"
#include "pluginterfaces/vst/ivstunits.h"
#include "public.sdk/source/vst/vsteditcontroller.h"

#include <gmock/gmock.h>

#include <cstring>
#include <string>

namespace velto::testing {
namespace {

using namespace Steinberg;
using namespace Steinberg::Vst;
using ::testing::HasSubstr;
using ::testing::Not;

using ControllerVst3 = ControllerTest;

std::string bytesOf(const HostFacts& facts) {
    return std::string(reinterpret_cast<const char*>(&facts), sizeof facts);
}

//------------------------------------------------------------------------
// the controller's own state
//------------------------------------------------------------------------

TEST_F(ControllerVst3, OwnStateHoldsOnlyTheMapAndPads) {
    EXPECT_EQ(plugin_->controllerState(), "{}");
    ASSERT_EQ(plugin_->setControllerState(R"({"ccMap":{"version":1,"bindings":[]}})"), kResultOk);
    EXPECT_EQ(plugin_->controllerState(), R"({"ccMap":{"version":1,"bindings":[]}})");
    EXPECT_EQ(plugin_->handler().restarts(), std::vector<int32>{32});

    // Parameters in this text belong to the processor's state: ignored.
    const std::string withParams =
        R"({"params":{"tonara.semitones":12},"sampler":{"v":1,"pads":{"kick":{"muted":1}}}})";
    ASSERT_EQ(plugin_->setControllerState(withParams), kResultOk);
    EXPECT_EQ(normalized(1), 0.5);
    EXPECT_TRUE(plugin_->handler().edits().empty());
    // No "ccMap" member: the map stays; the pads are those of the text.
    EXPECT_EQ(
        plugin_->controllerState(),
        R"({"ccMap":{"version":1,"bindings":[]},"sampler":{"v":1,"pads":{"kick":{"muted":1}}}})");
}

// Pad ids come from documents and editors: whatever bytes they hold, the
// saved state is strict JSON, and it reads back to the same pads.
TEST_F(ControllerVst3, OwnStateIsStrictJsonWhateverThePadIdsHold) {
    const std::string hostile = "{\"sampler\":{\"v\":1,\"pads\":{\"a\\nb\":{\"gain\":1},"
                                "\"tab\there\":{\"gain\":2},\"\xFF\xFE\":{\"gain\":3},"
                                "\"nul\\u0000\":{\"gain\":4}}}}";
    ASSERT_EQ(plugin_->setControllerState(hostile), kResultOk);
    const auto saved = plugin_->controllerState();
    ASSERT_TRUE(saved);
    const auto document = nlohmann::json::parse(*saved, nullptr, false);
    ASSERT_FALSE(document.is_discarded()) << *saved;
    const auto& pads = document["sampler"]["pads"];
    EXPECT_EQ(pads["a\nb"]["gain"], 1);
    EXPECT_EQ(pads["tab\there"]["gain"], 2);
    EXPECT_EQ(pads["\xEF\xBF\xBD\xEF\xBF\xBD"]["gain"], 3);
    EXPECT_EQ(pads[std::string("nul\0", 4)]["gain"], 4);

    ASSERT_EQ(plugin_->setControllerState(*saved), kResultOk);
    EXPECT_EQ(plugin_->controllerState(), saved) << "a saved state reads back as it was";
}

TEST_F(ControllerVst3, EmptyOrBadOwnStateChangesNothing) {
    const std::string saved =
        R"({"ccMap":{"version":1,"bindings":[{"cc":1,"path":"tonara.on"}]},"sampler":{"v":1,"pads":{"kick":{"gain":2}}}})";
    ASSERT_EQ(plugin_->setControllerState(saved), kResultOk);
    EXPECT_EQ(plugin_->setControllerState(""), kResultOk);
    EXPECT_EQ(plugin_->controllerState(), saved);
    for (const char* bad : {"{", "[]", R"({"ccMap":{"bindings":[}})", "{} x"})
        EXPECT_EQ(plugin_->setControllerState(bad), kResultFalse) << bad;
    EXPECT_EQ(plugin_->controllerState(), saved);
    // {} restores no map but does restore "no pads".
    ASSERT_EQ(plugin_->setControllerState("{}"), kResultOk);
    EXPECT_EQ(plugin_->controllerState(),
              R"({"ccMap":{"version":1,"bindings":[{"cc":1,"path":"tonara.on"}]}})");

    EXPECT_EQ(controller()->setState(nullptr), kResultFalse);
    EXPECT_EQ(controller()->getState(nullptr), kResultFalse);
    EXPECT_EQ(controller()->setComponentState(nullptr), kResultFalse);
}

// A state of many pads, longer than one 4096-byte read.
std::string longState() {
    std::string pads;
    for (int i = 0; i < 200; ++i) {
        if (i > 0) pads += ',';
        pads += "\"pad" + std::to_string(i) + "\":{\"gain\":0.5,\"pan\":-0.25,\"attack\":0.125}";
    }
    return R"({"sampler":{"v":1,"pads":{)" + pads + "}}}";
}

TEST_F(ControllerVst3, StreamsAreReadInPiecesToTheEnd) {
    const std::string text = longState();
    ASSERT_GT(text.size(), 2u * 4096u);
    auto stream = host::ScriptedStream::create(text);
    ASSERT_EQ(controller()->setState(stream), kResultOk);
    EXPECT_EQ(stream->readRequests(), (std::vector<int32>{4096, 4096, 4096}));
    EXPECT_EQ(plugin_->controllerState(), text);

    // A read that fails part-way leaves a text that does not parse: refused.
    ASSERT_EQ(plugin_->setControllerState("{}"), kResultOk);
    auto failing = host::ScriptedStream::create(text);
    failing->failReadsFrom(2);
    EXPECT_EQ(controller()->setState(failing), kResultFalse);
    EXPECT_EQ(plugin_->controllerState(), "{}");
}

TEST_F(ControllerVst3, GetStateReportsAFailedOrShortWrite) {
    auto stream = host::ScriptedStream::create();
    stream->failWrites(true);
    EXPECT_EQ(controller()->getState(stream), kResultFalse);
    EXPECT_EQ(stream->writeCalls(), 1);

    // A stream that took only part of the document has not saved the state.
    auto shortStream = host::ScriptedStream::create();
    shortStream->setWriteLimit(1);
    EXPECT_EQ(controller()->getState(shortStream), kResultFalse);
    EXPECT_EQ(shortStream->data(), "{");
}

//------------------------------------------------------------------------
// the processor's state
//------------------------------------------------------------------------

TEST_F(ControllerVst3, ComponentStateSetsParametersMapAndPads) {
    send(R"({"type":"velto.diag.subscribe","feeds":["lifecycle"]})");
    take();
    const std::string text =
        R"({"params":{"tonara.semitones":12,"tonara.octave":99},"ccMap":{"version":1,"bindings":[{"cc":9,"path":"tonara.octave"}]},)"
        R"("sampler":{"v":1,"pads":{"kick":{"gain":0.5}}}})";
    auto stream = host::memoryStream(text);
    ASSERT_EQ(controller()->setComponentState(stream), kResultOk);
    EXPECT_DOUBLE_EQ(normalized(1), 48.0 / 72.0);
    EXPECT_EQ(normalized(2), 1.0);
    EXPECT_EQ(normalized(0), 1.0);
    EXPECT_TRUE(plugin_->handler().edits().empty()); // the host knows its own state

    const auto changed = sentOfType("velto.paramChanged");
    ASSERT_EQ(changed.size(), 2u);
    EXPECT_EQ(changed[0]["path"], "tonara.semitones");
    EXPECT_EQ(changed[0]["value"], 12);
    EXPECT_EQ(changed[1]["path"], "tonara.octave");
    EXPECT_EQ(changed[1]["value"], 3);
    EXPECT_EQ(sentOfType("velto.ccMapChanged").size(), 1u);
    EXPECT_EQ(plugin_->handler().restarts(), std::vector<int32>{32});
    EXPECT_EQ(plugin_->toProcessor().count("velto.ccMap"), 1u);

    const auto lifecycle = sentOfType("velto.lifecycle");
    ASSERT_EQ(lifecycle.size(), 2u);
    EXPECT_EQ(lifecycle[0]["events"][0]["kind"], "ccMapChanged");
    const auto& restored = lifecycle[1]["events"][0];
    EXPECT_EQ(restored["kind"], "stateRestored");
    EXPECT_EQ(restored["detail"]["stateBytes"], text.size());
    EXPECT_EQ(restored["detail"]["source"], "component");

    EXPECT_EQ(
        plugin_->controllerState(),
        R"({"ccMap":{"version":1,"bindings":[{"cc":9,"path":"tonara.octave"}]},"sampler":{"v":1,"pads":{"kick":{"gain":0.5}}}})");
    take();
    send(R"({"type":"velto.ready"})");
    EXPECT_EQ(nlohmann::json::parse(take().at(0))["presetState"]["lastStateBytes"], text.size());
}

TEST_F(ControllerVst3, BadComponentStateChangesNothing) {
    for (const char* bad : {"", "{", R"({"params":{"tonara.semitones":12}} x)"}) {
        auto stream = host::memoryStream(bad);
        EXPECT_EQ(controller()->setComponentState(stream), kResultFalse) << bad;
    }
    EXPECT_EQ(normalized(1), 0.5);
    EXPECT_TRUE(take().empty());
    send(R"({"type":"velto.diag.subscribe","feeds":["lifecycle"]})");
    EXPECT_EQ(nlohmann::json::parse(take().at(0))["events"].size(), 1u); // "created" only

    // A value that is not finite leaves its parameter as it was; the rest applies.
    for (const char* value : {"nan", "inf", "-inf", "1e999"}) {
        auto stream = host::memoryStream(std::string(R"({"params":{"tonara.semitones":)") + value +
                                         R"(,"tonara.octave":1}})");
        EXPECT_EQ(controller()->setComponentState(stream), kResultOk) << value;
        EXPECT_EQ(normalized(1), 0.5) << value;
        EXPECT_DOUBLE_EQ(normalized(2), 4.0 / 6.0) << value;
    }
}

//------------------------------------------------------------------------
// MIDI mapping
//------------------------------------------------------------------------

// Every controller, pressure, pitch bend and program change, on every channel
// of the one event bus, maps to its own proxy; a controller the CC map binds
// too, so that the processor routes it through the map (range, curve,
// encoding, takeover), which the host mapping it onto the parameter could
// not do.
TEST_F(ControllerVst3, MidiMappingAnswersAProxyForEveryMessageOnEveryChannel) {
    auto mapping = plugin_->controllerAs<IMidiMapping>();
    ASSERT_TRUE(mapping);
    auto proxy = [&](int32 bus, int16 channel, CtrlNumber cc, ParamID& id) {
        id = 99;
        return mapping->getMidiControllerAssignment(bus, channel, cc, id);
    };
    ParamID unbound = 0, bound = 0, id = 0;
    ASSERT_EQ(proxy(0, 2, 74, unbound), kResultOk);
    EXPECT_GT(unbound, 2u);
    send(R"({"type":"velto.setCcMap","map":[{"cc":74,"path":"tonara.semitones"}]})");
    ASSERT_EQ(proxy(0, 2, 74, bound), kResultOk);
    EXPECT_EQ(bound, unbound) << "a bound controller keeps its proxy";

    const struct {
        int32 bus;
        int16 channel;
        CtrlNumber cc;
    } refused[] = {
        {1, 0, 1},  {-1, 0, 1},  // bus 0 only
        {0, 16, 1}, {0, -1, 1},  // channels 0 to 15
        {0, 0, -1}, {0, 0, 131}, // controllers 0 to 127 and the three pseudo-controllers
    };
    for (const auto& c : refused) {
        EXPECT_EQ(proxy(c.bus, c.channel, c.cc, id), kResultFalse)
            << "bus " << c.bus << " channel " << c.channel << " cc " << c.cc;
    }
    for (CtrlNumber cc :
         std::initializer_list<CtrlNumber>{0, 127, kAfterTouch, kPitchBend, kCtrlProgramChange}) {
        ParamID first = 0;
        ASSERT_EQ(proxy(0, 0, cc, first), kResultOk) << cc;
        ASSERT_EQ(proxy(0, 15, cc, id), kResultOk) << cc;
        EXPECT_NE(id, first) << "controller " << cc << ": each channel its own proxy";
    }
}

//------------------------------------------------------------------------
// the processor's messages
//------------------------------------------------------------------------

TEST_F(ControllerVst3, RuntimeReportsUpToTheirSizeLimitAreForwarded) {
    send(R"({"type":"velto.diag.subscribe","feeds":["lifecycle"]})");
    take();
    const std::string largest = '"' + std::string(65534, 'r') + '"';
    ASSERT_EQ(largest.size(), 65536u);
    ASSERT_EQ(notifyWithJson("velto.runtimeDiagnostics", largest), kResultOk);
    auto messages = take();
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_EQ(nlohmann::json::parse(messages[0])["events"][0]["detail"]["reportBytes"], 65536);
    EXPECT_EQ(messages[1], R"({"type":"velto.runtimeDiagnostics","report":)" + largest + "}");

    // One byte more, an empty or a missing attribute: nothing changes.
    ASSERT_EQ(notifyWithJson("velto.runtimeDiagnostics", largest + " "), kResultOk);
    ASSERT_EQ(notifyWithJson("velto.runtimeDiagnostics", ""), kResultOk);
    ASSERT_EQ(plugin_->notifyController(plugin_->createMessage("velto.runtimeDiagnostics")),
              kResultOk);
    EXPECT_TRUE(take().empty());
    send(R"({"type":"velto.ready"})");
    EXPECT_THAT(take().at(0), HasSubstr(",\"runtimeHealth\":" + largest + ",\"identity\":"));

    ASSERT_EQ(notifyWithJson("velto.runtimeDiagnostics", "7"), kResultOk);
    take();
    send(R"({"type":"velto.ready"})");
    EXPECT_THAT(take().at(0), HasSubstr(R"(,"runtimeHealth":7,"identity":)"));
}

TEST_F(ControllerVst3, LifecycleEventsFromTheProcessor) {
    send(R"({"type":"velto.diag.subscribe","feeds":["lifecycle"]})");
    take();
    EXPECT_EQ(notifyWithJson("velto.diag.lifecycle", "activated"), kResultOk);
    for (const std::string& bad :
         {std::string("Activated"), std::string(), std::string(64, 'a'), std::string("activated ")})
        EXPECT_EQ(notifyWithJson("velto.diag.lifecycle", bad), kResultOk) << bad;
    const auto messages = take();
    ASSERT_EQ(messages.size(), 1u);
    const auto event = nlohmann::json::parse(messages[0])["events"][0];
    EXPECT_EQ(event["kind"], "activated");
    EXPECT_FALSE(event.contains("atFrame"));
}

TEST_F(ControllerVst3, OtherMessagesAreAnsweredAsTheSdkDoes) {
    EXPECT_EQ(notifyWithJson("velto.diag.transport", std::string(88, '\0')), kResultOk);
    EXPECT_EQ(notifyWithJson("velto.diag.signal", "x"), kResultOk);
    EXPECT_EQ(notifyWithJson("velto.runtimeBankResult", "ok\n"), kResultOk);
    EXPECT_EQ(sentOfType("velto.bankState").size(), 1u); // the bank control adopts it
    take();
    EXPECT_EQ(notifyWithJson("velto.something", "x"), kResultFalse);
    EXPECT_EQ(plugin_->notifyController(nullptr), kInvalidArgument);
    // The SDK's own text-message handling reads the attribute list without
    // checking it; a host that could not allocate one must not crash us.
    auto bare = owned(new host::MessageWithoutAttributes());
    bare->setMessageID("TextMessage");
    EXPECT_EQ(plugin_->notifyController(bare), kResultFalse);
    EXPECT_TRUE(take().empty());
}

//------------------------------------------------------------------------
// host facts
//------------------------------------------------------------------------

HostFacts runningAt(double rate, int32_t block) {
    HostFacts facts;
    std::strcpy(facts.hostName, "the processor's own name");
    facts.sampleRate = rate;
    facts.maxBlockFrames = block;
    return facts;
}

TEST_F(ControllerVst3, HostFactsOfTheWrongSizeAreIgnored) {
    send(R"({"type":"velto.ready"})");
    send(R"({"type":"velto.diag.subscribe","feeds":["lifecycle"]})");
    take();
    const std::string record = bytesOf(runningAt(48000, 512));
    EXPECT_EQ(notifyWithJson("velto.diag.hostFacts", record.substr(0, 1311)), kResultOk);
    EXPECT_EQ(notifyWithJson("velto.diag.hostFacts", record + '\0'), kResultOk);
    EXPECT_EQ(plugin_->notifyController(plugin_->createMessage("velto.diag.hostFacts")), kResultOk);
    EXPECT_TRUE(take().empty()); // no lifecycle event, no host change
    send(R"({"type":"velto.ready"})");
    EXPECT_THAT(take().at(0), Not(HasSubstr("\"host\":")));
}

TEST_F(ControllerVst3, HostFactsGoIntoTheHelloWithTheControllersIdentity) {
    send(R"({"type":"velto.diag.subscribe","feeds":["lifecycle"]})");
    take();
    ASSERT_EQ(notifyWithJson("velto.diag.hostFacts", bytesOf(runningAt(48000, 512))), kResultOk);
    // Before any hello: a lifecycle event, no host change.
    auto messages = take();
    ASSERT_EQ(messages.size(), 1u);
    const auto event = nlohmann::json::parse(messages[0])["events"][0];
    EXPECT_EQ(event["kind"], "sampleRateChanged");
    EXPECT_EQ(event["detail"]["sampleRate"], 48000);
    EXPECT_EQ(event["detail"]["previous"], 0);

    send(R"({"type":"velto.ready"})");
    EXPECT_THAT(take().at(0), HasSubstr(R"(,"identity":{"moduleId":"music.velto.tonara")"));
    send(R"({"type":"velto.ready"})");
    const auto hello = nlohmann::json::parse(take().at(0));
    EXPECT_EQ(hello["host"]["hostName"], host::Module::defaultContext()->name());
    EXPECT_FALSE(hello["host"].contains("validatorHost"));
    EXPECT_EQ(hello["host"]["sampleRate"], 48000);
    EXPECT_EQ(hello["host"]["maxBlockFrames"], 512);
}

TEST_F(ControllerVst3, HostChangesAfterTheHelloAreSentWithTheirCount) {
    ASSERT_EQ(notifyWithJson("velto.diag.hostFacts", bytesOf(runningAt(48000, 512))), kResultOk);
    send(R"({"type":"velto.ready"})");
    take();

    HostFacts facts = runningAt(48000, 256);
    notifyWithJson("velto.diag.hostFacts", bytesOf(facts));
    facts.lastBlockFrames = 100;
    notifyWithJson("velto.diag.hostFacts", bytesOf(facts));
    facts.lastBlockFrames = -1; // a change the editor is not told: no delta
    notifyWithJson("velto.diag.hostFacts", bytesOf(facts));
    facts.sampleSize = 64;
    notifyWithJson("velto.diag.hostFacts", bytesOf(facts));
    notifyWithJson("velto.diag.hostFacts", bytesOf(facts)); // no change at all
    EXPECT_EQ(
        take(),
        (std::vector<std::string>{
            R"({"type":"velto.hostChanged","host":{"maxBlockFrames":256},"event":{"seq":1,"timeMs":0,"kind":"blockSizeChanged"}})",
            R"({"type":"velto.hostChanged","host":{"lastBlockFrames":100},"event":{"seq":2,"timeMs":0,"kind":"blockSizeChanged"}})",
            R"({"type":"velto.hostChanged","host":{"sampleSize":64},"event":{"seq":3,"timeMs":0,"kind":"configured"}})",
        }));
}

class ControllerHostName : public BundleTest {
protected:
    // The "host" block of the hello of an instance made under this host name.
    nlohmann::json hostBlockUnder(const std::string& name) {
        auto context = host::Module::defaultContext();
        const std::string saved = context->name();
        context->setName(name);
        auto plugin = makeInstance();
        context->setName(saved);
        EXPECT_TRUE(plugin);
        if (!plugin) return {};
        const auto bridge = BridgeFunctions::of(*module_);
        RecordingSink sink;
        bridge.install(plugin->controller(), &RecordingSink::receive, &sink);
        auto message = plugin->createMessage("velto.diag.hostFacts");
        host::setBinaryAttribute(message, "json", bytesOf(runningAt(44100, 64)));
        plugin->notifyController(message);
        const std::string ready = R"({"type":"velto.ready"})";
        bridge.deliver(plugin->controller(), ready.data(), ready.size());
        EXPECT_EQ(sink.messages.size(), 1u);
        return sink.messages.empty() ? nlohmann::json()
                                     : nlohmann::json::parse(sink.messages[0])["host"];
    }
};

TEST_F(ControllerHostName, IdentityComesFromTheHostApplication) {
    EXPECT_EQ(hostBlockUnder("pluginval 1.0")["validatorHost"], "pluginval");
    EXPECT_EQ(hostBlockUnder("clap-validator")["validatorHost"], "clap-validator");
    const auto plain = hostBlockUnder("Tönara Höst");
    EXPECT_EQ(plain["hostName"], "Tönara Höst");
    EXPECT_FALSE(plain.contains("validatorHost"));
    // Cut to 127 bytes, never inside a character: 63 two-byte letters.
    std::string longName;
    for (int i = 0; i < 100; ++i)
        longName += "ö";
    std::string cut;
    for (int i = 0; i < 63; ++i)
        cut += "ö";
    EXPECT_EQ(hostBlockUnder(longName)["hostName"], cut);
}

//------------------------------------------------------------------------
// identity and interfaces
//------------------------------------------------------------------------

TEST_F(ControllerVst3, ClassIdentityAndInterfaces) {
    EXPECT_TRUE(plugin_->controllerAs<IMidiMapping>());
    auto units = plugin_->controllerAs<IUnitInfo>();
    ASSERT_TRUE(units);
    EXPECT_EQ(units->getUnitCount(), 0);
    EXPECT_EQ(units->getProgramListCount(), 0);
    // The "editor" view is the editor's (tests/editor); no other name has one.
    EXPECT_EQ(controller()->createView("Editor"), nullptr);
    EXPECT_EQ(controller()->createView(nullptr), nullptr);
}

TEST_F(ControllerVst3, BridgeFunctionsRefuseWhatIsNoControllerOfTheirs) {
    EXPECT_EQ(bridge_.abiVersion(), 2);
    const std::string ready = R"({"type":"velto.ready"})";
    auto* foreign = new EditController; // an edit controller, but not one of this bundle
    FUnknown* notOurs[] = {nullptr, plugin_->component(), foreign->unknownCast()};
    for (FUnknown* object : notOurs) {
        EXPECT_EQ(bridge_.install(object, &RecordingSink::receive, &sink_), 0);
        EXPECT_EQ(bridge_.deliver(object, ready.data(), ready.size()), 0);
        EXPECT_EQ(bridge_.tick(object), 0);
    }
    foreign->release();
    EXPECT_EQ(bridge_.deliver(controller(), nullptr, 0), 0);
    EXPECT_TRUE(take().empty());
    EXPECT_TRUE(plugin_->toProcessor().messages().empty());
}

TEST_F(ControllerVst3, TheLastSinkInstalledReceives) {
    RecordingSink second;
    ASSERT_EQ(bridge_.install(controller(), &RecordingSink::receive, &second), 1);
    send(R"({"type":"velto.ready"})");
    EXPECT_TRUE(take().empty());
    EXPECT_EQ(second.messages.size(), 1u);

    // A null sink empties the slot: nothing goes anywhere any more.
    ASSERT_EQ(bridge_.install(controller(), nullptr, nullptr), 1);
    send(R"({"type":"velto.ready"})");
    controller()->setParamNormalized(0, 0.0);
    EXPECT_EQ(second.messages.size(), 1u);
    EXPECT_TRUE(take().empty());
}

} // namespace
} // namespace velto::testing
