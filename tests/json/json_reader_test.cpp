/*
 * Checks a JSON reader that works on a range of bytes: a Reader is a cursor and an end, and each
 * parse call moves the cursor past what it took. Most tests therefore look at three things:
 * whether the call succeeded, what it produced and what rest() says is left. Numbers are also
 * compared with platform::readLeadingDouble, over chosen edge cases and generated texts.
 * Containers are checked through skipValue, parseObject and walkObject, which carry or imply a
 * nesting depth, and finished() then decides whether the text ended properly.
 */
#include "platform/c_number.h"
#include "tests/persistence/test_support.h"
#include "json/json_reader.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>

namespace velto::json {
namespace {

using velto::testing::ExactText;

// The bytes left after an operation.
std::string rest(const Reader& r) {
    // The cursor and end delimit the text, so no terminator is needed and a zero byte would be
    // kept.
    return std::string(r.cursor, r.end);
}

TEST(ParseString, DecodesEscapesAndCopiesOtherBytes) {
    const struct {
        const char* text;
        const char* value;
        const char* rest;
    } cases[] = {
        {R"("caf\u00e9")", "caf?", ""},
        {R"("a\/b")", "a/b", ""},
        {R"("a\qb")", "aqb", ""},
        {R"("\"\\")", "\"\\", ""},
        {R"("\b\f\n\r\t")", "\b\f\n\r\t", ""},
        {" \t\r\n\"x\" ,", "x", " ,"},
        {"\"raw\ncontrol\x01 \xC3\xA9\"", "raw\ncontrol\x01 \xC3\xA9", ""},
        {R"("\u""ab"tail)", "?", "tail"}, // \u takes the next four bytes, quotes included
        {R"("")", "", ""},
    };
    for (const auto& c : cases) {
        ExactText text(c.text);
        Reader r = makeReader(text.data(), text.size());
        std::string out = "<";
        ASSERT_TRUE(parseString(r, &out)) << c.text;
        EXPECT_EQ(out, std::string("<") + c.value) << c.text; // appended, not cleared
        EXPECT_EQ(rest(r), c.rest) << c.text;
    }
}

TEST(ParseString, RefusesUnterminatedAndNonStrings) {
    for (const char* text : {R"("abc)", R"("abc\)", R"("\u12)", R"("\u)", "", "  ", "abc", "'a'",
                             "\xEF\xBB\xBF\"a\""}) {
        ExactText exact(text);
        Reader r = makeReader(exact.data(), exact.size());
        std::string out;
        EXPECT_FALSE(parseString(r, &out)) << text;
        // A new reader, because the refused call above may have moved the first one's cursor.
        Reader skipping = makeReader(exact.data(), exact.size());
        EXPECT_FALSE(parseString(skipping, nullptr)) << text;
    }
}

TEST(ParseString, NullOutputConsumesTheSameBytes) {
    ExactText text(R"("a\"b\u0041c" x)");
    Reader r = makeReader(text.data(), text.size());
    ASSERT_TRUE(parseString(r, nullptr));
    EXPECT_EQ(rest(r), " x");
}

// The accepted forms are wider than JSON: a plus sign, a leading point, hexadecimal and infinity
// all pass, and overflow gives infinity, not a refusal. An exponent without digits is handed back,
// so "1e" reads 1 and leaves the e. A refusal still consumes leading blanks, as "  -" leaves "-".
TEST(ParseNumber, ReadsWhatStrtodReadsWithinTheRange) {
    const struct {
        const char* text;
        std::optional<double> value; // nullopt: refused
        const char* rest;
    } cases[] = {
        {"  12abc", 12.0, "abc"},
        {"-1.5e3,", -1500.0, ","},
        {"+1", 1.0, ""},
        {".5]", 0.5, "]"},
        {"0x10", 16.0, ""},
        {"1e400", INFINITY, ""},
        {"-Infinity}", -INFINITY, "}"},
        {"1e", 1.0, "e"},
        {"abc", std::nullopt, "abc"},
        {"  -", std::nullopt, "-"},
        {"e5", std::nullopt, "e5"},
        {"\"1\"", std::nullopt, "\"1\""},
        {"", std::nullopt, ""},
        {"   ", std::nullopt, ""},
    };
    for (const auto& c : cases) {
        ExactText text(c.text);
        Reader r = makeReader(text.data(), text.size());
        // A refused number must leave the output alone, which the 42 shows: value_or falls back to
        // it for the refused cases.
        double out = 42.0;
        EXPECT_EQ(parseNumber(r, &out), c.value.has_value()) << c.text;
        EXPECT_EQ(out, c.value.value_or(42.0)) << c.text;
        EXPECT_EQ(rest(r), c.rest) << c.text;
    }
    // Kept out of the table because NaN is not equal to itself, so the EXPECT_EQ there could not
    // pass.
    ExactText nan("nan");
    Reader r = makeReader(nan.data(), nan.size());
    double out = 0.0;
    EXPECT_TRUE(parseNumber(r, &out));
    EXPECT_TRUE(std::isnan(out));
}

// parseNumber takes a faster path for plain decimals; it must read exactly what
// strtod reads: the same bytes and the same bits.
void expectSameAsStrtod(const std::string& text) {
    ExactText exact(text);
    Reader r = makeReader(exact.data(), exact.size());
    double ours = 0.0;
    const bool ok = parseNumber(r, &ours);
    double theirs = 0.0;
    const char* start = exact.data();
    // parseNumber skips leading blanks itself, so they are stepped over here to give both readers
    // the same first byte. Space and tab are enough for the texts passed in.
    while (start < exact.end() && (*start == ' ' || *start == '\t'))
        ++start;
    const std::size_t used = platform::readLeadingDouble(start, exact.end(), theirs);
    // No bytes used means no number, and both sides must agree on that before the cursor and value
    // are worth comparing.
    ASSERT_EQ(ok, used != 0) << text;
    if (!ok) return;
    EXPECT_EQ(r.cursor, start + used) << text;
    // Comparing bytes tells -0.0 from 0.0, which == would not. Two NaNs may differ in their bits,
    // so for them being NaN is enough.
    EXPECT_TRUE(std::memcmp(&ours, &theirs, sizeof ours) == 0 ||
                (std::isnan(ours) && std::isnan(theirs)))
        << text << ": " << ours << " vs " << theirs;
}

TEST(ParseNumber, AgreesWithStrtodOnEveryForm) {
    // Several texts sit on rounding borders. 9007199254740993 is 2^53 + 1, halfway between two
    // doubles, and rounds to the even 9007199254740992. 2.4703282292062328e-324 is just over half
    // the smallest subnormal and rounds up to it. The two near 1.797693134862315e+308 lie on
    // either side of the border between the largest double and infinity. Others stop early, as
    // "1e-2e3" does at its second e.
    for (const char* text : {"1.",
                             "1.e5",
                             "1e",
                             "1e+",
                             "1E-2",
                             "1e-2e3",
                             "00012",
                             "-0",
                             "-0.0e0",
                             "0x1p3",
                             "0X1P-2",
                             "-0x10",
                             "0x",
                             "1e400",
                             "-1e400",
                             "1e-400",
                             "4.9e-324",
                             "2.4703282292062328e-324",
                             "2.2250738585072011e-308",
                             "1.7976931348623158e+308",
                             "1.7976931348623159e+308",
                             "9007199254740993",
                             "0.1000000000000000055511151231257827",
                             "-inf",
                             "-nan",
                             "-nan(1)",
                             "1_000",
                             "1,5",
                             "123456789012345678901234567890",
                             ".5",
                             "-.5",
                             "+5",
                             "5.5.5",
                             "1e5x"})
        expectSameAsStrtod(text);
    // Pseudo-random decimal texts built from the bytes a number can hold.
    const char alphabet[] = "0123456789.-+eE0123456789";
    // A fixed seed gives the same texts on each run, so a failure can be repeated. The first
    // length is 1 + 12345 % 24 = 10, and lengths range from 1 to 24.
    uint32_t state = 12345;
    for (int i = 0; i < 20000; ++i) {
        std::string text;
        const int length = 1 + int(state % 24);
        for (int k = 0; k < length; ++k) {
            state = state * 1664525u + 1013904223u;
            // The index comes from the upper bits, as the low bits of such a generator repeat
            // after short periods. Digits appear twice in the alphabet, 20 of 25 characters, so
            // many texts start with a usable number. The subtraction leaves out the terminator.
            text += alphabet[(state >> 16) % (sizeof alphabet - 1)];
        }
        expectSameAsStrtod(text);
        // Stops at the first disagreement, since an ASSERT in the helper does not end this loop.
        if (::testing::Test::HasFailure()) return;
    }
}

TEST(ParseNumber, StopsAtTheEndOfTheRange) {
    // The range holds only "12" of "12345": the digits after it never count.
    const char text[] = "12345";
    // Built by hand so that the byte at `end` is another digit. A conversion that ran on to the
    // first non-digit would read 12345.
    Reader r{text, text + 2};
    double out = 0.0;
    ASSERT_TRUE(parseNumber(r, &out));
    EXPECT_EQ(out, 12.0);
    EXPECT_EQ(r.cursor, text + 2);
}

TEST(ParseNumber, DecimalPointIsAPeriodWhateverTheLocale) {
    testing::DecimalCommaLocale locale;
    // Without a locale that really uses a decimal comma, the checks below would pass and prove
    // nothing.
    ASSERT_TRUE(locale.active()) << "de_DE.UTF-8 is missing; run scripts/install-deps.sh";
    ExactText point("0.25");
    Reader r = makeReader(point.data(), point.size());
    double out = 0.0;
    ASSERT_TRUE(parseNumber(r, &out));
    EXPECT_EQ(out, 0.25);
    ExactText comma("0,25");
    r = makeReader(comma.data(), comma.size());
    ASSERT_TRUE(parseNumber(r, &out));
    // Under the comma locale a conversion that followed it would read 0.25 and leave nothing. Here
    // the comma ends the number.
    EXPECT_EQ(out, 0.0);
    EXPECT_EQ(rest(r), ",25");
}

TEST(SkipValue, SkipsOneValueAndLeavesTheRest) {
    // A value ends where its own syntax ends: "trueX" succeeds and leaves the X for the caller to
    // judge. Inside containers the separators are strict, so trailing, leading and missing commas
    // are refused.
    const struct {
        const char* text;
        bool ok;
        const char* rest; // checked only on success
    } cases[] = {
        {"[ ]", true, ""},          {"[1,]", false, ""},
        {"{}", true, ""},           {" { \"a\" : [1, {\"b\":null}] , \"c\":\"}\" } ,", true, " ,"},
        {R"({"a":1,})", false, ""}, {R"({"a" 1})", false, ""},
        {R"({1:2})", false, ""},    {R"({"a":1 "b":2})", false, ""},
        {"[1 2]", false, ""},       {"[,1]", false, ""},
        {"trueX", true, "X"},       {"false,", true, ","},
        {"null", true, ""},         {"tru", false, ""},
        {"nul", false, ""},         {"\"a\\\"b\"c", true, "c"},
        {"-", false, ""},           {"nan", true, ""},
        {"[", false, ""},           {"[1", false, ""},
        {"{\"a\":", false, ""},     {"{\"a\"", false, ""},
        {"]", false, ""},           {"", false, ""},
    };
    for (const auto& c : cases) {
        ExactText text(c.text);
        Reader r = makeReader(text.data(), text.size());
        // Depth 1 is that of a value directly inside the top object, which itself is depth 0.
        EXPECT_EQ(skipValue(r, 1), c.ok) << c.text;
        if (c.ok) {
            EXPECT_EQ(rest(r), c.rest) << c.text;
        }
    }
}

// A top-level object whose one member holds `levels` nested containers, so
// that the innermost lies `levels` levels below the top object.
std::string nested(int levels, bool objects) {
    // `levels` must be at least 1, because the object form cuts its last opening. Each one is five
    // characters long; for two levels the last is replaced by a bare brace, giving {"m":{"k":{}}}.
    std::string open, close;
    for (int i = 0; i < levels; ++i) {
        open += objects ? "{\"k\":" : "[";
        close += objects ? "}" : "]";
    }
    if (objects) {
        // The innermost object is empty.
        open.resize(open.size() - 5);
        open += "{";
    }
    return "{\"m\":" + open + close + "}";
}

TEST(SkipValue, NestingLimitIs32LevelsBelowTheTopObject) {
    for (bool objects : {false, true}) {
        // Values on both sides of the limit, for arrays and objects alike: 32 nested containers
        // pass and 33 are refused. The texts are otherwise well formed, so depth alone decides.
        for (int levels : {1, 31, 32, 33, 40}) {
            ExactText text(nested(levels, objects));
            Reader r = makeReader(text.data(), text.size());
            EXPECT_EQ(parseObject(r, 0) && finished(r), levels <= kMaxDepth)
                << levels << (objects ? " objects" : " arrays");
        }
    }
}

TEST(SkipValue, HugeNestingIsRefusedWithoutDeepRecursion) {
    // About a million open brackets. The depth has to be checked before going further down;
    // recursing once per bracket could exhaust the stack before any result came back.
    ExactText text(std::string(1 << 20, '['));
    Reader r = makeReader(text.data(), text.size());
    EXPECT_FALSE(skipValue(r, 1));
    ExactText objects(std::string(1 << 18, '{') + "\"a\":");
    r = makeReader(objects.data(), objects.size());
    EXPECT_FALSE(skipValue(r, 1));
}

TEST(Finished, OnlyWhitespaceMayFollow) {
    for (const char* tail : {"", "  \r\n", "\t"}) {
        ExactText text(std::string("{}") + tail);
        Reader r = makeReader(text.data(), text.size());
        EXPECT_TRUE(parseObject(r, 0) && finished(r)) << tail;
    }
    // Vertical tab and form feed count as space for isspace but not in JSON. The zero byte is made
    // as a string of length one, since a literal would end before it.
    for (const std::string& tail : {std::string(" x"), std::string("\v"), std::string("\f"),
                                    std::string(","), std::string("{}"), std::string(1, '\0')}) {
        ExactText text("{}" + tail);
        Reader r = makeReader(text.data(), text.size());
        EXPECT_FALSE(parseObject(r, 0) && finished(r)) << tail;
    }
}

TEST(WalkObject, HandsEachMemberToTheCallerInOrder) {
    ExactText text(R"( { "a" : 1 , "a\"b":"x", "":[true] } )");
    Reader r = makeReader(text.data(), text.size());
    std::string names;
    // The callback gets the decoded name and must consume the value through the same reader.
    // walkObject goes on from where that leaves the cursor, looking for a comma or the closing
    // brace.
    ASSERT_TRUE(walkObject(r, [&](const std::string& name) {
        names += name + "|";
        return skipValue(r, 1);
    }));
    // The second name has its escape resolved, and the empty name is delivered like any other,
    // which gives the two bars at the end.
    EXPECT_EQ(names, "a|a\"b||");
    EXPECT_TRUE(finished(r));
}

TEST(WalkObject, ACallerRefusalFailsTheObject) {
    ExactText text(R"({"a":1,"b":2})");
    Reader r = makeReader(text.data(), text.size());
    int calls = 0;
    EXPECT_FALSE(walkObject(r, [&](const std::string& name) {
        ++calls;
        // For "a" the comparison already returns false, so its value is not consumed. The walk
        // must stop there: a single call shows that "b" was not offered.
        return name != "a" && skipValue(r, 1);
    }));
    EXPECT_EQ(calls, 1);
}

} // namespace
} // namespace velto::json
