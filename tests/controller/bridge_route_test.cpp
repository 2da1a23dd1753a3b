// The dispatch table's decoding: which handler a text reaches, with which
// members, and that a text is valid exactly when the whole-message decoder
// says so, whichever record it is decoded into.
#include "controller/bridge_message.h"
#include "tests/persistence/test_support.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>

namespace velto {
namespace {

using velto::testing::ExactText;

// What the handlers saw: the route taken and the members it was given.
struct Seen {
    std::string route = "-"; // "-": no handler ran
    std::string path;
    double value = 0.0;
    bool hasValue = false;
    unsigned feeds = 0;
    double hz = 0.0;
    bool hasState = false;
    double octave = 0.0;
    std::string id;

    void param(const BridgeParamMessage& m, const BridgeInput& in) {
        route = std::string(in.type);
        path = m.path.str();
        value = m.value;
        hasValue = m.hasValue;
    }
    void subscribe(const BridgeSubscribeMessage& m, const BridgeInput&) {
        route = "subscribe";
        feeds = m.feeds;
        hz = m.hz;
    }
    void state(const BridgeStateMessage& m, const BridgeInput&) {
        route = "setState";
        hasState = m.hasState;
        octave = m.state.values[2];
    }
    void loadBank(const BridgeLoadBankMessage& m, const BridgeInput&) {
        route = "loadBank";
        id = m.id.str();
        path = m.bankPath.str();
    }
    void ready(const BridgeNoMembers&, const BridgeInput&) { route = "ready"; }
    void other(const BridgeNoMembers&, const BridgeInput& in) {
        route = "other:" + std::string(in.type);
    }
};

Seen routed(const std::string& text, bool& valid) {
    using Route = BridgeRoute<Seen>;
    static constexpr Route kRoutes[] = {
        {"velto.setParam", decodeThen<BridgeParamMessage, &Seen::param>},
        {"velto.beginEdit", decodeThen<BridgeParamMessage, &Seen::param>},
        {"velto.ready", decodeThen<BridgeNoMembers, &Seen::ready>},
        {"velto.diag.subscribe", decodeThen<BridgeSubscribeMessage, &Seen::subscribe>},
        {"velto.setState", decodeThen<BridgeStateMessage, &Seen::state>},
        {"velto.loadBank", decodeThen<BridgeLoadBankMessage, &Seen::loadBank>},
    };
    static constexpr Route kOther{{}, decodeThen<BridgeNoMembers, &Seen::other>};
    Seen seen;
    ExactText exact(text);
    valid = routeBridgeMessage(seen, kRoutes, kOther, exact.data(), exact.size());
    return seen;
}

TEST(BridgeRoute, EachTypeReachesItsHandlerWithItsMembers) {
    const struct {
        std::string text;
        std::string route;
        std::string path;
        double value;
        bool hasValue;
    } cases[] = {
        {R"({"type":"velto.setParam","path":"tonara.semitones","value":12})", "velto.setParam",
         "tonara.semitones", 12, true},
        // The type after the members it uses.
        {R"({"path":"tonara.octave","value":-1,"type":"velto.setParam"})", "velto.setParam",
         "tonara.octave", -1, true},
        {R"({"type":"velto.setParam","path":"tonara.on"})", "velto.setParam", "tonara.on", 0,
         false},
        // A later type wins, and the members are decoded for it.
        {R"({"type":"velto.ready","path":"tonara.on","value":1,"type":"velto.beginEdit"})",
         "velto.beginEdit", "tonara.on", 1, true},
        {R"({"type":"velto.setParam","path":"a","type":"velto.ready"})", "ready", "", 0, false},
        {R"({"type":"velto.setParam","type":"velto.other"})", "other:velto.other", "", 0, false},
        // Escapes in the type and in a member.
        {R"({"type":"velto.set\u0050aram","path":"tonara.\u0073emitones","value":1})",
         "velto.setParam", "tonara.semitones", 1, true},
        {R"({ "type" : "velto.ready" })", "ready", "", 0, false},
        {"{}", "other:", "", 0, false},
        {"{} and whatever follows", "other:", "", 0, false},
        {R"({"path":"x"})", "other:", "", 0, false},
        {R"({"type":"velto.setParamX","path":"x"})", "other:velto.setParamX", "", 0, false},
        {std::string("{\"type\":\"velto.setParam\\u0000\"}"),
         "other:" + std::string("velto.setParam\0", 15), "", 0, false},
    };
    for (const auto& c : cases) {
        bool valid = false;
        const Seen seen = routed(c.text, valid);
        EXPECT_TRUE(valid) << c.text;
        EXPECT_EQ(seen.route, c.route) << c.text;
        EXPECT_EQ(seen.path, c.path) << c.text;
        EXPECT_EQ(seen.hasValue, c.hasValue) << c.text;
        EXPECT_EQ(seen.value, c.value) << c.text;
    }
}

TEST(BridgeRoute, CompoundMembersOfTheirOwnTypes) {
    bool valid = false;
    Seen seen = routed(
        R"({"type":"velto.diag.subscribe","feeds":["lifecycle"],"hz":120,"feeds":["transport"]})",
        valid);
    ASSERT_TRUE(valid);
    EXPECT_EQ(seen.route, "subscribe");
    EXPECT_EQ(seen.hz, 120.0);
    EXPECT_NE(seen.feeds, 0u);
    // A repeated member reads on from the first, as the whole decode does.
    auto whole = std::make_unique<BridgeMessage>();
    const std::string text =
        R"({"type":"velto.diag.subscribe","feeds":["lifecycle"],"hz":120,"feeds":["transport"]})";
    ASSERT_TRUE(parseBridgeMessage(text.data(), text.size(), *whole));
    EXPECT_EQ(seen.feeds, whole->feeds);

    seen = routed(R"({"state":{"params":{"tonara.octave":2}},"type":"velto.setState"})", valid);
    ASSERT_TRUE(valid);
    EXPECT_EQ(seen.route, "setState");
    EXPECT_TRUE(seen.hasState);
    EXPECT_EQ(seen.octave, 2.0);

    seen = routed(R"({"type":"velto.loadBank","id":"kit","bankPath":"/b\"x","url":"u"})", valid);
    ASSERT_TRUE(valid);
    EXPECT_EQ(seen.route, "loadBank");
    EXPECT_EQ(seen.id, "kit");
    EXPECT_EQ(seen.path, "/b\"x");
}

// A member the handler does not use is still held to its rules: the text is
// refused exactly as the whole-message decoder refuses it, and no handler runs.
TEST(BridgeRoute, ValidityDoesNotDependOnTheType) {
    const std::string members[] = {
        R"("value":"12")",
        R"("note":true)",
        R"("path":5)",
        R"("instrument":null)",
        R"("state":{"params":5})",
        R"("map":{"bindings":[}})",
        R"("pads":{"kick":})",
        R"("feeds":[1])",
        R"("stimulus":{"kind":3})",
        R"("other":tru)",
        R"("value":12)",
        R"("state":{"params":{"tonara.on":0}})",
        R"("map":5)",
        R"("feeds":["host"],"stimulus":{"kind":"x"})",
    };
    for (const char* type : {"velto.ready", "velto.setParam", "velto.diag.subscribe",
                             "velto.setState", "velto.loadBank", "velto.unknown"}) {
        for (const std::string& member : members) {
            for (const std::string& text :
                 {"{\"type\":\"" + std::string(type) + "\"," + member + "}",
                  "{" + member + ",\"type\":\"" + std::string(type) + "\"}"}) {
                auto whole = std::make_unique<BridgeMessage>();
                const bool wholeValid = parseBridgeMessage(text.data(), text.size(), *whole);
                bool valid = false;
                const Seen seen = routed(text, valid);
                EXPECT_EQ(valid, wholeValid) << text;
                if (!valid) {
                    EXPECT_EQ(seen.route, "-") << text;
                }
            }
        }
    }
}

TEST(BridgeRoute, MalformedTextsReachNoHandler) {
    for (const std::string text :
         {"", "{", "[]", R"({"type":"velto.ready"} x)", R"({"type":"velto.ready",})",
          R"({"type":5})", R"({"type":"velto.ready","type":5})", R"({"type":"velto.ready)",
          R"({"type":"velto.setParam","path":"tonara.on","value":1)"}) {
        bool valid = true;
        const Seen seen = routed(text, valid);
        EXPECT_FALSE(valid) << text;
        EXPECT_EQ(seen.route, "-") << text;
    }
}

// Where a malformed text stopped being a message and why, said the same by the
// whole-message decoder and by the dispatch table (whichever record the text
// is decoded into first).
TEST(BridgeRoute, MalformedTextsSayWhereAndWhy) {
    const std::string deep = R"({"type":"velto.ready","x":)" + std::string(33, '[');
    const struct {
        std::string text;
        std::size_t offset;
        const char* reason;
    } cases[] = {
        {"[]", 0, "expected '{'"},
        // a member of the wrong type
        {R"({"type":"velto.setParam","path":5})", 32, "expected a string for \"path\""},
        {R"({"value":"x","type":"velto.setParam"})", 9, "expected a number for \"value\""},
        // within a compound member: the innermost member is named
        {R"({"type":"velto.setState","state":{"variation":"x"}})", 46,
         "expected a number for \"variation\""},
        {R"({"type":"velto.setState","state":{"params" 1}})", 43,
         "expected ':' after member name in \"state\""},
        {R"({"type":"velto.setCcMap","map":[{"cc":1,"path":5}]})", 47,
         "expected a string for \"path\""},
        {R"({"type":"velto.setPadOverrides","pads":{"kick":{"gain":}}})", 55,
         "expected a value for \"gain\""},
        {R"({"type":"velto.diag.subscribe","feeds":["host",2]})", 47,
         "expected a string in \"feeds\""},
        // truncated
        {R"({"type":"velto.setParam","path":"tonara.on","value":1)", 53, "expected ',' or '}'"},
        {R"({"type":"velto.ready)", 20, "expected '\"' to end the string in \"type\""},
        // bad escape, at its backslash
        {R"({"type":"velto.loadBank","url":"a\u00zz"})", 33,
         "expected four hexadecimal digits after \\u in \"url\""},
        // trailing garbage
        {R"({"type":"velto.ready"}})", 22, "expected the end of the text"},
        // nesting too deep
        {deep, 58, "nesting deeper than 32 levels in \"x\""},
    };
    for (const auto& c : cases) {
        ExactText exact(c.text);
        BridgeMessage whole;
        json::ReadError wholeError;
        ASSERT_FALSE(parseBridgeMessage(exact.data(), exact.size(), whole, &wholeError)) << c.text;
        EXPECT_EQ(wholeError.offset, c.offset) << c.text;
        EXPECT_EQ(json::describe(wholeError), c.reason) << c.text;

        using Route = BridgeRoute<Seen>;
        static constexpr Route kRoutes[] = {
            {"velto.setParam", decodeThen<BridgeParamMessage, &Seen::param>},
            {"velto.ready", decodeThen<BridgeNoMembers, &Seen::ready>},
        };
        static constexpr Route kOther{{}, decodeThen<BridgeNoMembers, &Seen::other>};
        Seen seen;
        json::ReadError routedError;
        EXPECT_FALSE(
            routeBridgeMessage(seen, kRoutes, kOther, exact.data(), exact.size(), &routedError));
        EXPECT_EQ(routedError.offset, c.offset) << c.text;
        EXPECT_EQ(json::describe(routedError), c.reason) << c.text;
    }
    // A number beyond the double's range is still a number.
    BridgeMessage big;
    const std::string text = R"({"type":"velto.setParam","path":"tonara.on","value":1e999})";
    ASSERT_TRUE(parseBridgeMessage(text.data(), text.size(), big));
    EXPECT_TRUE(big.hasValue && std::isinf(big.value));
}

TEST(BridgeRoute, MemberNames) {
    const struct {
        const char* name;
        BridgeMember member;
    } cases[] = {
        {"type", BridgeMember::type},
        {"path", BridgeMember::path},
        {"id", BridgeMember::id},
        {"source", BridgeMember::source},
        {"bankPath", BridgeMember::bankPath},
        {"url", BridgeMember::url},
        {"sha256", BridgeMember::sha256},
        {"instrument", BridgeMember::instrument},
        {"value", BridgeMember::value},
        {"note", BridgeMember::note},
        {"velocity", BridgeMember::velocity},
        {"hz", BridgeMember::hz},
        {"state", BridgeMember::state},
        {"map", BridgeMember::map},
        {"pads", BridgeMember::pads},
        {"feeds", BridgeMember::feeds},
        {"stimulus", BridgeMember::stimulus},
        {"Type", BridgeMember::unknown},
        {"types", BridgeMember::unknown},
        {"", BridgeMember::unknown},
        {"bankpath", BridgeMember::unknown},
        {"ha", BridgeMember::unknown},
    };
    for (const auto& c : cases)
        EXPECT_EQ(bridgeMemberNamed(c.name), c.member) << c.name;
}

} // namespace
} // namespace velto
