#include "controller/bridge_message.h"
#include "tests/persistence/test_support.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace velto {
namespace {

using velto::testing::ExactText;

// Decodes a text held in a block of exactly its size.
bool parse(const std::string& text, BridgeMessage& out) {
    ExactText exact(text);
    return parseBridgeMessage(exact.data(), exact.size(), out);
}

bool parses(const std::string& text) {
    auto message = std::make_unique<BridgeMessage>();
    return parse(text, *message);
}

std::string nested(int levels, const std::string& inner) {
    return std::string(std::size_t(levels), '[') + inner + std::string(std::size_t(levels), ']');
}

TEST(BridgeMessageParse, WhichTextsAreOneMessage) {
    const struct {
        std::string text;
        bool ok;
    } cases[] = {
        {"{}", true},
        {"{} and whatever follows", true}, // an empty object ends the decode at once
        {" \t\r\n{ }", true},
        {R"({"type":"velto.ready"})", true},
        {"{\"type\":\"velto.ready\"} \r\n\t", true},
        {R"({"type":"velto.ready"} x)", false},
        {R"({"type":"velto.ready"}})", false},
        {"", false},
        {"{", false},
        {"[]", false},
        {"\v{}", false}, // only space, tab, line feed and carriage return are whitespace
        {R"({"type":"velto.ready")", false},
        {R"({"type":"velto.ready",})", false},
        {R"({"type" "velto.ready"})", false},
        {R"({type:"velto.ready"})", false},
        {R"({"type":5})", false},
        {R"({"path":null})", false},
        {R"({"bankPath":["x"]})", false},
        {R"({"value":"12"})", false},
        {R"({"value":true})", false},
        {R"({"note":"60"})", false},
        {R"({"velocity":{}})", false},
        {R"({"hz":"30"})", false},
        {R"({"value":12,"note":60.9,"velocity":0.5,"hz":120})", true},
        {R"({"map":5,"state":"s","pads":[1],"feeds":"host","stimulus":[1]})", true}, // skipped
        {R"({"map":{"bindings":[}})", false},
        {R"({"state":{"params":5}})", false},
        {R"({"state":{"params":{"tonara.on":1})", false},
        {R"({"pads":{"kick":})", false},
        {R"({"feeds":[1]})", false},
        {R"({"feeds":["host",]})", false},
        {R"({"stimulus":{"kind":3}})", false},
        {R"({"other":[1,{"a":[null,true,false,"x"]}],"type":"x"})", true},
        {R"({"other":tru})", false},
        {"{\"type\":\"velto.ready\",\"other\":" + nested(31, "1") + "}", true},
        {"{\"type\":\"velto.ready\",\"other\":" + nested(32, "1") + "}", false},
        {"{\"state\":{\"other\":" + nested(31, "1") + "}}", true},
        {"{\"state\":{\"other\":" + nested(32, "1") + "}}", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(parses(c.text), c.ok) << c.text;
}

TEST(BridgeMessageParse, FieldsOfEachMember) {
    auto m = std::make_unique<BridgeMessage>();
    ASSERT_TRUE(parse(R"({ "type" : "velto.loadBank", "path":"p", "id":"i\"d", "source":"hosted",)"
                      R"("url":"https://x/b.zip","sha256":"ab","instrument":"kit","bankPath":"/b",)"
                      R"("note":60.9,"velocity":0.25,"hz":120,"unknown":{"value":7}})",
                      *m));
    EXPECT_EQ(m->type, "velto.loadBank");
    EXPECT_EQ(m->path, "p");
    EXPECT_EQ(m->id, "i\"d");
    EXPECT_EQ(m->source, "hosted");
    EXPECT_EQ(m->url, "https://x/b.zip");
    EXPECT_EQ(m->sha256, "ab");
    EXPECT_EQ(m->instrument, "kit");
    EXPECT_EQ(m->bankPath, "/b");
    EXPECT_EQ(m->note, 60.9);
    EXPECT_EQ(m->velocity, 0.25);
    EXPECT_EQ(m->hz, 120.0);
    EXPECT_FALSE(m->hasValue); // the "value" inside "unknown" is not the message's
    EXPECT_EQ(m->diagnosticKind, BridgeDiagnosticKind::none);
}

// Every text member keeps its whole decoded text, a NUL included.
TEST(BridgeMessageParse, TextsKeepTheirLength) {
    const std::string expected("a\0b\xC3\xA9\n", 6);
    auto m = std::make_unique<BridgeMessage>();
    std::string text = "{";
    for (const char* name :
         {"type", "path", "id", "source", "url", "sha256", "instrument", "bankPath"}) {
        if (text.size() > 1) text += ',';
        text += std::string("\"") + name + R"(":"a\u0000b\u00e9\n")";
    }
    ASSERT_TRUE(parse(text + "}", *m));
    for (const std::string* field : {&m->type, &m->path, &m->id, &m->source, &m->url, &m->sha256,
                                     &m->instrument, &m->bankPath})
        EXPECT_EQ(*field, expected);
}

TEST(BridgeMessageParse, RepeatedMembersLaterWins) {
    auto m = std::make_unique<BridgeMessage>();
    ASSERT_TRUE(parse(
        R"({"type":"a","value":1,"path":"tonara.on","type":"velto.setParam","value":-2})", *m));
    EXPECT_EQ(m->type, "velto.setParam");
    EXPECT_TRUE(m->hasValue);
    EXPECT_EQ(m->value, -2.0);
    EXPECT_EQ(m->path, "tonara.on");
}

TEST(BridgeMessageParse, EmptyObjectLeavesEverythingEmpty) {
    auto m = std::make_unique<BridgeMessage>();
    ASSERT_TRUE(parse(R"({} {"type":"velto.ready"})", *m));
    EXPECT_TRUE(m->type.empty());
    EXPECT_FALSE(m->hasValue || m->hasState || m->hasMap || m->hasPads);
    EXPECT_EQ(m->diagnosticKind, BridgeDiagnosticKind::none);
}

TEST(BridgeMessageParse, DiagnosticKindFromType) {
    const struct {
        const char* text;
        BridgeDiagnosticKind kind;
    } cases[] = {
        {R"({"type":"velto.diag.subscribe"})", BridgeDiagnosticKind::subscribe},
        {R"({"type":"velto.diag.unsubscribe"})", BridgeDiagnosticKind::unsubscribe},
        {R"({"type":"velto.diag.stimulus"})", BridgeDiagnosticKind::stimulus},
        {R"({"type":"velto.diag.Subscribe"})", BridgeDiagnosticKind::none},
        {R"({"type":"velto.diag.subscribe "})", BridgeDiagnosticKind::none},
        {R"({"type":"velto.ready"})", BridgeDiagnosticKind::none},
    };
    for (const auto& c : cases) {
        auto m = std::make_unique<BridgeMessage>();
        ASSERT_TRUE(parse(c.text, *m)) << c.text;
        EXPECT_EQ(m->diagnosticKind, c.kind) << c.text;
    }
}

TEST(BridgeMessageParse, StateMapPadsFeedsAndStimulus) {
    auto m = std::make_unique<BridgeMessage>();
    ASSERT_TRUE(parse(
        R"({"type":"velto.setState","state":{"params":{"tonara.octave":2},)"
        R"("ccMap":{"version":1,"bindings":[{"cc":74,"channel":3,"path":"tonara.semitones"}]},)"
        R"("sampler":{"v":1,"pads":{"kick":{"gain":0.5}}}},)"
        R"("map":[{"cc":1,"path":"tonara.on"},{"cc":2,"path":"nowhere"}],)"
        R"("pads":{"snare":{"transpose":-2}},)"
        R"("feeds":["lifecycle","transport","bogus"],)"
        R"("stimulus":{"count":[1,{"x":null}],"kind":"note","kind":"Burst"}})",
        *m));
    ASSERT_TRUE(m->hasState);
    EXPECT_FALSE(m->state.hasValue[0] || m->state.hasValue[1]);
    ASSERT_TRUE(m->state.hasValue[2]);
    EXPECT_EQ(m->state.values[2], 2.0);
    ASSERT_TRUE(m->state.hasCcMap);
    ASSERT_EQ(m->state.ccMap.count, 1u);
    EXPECT_EQ(m->state.ccMap.bindings[0].cc, 74);
    EXPECT_EQ(m->state.ccMap.bindings[0].channel, 3);
    ASSERT_TRUE(m->state.hasPadOverrides);
    ASSERT_EQ(m->state.padOverrides.size(), 1u);
    EXPECT_EQ(m->state.padOverrides[0].id, "kick");

    ASSERT_TRUE(m->hasMap);
    ASSERT_EQ(m->map.count, 1u); // the binding to an unknown path is dropped
    EXPECT_EQ(m->map.bindings[0].param, 0u);

    ASSERT_TRUE(m->hasPads);
    ASSERT_EQ(m->pads.size(), 1u);
    EXPECT_EQ(m->pads[0].id, "snare");
    EXPECT_EQ(m->pads[0].transpose, -2.0);

    EXPECT_EQ(m->feeds, 66u);
    EXPECT_EQ(m->stimulusKind, "noteBurst"); // a repeated "kind" appends
}

TEST(BridgeMessageParse, MapThatIsNotAMapSetsNoMap) {
    for (const char* text :
         {R"({"type":"velto.setCcMap","map":5})", R"({"type":"velto.setCcMap","map":{}})",
          R"({"type":"velto.setCcMap","map":{"version":1}})"}) {
        auto m = std::make_unique<BridgeMessage>();
        ASSERT_TRUE(parse(text, *m)) << text;
        EXPECT_FALSE(m->hasMap) << text;
    }
    auto m = std::make_unique<BridgeMessage>();
    ASSERT_TRUE(parse(R"({"map":{"bindings":[]}})", *m));
    EXPECT_TRUE(m->hasMap); // an empty map is a map
    EXPECT_EQ(m->map.count, 0u);
}

} // namespace
} // namespace velto
