/*
 * Pins down the JSON form of a CC map in both directions: which text is read, which parts of it
 * are ignored or refused, and the exact text the writer gives back. The small helpers wrap the two
 * reading entry points and the writer. Two levels of tolerance run through the tests: an unusable
 * binding is dropped while the text still counts as read, but malformed text is refused as a
 * whole. Parameters are paths in the text and indices in memory: 0 is tonara.on, 1
 * tonara.semitones, 2 tonara.octave. The tests share no state.
 */
#include "ccmap/cc_map_json.h"
#include "tests/persistence/test_support.h"

#include <gtest/gtest.h>

#include <string>

namespace velto {
namespace {

using velto::testing::ExactText;

// The length travels with the pointer, so a NUL inside the text is data and does not end it.
bool parse(const std::string& text, CcMap& out) {
    ExactText exact(text);
    return parseCcMapJson(exact.data(), exact.size(), out);
}

// Reads the text as the state document and bridge messages do.
bool parseValue(const std::string& text, CcMap& out, bool& readMap) {
    ExactText exact(text);
    json::Reader r = json::makeReader(exact.data(), exact.size());
    // Reading a value may stop before the end of the text, so success also needs json::finished;
    // it is asked only once the value itself was read.
    return parseCcMapValue(r, out, readMap) && json::finished(r);
}

std::string written(const CcMap& map) {
    std::string out;
    writeCcMapJson(out, map);
    return out;
}

// Members other than these two keep CcBinding's defaults, so an expected value built here also
// stands for "nothing else was set".
CcBinding binding(uint32_t param, uint8_t cc) {
    CcBinding b;
    b.param = param;
    b.cc = cc;
    return b;
}

// A value of the wrong kind, such as 5 or null, is still read successfully here and merely reports
// no list. parseCcMapJson refuses the same texts.
TEST(CcMapValue, TellsWhetherABindingListWasPresent) {
    const struct {
        const char* text;
        bool readMap;
    } cases[] = {
        {"{}", false},
        {R"({"version":1})", false},
        {R"({"bindings":{}})", false},
        {R"({"bindings":"x"})", false},
        {R"({"version":1,"bindings":[]})", true},
        {"[]", true},
        {" [ ] ", true},
        {"5", false},
        {"null", false},
        {R"("text")", false},
    };
    for (const auto& c : cases) {
        CcMap map;
        // A stale count that must be back at 0 even when the text holds no list.
        map.count = 3;
        // Starts as the opposite of the expected answer, so a reader that never sets it fails the
        // check.
        bool readMap = !c.readMap;
        EXPECT_TRUE(parseValue(c.text, map, readMap)) << c.text;
        EXPECT_EQ(readMap, c.readMap) << c.text;
        EXPECT_EQ(map.count, 0u) << c.text;
    }
}

TEST(ParseCcMapJson, ReadsABindingWithDefaultsAndWritesItBack) {
    CcMap map;
    ASSERT_TRUE(parse(R"({"bindings":[{"cc":7,"path":"tonara.octave"}]})", map));
    ASSERT_EQ(map.count, 1u);
    EXPECT_EQ(map.bindings[0], binding(2, 7));
    // Members at their defaults are left out of the text, while the version is written although
    // the input had none.
    EXPECT_EQ(written(map), R"({"version":1,"bindings":[{"cc":7,"path":"tonara.octave"}]})");
}

TEST(ParseCcMapJson, ReadsEveryMember) {
    CcMap map;
    // Line breaks between tokens and the unknown member "future", with its nested object and
    // array, must be passed over without disturbing the members around them.
    ASSERT_TRUE(parse(R"( { "version" : 1 , "bindings" : [ { "cc" : 74 , "path" :
        "tonara.semitones", "channel":2, "min":-12, "max":12.5, "curve":"s-curve",
        "valueMode":"relative-twos-complement", "takeover":"pickup", "enabled":false,
        "future":{"x":[1,2]} } ] } )",
                      map));
    ASSERT_EQ(map.count, 1u);
    const CcBinding& b = map.bindings[0];
    EXPECT_EQ(b.param, 1u);
    EXPECT_EQ(b.cc, 74);
    EXPECT_EQ(b.channel, 2);
    EXPECT_TRUE(b.hasMin);
    EXPECT_EQ(b.min, -12.0);
    EXPECT_TRUE(b.hasMax);
    EXPECT_EQ(b.max, 12.5);
    EXPECT_EQ(b.curve, CcCurve::sCurve);
    EXPECT_EQ(b.valueMode, CcValueMode::relativeTwosComplement);
    EXPECT_EQ(b.takeover, CcTakeover::pickup);
    EXPECT_FALSE(b.enabled);
}

// Halves go up (126.5 gives 127, 2.5 gives 3) and the result is held in range: 16.6 rounds to 17
// and ends at 16. A written channel 0 becomes 1; only an absent or unusable channel leaves 0, the
// value that answers on all channels.
TEST(ParseCcMapJson, NumbersAreRoundedAndClamped) {
    const struct {
        const char* member;
        int cc;
        int channel;
    } cases[] = {
        {R"("cc":127.4)", 127, 0},
        {R"("cc":-3)", 0, 0},
        {R"("cc":126.5)", 127, 0},
        {R"("cc":1e300)", 127, 0},
        {R"("cc":-inf)", 0, 0},
        {R"("cc":0x10)", 16, 0},
        {R"("cc":5,"channel":0)", 5, 1},
        {R"("cc":5,"channel":16.6)", 5, 16},
        {R"("cc":5,"channel":2.5)", 5, 3},
        {R"("cc":5,"channel":nan)", 5, 0},
        {R"("cc":5,"channel":"3")", 5, 0},
    };
    for (const auto& c : cases) {
        CcMap map;
        const std::string text = std::string(R"([{"path":"tonara.on",)") + c.member + "}]";
        ASSERT_TRUE(parse(text, map)) << text;
        ASSERT_EQ(map.count, 1u) << text;
        EXPECT_EQ(map.bindings[0].cc, c.cc) << text;
        EXPECT_EQ(map.bindings[0].channel, c.channel) << text;
    }
}

TEST(ParseCcMapJson, NonFiniteRangeEndsAreIgnored) {
    // They could not be written back (null) and would make every resolved value NaN.
    CcMap map;
    // 1e999 is too large for a double and counts as infinite. The ends are judged separately: the
    // second binding loses its min but keeps its max.
    ASSERT_TRUE(parse(R"([{"cc":1,"path":"tonara.on","min":nan,"max":1e999},)"
                      R"({"cc":2,"path":"tonara.on","min":-inf,"max":-0.5}])",
                      map));
    ASSERT_EQ(map.count, 2u);
    EXPECT_FALSE(map.bindings[0].hasMin);
    EXPECT_FALSE(map.bindings[0].hasMax);
    EXPECT_FALSE(map.bindings[1].hasMin);
    EXPECT_TRUE(map.bindings[1].hasMax);
    EXPECT_EQ(map.bindings[1].max, -0.5);
}

// These elements are well formed, so the text is accepted and only the binding is lost. Paths
// match by exact case and full length, and a NaN controller is dropped where -inf would be clamped
// to 0.
TEST(ParseCcMapJson, DropsBindingsWithoutControllerOrKnownPath) {
    for (const char* element :
         {R"({"cc":"7","path":"tonara.on"})", R"({"path":"tonara.on"})", R"({"cc":7})",
          R"({"cc":7,"path":"tonara.volume"})", R"({"cc":7,"path":"Tonara.on"})",
          R"({"cc":7,"path":"tonara.on\u0000"})", R"({"cc":nan,"path":"tonara.on"})",
          R"({"cc":null,"path":"tonara.on"})", "{}", "1", R"("x")", "[1]", "null"}) {
        CcMap map;
        const std::string text = std::string("{\"bindings\":[") + element + "]}";
        EXPECT_TRUE(parse(text, map)) << text;
        EXPECT_EQ(map.count, 0u) << text;
    }
    // A raw NUL inside the path is part of it: the path is not the product's.
    CcMap map;
    // The explicit length of 30 is needed: built from the literal alone, the string would end at
    // the NUL, after 26 characters.
    EXPECT_TRUE(parse(std::string("[{\"cc\":7,\"path\":\"tonara.on\0\"}]", 30), map));
    EXPECT_EQ(map.count, 0u);
}

TEST(ParseCcMapJson, LaterPathAndWordsReplaceEarlierOnes) {
    CcMap map;
    // The last word decides even when it is unknown: "EXP" differs from "exp" in case, so the
    // curve returns to its default instead of staying exp. The 0 is not a boolean and leaves
    // enabled at its default.
    ASSERT_TRUE(parse(R"([{"cc":1,"path":"tonara.on","path":"nothing","curve":"exp",
                          "curve":"EXP","takeover":"scaled","takeover":"none",
                          "valueMode":"toggle","valueMode":"linear","enabled":0}])",
                      map));
    ASSERT_EQ(map.count, 1u);
    EXPECT_EQ(map.bindings[0], binding(0, 1)); // unknown words give the defaults
}

TEST(ParseCcMapJson, KeepsTheFirst64Bindings) {
    std::string text = "[";
    for (int i = 0; i < 70; ++i)
        text += (i ? "," : "") + std::string("{\"cc\":") + std::to_string(i) +
                ",\"path\":\"tonara.on\"}";
    text += "]";
    CcMap map;
    // Bindings 64 to 69 are valid but find no slot; they are dropped without failing the read.
    ASSERT_TRUE(parse(text, map));
    ASSERT_EQ(map.count, 64u);
    EXPECT_EQ(map.bindings[63].cc, 63);
}

TEST(ParseCcMapJson, TwoBindingListsInOneObjectAreJoined) {
    CcMap map;
    ASSERT_TRUE(parse(R"({"bindings":[{"cc":1,"path":"tonara.on"}],
                          "bindings":[{"cc":2,"path":"tonara.octave"}]})",
                      map));
    ASSERT_EQ(map.count, 2u);
    EXPECT_EQ(map.bindings[1], binding(2, 2));
}

// A wrong type for path, curve, valueMode or takeover refuses the whole text, unlike a wrong type
// for cc, channel or enabled. Several texts hold a good binding before the error, so a reader that
// filled the caller's map as it went would be caught.
TEST(ParseCcMapJson, RefusesMalformedTextAndKeepsTheCallersMap) {
    for (const char* text : {
             "",
             "5",
             R"("x")",
             "null",
             R"({"bindings":[{"cc":1,"path":5}]})",
             R"([{"cc":1,"path":"tonara.on","curve":1}])",
             R"([{"cc":1,"valueMode":null}])",
             R"([{"cc":1,"takeover":true}])",
             "[{\"cc\":1 \"path\":\"tonara.on\"}]",
             R"([{"cc":1,}])",
             R"([{cc:1}])",
             R"([{"cc":tru}])",
             R"([{"cc":1,"x":[1,]}])",
             "[1,]",
             "[,]",
             R"({"bindings":[],})",
             R"({"bindings":[]} x)",
             "[] []",
             "[",
             R"({"bindings":[{"cc":1,"path":"tonara.on"})",
             R"({"a":-})",
         }) {
        CcMap map;
        map.count = 1;
        map.bindings[0] = binding(2, 99);
        EXPECT_FALSE(parse(text, map)) << text;
        EXPECT_EQ(map.count, 1u) << text;
        EXPECT_EQ(map.bindings[0], binding(2, 99)) << text;
    }
    CcMap map;
    // No text at all, given as a null pointer with length 0, is refused like the empty string.
    EXPECT_FALSE(parseCcMapJson(nullptr, 0, map));
}

TEST(ParseCcMapJson, TrailingWhitespaceIsAccepted) {
    CcMap map;
    EXPECT_TRUE(parse(" \t[{\"cc\":3,\"path\":\"tonara.on\"}] \r\n", map));
    EXPECT_EQ(map.count, 1u);
}

TEST(ParseCcMapJson, EveryTruncationIsRefused) {
    const std::string text =
        R"({"version":1,"bindings":[{"cc":74,"path":"tonara.semitones","channel":2,)"
        R"("min":-12,"max":12,"curve":"s-curve","takeover":"pickup"}]})";
    // Stops one short of the full length: the last character closes the outer object, so any
    // shorter prefix is incomplete.
    for (std::size_t n = 0; n < text.size(); ++n) {
        CcMap map;
        EXPECT_FALSE(parse(text.substr(0, n), map)) << n;
    }
}

TEST(WriteCcMapJson, WritesTheDocumentedExample) {
    CcMap map;
    map.count = 1;
    CcBinding& b = map.bindings[0];
    b = binding(1, 74);
    b.channel = 2;
    b.hasMin = b.hasMax = true;
    b.min = -12;
    b.max = 12;
    b.curve = CcCurve::sCurve;
    b.takeover = CcTakeover::pickup;
    // The member order is fixed, whole numbers carry no decimal point, and valueMode and enabled
    // are absent because they are at their defaults.
    EXPECT_EQ(written(map), R"({"version":1,"bindings":[{"cc":74,"path":"tonara.semitones",)"
                            R"("channel":2,"min":-12,"max":12,"curve":"s-curve",)"
                            R"("takeover":"pickup"}]})");
}

TEST(WriteCcMapJson, LeavesOutBindingsOfUnknownParameters) {
    CcMap map;
    map.count = 4;
    map.bindings[0] = binding(5, 1);
    map.bindings[1] = binding(0, 2);
    map.bindings[2] = binding(3, 3);
    map.bindings[3] = binding(2, 4);
    // The first binding written comes from slot 1, so commas must follow what was written and not
    // the slot number.
    EXPECT_EQ(written(map), R"({"version":1,"bindings":[{"cc":2,"path":"tonara.on"},)"
                            R"({"cc":4,"path":"tonara.octave"}]})");
    map.count = 1;
    // The list stays in the text even when nothing is left for it, so reading it back still finds
    // a binding list.
    EXPECT_EQ(written(map), R"({"version":1,"bindings":[]})");
    // A corrupt count reads no further than the 64 slots: the two bindings of
    // unknown parameters are left out of them.
    map.count = 1000;
    const std::string text = written(map);
    std::size_t objects = 0;
    for (std::size_t at = text.find("{\"cc\""); at != std::string::npos;
         at = text.find("{\"cc\"", at + 1))
        ++objects;
    // Slots 4 to 63 were never filled, yet their default bindings are written too: 64 slots less 2
    // gives 62 objects.
    EXPECT_EQ(objects, kCcMapCapacity - 2);
}

TEST(CcMapJson, EveryMemberRoundTrips) {
    CcMap map;
    for (uint32_t i = 0; i < kCcMapCapacity; ++i) {
        CcBinding& b = map.bindings[map.count++];
        // Stays within the three known parameters, since the writer would drop any other and the
        // counts would differ.
        b.param = i % 3;
        b.cc = uint8_t(127 - i);
        // The differing divisors mix the members' values across the 64 bindings; channel runs
        // through 0 to 16.
        b.channel = uint8_t(i % 17);
        b.curve = CcCurve(i % 4);
        b.valueMode = CcValueMode(i % 5);
        b.takeover = CcTakeover(i % 3);
        b.enabled = i % 2 == 0;
        b.hasMin = i % 3 != 1;
        b.hasMax = i % 5 != 2;
        // An end without its flag stays at 0.0, as the text has no value to restore it from. The
        // fractions give the number writer long decimals to carry.
        b.min = b.hasMin ? -0.1 * i : 0.0;
        b.max = b.hasMax ? 1e5 + i / 7.0 : 0.0;
    }
    CcMap back;
    ASSERT_TRUE(parse(written(map), back));
    EXPECT_TRUE(sameBindings(map, back));
}

TEST(CcMapMessages, ChangedAndMidiCc) {
    CcMap map;
    map.count = 1;
    map.bindings[0] = binding(0, 64);
    // The leading mark must survive: the writer appends to the string and does not replace it.
    std::string out = "!";
    writeCcMapChangedJson(out, map);
    EXPECT_EQ(out, R"(!{"type":"velto.ccMapChanged","map":{"version":1,"bindings":[)"
                   R"({"cc":64,"path":"tonara.on"}]}})");
    out.clear();
    // The record's members are in the order controller, channel, value.
    writeMidiCcJson(out, CcActivityRecord{1, 3, 64});
    EXPECT_EQ(out, R"({"type":"velto.midiCc","cc":1,"channel":3,"value":64})");
}

// The offset counts from 0 and points at the offending value, not its name: the 2 after "curve" is
// at 17. When the text ends too early it equals the length, 21 in the last case.
TEST(ParseCcMapJson, ARefusalSaysWhereAndWhy) {
    const struct {
        const char* text;
        std::size_t offset;
        const char* reason;
    } cases[] = {
        {"5", 0, "expected '{' or '['"},
        {R"([{"cc":1,"curve":2}])", 17, "expected a string for \"curve\""},
        {R"({"bindings":[{"cc":1})", 21, "expected ',' or ']' in \"bindings\""},
    };
    for (const auto& c : cases) {
        ExactText text(c.text);
        CcMap map;
        json::ReadError error;
        ASSERT_FALSE(parseCcMapJson(text.data(), text.size(), map, &error)) << c.text;
        EXPECT_EQ(error.offset, c.offset) << c.text;
        EXPECT_EQ(json::describe(error), c.reason) << c.text;
    }
}

} // namespace
} // namespace velto
