/*
 * Checks a JSON reader that moves a cursor through a byte range, from single strings and numbers
 * up to nested values and error messages. Most tests put a text into an ExactText, make a Reader
 * over it, run one operation, and compare both the result and the bytes left behind the cursor.
 * The Reader points into that text, so the text has to outlive it. Strings are also sent through
 * the writer and back, and numbers are held against platform::readLeadingDouble. The last tests
 * turn the failure recorded in the Reader into an offset and a sentence with report and describe.
 */
#include "platform/c_number.h"
#include "tests/persistence/test_support.h"
#include "json/json_reader.h"
#include "json/json_writer.h"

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
    return std::string(r.cursor, r.end);
}

TEST(ParseString, DecodesEscapesAndCopiesOtherBytes) {
    // An escape with no meaning of its own, such as \q, gives the byte after the backslash. Raw
    // control bytes inside a string are taken as they are. Whitespace before the opening quote is
    // skipped, while whitespace after the closing one is left for the next operation.
    const struct {
        const char* text;
        const char* value;
        const char* rest;
    } cases[] = {
        {R"("caf\u00e9")", "caf\xC3\xA9", ""},
        {R"("a\/b")", "a/b", ""},
        {R"("a\qb")", "aqb", ""},
        {R"("\"\\")", "\"\\", ""},
        {R"("\b\f\n\r\t")", "\b\f\n\r\t", ""},
        {" \t\r\n\"x\" ,", "x", " ,"},
        {"\"raw\ncontrol\x01 \xC3\xA9\"", "raw\ncontrol\x01 \xC3\xA9", ""},
        {R"("")", "", ""},
    };
    for (const auto& c : cases) {
        ExactText text(c.text);
        Reader r = makeReader(text.data(), text.size());
        // Starts with a byte of its own so that a parse that cleared the string would be noticed.
        std::string out = "<";
        ASSERT_TRUE(parseString(r, &out)) << c.text;
        EXPECT_EQ(out, std::string("<") + c.value) << c.text; // appended, not cleared
        EXPECT_EQ(rest(r), c.rest) << c.text;
    }
}

TEST(ParseString, RefusesUnterminatedAndNonStrings) {
    for (const char* text :
         {R"("abc)", R"("abc\)", R"("\u12)", R"("\u)", "", "  ", "abc", "'a'", "\xEF\xBB\xBF\"a\"",
          // a \u escape needs four hexadecimal digits
          R"("\u""ab")", R"("\u12")", R"("\u00g1")", R"("\u 041")", R"("\u-041")",
          R"("\ud83d\u12")", R"("\ud83d\uzzzz")"}) {
        ExactText exact(text);
        Reader r = makeReader(exact.data(), exact.size());
        std::string out;
        EXPECT_FALSE(parseString(r, &out)) << text;
        // A fresh Reader is needed, since the failed parse may have moved the first one. Without
        // an output the same texts must be refused.
        Reader skipping = makeReader(exact.data(), exact.size());
        EXPECT_FALSE(parseString(skipping, nullptr)) << text;
    }
}

// Each \u escape read on its own.
TEST(ParseString, DecodesUnicodeEscapesToUtf8) {
    const struct {
        const char* text;
        std::string value;
        const char* rest;
    } cases[] = {
        {R"("\u0000")", std::string(1, '\0'), ""},
        {R"("a\u0000b")", std::string("a\0b", 3), ""},
        {R"("\u0041\u007f")", "A\x7F", ""},
        {R"("\u0080\u07FF")", "\xC2\x80\xDF\xBF", ""},
        {R"("\u0800\uFfFf")", "\xE0\xA0\x80\xEF\xBF\xBF", ""},
        {R"("\ud83d\ude00")", "\xF0\x9F\x98\x80", ""},
        {R"("\uD800\uDC00\uDBFF\uDFFF")", "\xF0\x90\x80\x80\xF4\x8F\xBF\xBF", ""},
        // A surrogate that is not half of a pair is no character.
        {R"("\ud83d")", "\xEF\xBF\xBD", ""},
        {R"("\ude00")", "\xEF\xBF\xBD", ""},
        {R"("\ude00\ud83d")", "\xEF\xBF\xBD\xEF\xBF\xBD", ""},
        {R"("\ud83dx")", "\xEF\xBF\xBDx", ""},
        // The escape after a lone high surrogate is read as its own.
        {R"("\ud83d\u0041")", "\xEF\xBF\xBD\x41", ""},
        {R"("\ud83d\ud83d\ude00")", "\xEF\xBF\xBD\xF0\x9F\x98\x80", ""},
        {R"("\ud83d\n")", "\xEF\xBF\xBD\n", ""},
        {R"("\u0022\u005c" ,)", "\"\\", " ,"},
    };
    for (const auto& c : cases) {
        ExactText text(c.text);
        Reader r = makeReader(text.data(), text.size());
        std::string out;
        ASSERT_TRUE(parseString(r, &out)) << c.text;
        EXPECT_EQ(out, c.value) << c.text << " -> " << velto::testing::printable(out);
        EXPECT_EQ(rest(r), c.rest) << c.text;
        // Skipping must check and consume the same escapes as decoding, or the cursor would stop
        // elsewhere.
        Reader skipping = makeReader(text.data(), text.size());
        ASSERT_TRUE(parseString(skipping, nullptr)) << c.text;
        EXPECT_EQ(rest(skipping), c.rest) << c.text;
    }
}

// What one text becomes after the writer quotes it and the reader reads it.
std::string writtenAndRead(std::string_view text) {
    std::string quoted;
    jsonAppendQuoted(quoted, text);
    // The Reader points into quoted, which must not change from here on.
    Reader r = makeReader(quoted.data(), quoted.size());
    std::string out;
    // EXPECT and not ASSERT, because a function that returns a value cannot use ASSERT.
    EXPECT_TRUE(parseString(r, &out)) << velto::testing::printable(quoted);
    // The closing quote must be the last byte. A quote the writer had left unescaped would end the
    // string early and leave text behind.
    EXPECT_TRUE(finished(r)) << velto::testing::printable(quoted);
    return out;
}

// Every byte alone and among others comes back from the writer's escapes;
// a lone byte of 0x80 or above is no UTF-8 and was written as U+FFFD.
TEST(ParseString, ReadsBackEveryByteTheWriterQuoted) {
    // The counter is an int because a byte could never reach 0x100 and the loop would not end.
    for (int b = 0; b < 0x100; ++b) {
        const std::string text = "<" + std::string(1, char(b)) + ">";
        const std::string expected = b < 0x80 ? text : "<\xEF\xBF\xBD>";
        EXPECT_EQ(writtenAndRead(text), expected) << "byte " << b;
    }
    // All 128 ASCII bytes in one string, the zero byte first, so it is built by appending and not
    // from a literal.
    std::string ascii;
    for (int b = 0; b < 0x80; ++b)
        ascii += char(b);
    EXPECT_EQ(writtenAndRead(ascii), ascii);
    // Characters of two, three and four bytes, among them the first of two and of three bytes and
    // the last code point, U+10FFFF. A U+FFFD already in the text must pass unchanged, and control
    // bytes directly after a long character must still be escaped.
    const std::string multiByte = "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x8E\xB9 \xC2\x80 \xEF\xBF\xBF "
                                  "\xF4\x8F\xBF\xBF \xEF\xBF\xBD \xE0\xA0\x80\x01\n\x1F";
    EXPECT_EQ(writtenAndRead(multiByte), multiByte);
}

TEST(ParseString, NullOutputConsumesTheSameBytes) {
    // The escaped quote inside the string shows that skipping looks at escapes too; otherwise it
    // would stop after the backslash.
    ExactText text(R"("a\"b\u0041c" x)");
    Reader r = makeReader(text.data(), text.size());
    ASSERT_TRUE(parseString(r, nullptr));
    EXPECT_EQ(rest(r), " x");
}

TEST(ParseNumber, ReadsWhatStrtodReadsWithinTheRange) {
    // The longest readable start counts as the number: 1e gives 1 and leaves the e. Hexadecimal
    // and infinity are accepted, and 1e400 becomes infinity. Leading spaces are consumed even when
    // no number follows, as the case of two spaces and a minus shows.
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
        // Must still be 42 after a refusal, since parseNumber may write the output on success
        // only.
        double out = 42.0;
        EXPECT_EQ(parseNumber(r, &out), c.value.has_value()) << c.text;
        EXPECT_EQ(out, c.value.value_or(42.0)) << c.text;
        EXPECT_EQ(rest(r), c.rest) << c.text;
    }
    // Tested apart from the table because NaN does not compare equal to itself.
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
    // parseNumber skips blanks before the number, so they are stepped over here for both readings
    // to start at the same byte.
    const char* start = exact.data();
    while (start < exact.end() && (*start == ' ' || *start == '\t'))
        ++start;
    // The number of bytes read is also the verdict: 0 means there was no number.
    const std::size_t used = platform::readLeadingDouble(start, exact.end(), theirs);
    ASSERT_EQ(ok, used != 0) << text;
    if (!ok) return;
    EXPECT_EQ(r.cursor, start + used) << text;
    // Comparing the bytes tells -0.0 from 0.0, which == would not. Two NaNs may differ in their
    // bits and still agree.
    EXPECT_TRUE(std::memcmp(&ours, &theirs, sizeof ours) == 0 ||
                (std::isnan(ours) && std::isnan(theirs)))
        << text << ": " << ours << " vs " << theirs;
}

TEST(ParseNumber, AgreesWithStrtodOnEveryForm) {
    // Incomplete exponents, hexadecimal forms and trailing text check where reading stops. The
    // long and extreme values check rounding: 9007199254740993 is 2^53 + 1, which no double holds,
    // and others lie at the edges of the subnormal range and of overflow.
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
                             "1e5x",
                             "999999999999999",
                             "-999999999999999",
                             "9999999999999999",
                             "12abc",
                             "60}",
                             "-7,",
                             "0"})
        expectSameAsStrtod(text);
    // Pseudo-random decimal texts built from the bytes a number can hold.
    const char alphabet[] = "0123456789.-+eE0123456789";
    // A fixed seed and 32-bit arithmetic that wraps give the same 20000 texts on each run, so a
    // failure can be repeated.
    uint32_t state = 12345;
    for (int i = 0; i < 20000; ++i) {
        std::string text;
        // Lengths run from 1 to 24. The seed gives 12345 % 24 = 9, so the first text has 10 bytes.
        const int length = 1 + int(state % 24);
        for (int k = 0; k < length; ++k) {
            state = state * 1664525u + 1013904223u;
            // Takes the upper half of the state, as the low bits of such a generator repeat after
            // short periods. The - 1 leaves out the terminating zero. With the digits listed
            // twice, 20 of the 25 places are digits.
            text += alphabet[(state >> 16) % (sizeof alphabet - 1)];
        }
        expectSameAsStrtod(text);
        // An ASSERT in the helper ends the helper alone, so the loop has to stop itself after the
        // first text that disagrees.
        if (::testing::Test::HasFailure()) return;
    }
}

TEST(ParseNumber, StopsAtTheEndOfTheRange) {
    // The range holds only "12" of "12345": the digits after it never count.
    const char text[] = "12345";
    // Built by hand instead of from an ExactText, because here readable digits have to follow the
    // end of the range.
    Reader r{text, text + 2};
    double out = 0.0;
    ASSERT_TRUE(parseNumber(r, &out));
    EXPECT_EQ(out, 12.0);
    EXPECT_EQ(r.cursor, text + 2);
}

TEST(ParseNumber, DecimalPointIsAPeriodWhateverTheLocale) {
    testing::DecimalCommaLocale locale;
    // Without a locale that uses a decimal comma the test would pass and prove nothing, so its
    // absence is a failure.
    ASSERT_TRUE(locale.active()) << "de_DE.UTF-8 is missing; run scripts/install-deps.sh";
    ExactText point("0.25");
    Reader r = makeReader(point.data(), point.size());
    double out = 0.0;
    ASSERT_TRUE(parseNumber(r, &out));
    EXPECT_EQ(out, 0.25);
    ExactText comma("0,25");
    r = makeReader(comma.data(), comma.size());
    ASSERT_TRUE(parseNumber(r, &out));
    // The comma ends the number in any locale, so 0,25 reads as 0.
    EXPECT_EQ(out, 0.0);
    EXPECT_EQ(rest(r), ",25");
}

TEST(SkipValue, SkipsOneValueAndLeavesTheRest) {
    // A value ends where its own syntax ends: trueX leaves the X for the caller to judge. The
    // brace inside the string "}" must not close the object. nan passes because numbers follow
    // strtod and not the JSON grammar.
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
        EXPECT_EQ(skipValue(r, 1), c.ok) << c.text;
        if (c.ok) {
            EXPECT_EQ(rest(r), c.rest) << c.text;
        }
    }
}

// A top-level object whose one member holds `levels` nested containers, so
// that the innermost lies `levels` levels below the top object.
std::string nested(int levels, bool objects) {
    std::string open, close;
    // Both halves grow together, so each opened container gets its closing byte.
    for (int i = 0; i < levels; ++i) {
        open += objects ? "{\"k\":" : "[";
        close += objects ? "}" : "]";
    }
    // Each level adds the five bytes {"k": and the innermost would lack a value, so its five are
    // cut and replaced by a bare brace. Two levels give {"m":{"k":{}}}. At least one level is
    // required, since with none there would be nothing to cut.
    if (objects) {
        // The innermost object is empty.
        open.resize(open.size() - 5);
        open += "{";
    }
    return "{\"m\":" + open + close + "}";
}

TEST(SkipValue, NestingLimitIs32LevelsBelowTheTopObject) {
    for (bool objects : {false, true}) {
        for (int levels : {1, 31, 32, 33, 40}) {
            ExactText text(nested(levels, objects));
            Reader r = makeReader(text.data(), text.size());
            // The top object is at depth 0. The text is well formed at each size, so 33 and 40 can
            // fail through their depth alone.
            EXPECT_EQ(parseObject(r, 0) && finished(r), levels <= kMaxDepth)
                << levels << (objects ? " objects" : " arrays");
        }
    }
}

TEST(SkipValue, HugeNestingIsRefusedWithoutDeepRecursion) {
    // About a million open brackets: the limit has to stop the descent early, because one call per
    // bracket could exhaust the stack.
    ExactText text(std::string(1 << 20, '['));
    Reader r = makeReader(text.data(), text.size());
    EXPECT_FALSE(skipValue(r, 1));
    // A member name has to follow an opening brace, so the second brace is already an error.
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
    // Vertical tab and form feed count as space for isspace but not in JSON. The zero byte needs a
    // std::string, as a character pointer would end before it.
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
    // The callback has to consume the member's value itself. It holds the same Reader by
    // reference, and walkObject goes on from where skipValue left the cursor. Names arrive
    // decoded, and the empty name adds just its separator.
    ASSERT_TRUE(walkObject(r, [&](const std::string& name) {
        names += name + "|";
        return skipValue(r, 1);
    }));
    EXPECT_EQ(names, "a|a\"b||");
    EXPECT_TRUE(finished(r));
}

TEST(WalkObject, ACallerRefusalFailsTheObject) {
    ExactText text(R"({"a":1,"b":2})");
    Reader r = makeReader(text.data(), text.size());
    int calls = 0;
    EXPECT_FALSE(walkObject(r, [&](const std::string& name) {
        ++calls;
        // For "a" the && stops before skipValue, so the refusal comes from the callback and not
        // from the text. The second member must then never be offered.
        return name != "a" && skipValue(r, 1);
    }));
    EXPECT_EQ(calls, 1);
}

// A whole text read as one value (a top-level object's members at depth 1),
// then only whitespace: where and why it failed, or nullopt when it did not.
struct Refusal {
    // Counted in bytes from the start of the text.
    std::size_t offset;
    std::string reason;
};
std::optional<Refusal> whyRefused(const std::string& text) {
    ExactText exact(text);
    Reader r = makeReader(exact.data(), exact.size());
    // An object at the top is read at depth 0 with its members one level down; anything else goes
    // through skipValue at depth 0. Text left after a complete value is a failure as well,
    // recorded by finished.
    const bool ok = (peekIs(r, '{') ? parseObject(r, 0) : skipValue(r, 0)) && finished(r);
    if (ok) return std::nullopt;
    ReadError error;
    // The start of the text is passed in because the offset is measured from it. This must happen
    // while exact is alive, as the Reader still points into it.
    report(r, exact.data(), &error);
    return Refusal{error.offset, describe(error)};
}

TEST(ReadError, SaysWhereAndWhatWasExpected) {
    // The opening {"x": takes bytes 0 to 4, so the first bracket is at 5 and the 33rd, one too
    // deep, at 5 + 32 = 37.
    const std::string deep = "{\"x\":" + std::string(33, '[') + std::string(33, ']') + "}";
    // Offsets point at the byte that could not be accepted, after any whitespace: in {"a" 1} that
    // is the 1 at byte 5. For truncated text it is the length. In a bad surrogate pair the second
    // backslash is named, at byte 12, because the first escape was in order. Where a member is
    // named, it is the innermost one, so the nested case says "b" and not "a".
    const struct {
        std::string text;
        std::size_t offset;
        const char* reason;
    } cases[] = {
        // truncated
        {"", 0, "expected a value"},
        {"{", 1, "expected a member name or '}'"},
        {R"({"a")", 4, "expected ':' after member name"},
        {R"({"a":)", 5, "expected a value for \"a\""},
        {R"({"a":1)", 6, "expected ',' or '}'"},
        {R"({"a":"bc)", 8, "expected '\"' to end the string in \"a\""},
        {R"(["a\)", 4, "expected an escaped byte after '\\'"},
        {"[1", 2, "expected ',' or ']'"},
        // not what the grammar allows there
        {R"({"a" 1})", 5, "expected ':' after member name"},
        {R"({1:2})", 1, "expected a member name or '}'"},
        {R"({"a":1,})", 7, "expected a member name"},
        {R"({"a":1 "b":2})", 7, "expected ',' or '}'"},
        {"[1,]", 3, "expected a value"},
        {"[tru]", 1, "expected a value"},
        {R"({"a":{"b":[1,}}})", 13, "expected a value in \"b\""},
        // bad escape: reported at its backslash
        {R"(["ab\u12x4"])", 4, "expected four hexadecimal digits after \\u"},
        {R"({"k":"\ud83d\uzz00"})", 12, "expected four hexadecimal digits after \\u in \"k\""},
        // trailing garbage
        {"[1] x", 4, "expected the end of the text"},
        {"{} {}", 3, "expected the end of the text"},
        // nesting too deep: the 33rd level below the top object
        {deep, 37, "nesting deeper than 32 levels in \"x\""},
    };
    for (const auto& c : cases) {
        const std::optional<Refusal> refusal = whyRefused(c.text);
        ASSERT_TRUE(refusal) << c.text;
        EXPECT_EQ(refusal->offset, c.offset) << c.text;
        EXPECT_EQ(refusal->reason, c.reason) << c.text;
    }
    // A number beyond the double's range is no error: strtod reads it as
    // infinity, which the readers then treat as they treat any non-finite value.
    EXPECT_FALSE(whyRefused(R"({"a":1e999,"b":-1e999})"));
}

TEST(ReadError, AProbeThatFailsLeavesNoReasonBehind) {
    // The number probe fails on a string; the string is then skipped. The
    // real failure later must be the one reported.
    ExactText text(R"({"a":"x","b" 1})");
    Reader r = makeReader(text.data(), text.size());
    // For "a" the probe meets a string and fails, then skipValue reads that string from the same
    // place. The walk therefore succeeds past "a" and stops at the missing colon after "b".
    const bool ok = walkObject(r, [&](const std::string&) {
        double value = 0.0;
        return tryParseNumber(r, &value) || skipValue(r, 1);
    });
    ASSERT_FALSE(ok);
    ReadError error;
    report(r, text.data(), &error);
    // Byte 13 is the 1 where the colon belongs; the string at byte 5, where the probe failed, must
    // not be reported.
    EXPECT_EQ(error.offset, 13u);
    EXPECT_EQ(describe(error), "expected ':' after member name");
    // And a probe alone records nothing.
    ExactText word("abc");
    Reader probe = makeReader(word.data(), word.size());
    EXPECT_FALSE(tryParseNumber(probe, nullptr));
    EXPECT_FALSE(consumeLiteral(probe, "true"));
    // A null expected means that no failure has been recorded.
    EXPECT_EQ(probe.failure.expected, nullptr);
}

TEST(ReadError, MemberNamesAreShownPrintableAndCut) {
    // 39 letters and a two-byte character make 41 bytes, one over the limit of 40. The character
    // is dropped whole, since half of it would be invalid UTF-8.
    const std::string longName = std::string(39, 'n') + "\xC3\xA9" + "tail";
    // The letter b is written as \x62 because a plain b after \x7F would be read as another digit
    // of that escape. Each unprintable byte is shown as one question mark.
    const struct {
        std::string name;
        std::string shown;
    } cases[] = {
        {"a\x01\x7F\x62", "a??b"},
        {"caf\xC3\xA9", "caf\xC3\xA9"},
        // cut at 40 bytes, between characters: the two-byte one does not fit
        {longName, std::string(39, 'n') + "..."},
    };
    for (const auto& c : cases) {
        // The member has no value, so the text fails right after its name and the reason has to
        // quote it. The name goes in unescaped, which works because the reader accepts raw control
        // bytes in strings.
        const std::optional<Refusal> refusal = whyRefused("{\"" + c.name + "\":}");
        ASSERT_TRUE(refusal) << velto::testing::printable(c.name);
        EXPECT_EQ(refusal->reason, std::string("expected a value for \"") + c.shown + "\"")
            << velto::testing::printable(c.name);
    }
}

} // namespace
} // namespace velto::json
