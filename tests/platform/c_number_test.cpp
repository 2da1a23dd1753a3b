/*
 * Checks a strtod-like reader that takes a begin and end pointer, returns the number of characters
 * it consumed and hands the value back by reference, and a formatter that fills a caller's buffer
 * and returns the length. The reader cases compare the count and the value together, because a
 * right value with a wrong count would leave the caller at the wrong place in the text. One case
 * switches the numeric locale of the whole process and has to put it back.
 */
#include "platform/c_number.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <string>

namespace velto::platform {
namespace {

TEST(ReadLeadingDouble, StopsAtTheEndOfAnUnterminatedRange) {
    // "12345" with only "12" inside the range: the digits beyond must not count.
    const char text[] = "12345";
    double v = 0;
    EXPECT_EQ(readLeadingDouble(text, text + 2, v), 2u);
    EXPECT_DOUBLE_EQ(v, 12.0);
}

TEST(ReadLeadingDouble, AcceptsWhatStrtodAccepts) {
    struct Case {
        const char* text;
        // Leading blanks count as consumed, so "  12abc" gives 2 + 2 = 4. An exponent without
        // digits is left behind, so "1e" gives 1.
        std::size_t consumed;
        double value;
    } cases[] = {
        {"  12abc", 4, 12.0},  {"+.5", 3, 0.5},      {"0x10", 4, 16.0},
        {"-1e3x", 4, -1000.0}, {"inf", 3, INFINITY}, {"-Infinity", 9, -INFINITY},
        {"1e", 1, 1.0},        {"5 st", 1, 5.0},
    };
    for (const auto& c : cases) {
        // No case expects -7, so a reader that returns a count without writing the value fails.
        double v = -7;
        const std::string s = c.text;
        EXPECT_EQ(readLeadingDouble(s.data(), s.data() + s.size(), v), c.consumed) << c.text;
        EXPECT_EQ(v, c.value) << c.text;
    }
    double v = -7;
    const std::string nan = "nan";
    EXPECT_EQ(readLeadingDouble(nan.data(), nan.data() + 3, v), 3u);
    // NaN is unequal to itself, which keeps this text out of the table above.
    EXPECT_TRUE(std::isnan(v));
}

TEST(ReadLeadingDouble, RefusesTextWithoutANumberAndLeavesTheOutput) {
    for (const char* text : {"-", "e5", "abc", "", " ", "."}) {
        double v = 42;
        const std::string s = text;
        EXPECT_EQ(readLeadingDouble(s.data(), s.data() + s.size(), v), 0u) << text;
        EXPECT_EQ(v, 42) << text;
    }
}

TEST(ReadLeadingDouble, LongNumbersAreReadWhole) {
    // The value is 1e-401, far below the smallest double, in a text of 403 characters.
    const std::string s = "0." + std::string(400, '0') + "1";
    double v = 0;
    EXPECT_EQ(readLeadingDouble(s.data(), s.data() + s.size(), v), s.size());
    EXPECT_EQ(v, 0.0); // underflows to zero, but the whole text is consumed
    const std::string big = "1" + std::string(300, '0');
    EXPECT_EQ(readLeadingDouble(big.data(), big.data() + big.size(), v), big.size());
    EXPECT_DOUBLE_EQ(v, 1e300);
}

TEST(ReadLeadingDouble, DecimalPointIsAlwaysAPeriod) {
    // A later setlocale call may overwrite the string behind this pointer, hence the copy before
    // the switch.
    const char* previous = std::setlocale(LC_NUMERIC, nullptr);
    const std::string saved = previous ? previous : "C";
    if (std::setlocale(LC_NUMERIC, "de_DE.UTF-8") == nullptr)
        GTEST_SKIP() << "locale de_DE.UTF-8 is not installed";
    const std::string s = "2.5";
    double v = 0;
    const std::size_t n = readLeadingDouble(s.data(), s.data() + s.size(), v);
    // Restored ahead of the checks, so neither their messages nor later tests run under the comma
    // locale.
    std::setlocale(LC_NUMERIC, saved.c_str());
    EXPECT_EQ(n, 3u);
    EXPECT_DOUBLE_EQ(v, 2.5);
}

// On equal length the plain form wins: 10000 and 1e+04 both take five characters. 100000 takes six
// against five for 1e+05, so the exponent form is chosen.
TEST(FormatShortestDouble, ChoosesTheShorterForm) {
    struct Case {
        double value;
        const char* text;
    } cases[] = {{1, "1"},          {-36, "-36"},      {0.5, "0.5"},    {10000, "10000"},
                 {100000, "1e+05"}, {0.0001, "1e-04"}, {1e21, "1e+21"}, {-0.0, "-0"},
                 {44100, "44100"},  {1e-7, "1e-07"},   {0.1, "0.1"}};
    for (const auto& c : cases) {
        char buffer[64];
        const std::size_t n = formatShortestDouble(c.value, buffer, sizeof buffer);
        EXPECT_EQ(std::string(buffer, n), c.text);
    }
}

} // namespace
} // namespace velto::platform
