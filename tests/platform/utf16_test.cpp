/*
 * Checks the conversions between UTF-8 and UTF-16 in both directions, with the stress on
 * ill-formed input and on limits that fall inside a character. Each table row gives an input, its
 * limits if it has them, and the exact result, where U+FFFD stands for what could not be
 * converted. Results in UTF-16 are compared as hex text, so a failure shows the units themselves.
 */
#include "platform/utf16.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <iterator>
#include <string>

namespace velto::platform {
namespace {

// Writes four hex digits a unit with a space between units, so a surrogate pair reads "D83D DE00"
// and a lone half stays visible.
std::string hexOf(std::u16string_view units) {
    std::string out;
    char piece[8];
    for (const char16_t u : units) {
        std::snprintf(piece, sizeof piece, "%s%04X", out.empty() ? "" : " ", unsigned(u));
        out += piece;
    }
    return out;
}

TEST(Utf16ToUtf8, PairsSurrogatesAndReplacesLoneOnes) {
    const struct {
        std::u16string units; // read up to its first NUL
        std::size_t maxUnits;
        std::size_t maxBytes;
        std::string utf8;
    } cases[] = {
        {u"abc", 8, SIZE_MAX, "abc"},
        {u"\u00E9\u20AC", 8, SIZE_MAX, "\xC3\xA9\xE2\x82\xAC"},
        {{0xD83D, 0xDE00}, 8, SIZE_MAX, "\xF0\x9F\x98\x80"}, // U+1F600
        {{0xD83D}, 8, SIZE_MAX, "\xEF\xBF\xBD"},             // high at the end
        {{0xD83D, u'a'},
         8,
         SIZE_MAX,
         "\xEF\xBF\xBD"
         "a"},                                                       // high before a non-low
        {{0xDE00, 0xD83D}, 8, SIZE_MAX, "\xEF\xBF\xBD\xEF\xBF\xBD"}, // the wrong order
        {{0xD83D, 0xDE00}, 1, SIZE_MAX, "\xEF\xBF\xBD"}, // the low half lies beyond the units read
        {{u'a', 0, u'b'}, 8, SIZE_MAX, "a"},
        {u"abc", 2, SIZE_MAX, "ab"},
        {u"a\u20AC", 8, 3, "a"}, // never a cut character
        {{u'a', 0xD83D, 0xDE00}, 8, 4, "a"},
        {{u'a', 0xD83D, 0xDE00}, 8, 5, "a\xF0\x9F\x98\x80"},
    };
    for (const auto& c : cases) {
        std::u16string terminated = c.units;
        terminated.push_back(0);
        // Where maxUnits is 8 it lies past the end of the text, so the NUL has to stop the read.
        EXPECT_EQ(utf8FromUtf16(terminated.c_str(), c.maxUnits, c.maxBytes), c.utf8)
            << hexOf(c.units) << " / " << c.maxUnits << " / " << c.maxBytes;
    }
    EXPECT_EQ(utf8FromUtf16(nullptr, 8), "");
}

// Bytes that begin a valid sequence and are then cut short count as one part, so E2 82 gives one
// U+FFFD. In E0 80 AF the 80 may not follow E0, so no two bytes belong together and each gives its
// own.
TEST(Utf8ToUtf16, ReplacesEachIllFormedPartOnce) {
    const struct {
        const char* utf8;
        std::u16string units;
    } cases[] = {
        {"a\xC3\xA9", {u'a', 0x00E9}},
        {"\xF0\x9F\x98\x80", {0xD83D, 0xDE00}},
        {"\x80", {0xFFFD}},                                     // a stray continuation byte
        {"\xC0\xAF", {0xFFFD, 0xFFFD}},                         // overlong
        {"\xE0\x80\xAF", {0xFFFD, 0xFFFD, 0xFFFD}},             // overlong
        {"\xED\xA0\x80", {0xFFFD, 0xFFFD, 0xFFFD}},             // an encoded surrogate
        {"\xF4\x90\x80\x80", {0xFFFD, 0xFFFD, 0xFFFD, 0xFFFD}}, // above U+10FFFF
        {"\xF5\x80", {0xFFFD, 0xFFFD}},
        {"\xE2\x82"
         "a",
         {0xFFFD, u'a'}}, // cut short: one U+FFFD
        {"\xF0\x9F\x98", {0xFFFD}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(hexOf(utf16FromUtf8(c.utf8)), hexOf(c.units)) << c.utf8;
}

TEST(Utf8ToUtf16, RoundTripsEveryKindOfCharacter) {
    // Characters of 1, 2, 3, 3, 4 and 4 bytes, among them U+FFFF, the last to fit one unit, and
    // U+10FFFF, the last of all. They make 8 units.
    const std::string text = "a\xC3\xA9\xE2\x82\xAC\xEF\xBF\xBF\xF0\x9F\x98\x80\xF4\x8F\xBF\xBF";
    const std::u16string units = utf16FromUtf8(text);
    EXPECT_EQ(utf8FromUtf16(units.c_str(), units.size()), text);
}

TEST(Utf8ToUtf16, FillsAFixedArrayWithoutSplittingAPair) {
    const struct {
        const char* utf8;
        // Counts the terminating NUL: "abc" with a capacity of 3 keeps two letters.
        std::size_t capacity;
        std::u16string units;
    } cases[] = {
        {"abc", 8, u"abc"},
        {"abc", 3, u"ab"},
        {"ab\xF0\x9F\x98\x80", 4, u"ab"}, // the pair needs two units and only one is left
        {"ab\xF0\x9F\x98\x80", 5, {u'a', u'b', 0xD83D, 0xDE00}},
        {"abc", 1, u""},
    };
    for (const auto& c : cases) {
        // One unit longer than the largest capacity used, so out[c.capacity] is still inside the
        // array and shows whether its filler was overwritten.
        char16_t out[9];
        std::fill(std::begin(out), std::end(out), char16_t(0x7777));
        utf16FromUtf8(c.utf8, out, c.capacity);
        EXPECT_EQ(hexOf(std::u16string_view(out)), hexOf(c.units)) << c.utf8 << " / " << c.capacity;
        EXPECT_EQ(out[c.capacity], 0x7777) << "written beyond the capacity";
    }
}

} // namespace
} // namespace velto::platform
