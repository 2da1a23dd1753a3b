// The bridge protocol through the built bundle: a tool's sink and messages
// delivered through the exported diagnostic bridge functions, the host's side
// seen through the component handler and the message proxies.

#include "tests/controller/controller_fixture.h"

#include "product/params.h"
#include "products/tonara/params.h"

#include <gmock/gmock.h>

#include <cmath>
#include <fstream>
#include <string>
#include <vector>

namespace velto::testing {
namespace {

using host::ComponentHandler;
using ::testing::HasSubstr;
using ::testing::StartsWith;
using EditKind = ComponentHandler::EditKind;

// The identity block's "ui" member: the build facts of the page the built
// bundle ships (its manifest.json), empty when it has none.
std::string uiFactsOfTheBundle() {
    std::ifstream file(std::string(host::kTestBundle) + "/Contents/Resources/ui/manifest.json");
    if (!file) return {};
    const nlohmann::json manifest = nlohmann::json::parse(file, nullptr, false);
    if (!manifest.is_object()) return {};
    std::string members;
    for (const char* name : {"buildTime", "sourceRevision", "sha256"}) {
        const auto value = manifest.find(name);
        if (value == manifest.end() || !value->is_string() || value->get<std::string>().empty())
            continue;
        members += std::string(members.empty() ? "" : ",") + "\"" + name + "\":\"" +
                   value->get<std::string>() + "\"";
    }
    return members.empty() ? std::string() : ",\"ui\":{" + members + "}";
}

std::string freshHello() {
    return std::string(
               R"({"type":"velto.hello","plugin":{"id":"music.velto.tonara","name":"Tonara","vendor":"Velto Music","version":"0.1.0"},)"
               R"("params":[{"path":"tonara.on","value":1,"normalized":1},{"path":"tonara.semitones","value":0,"normalized":0.5},)"
               R"({"path":"tonara.octave","value":0,"normalized":0.5}],"factoryPresets":[],)"
               R"("identity":{"moduleId":"music.velto.tonara","name":"Tonara","vendor":"Velto Music","version":"0.1.0",)"
               R"("hostClass":"effect","target":"vst3","sdkVersion":"0.0.0","build":{"mode":"production","configuration":"Release"})") +
           uiFactsOfTheBundle() +
           R"(,"ratePolicy":{"mode":"host-native"},"state":{"version":1,"maxBytes":65536},)"
           R"("ports":[{"id":"midi-in","kind":"midi","direction":"input","busRole":"main"}]},)"
           R"("diagnostics":{"feeds":[],"commands":[],"maxFeedHz":0},)"
           R"("presetState":{"factoryCount":0,"dirty":false,"userPresetsSupported":false}})";
}

constexpr const char* kMalformedLine = "velto-plugin-shell: malformed bridge message (";

using ControllerBridge = ControllerTest;

// A hello split into the members a page written for the plain hello reads
// (closed as that hello closes), the parameter descriptors and the product's
// capabilities, which come last in that order.
struct HelloParts {
    std::string withoutDescriptors;
    std::string descriptors;
    std::string capabilities;
};

HelloParts splitHello(const std::string& hello) {
    const std::string member = R"(,"paramDescriptors":)";
    const std::string last = R"(,"capabilities":)";
    const std::size_t at = hello.rfind(member);
    const std::size_t lastAt = hello.rfind(last);
    if (at == std::string::npos || lastAt == std::string::npos || lastAt < at || hello.empty() ||
        hello.back() != '}')
        return {hello, {}, {}};
    const std::size_t from = at + member.size();
    const std::size_t lastFrom = lastAt + last.size();
    return {hello.substr(0, at) + "}", hello.substr(from, lastAt - from),
            hello.substr(lastFrom, hello.size() - lastFrom - 1)};
}

TEST_F(ControllerBridge, HelloOfAFreshInstanceByteForByte) {
    send(R"({"type":"velto.ready"})");
    send(R"({"type":"velto.ready"})"); // a reloaded page gets a fresh hello
    const auto messages = take();
    ASSERT_EQ(messages.size(), 2u);
    for (const std::string& hello : messages) {
        // Without the descriptors, the hello is the plain hello to the byte.
        const HelloParts parts = splitHello(hello);
        EXPECT_EQ(parts.withoutDescriptors, freshHello());
        EXPECT_TRUE(nlohmann::json::parse(parts.descriptors, nullptr, false).is_array())
            << parts.descriptors;
        // A transposer: no sample banks, no audio path.
        EXPECT_EQ(parts.capabilities, R"({"playsSamples":false,"usesAudioPath":false})");
    }
    EXPECT_EQ(messages[0], messages[1]);
}

std::string ascii(const Steinberg::Vst::String128 text) {
    std::string out;
    for (int i = 0; i < 128 && text[i] != 0; ++i)
        out += char(text[i]);
    return out;
}

TEST_F(ControllerBridge, HelloDescribesEveryProductParameterAndNoProxy) {
    send(R"({"type":"velto.ready"})");
    const auto messages = take();
    ASSERT_EQ(messages.size(), 1u);
    const nlohmann::json descriptors = nlohmann::json::parse(splitHello(messages[0]).descriptors);
    ASSERT_TRUE(descriptors.is_array());
    // The hidden MIDI proxies come after the product's parameters, and the
    // page has no control for them.
    ASSERT_GT(controller()->getParameterCount(), int32_t(kParamCount));
    ASSERT_EQ(descriptors.size(), kParamCount);
    const nlohmann::json::object_t::size_type members = 14;
    for (uint32_t i = 0; i < kParamCount; ++i) {
        const velto_param_desc& desc = VELTO_PARAMS[i];
        const nlohmann::json& d = descriptors[i];
        SCOPED_TRACE(desc.path);
        EXPECT_EQ(d.size(), members);
        EXPECT_EQ(d["id"], desc.id);
        EXPECT_EQ(d["path"], desc.path);
        EXPECT_EQ(d["name"], desc.name);
        EXPECT_EQ(d["group"], desc.group);
        const char* const kinds[] = {"continuous", "list", "toggle"};
        ASSERT_TRUE(desc.kind >= 0 && desc.kind < 3);
        EXPECT_EQ(d["kind"], kinds[desc.kind]);
        EXPECT_EQ(d["min"], desc.min);
        EXPECT_EQ(d["max"], desc.max);
        EXPECT_EQ(d["step"], desc.step);
        EXPECT_EQ(d["defaultPlain"], desc.default_plain);
        EXPECT_EQ(d["defaultNormalized"], desc.default_normalized);
        EXPECT_EQ(d["units"], desc.units);
        EXPECT_EQ(d["valueCount"], desc.value_count);
        EXPECT_EQ(d["valueStrings"].is_null(), desc.value_strings == nullptr);
        // What the host is told about the same parameter.
        Steinberg::Vst::ParameterInfo info{};
        ASSERT_EQ(controller()->getParameterInfo(int32_t(i), info), Steinberg::kResultOk);
        EXPECT_EQ(d["id"], info.id);
        EXPECT_EQ(d["name"], ascii(info.title));
        EXPECT_EQ(d["units"], ascii(info.units));
        EXPECT_EQ(d["stepCount"], info.stepCount);
        EXPECT_EQ(d["defaultNormalized"], info.defaultNormalizedValue);
        EXPECT_EQ(info.flags & Steinberg::Vst::ParameterInfo::kIsHidden, 0);
    }
}

TEST_F(ControllerBridge, HelloCarriesTheCurrentValuesMapReportAndStateSize) {
    send(R"({"type":"velto.setCcMap","map":[{"cc":74,"path":"tonara.semitones"}]})");
    ASSERT_EQ(notifyWithJson("velto.runtimeDiagnostics", R"({"format":"velto-runtime-health/v1"})"),
              Steinberg::kResultOk);
    controller()->setParamNormalized(1, 0.75);
    take();
    send(R"({"type":"velto.getState"})");
    const auto saved = take();
    ASSERT_EQ(saved.size(), 1u);
    const std::string prefix = R"({"type":"velto.state","state":)";
    ASSERT_THAT(saved[0], StartsWith(prefix));
    const std::size_t documentBytes = saved[0].size() - prefix.size() - 1;
    send(R"({"type":"velto.ready"})");
    const auto messages = take();
    ASSERT_EQ(messages.size(), 1u);
    const std::string& hello = messages[0];
    EXPECT_THAT(hello, HasSubstr(R"({"path":"tonara.semitones","value":18,"normalized":0.75})"));
    EXPECT_THAT(
        hello,
        HasSubstr(
            R"("factoryPresets":[],"ccMap":{"version":1,"bindings":[{"cc":74,"path":"tonara.semitones"}]},)"
            R"("runtimeHealth":{"format":"velto-runtime-health/v1"},"identity":)"));
    const auto state = nlohmann::json::parse(hello)["presetState"];
    EXPECT_EQ(state["lastStateBytes"], documentBytes);
    // Every optional member present, the descriptors and the capabilities
    // still come last.
    const auto ordered = nlohmann::ordered_json::parse(hello);
    std::vector<std::string> names;
    for (auto member = ordered.begin(); member != ordered.end(); ++member)
        names.push_back(member.key());
    EXPECT_EQ(names, (std::vector<std::string>{"type", "plugin", "params", "factoryPresets",
                                               "ccMap", "runtimeHealth", "identity", "diagnostics",
                                               "presetState", "paramDescriptors", "capabilities"}));
}

TEST_F(ControllerBridge, SetParamPerformsTheEditWithoutAnEcho) {
    send(R"({"type":"velto.setParam","path":"tonara.semitones","value":12})");
    EXPECT_DOUBLE_EQ(normalized(1), 48.0 / 72.0);
    const auto edits = plugin_->handler().edits();
    ASSERT_EQ(edits.size(), 1u); // no begin/end: the editor brackets its gestures itself
    EXPECT_EQ(edits[0].kind, EditKind::Perform);
    EXPECT_EQ(edits[0].id, 1u);
    EXPECT_DOUBLE_EQ(edits[0].value, 48.0 / 72.0);
    EXPECT_TRUE(take().empty());

    // The guard was used up: the host setting the same value is echoed.
    controller()->setParamNormalized(1, 48.0 / 72.0);
    const auto changed = sentOfType("velto.paramChanged");
    ASSERT_EQ(changed.size(), 1u);
    EXPECT_EQ(changed[0]["path"], "tonara.semitones");
    EXPECT_EQ(changed[0]["value"], 12);
}

TEST_F(ControllerBridge, SetParamValuesAreClampedAndBadOnesIgnored) {
    send(R"({"type":"velto.setParam","path":"tonara.octave","value":99})");
    EXPECT_EQ(normalized(2), 1.0);
    send(R"({"type":"velto.setParam","path":"tonara.octave","value":-1e300})");
    EXPECT_EQ(normalized(2), 0.0);
    send(R"({"type":"velto.setParam","path":"tonara.octave","value":1})");
    plugin_->handler().clear();
    for (const char* text : {
             R"({"type":"velto.setParam","path":"tonara.octave"})",           // no value
             R"({"type":"velto.setParam","path":"tonara.Octave","value":2})", // unknown path
             R"({"type":"velto.setParam","path":"","value":2})",
             // Values that no parameter can take: not the ends of the range.
             R"({"type":"velto.setParam","path":"tonara.octave","value":nan})",
             R"({"type":"velto.setParam","path":"tonara.octave","value":inf})",
             R"({"type":"velto.setParam","path":"tonara.octave","value":-Infinity})",
             R"({"type":"velto.setParam","path":"tonara.octave","value":1e999})",
         })
        send(text);
    EXPECT_DOUBLE_EQ(normalized(2), 4.0 / 6.0);
    EXPECT_TRUE(plugin_->handler().edits().empty());
    EXPECT_TRUE(take().empty());
}

TEST_F(ControllerBridge, BeginAndEndEditGoToTheHost) {
    send(R"({"type":"velto.beginEdit","path":"tonara.on"})");
    send(R"({"type":"velto.beginEdit","path":"tonara.none"})");
    send(R"({"type":"velto.endEdit","path":"tonara.on"})");
    const auto edits = plugin_->handler().edits();
    ASSERT_EQ(edits.size(), 2u);
    EXPECT_EQ(edits[0].kind, EditKind::Begin);
    EXPECT_EQ(edits[1].kind, EditKind::End);
    EXPECT_EQ(edits[0].id, 0u);
    EXPECT_EQ(edits[1].id, 0u);
}

TEST_F(ControllerBridge, HostChangesAreSentAsParamChanged) {
    ASSERT_EQ(controller()->setParamNormalized(1, 0.75), Steinberg::kResultOk);
    EXPECT_EQ(controller()->setParamNormalized(7, 0.5), Steinberg::kResultFalse);
    for (const double bad : {NAN, INFINITY, -INFINITY})
        EXPECT_EQ(controller()->setParamNormalized(1, bad), Steinberg::kResultFalse) << bad;
    EXPECT_EQ(normalized(1), 0.75);
    const auto messages = take();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(
        messages[0],
        R"({"type":"velto.paramChanged","path":"tonara.semitones","value":18,"normalized":0.75})");
}

TEST_F(ControllerBridge, GetStateAnswersAndRecordsStateSaved) {
    send(R"({"type":"velto.getState"})");
    auto messages = take();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(
        messages[0],
        R"({"type":"velto.state","state":{"params":{"tonara.on":1,"tonara.semitones":0,"tonara.octave":0}}})");

    // Without a sink nothing is sent, but the event is still recorded.
    ASSERT_EQ(bridge_.install(controller(), nullptr, nullptr), 1);
    send(R"({"type":"velto.getState"})");
    ASSERT_EQ(bridge_.install(controller(), &RecordingSink::receive, &sink_), 1);
    send(R"({"type":"velto.diag.subscribe","feeds":["lifecycle"]})");
    const auto replay = sentOfType("velto.lifecycle");
    ASSERT_EQ(replay.size(), 1u);
    const auto& events = replay[0]["events"];
    ASSERT_EQ(events.size(), 3u);
    EXPECT_EQ(events[0]["kind"], "created");
    for (std::size_t i : {1u, 2u}) {
        EXPECT_EQ(events[i]["kind"], "stateSaved");
        EXPECT_EQ(events[i]["detail"]["stateBytes"], 65);
        EXPECT_EQ(events[i]["detail"]["source"], "ui");
    }
}

TEST_F(ControllerBridge, SetStateEditsOnlyTheParametersItCarries) {
    send(R"({"type":"velto.diag.subscribe","feeds":["lifecycle"]})");
    take();
    // Values that no parameter can take count as not carried.
    const std::string text = R"({"type":"velto.setState","state":{"params":)"
                             R"({"tonara.on":nan,"tonara.semitones":-inf,"tonara.octave":2}}})";
    send(text);
    EXPECT_EQ(normalized(0), 1.0);
    EXPECT_DOUBLE_EQ(normalized(2), 5.0 / 6.0);
    EXPECT_EQ(normalized(1), 0.5);
    const auto edits = plugin_->handler().edits();
    ASSERT_EQ(edits.size(), 3u);
    EXPECT_EQ(edits[0].kind, EditKind::Begin);
    EXPECT_EQ(edits[1].kind, EditKind::Perform);
    EXPECT_EQ(edits[2].kind, EditKind::End);
    for (const auto& edit : edits)
        EXPECT_EQ(edit.id, 2u);
    EXPECT_DOUBLE_EQ(edits[1].value, 5.0 / 6.0);

    const auto changed = sentOfType("velto.paramChanged");
    ASSERT_EQ(changed.size(), 1u);
    EXPECT_EQ(changed[0]["path"], "tonara.octave");
    EXPECT_EQ(changed[0]["value"], 2);
    const auto lifecycle = sentOfType("velto.lifecycle");
    ASSERT_EQ(lifecycle.size(), 1u);
    EXPECT_EQ(lifecycle[0]["events"][0]["kind"], "stateRestored");
    EXPECT_EQ(lifecycle[0]["events"][0]["detail"]["stateBytes"], text.size());
    EXPECT_EQ(lifecycle[0]["events"][0]["detail"]["source"], "ui");
}

TEST_F(ControllerBridge, SetStateAdoptsMapAndPadsTheProcessorAccepted) {
    plugin_->toProcessor().setForwarding(false); // the host accepts every message
    send(
        R"({"type":"velto.setState","state":{"ccMap":{"version":1,"bindings":[{"cc":7,"path":"tonara.on"}]},)"
        R"("sampler":{"v":1,"pads":{"kick":{"gain":0.5}}}}})");
    EXPECT_EQ(plugin_->handler().restarts(), std::vector<Steinberg::int32>{32});
    ASSERT_EQ(sentOfType("velto.ccMapChanged").size(), 1u);
    const auto pads = plugin_->toProcessor().last("velto.padOverrides");
    ASSERT_TRUE(pads);
    EXPECT_EQ(pads->json(), R"({"kick":{"gain":0.5}})");
    EXPECT_EQ(
        plugin_->controllerState(),
        R"({"ccMap":{"version":1,"bindings":[{"cc":7,"path":"tonara.on"}]},"sampler":{"v":1,"pads":{"kick":{"gain":0.5}}}})");

    // A state without pads clears them, once the processor has them too.
    send(R"({"type":"velto.setState","state":{}})");
    EXPECT_EQ(plugin_->toProcessor().last("velto.padOverrides")->json(), "{}");
    EXPECT_EQ(plugin_->controllerState(),
              R"({"ccMap":{"version":1,"bindings":[{"cc":7,"path":"tonara.on"}]}})");
}

TEST_F(ControllerBridge, PadsThatTheProcessorRefusesAreNotAdopted) {
    // Nobody at the other end of the connection: the send fails.
    plugin_->toProcessor().disconnect(plugin_->processorConnection());
    send(R"({"type":"velto.setState","state":{"sampler":{"v":1,"pads":{"kick":{"gain":0.5}}}}})");
    EXPECT_EQ(plugin_->toProcessor().count("velto.padOverrides"), 1u);
    EXPECT_EQ(plugin_->controllerState(), "{}");
}

TEST_F(ControllerBridge, SetCcMapRestartsTheMappingAndTellsTheProcessor) {
    send(
        R"({"type":"velto.setCcMap","map":{"version":1,"bindings":[{"cc":74,"channel":2,"path":"tonara.octave"}]}})");
    EXPECT_EQ(plugin_->handler().restarts(), std::vector<Steinberg::int32>{32});
    const auto toProcessor = plugin_->toProcessor().last("velto.ccMap");
    ASSERT_TRUE(toProcessor);
    const std::string map =
        R"({"version":1,"bindings":[{"cc":74,"path":"tonara.octave","channel":2}]})";
    EXPECT_EQ(toProcessor->json(), map);
    const auto messages = take();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0], R"({"type":"velto.ccMapChanged","map":)" + map + "}");

    // A map member that is no map is skipped: nothing changes.
    plugin_->handler().clear();
    send(R"({"type":"velto.setCcMap","map":5})");
    send(R"({"type":"velto.setCcMap"})");
    EXPECT_TRUE(plugin_->handler().restarts().empty());
    EXPECT_EQ(plugin_->toProcessor().count("velto.ccMap"), 1u);
    EXPECT_TRUE(take().empty());
}

TEST_F(ControllerBridge, MalformedMessagesGetOneLineAndNoEffect) {
    // Each line says what the decoder expected and at which byte.
    const struct {
        std::string text;
        const char* why;
    } cases[] = {
        {"", "expected '{' at byte 0"},
        {"{", "expected a member name or '}' at byte 1"},
        {"[]", "expected '{' at byte 0"},
        {R"({"type":"velto.ready"} x)", "expected the end of the text at byte 23"},
        {R"({"type":"velto.setParam","path":"tonara.semitones","value":"12"})",
         "expected a number for \"value\" at byte 59"},
        {R"({"type":"velto.diag.subscribe","feeds":[1]})",
         "expected a string in \"feeds\" at byte 40"},
        // The page's bytes in the line are made printable.
        {"{\"type\":\"velto.ready\",\"a\x01\x62\":[1,]}", "expected a value in \"a?b\" at byte 31"},
    };
    for (const auto& c : cases) {
        ::testing::internal::CaptureStderr();
        send(c.text);
        const std::string err = ::testing::internal::GetCapturedStderr();
        EXPECT_EQ(err, kMalformedLine + std::to_string(c.text.size()) + " bytes): " + c.why + "\n")
            << c.text;
    }
    EXPECT_EQ(normalized(1), 0.5);
    EXPECT_TRUE(take().empty());
    EXPECT_EQ(plugin_->toProcessor().count("velto.diag.transportPoll"), 0u);

    // An empty object is a message without a type, whatever follows it.
    for (const char* text : {"{}", "{} trailing bytes"}) {
        ::testing::internal::CaptureStderr();
        send(text);
        EXPECT_EQ(::testing::internal::GetCapturedStderr(), "") << text;
    }
    EXPECT_TRUE(take().empty());
}

TEST_F(ControllerBridge, NotesAreLoggedAndNotPlayed) {
    const struct {
        const char* text;
        const char* line;
    } cases[] = {
        {R"({"type":"velto.noteOn","note":60.9})",
         "velto-plugin-shell: bridge velto.noteOn note=60\n"},
        {R"({"type":"velto.noteOff","note":-3.7})",
         "velto-plugin-shell: bridge velto.noteOff note=-3\n"},
        {R"({"type":"velto.noteOn"})", "velto-plugin-shell: bridge velto.noteOn note=0\n"},
        {R"({"type":"velto.noteOn","note":1e300})",
         "velto-plugin-shell: bridge velto.noteOn note=2147483647\n"},
        {R"({"type":"velto.noteOff","note":nan})",
         "velto-plugin-shell: bridge velto.noteOff note=0\n"},
    };
    for (const auto& c : cases) {
        ::testing::internal::CaptureStderr();
        send(c.text);
        EXPECT_EQ(::testing::internal::GetCapturedStderr(), c.line) << c.text;
    }
    EXPECT_TRUE(take().empty());
    EXPECT_TRUE(plugin_->toProcessor().messages().empty());
}

TEST_F(ControllerBridge, IgnoredTypesDoNothing) {
    ::testing::internal::CaptureStderr();
    for (const char* text : {R"({"type":"velto.loadFactoryPreset","id":"p1"})",
                             R"({"type":"velto.loadFactoryPreset"})",
                             R"({"type":"velto.unknown","value":1,"path":"tonara.on"})",
                             R"({"type":"velto.setState","state":5})",
                             R"({"type":"velto.diag.stimulus","stimulus":{"kind":"x"}})",
                             R"({"value":1,"path":"tonara.on"})"})
        send(text);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    EXPECT_TRUE(take().empty());
    EXPECT_TRUE(plugin_->handler().edits().empty());
    EXPECT_TRUE(plugin_->toProcessor().messages().empty());
    EXPECT_EQ(normalized(0), 1.0);
}

//------------------------------------------------------------------------
// subscriptions
//------------------------------------------------------------------------

TEST_F(ControllerBridge, SubscribingReplaysTheLogAndPushesNewEvents) {
    send(R"({"type":"velto.getState"})");
    take();
    send(R"({"type":"velto.diag.subscribe","feeds":["lifecycle","transport","bogus"],"hz":120})");
    auto messages = take();
    ASSERT_EQ(messages.size(), 1u);
    auto replay = nlohmann::json::parse(messages[0]);
    EXPECT_EQ(replay["type"], "velto.lifecycle");
    ASSERT_EQ(replay["events"].size(), 2u);
    EXPECT_EQ(replay["events"][0]["seq"], 1);
    EXPECT_EQ(replay["events"][1]["kind"], "stateSaved");
    EXPECT_FALSE(replay.contains("dropped"));

    // Each new event goes out alone, as it is recorded.
    send(R"({"type":"velto.setCcMap","map":[]})");
    const auto pushed = sentOfType("velto.lifecycle");
    ASSERT_EQ(pushed.size(), 1u);
    ASSERT_EQ(pushed[0]["events"].size(), 1u);
    EXPECT_EQ(pushed[0]["events"][0]["seq"], 3);
    EXPECT_EQ(pushed[0]["events"][0]["kind"], "ccMapChanged");
    EXPECT_EQ(pushed[0]["events"][0]["detail"]["bindings"], 0);
}

TEST_F(ControllerBridge, EachSubscriptionReplacesTheLastOne) {
    send(R"({"type":"velto.diag.subscribe","feeds":["lifecycle"]})");
    send(R"({"type":"velto.diag.subscribe","feeds":["transport","host"]})");
    take();
    send(R"({"type":"velto.getState"})");
    EXPECT_TRUE(sentOfType("velto.lifecycle").empty());

    send(R"({"type":"velto.diag.subscribe","feeds":["lifecycle"]})");
    send(R"({"type":"velto.diag.unsubscribe"})");
    take();
    send(R"({"type":"velto.getState"})");
    EXPECT_TRUE(sentOfType("velto.lifecycle").empty());
}

TEST_F(ControllerBridge, EverySubscriptionResetsTheTransportFeed) {
    for (const char* text : {R"({"type":"velto.diag.subscribe","feeds":[]})",
                             R"({"type":"velto.diag.subscribe","feeds":["transport"],"hz":10})"}) {
        plugin_->toProcessor().clear();
        send(text);
        const auto polls = plugin_->toProcessor().messages("velto.diag.transportPoll");
        ASSERT_EQ(polls.size(), 1u) << text;
        EXPECT_EQ(polls[0].integer("reset"), 1) << text;
    }
    // The reset was delivered: the next poll of the cadence asks for none.
    plugin_->toProcessor().clear();
    ASSERT_EQ(bridge_.tick(controller()), 1);
    const auto polls = plugin_->toProcessor().messages("velto.diag.transportPoll");
    ASSERT_EQ(polls.size(), 1u);
    EXPECT_EQ(polls[0].integer("reset"), 0);
    // Unsubscribing asks the processor for nothing.
    plugin_->toProcessor().clear();
    send(R"({"type":"velto.diag.unsubscribe"})");
    EXPECT_TRUE(plugin_->toProcessor().messages().empty());
}

} // namespace
} // namespace velto::testing
