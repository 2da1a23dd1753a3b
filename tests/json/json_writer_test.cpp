/*
 * Checks the helpers that append JSON numbers, quoted strings and base64 to a caller's string,
 * together with the base64 digit lookup and decoder. Thin wrappers seed the string with a marker,
 * call one helper and strip the marker, so the tables can compare plain text. Quoting is tested
 * twice: against fixed expected strings, then in bulk by handing the output to nlohmann::json as
 * an independent reader. The test cases share no state and can run in any order.
 */
#include "tests/persistence/test_support.h"
#include "json/json_writer.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdio>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace velto {
namespace {

std::string number(double v) {
    std::string out = "x"; // the helpers append and never clear
    jsonAppendNumber(out, v);
    EXPECT_EQ(out[0], 'x');
    return out.substr(1);
}

// The shorter of fixed and exponent notation is expected, and fixed wins a tie: 10000 and 1e+04
// are both five characters, so it stays fixed, while 100000 is one longer than 1e+05. Comparing
// text rather than values also pins the sign of -0.
TEST(JsonAppendNumber, ShortestRoundTripFormAndNullForNonFinite) {
    const struct {
        double value;
        const char* text;
    } cases[] = {
        {1, "1"},
        {-36, "-36"},
        {0.5, "0.5"},
        {10000, "10000"},
        {100000, "1e+05"},
        {0.0001, "1e-04"},
        {1e21, "1e+21"},
        {-0.0, "-0"},
        {44100, "44100"},
        {1e-7, "1e-07"},
        {0.1, "0.1"},
        {123456, "123456"},
        {0.025, "0.025"},
        {1.0 / 3, "0.3333333333333333"},
        {std::numeric_limits<double>::max(), "1.7976931348623157e+308"},
        {std::numeric_limits<double>::denorm_min(), "5e-324"},
        {NAN, "null"},
        {INFINITY, "null"},
        {-INFINITY, "null"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(number(c.value), c.text) << c.text;
}

TEST(JsonAppendNumber, IgnoresADecimalCommaLocale) {
    testing::DecimalCommaLocale locale;
    // Without this stop the test would pass on a machine that lacks the locale, having proved
    // nothing about decimal commas.
    ASSERT_TRUE(locale.active()) << "de_DE.UTF-8 is missing; run scripts/install-deps.sh";
    EXPECT_EQ(number(0.5), "0.5");
    EXPECT_EQ(number(-12.25), "-12.25");
}

std::string quotedText(std::string_view text) {
    std::string out = "[";
    jsonAppendQuoted(out, text);
    EXPECT_EQ(out[0], '[');
    return out.substr(1);
}

// `n` replacement characters between quotes around `before` and `after`.
std::string replaced(std::string_view before, int n, std::string_view after = "") {
    std::string out = "\"" + std::string(before);
    for (int i = 0; i < n; ++i)
        out += "\xEF\xBF\xBD";
    // `after` goes in verbatim, so a caller must pass it already escaped, as the line feed case
    // below does with a backslash and an n.
    return out + std::string(after) + "\"";
}

TEST(JsonAppendQuoted, EscapesWhatJsonForbidsAndReplacesWhatIsNoUtf8) {
    // A maximal part is the longest prefix that could still have become a character. E2 82 before
    // 'z' is one such prefix and gives one replacement; 80 can never follow E0, so E0 80 AF falls
    // apart into three.
    const struct {
        // A view, not a C string, because one case starts with a NUL byte and needs its explicit
        // length of 4.
        std::string_view text;
        std::string expected;
    } cases[] = {
        {"", R"("")"},
        {"a\"b\\c/d", R"("a\"b\\c/d")"},
        {"line\nfeed\ttab\rcr\bbs\fff", R"("line\nfeed\ttab\rcr\bbs\fff")"},
        {std::string_view("\0\x01\x1f\x7f", 4), "\"\\u0000\\u0001\\u001f\x7f\""},
        // Well-formed UTF-8 of every length, the extremes included, is kept.
        {"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x8E\xB9 \xC2\x80 \xEF\xBF\xBF \xF4\x8F\xBF\xBF",
         "\"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x8E\xB9 \xC2\x80 \xEF\xBF\xBF \xF4\x8F\xBF\xBF\""},
        // One U+FFFD per maximal ill-formed part.
        {"\xFF\xFE", replaced("", 2)},
        {"a\x80z", replaced("a", 1, "z")},
        {"\xC0\xAF", replaced("", 2)},         // overlong '/'
        {"\xE0\x80\xAF", replaced("", 3)},     // overlong
        {"\xED\xA0\x80", replaced("", 3)},     // a surrogate
        {"\xF4\x90\x80\x80", replaced("", 4)}, // above U+10FFFF
        {"\xE2\x82z", replaced("", 1, "z")},   // cut short, then ASCII
        {"x\xF0\x9F\x8E", replaced("x", 1)},   // cut short by the end
        {"\xE2\x82\xE2\x82\xAC", replaced("", 1, "\xE2\x82\xAC")},
        {"\xE2\x82\n", replaced("", 1, "\\n")},
    };
    for (const auto& c : cases)
        EXPECT_EQ(quotedText(c.text), c.expected) << testing::printable(c.text);
}

TEST(JsonAppendQuoted, NulTerminatedTextStopsAtItsNul) {
    std::string out;
    jsonAppendQuoted(out, "tab\there");
    EXPECT_EQ(out, R"("tab\there")");
}

// Whether `text` is well-formed UTF-8, asked of a strict reader (not ours) over
// a literal in which the test escapes every byte below 0x20, '"' and '\'.
bool wellFormedUtf8(std::string_view text) {
    std::string literal = "\"";
    for (const char ch : text) {
        // Where char is signed, bytes from 0x80 up would compare as less than 0x20 and be escaped,
        // hiding the very bytes this function is asked about.
        const auto c = static_cast<unsigned char>(ch);
        if (c < 0x20 || c == '"' || c == '\\') {
            // Backslash, u, four hex digits and the terminator; the largest byte escaped is 0x5C,
            // so four digits are enough.
            char escape[7];
            std::snprintf(escape, sizeof escape, "\\u%04x", c);
            literal += escape;
        } else {
            literal += ch;
        }
    }
    return nlohmann::json::accept(literal + '"');
}

// The strict reader must accept whatever bytes went in, and give back exactly
// those bytes whenever they were well-formed UTF-8. The texts are quoted into
// one array, read at once.
void expectStrictRoundTrips(const std::vector<std::string>& texts) {
    std::string batch = "[";
    for (const std::string& text : texts) {
        // The opening bracket alone has size 1, so the comma is left out only before the first
        // text.
        if (batch.size() > 1) batch += ',';
        jsonAppendQuoted(batch, std::string_view(text));
    }
    batch += ']';
    // With exceptions turned off, a syntax error comes back as a discarded value, which the next
    // check looks for.
    const auto parsed = nlohmann::json::parse(batch, nullptr, false);
    if (parsed.is_discarded()) {
        // One bad text spoils the whole array, so each is tried alone to name the culprit. The
        // FAIL below is reached only if every text passes alone.
        for (const std::string& text : texts)
            ASSERT_TRUE(nlohmann::json::accept(quotedText(text)))
                << testing::printable(text) << " -> " << testing::printable(quotedText(text));
        FAIL() << "the array of quoted texts is not JSON";
    }
    ASSERT_EQ(parsed.size(), texts.size());
    for (std::size_t i = 0; i < texts.size(); ++i) {
        const std::string& back = parsed[i].get_ref<const std::string&>();
        // Ill-formed texts need only show some replacement character here; the exact number is
        // pinned by the table test above.
        if (wellFormedUtf8(texts[i]))
            ASSERT_EQ(back, texts[i]) << testing::printable(texts[i]);
        else
            ASSERT_NE(back.find("\xEF\xBF\xBD"), std::string::npos) << testing::printable(texts[i]);
    }
}

TEST(JsonAppendQuoted, AStrictReaderAcceptsEveryByteAndEveryPairAfterANonAsciiByte) {
    std::vector<std::string> texts;
    for (int a = 0; a < 256; ++a) {
        texts.push_back(std::string(1, char(a)));
        // An ASCII byte is complete by itself, so pairs are built only after the 128 others: 256 +
        // 128 * 256 = 33024 texts.
        if (a < 0x80) continue;
        for (int b = 0; b < 256; ++b)
            texts.push_back({char(a), char(b)});
    }
    expectStrictRoundTrips(texts);
}

TEST(JsonAppendQuoted, AStrictReaderAcceptsLongerSequencesAtEveryEdge) {
    // Lead bytes of every class (never a lead, two, three and four bytes, and
    // the leads whose second byte has a narrower range), followed by bytes at
    // the edges of the ranges that decide a sequence, whole and cut short.
    const unsigned char leads[] = {0x80, 0xC0, 0xC1, 0xC2, 0xDF, 0xE0, 0xE1, 0xEC, 0xED,
                                   0xEE, 0xEF, 0xF0, 0xF1, 0xF3, 0xF4, 0xF5, 0xFF};
    // 8F/90 is where the second byte's range splits for F0 and F4, 9F/A0 for E0 and ED; 7F and C0
    // lie just outside the continuation bytes 80 to BF.
    const unsigned char edges[] = {0x41, 0x7F, 0x80, 0x8F, 0x90, 0x9F, 0xA0, 0xBF, 0xC0};
    std::vector<std::string> texts;
    for (const unsigned char lead : leads)
        for (const unsigned char second : edges)
            for (const unsigned char third : edges) {
                texts.push_back({char(lead), char(second), char(third)});
                for (const unsigned char fourth : edges) {
                    texts.push_back({char(lead), char(second), char(third), char(fourth)});
                    // The extra 'x' makes the same four bytes end in mid-text instead of at the
                    // end of the input.
                    texts.push_back({char(lead), char(second), char(third), char(fourth), 'x'});
                }
            }
    expectStrictRoundTrips(texts);
}

std::string encode(const std::vector<uint8_t>& bytes) {
    std::string out = "=";
    base64Append(out, bytes.data(), bytes.size());
    return out.substr(1);
}

TEST(Base64Append, Rfc4648Vectors) {
    EXPECT_EQ(encode({}), "");
    EXPECT_EQ(encode({0x66}), "Zg==");
    EXPECT_EQ(encode({'f', 'o'}), "Zm8=");
    EXPECT_EQ(encode({'f', 'o', 'o'}), "Zm9v");
    EXPECT_EQ(encode({'f', 'o', 'o', 'b', 'a', 'r'}), "Zm9vYmFy");
    // The 24 bits split into 63, 62, 62, 62, which reaches the last two characters of the
    // alphabet.
    EXPECT_EQ(encode({0xFF, 0xEF, 0xBE}), "/+++");
}

TEST(Base64Digit, AlphabetAndRefusals) {
    const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    for (int c = -128; c < 128; ++c) {
        // Searching for a char looks only at the 64 characters, not the terminator, so NUL is
        // expected to give -1 like '=' and every negative value.
        const auto pos = alphabet.find(char(c));
        const int expected = pos == std::string::npos ? -1 : int(pos);
        EXPECT_EQ(base64Digit(char(c)), expected) << c;
    }
}

TEST(Base64Decode, AcceptsStrictBase64) {
    const struct {
        const char* text;
        std::vector<uint8_t> bytes;
    } cases[] = {
        {"Zg==", {0x66}},
        {"Zm8=", {'f', 'o'}},
        {"Zm9v", {'f', 'o', 'o'}},
        {"Zm9vYmFy", {'f', 'o', 'o', 'b', 'a', 'r'}},
        {"/+++", {0xFF, 0xEF, 0xBE}},
    };
    for (const auto& c : cases) {
        // Old contents longer than any result show that decoding replaces the vector and does not
        // append to it.
        std::vector<uint8_t> out = {1, 2, 3, 4, 5, 6, 7, 8};
        EXPECT_TRUE(base64Decode(c.text, out, 1024)) << c.text;
        EXPECT_EQ(out, c.bytes) << c.text;
    }
    std::vector<uint8_t> out = {9};
    EXPECT_TRUE(base64Decode("", out, 0));
    EXPECT_TRUE(out.empty());
}

TEST(Base64Decode, RefusesEverythingElse) {
    // Several of these have a length divisible by four, such as the one with \r\n in the middle
    // (eight characters), so a length check alone would not refuse them.
    for (const char* text : {"Zg=", "Zm9v\n", "Zm9v ", " Zm9v", "Zm-v", "Zm_v", "Zg==Zm9v",
                             "=Zg=", "Z===", "====", "Zm\r\nZm9v", "Zm9v====", "Zg=A=A=="}) {
        std::vector<uint8_t> out;
        EXPECT_FALSE(base64Decode(text, out, 1024)) << text;
    }
}

TEST(Base64Decode, SizeCapIsCheckedBeforeDecoding) {
    std::vector<uint8_t> out = {42};
    EXPECT_FALSE(base64Decode("Zm9vYmFy", out, 5)); // 6 bytes, one over the cap
    EXPECT_EQ(out, std::vector<uint8_t>{42});
    EXPECT_FALSE(base64Decode("Zm9", out, 100)); // length refusal also leaves it
    EXPECT_EQ(out, std::vector<uint8_t>{42});
    EXPECT_TRUE(base64Decode("Zm9vYmFy", out, 6));
    EXPECT_EQ(out.size(), 6u);
}

TEST(Base64, EveryByteValueRoundTrips) {
    for (std::size_t length = 0; length <= 7; ++length) {
        std::vector<uint8_t> bytes;
        // 7 is odd, so i * 7 takes every byte value once as i runs to 255, in each column k. The
        // total of 256 * length bytes leaves remainder length % 3, so all three paddings occur.
        for (std::size_t i = 0; i < 256; ++i)
            for (std::size_t k = 0; k < length; ++k)
                bytes.push_back(uint8_t(i * 7 + k * 31));
        std::string text;
        base64Append(text, bytes.data(), bytes.size());
        EXPECT_EQ(text.size() % 4, 0u);
        std::vector<uint8_t> back;
        // The cap is the exact size, so padding must be discounted: 256 bytes become 344
        // characters, or 258 bytes before the two '=' are taken off.
        ASSERT_TRUE(base64Decode(text, back, bytes.size()));
        EXPECT_EQ(back, bytes);
    }
}

} // namespace
} // namespace velto
