/*
 * Checks the parameter table and the conversions built on it in both directions: a normalized host
 * value becomes a plain value and display text, and typed text becomes a normalized value. The
 * table entries supply real ranges, while descriptors built inside the tests cover an empty range,
 * lists and toggles. Rounding to the step happens only on the way to a plain value, so the way
 * back keeps fractions. The locale test changes state of the whole process and puts it back at its
 * end.
 */
#include "product/params.h"
#include "products/tonara/params.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cmath>

namespace velto {
namespace {

const velto_param_desc& on() {
    return VELTO_PARAMS[kParamOn];
}
const velto_param_desc& semis() {
    return VELTO_PARAMS[kParamSemitones];
}
const velto_param_desc& octave() {
    return VELTO_PARAMS[kParamOctave];
}

// Every per-parameter store starts from the table: each entry's two defaults
// must agree and lie in its range (a missing entry is zero-filled and fails).
TEST(ParamTable, DefaultsAreConsistentAndStartEveryPerParameterStore) {
    const ParamArray<double> defaults = paramDefaults();
    for (uint32_t i = 0; i < kParamCount; ++i) {
        const velto_param_desc& d = VELTO_PARAMS[i];
        // This one is an assertion that stops the test, because the checks after it stream the
        // path into their messages.
        ASSERT_NE(d.path, nullptr) << i;
        EXPECT_LT(d.min, d.max) << d.path;
        EXPECT_GE(d.default_plain, d.min) << d.path;
        EXPECT_LE(d.default_plain, d.max) << d.path;
        EXPECT_DOUBLE_EQ(toNormalized(d, d.default_plain), d.default_normalized) << d.path;
        // Exact equality, unlike the line above: the store holds the table's value itself, with no
        // arithmetic in between.
        EXPECT_EQ(defaults[i], d.default_plain) << d.path;
    }
}

TEST(ParamTable, IdsMatchIndicesAndPathsResolve) {
    for (uint32_t i = 0; i < kParamCount; ++i) {
        EXPECT_EQ(VELTO_PARAMS[i].id, i);
        EXPECT_EQ(paramIndexForPath(VELTO_PARAMS[i].path), int(i));
        // Compares addresses, so the lookup has to return the table's own entry and not a copy.
        EXPECT_EQ(paramDesc(i), &VELTO_PARAMS[i]);
    }
    EXPECT_EQ(paramIndexForPath("tonara.On"), -1);
    EXPECT_EQ(paramIndexForPath(nullptr), -1);
    // The loop expects an entry for each index below kParamCount, so 3 has to lie outside the
    // table.
    EXPECT_EQ(paramDesc(3), nullptr);
    EXPECT_DOUBLE_EQ(on().default_normalized, 1.0);
    EXPECT_DOUBLE_EQ(semis().default_normalized, 0.5);
}

struct PlainCase {
    uint32_t param;
    double normalized;
    double plain;
};

// For semitones 0.507 gives -36 + 0.507 * 72 = 0.504, which rounds to 1. Values outside 0 to 1 are
// clamped first, so -2 ends at -36 and 7 at 36.
TEST(ParamConversions, NormalizedToPlainRoundsToTheStep) {
    const PlainCase cases[] = {
        {kParamOn, 0.49, 0.0},
        {kParamOn, 0.5, 1.0},
        {kParamSemitones, 0.5, 0.0},
        {kParamSemitones, 1.0, 36.0},
        {kParamSemitones, 0.507, 1.0},
        {kParamSemitones, 0.0, -36.0},
        {kParamSemitones, -2.0, -36.0},
        {kParamSemitones, 7.0, 36.0},
        // -3 + 0.25 * 6 = -1.5 steps up to -1: halves round up, the quantum counts from 0.
        {kParamOctave, 0.25, -1.0},
        {kParamSemitones, 0.25, -18.0},
    };
    for (const auto& c : cases)
        EXPECT_DOUBLE_EQ(toPlain(VELTO_PARAMS[c.param], c.normalized), c.plain)
            << VELTO_PARAMS[c.param].path << " at " << c.normalized;
}

TEST(ParamConversions, PlainToNormalizedClampsWithoutQuantizing) {
    // (7 + 36) / 72. The next line keeps the fraction of 7.4, which rounding to the step would
    // turn into the same 43 / 72.
    EXPECT_DOUBLE_EQ(toNormalized(semis(), 7.0), 43.0 / 72.0);
    EXPECT_DOUBLE_EQ(toNormalized(semis(), 7.4), 43.4 / 72.0);
    EXPECT_DOUBLE_EQ(toNormalized(octave(), 9.0), 1.0);
    EXPECT_DOUBLE_EQ(toNormalized(octave(), -9.0), 0.0);
    EXPECT_DOUBLE_EQ(velto_param_normalize(&VELTO_PARAMS[kParamOctave], 0.0), 0.5);
    EXPECT_DOUBLE_EQ(velto_param_normalize(nullptr, 3.0), 0.0);
    // Minimum and maximum are both 2, so the usual division by the range would be 0 / 0. The
    // result has to be 0 instead.
    const velto_param_desc flat = {9, "x", "X", "",     VELTO_PARAM_KIND_CONTINUOUS, 2, 2, 0, 2,
                                   0, "",  0,   nullptr};
    EXPECT_DOUBLE_EQ(toNormalized(flat, 2.0), 0.0);
}

TEST(ParamConversions, ListAndToggleKinds) {
    static const char* const labels[] = {"low", "mid", "high"};
    // A list takes its range from the label count, not from min and max, which are 0 here. Three
    // labels give indices 0 to 2, so 0.74 * 2 = 1.48 rounds to 1 and 0.75 * 2 = 1.5 rounds up to
    // 2.
    const velto_param_desc list = {5, "l", "L", "",    VELTO_PARAM_KIND_LIST, 0, 0, 0, 0,
                                   0, "",  3,   labels};
    // With a count but no label array the display falls back to the index.
    const velto_param_desc bareList = {6, "b", "B", "",     VELTO_PARAM_KIND_LIST, 0, 0, 0, 0,
                                       0, "",  3,   nullptr};
    const velto_param_desc toggle = {7, "t", "T", "",     VELTO_PARAM_KIND_TOGGLE, 0, 1, 0, 0,
                                     0, "",  0,   nullptr};
    EXPECT_DOUBLE_EQ(toPlain(list, 0.74), 1.0);
    EXPECT_DOUBLE_EQ(toPlain(list, 0.75), 2.0);
    EXPECT_EQ(paramDisplayText(list, 0.5), "mid");
    EXPECT_EQ(paramDisplayText(bareList, 1.0), "2");
    EXPECT_DOUBLE_EQ(toNormalized(list, 5.0), 1.0);
    EXPECT_EQ(paramDisplayText(toggle, 0.49), "off");
    EXPECT_EQ(paramDisplayText(toggle, 0.5), "on");
    // A toggle normalizes to one of its ends: a plain 0.2 counts as on, although a normalized 0.49
    // displays as off.
    EXPECT_DOUBLE_EQ(toNormalized(toggle, 0.2), 1.0);

    // Starts outside 0 to 1, so the first parse has to write its result to pass.
    double x = -1;
    EXPECT_TRUE(paramParseText(list, "high", x));
    EXPECT_DOUBLE_EQ(x, 1.0);
    // A number is read as an index: 1 of 0 to 2 is 0.5 normalized.
    EXPECT_TRUE(paramParseText(list, "1", x));
    EXPECT_DOUBLE_EQ(x, 0.5);
    EXPECT_TRUE(paramParseText(toggle, "true", x));
    EXPECT_DOUBLE_EQ(x, 1.0);
    EXPECT_TRUE(paramParseText(toggle, "off", x));
    EXPECT_DOUBLE_EQ(x, 0.0);
    // Case-sensitive words; other text is read as a number.
    EXPECT_FALSE(paramParseText(toggle, "On", x));
    EXPECT_TRUE(paramParseText(toggle, "3", x));
    EXPECT_DOUBLE_EQ(x, 1.0);
}

TEST(ParamText, DisplayIsTheShortestRoundTripPlainValue) {
    EXPECT_EQ(paramDisplayText(on(), 0.49), "0");
    EXPECT_EQ(paramDisplayText(on(), 0.5), "1");
    EXPECT_EQ(paramDisplayText(semis(), 0.25), "-18");
    // The text shows the plain value after rounding to the step, so an inexact 43 / 72 still
    // prints as a bare 7.
    EXPECT_EQ(paramDisplayText(semis(), 43.0 / 72.0), "7");
    EXPECT_EQ(paramDisplayText(octave(), 0.0), "-3");
}

// On a failed parse `normalized` holds the value the output variable had before the call.
struct ParseCase {
    uint32_t param;
    const char* text;
    bool ok;
    double normalized;
};

// Text after the number is ignored, as in "5 st". The value is clamped but not rounded: "9"
// octaves gives 1.0, and "7.4" keeps its fraction.
TEST(ParamText, ParseReadsTheLeadingNumberAsAPlainValue) {
    const ParseCase cases[] = {
        {kParamSemitones, "7", true, 43.0 / 72.0},
        {kParamSemitones, "7.4", true, 43.4 / 72.0},
        {kParamSemitones, "5 st", true, 41.0 / 72.0},
        {kParamSemitones, "  -1e1", true, 26.0 / 72.0},
        {kParamSemitones, "abc", false, -5.0},
        {kParamSemitones, "", false, -5.0},
        {kParamOctave, "9", true, 1.0},
        {kParamOctave, "-9", true, 0.0},
        // The switch is a continuous parameter: "on" is no word for it.
        {kParamOn, "on", false, -5.0},
        {kParamOn, "0.2", true, 0.2},
        // Numbers no parameter can take: refused, not NaN or an end of the range.
        {kParamSemitones, "nan", false, -5.0},
        {kParamSemitones, "inf", false, -5.0},
        {kParamSemitones, "-Infinity", false, -5.0},
        {kParamSemitones, "1e999", false, -5.0},
    };
    for (const auto& c : cases) {
        double x = -5.0;
        const bool ok = paramParseText(VELTO_PARAMS[c.param], c.text, x);
        EXPECT_EQ(ok, c.ok) << c.text;
        EXPECT_DOUBLE_EQ(x, c.normalized) << c.text; // untouched (-5) on failure
    }
}

TEST(ParamText, ParsingIgnoresTheProcessLocale) {
    // A host may run with a decimal comma; parameter text always uses '.'.
    const char* previous = std::setlocale(LC_NUMERIC, nullptr);
    // Copied because a later setlocale call may overwrite the string it returned.
    std::string saved = previous ? previous : "C";
    if (std::setlocale(LC_NUMERIC, "de_DE.UTF-8") == nullptr &&
        std::setlocale(LC_NUMERIC, "de_DE") == nullptr)
        GTEST_SKIP() << "no locale with a decimal comma installed";
    double x = 0;
    // A parser that followed the locale would stop at the '.' and read 0, giving 36 / 72. The
    // check does not end the test on failure, so the locale is still restored below.
    EXPECT_TRUE(paramParseText(semis(), "0.5", x));
    EXPECT_DOUBLE_EQ(x, 36.5 / 72.0);
    std::setlocale(LC_NUMERIC, saved.c_str());
}

} // namespace
} // namespace velto
