/*
 * Checks the JSON reader and writer for sets of sampler pad overrides against literal texts,
 * against each other and against a simple model of repeated ids. Most tests send a text through
 * parsed, which also expects the reader to succeed, then look at the pads in order. A pad's mask
 * records which fields were set, and the remaining fields hold defaults, so tests check mask and
 * values separately. Texts that must be refused go through parse, which hands back the reader's
 * result without judging it.
 */
#include "banks/sampler_pad_overrides.h"
#include "tests/persistence/test_support.h"
#include "json/json_writer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

namespace velto {
namespace {

using velto::testing::ExactText;

// The text buffer dies when this returns, yet callers read the ids afterwards, so the pads must
// own their strings.
bool parse(const std::string& text, SamplerPadOverrides& out) {
    ExactText exact(text);
    return parseSamplerPadOverridesJson(exact.data(), exact.size(), out);
}

// The expectation here matters to tests that want an empty set: a refused text leaves out empty
// too, and only the return value tells the two apart. EXPECT does not stop the test, so callers
// check the size before indexing.
SamplerPadOverrides parsed(const std::string& text) {
    SamplerPadOverrides out;
    EXPECT_TRUE(parse(text, out)) << text;
    return out;
}

std::string written(const SamplerPadOverrides& pads) {
    std::string out;
    writeSamplerPadOverridesJson(out, pads);
    return out;
}

// manyPads(2) gives {"p0":{"gain":2},"p1":{"gain":2}}. The ids are distinct and no space follows
// the brace, so CountLimits can insert another member at index 1.
std::string manyPads(int count) {
    std::string text = "{";
    for (int i = 0; i < count; ++i)
        text += (i ? "," : "") + std::string("\"p") + std::to_string(i) + "\":{\"gain\":2}";
    return text + "}";
}

TEST(PadOverridesJson, ReadsThePadsOfTheDocumentedExample) {
    const SamplerPadOverrides pads =
        parsed(R"({"kick":{"gain":0.5,"muted":1},"snare":{"transpose":-2}})");
    ASSERT_EQ(pads.size(), 2u);
    EXPECT_EQ(pads[0].id, "kick");
    EXPECT_EQ(pads[0].mask, uint32_t(kPadGain | kPadMuted));
    EXPECT_EQ(pads[0].gain, 0.5);
    EXPECT_EQ(pads[0].muted, 1.0);
    EXPECT_EQ(pads[0].transpose, 0.0); // unset fields keep their defaults
    EXPECT_EQ(pads[0].release, 0.025);
    EXPECT_EQ(pads[1].id, "snare");
    EXPECT_EQ(pads[1].mask, uint32_t(kPadTranspose));
    EXPECT_EQ(pads[1].transpose, -2.0);
    EXPECT_EQ(written(pads), R"({"kick":{"gain":0.5,"muted":1},"snare":{"transpose":-2}})");
}

TEST(PadOverridesJson, EachFieldKeepsOnlyAcceptedValues) {
    // One row per field. The first two accepted values are the ends of the range, both inclusive;
    // the refused ones are raw JSON text, so they can also hold wrong types and tokens such as
    // nan.
    const struct {
        const char* name;
        uint32_t bit;
        double accepted[3];
        const char* refused[4];
    } fields[] = {
        {"transpose", kPadTranspose, {-24, 24, 0}, {"2.5", "-25", "24.5", "true"}},
        {"fineTune", kPadFineTune, {-100, 100, 0.5}, {"-100.01", "101", "inf", "\"1\""}},
        {"gain", kPadGain, {0, 4, 1.25}, {"-0.01", "5", "nan", "null"}},
        {"pan", kPadPan, {-1, 1, -0.5}, {"-1.5", "1.01", "-inf", "[1]"}},
        {"start", kPadStart, {0, 1, 0.5}, {"-0.1", "1.1", "1e9", "{}"}},
        {"end", kPadEnd, {0, 1, 0.75}, {"-1", "2", "nan", "false"}},
        {"attack", kPadAttack, {0, 2, 0.01}, {"-0.001", "2.001", "inf", "null"}},
        {"release", kPadRelease, {0.001, 4, 0.5}, {"0", "0.0009", "4.5", "null"}},
        {"filterHz", kPadFilterHz, {20, 20000, 440}, {"19.99", "20001", "0", "null"}},
        {"resonance", kPadResonance, {0.1, 18, 0.7}, {"0.09", "18.1", "-1", "null"}},
        {"reverse", kPadReverse, {0, 1, 1}, {"0.5", "2", "true", "-1"}},
        {"muted", kPadMuted, {0, 1, 0}, {"0.5", "true", "false", "1.0001"}},
        {"chokeGroup", kPadChokeGroup, {0, 8, 3}, {"8.5", "9", "-1", "1.5"}},
        {"roundRobinGroup", kPadRoundRobinGroup, {0, 8, 7}, {"0.1", "9", "-0.5", "inf"}},
        {"velocitySensitivity", kPadVelocitySensitivity, {0, 1, 0.3}, {"1.1", "-0.1", "nan", "2"}},
    };
    for (const auto& f : fields) {
        for (double value : f.accepted) {
            std::string number;
            jsonAppendNumber(number, value);
            const auto pads = parsed("{\"a\":{\"" + std::string(f.name) + "\":" + number + "}}");
            ASSERT_EQ(pads.size(), 1u) << f.name << " " << value;
            // The bit is set even when the value equals the default, as with transpose 0: the mask
            // records that a field was given, not that it differs.
            EXPECT_EQ(pads[0].mask, f.bit) << f.name;
        }
        for (const char* value : f.refused) {
            // The refused value is ignored; the pad keeps the other field.
            const auto pads =
                parsed("{\"a\":{\"" + std::string(f.name) + "\":" + value +
                       ",\"unknownField\":1,\"" + (f.bit == kPadGain ? "pan" : "gain") + "\":0}}");
            // Without the second field the pad would have an empty mask and be dropped. Finding it
            // also shows that inf and nan cost just their own field, not the whole text.
            ASSERT_EQ(pads.size(), 1u) << f.name << " " << value;
            // The gain row uses pan as its second field, because a valid gain of 0 would set the
            // very bit that must stay clear. Zero is in range for both.
            EXPECT_EQ(pads[0].mask, f.bit == kPadGain ? uint32_t(kPadPan) : uint32_t(kPadGain))
                << f.name << " " << value;
        }
    }
}

TEST(PadOverridesJson, PadsWithoutAcceptedFieldsAreDropped) {
    EXPECT_TRUE(parsed(R"({"a":{"transpose":2.5}})").empty());
    EXPECT_TRUE(parsed(R"({"a":{"muted":true}})").empty());
    EXPECT_TRUE(parsed(R"({"a":{}})").empty());
    // Values that are not objects are passed over without failing the text, and the gain inside
    // b's array is not taken for a pad field.
    EXPECT_TRUE(parsed(R"({"a":5,"b":[1,{"gain":1}],"c":"x","d":null})").empty());
    const auto pads = parsed(R"({"a":{"gain":5,"pan":-0.5}})");
    ASSERT_EQ(pads.size(), 1u);
    EXPECT_EQ(pads[0].mask, uint32_t(kPadPan));
    EXPECT_EQ(pads[0].gain, 1.0); // the refused value never reached the field
}

TEST(PadOverridesJson, ARepeatedIdReplacesTheEarlierPadWhole) {
    const auto pads = parsed(R"({"a":{"gain":2},"b":{"pan":1},"a":{"pan":1}})");
    ASSERT_EQ(pads.size(), 2u);
    EXPECT_EQ(pads[0].id, "a");
    // The first pad's gain bit is gone and its value is back at the default 1.0: the fields of the
    // two pads are not merged.
    EXPECT_EQ(pads[0].mask, uint32_t(kPadPan));
    EXPECT_EQ(pads[0].gain, 1.0);
    // An empty repeat changes nothing.
    const auto kept = parsed(R"({"a":{"gain":2},"a":{"gain":9}})");
    // Gain 9 is above the limit of 4, so the second "a" has no accepted field and is dropped
    // before it can replace anything.
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(kept[0].gain, 2.0);
}

// Full sets with repeated ids in many orders, against the plain rule: each
// id keeps the place where it first appeared and the pad it last had.
TEST(PadOverridesJson, RepeatedIdsInAnyOrderKeepTheFirstPlaceAndTheLastPad) {
    const auto idFor = [](int pattern, int i) -> std::string {
        switch (pattern) {
        case 0:
            return "same"; // one id 256 times
        case 1:
            return "p" + std::to_string(255 - i); // all distinct, descending
        case 2:
            return std::string(std::size_t(i % 7 + 1), 'a'); // prefixes of one another
        case 3:
            // The explicit length 2 keeps the NUL in the string. Code that compared these ids as C
            // strings would see "n" for all eleven of them.
            return std::string("n\0", 2) + char('a' + (i * 37) % 11); // a raw NUL inside
        default:
            // 53 is prime and does not divide 7919, so the 256 steps visit all 53 ids in a
            // scrambled order, each several times.
            return "k" + std::to_string((i * 7919) % 53); // scattered repeats
        }
    };
    for (int pattern = 0; pattern < 5; ++pattern) {
        std::string text = "{";
        // The model is a plain list searched from the front: a new id is appended, a known one has
        // its gain overwritten in place.
        std::vector<std::pair<std::string, double>> expected;
        for (int i = 0; i < 256; ++i) {
            const std::string id = idFor(pattern, i);
            // Each step has its own gain, so the result shows which repeat won. The largest, 255 /
            // 64 = 3.984375, is below the limit of 4, and all are exact in binary.
            const double gain = i / 64.0;
            if (i) text += ',';
            text += '"' + id + "\":{\"gain\":"; // raw bytes: the reader keeps a NUL
            jsonAppendNumber(text, gain);
            text += '}';
            auto same = std::find_if(expected.begin(), expected.end(),
                                     [&](const auto& e) { return e.first == id; });
            if (same == expected.end())
                expected.emplace_back(id, gain);
            else
                same->second = gain;
        }
        text += '}';
        const SamplerPadOverrides pads = parsed(text);
        ASSERT_EQ(pads.size(), expected.size()) << "pattern " << pattern;
        for (std::size_t i = 0; i < pads.size(); ++i) {
            EXPECT_EQ(pads[i].id, expected[i].first) << "pattern " << pattern << " place " << i;
            EXPECT_EQ(pads[i].gain, expected[i].second) << "pattern " << pattern << " place " << i;
        }
    }
}

TEST(PadOverridesJson, CountLimits) {
    EXPECT_EQ(parsed(manyPads(256)).size(), 256u);
    // One member too many empties the result, but the reader still reports success, as parsed
    // expects.
    EXPECT_TRUE(parsed(manyPads(257)).empty());
    // Every member counts, pads or not, duplicates included.
    std::string withOther = manyPads(256);
    // Index 1 is just after the opening brace. The 5 is no pad, yet it makes 257 members.
    withOther.insert(1, "\"x\":5,");
    EXPECT_TRUE(parsed(withOther).empty());
    std::string withRepeat = manyPads(256);
    // There are still 256 distinct ids here, but 257 members, and the members are what count.
    withRepeat.insert(1, "\"p0\":{\"gain\":1},");
    EXPECT_TRUE(parsed(withRepeat).empty());
}

TEST(PadOverridesJson, IdLengthLimit) {
    const std::string id160(160, 'k');
    const auto pads =
        parsed("{\"" + id160 + "\":{\"gain\":1},\"" + id160 + "x\":{\"gain\":1},\"\":{\"pan\":1}}");
    // The id of 161 characters loses its pad without failing the text; its neighbours stay.
    ASSERT_EQ(pads.size(), 2u);
    EXPECT_EQ(pads[0].id, id160);
    EXPECT_EQ(pads[1].id, ""); // kept here; publication refuses it later
}

TEST(PadOverridesJson, RefusesMalformedTextAndKeepsTheCallersSet) {
    for (const char* text :
         {"", "[]", "5", "null", R"({"a":{"gain":1}} x)", R"({"a":{"gain":1x}})",
          R"({"a":{"gain":}})", R"({"a":{gain:1}})", R"({"a":{"gain":1,}})", R"({"a":1,})",
          R"({"a" {"gain":1}})", R"({"a":{"gain":1})", R"({"a":{"gain":"x})", R"({"a":[1,]})",
          R"({"a":{"gain":1}}{})", R"({"a":{"gain":-}})", R"({"a":{"x":{"y":tru}}})"}) {
        // The set starts with a recognisable pad, so a reader that cleared it early or stored pads
        // before meeting the error would be caught. Several texts hold a valid pad ahead of the
        // fault.
        SamplerPadOverrides out(1);
        out[0].id = "keep";
        EXPECT_FALSE(parse(text, out)) << text;
        ASSERT_EQ(out.size(), 1u) << text;
        EXPECT_EQ(out[0].id, "keep") << text;
    }
    SamplerPadOverrides out;
    EXPECT_FALSE(parseSamplerPadOverridesJson(nullptr, 0, out));
}

TEST(PadOverridesJson, SuccessReplacesTheCallersSet) {
    SamplerPadOverrides out(3);
    ASSERT_TRUE(parse(" {} \r\n", out));
    EXPECT_TRUE(out.empty());
}

TEST(PadOverridesJson, NestingInsideAPadIsLimited) {
    // deep(2) gives {"a":{"gain":1,"x":[[]]}}. The field x is unknown and its value is ignored,
    // but its nesting still counts.
    const auto deep = [](int levels) {
        return R"({"a":{"gain":1,"x":)" + std::string(std::size_t(levels), '[') +
               std::string(std::size_t(levels), ']') + "}}";
    };
    EXPECT_EQ(parsed(deep(31)).size(), 1u); // innermost array at level 32
    SamplerPadOverrides out;
    // One level more refuses the whole text rather than dropping the pad.
    EXPECT_FALSE(parse(deep(32), out));
}

TEST(PadOverridesJson, WriterLeavesOutEmptyIdsAndEmptyMasks) {
    SamplerPadOverrides pads(3);
    pads[0].id = "silent"; // mask 0
    pads[1].id = "";
    pads[1].mask = kPadGain;
    EXPECT_EQ(written({pads[0]}), "{}");
    // The third pad is still untouched, with an empty id and mask 0, so it is left out as well.
    EXPECT_EQ(written(pads), "{}");
    pads[2].id = "q\"\\";
    pads[2].mask = kPadFilterHz | kPadRelease;
    pads[2].filterHz = 100000; // written as it is held, even out of range
    // Fields come out in the writer's own order, release before filterHz, and a release still at
    // its default is written because its bit is set.
    EXPECT_EQ(written(pads), R"({"q\"\\":{"release":0.025,"filterHz":1e+05}})");
}

TEST(PadOverridesJson, EveryFieldRoundTrips) {
    SamplerPadOverrides pads;
    for (int i = 0; i < 256; ++i) {
        SamplerPadOverride p;
        p.id = "pad " + std::to_string(i) + (i % 7 == 0 ? "\"q\\\xC3\xA9" : "");
        // The added 1 keeps the mask between 1 and 0x7FFF. A mask of 0 would make the writer skip
        // the pad and the final comparison fail.
        p.mask = uint32_t(i * 40503) % 0x7FFF + 1; // spread over all fifteen bits
        // From here each formula stays inside its field's accepted range for i up to 255;
        // filterHz, for example, ends at 20 + 255 * 78 = 19910. A value out of range would be
        // refused on reading.
        p.transpose = i % 49 - 24;
        p.fineTune = (i - 128) / 1.28;
        p.gain = i / 64.0;
        p.pan = (i - 128) / 128.0;
        p.start = i / 511.0;
        p.end = 1 - i / 511.0;
        p.attack = i / 200.0;
        p.release = 0.001 + i / 100.0;
        p.filterHz = 20 + i * 78.0;
        p.resonance = 0.1 + i / 20.0;
        p.reverse = i % 2;
        p.muted = (i / 2) % 2;
        p.chokeGroup = i % 9;
        p.roundRobinGroup = (i / 9) % 9;
        p.velocitySensitivity = i / 255.0;
        // Fields whose bit is clear are not written: compare them at defaults.
        SamplerPadOverride defaults;
        defaults.id = p.id;
        defaults.mask = p.mask;
        if (!(p.mask & kPadTranspose)) p.transpose = defaults.transpose;
        if (!(p.mask & kPadFineTune)) p.fineTune = defaults.fineTune;
        if (!(p.mask & kPadGain)) p.gain = defaults.gain;
        if (!(p.mask & kPadPan)) p.pan = defaults.pan;
        if (!(p.mask & kPadStart)) p.start = defaults.start;
        if (!(p.mask & kPadEnd)) p.end = defaults.end;
        if (!(p.mask & kPadAttack)) p.attack = defaults.attack;
        if (!(p.mask & kPadRelease)) p.release = defaults.release;
        if (!(p.mask & kPadFilterHz)) p.filterHz = defaults.filterHz;
        if (!(p.mask & kPadResonance)) p.resonance = defaults.resonance;
        if (!(p.mask & kPadReverse)) p.reverse = defaults.reverse;
        if (!(p.mask & kPadMuted)) p.muted = defaults.muted;
        if (!(p.mask & kPadChokeGroup)) p.chokeGroup = defaults.chokeGroup;
        if (!(p.mask & kPadRoundRobinGroup)) p.roundRobinGroup = defaults.roundRobinGroup;
        if (!(p.mask & kPadVelocitySensitivity))
            p.velocitySensitivity = defaults.velocitySensitivity;
        pads.push_back(p);
    }
    // Set after the loop, so fields that were put back to defaults for this pad are now written
    // out explicitly.
    pads[255].mask = 0x7FFF; // every field once
    // Many of these values have no short decimal form, so exact equality needs the writer to give
    // enough digits to restore each double.
    EXPECT_EQ(parsed(written(pads)), pads);
}

TEST(PadOverridesJson, NumbersIgnoreADecimalCommaLocale) {
    testing::DecimalCommaLocale locale;
    // Without the locale the checks below would pass and prove nothing, so its absence is a
    // failure.
    ASSERT_TRUE(locale.active()) << "de_DE.UTF-8 is missing; run scripts/install-deps.sh";
    const auto pads = parsed(R"({"a":{"gain":0.5,"pan":-0.25}})");
    ASSERT_EQ(pads.size(), 1u);
    EXPECT_EQ(pads[0].gain, 0.5);
    EXPECT_EQ(pads[0].pan, -0.25);
    EXPECT_EQ(written(pads), R"({"a":{"gain":0.5,"pan":-0.25}})");
}

TEST(PadOverridesJson, ARefusalSaysWhereAndWhy) {
    const struct {
        const char* text;
        std::size_t offset;
        const char* reason;
    } cases[] = {
        {"[]", 0, "expected '{'"},
        {R"({"kick":{"gain":1,}})", 18, "expected a member name in \"kick\""},
    };
    for (const auto& c : cases) {
        ExactText text(c.text);
        SamplerPadOverrides pads;
        // The error argument is optional; the other tests call the reader without it.
        json::ReadError error;
        ASSERT_FALSE(parseSamplerPadOverridesJson(text.data(), text.size(), pads, &error))
            << c.text;
        // In the second text offset 18 is the inner closing brace, where a name should follow the
        // comma at 17.
        EXPECT_EQ(error.offset, c.offset) << c.text;
        EXPECT_EQ(json::describe(error), c.reason) << c.text;
    }
}

} // namespace
} // namespace velto
