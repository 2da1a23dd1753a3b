#include "json/json_writer.h"
#include "tests/persistence/test_support.h"

#include <gtest/gtest.h>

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

TEST(JsonAppendNumber, ShortestRoundTripFormAndNullForNonFinite) {
    const struct {
        double value;
        const char* text;
    } cases[] = {
        {1, "1"},           {-36, "-36"},        {0.5, "0.5"},     {10000, "10000"},
        {100000, "1e+05"},  {0.0001, "1e-04"},   {1e21, "1e+21"},  {-0.0, "-0"},
        {44100, "44100"},   {1e-7, "1e-07"},     {0.1, "0.1"},     {123456, "123456"},
        {0.025, "0.025"},   {1.0 / 3, "0.3333333333333333"},
        {std::numeric_limits<double>::max(), "1.7976931348623157e+308"},
        {std::numeric_limits<double>::denorm_min(), "5e-324"},
        {NAN, "null"},      {INFINITY, "null"},  {-INFINITY, "null"},
    };
    for (const auto& c : cases) EXPECT_EQ(number(c.value), c.text) << c.text;
}

TEST(JsonAppendNumber, IgnoresADecimalCommaLocale) {
    testing::DecimalCommaLocale locale;
    ASSERT_TRUE(locale.active()) << "de_DE.UTF-8 is missing; run scripts/install-deps.sh";
    EXPECT_EQ(number(0.5), "0.5");
    EXPECT_EQ(number(-12.25), "-12.25");
}

TEST(JsonAppendQuoted, EscapesOnlyQuoteAndBackslash) {
    std::string out = "[";
    jsonAppendQuoted(out, "a\"b\\c");
    EXPECT_EQ(out, "[\"a\\\"b\\\\c\"");

    out.clear();
    jsonAppendQuoted(out, "line\nfeed\ttab/caf\xC3\xA9");
    EXPECT_EQ(out, "\"line\nfeed\ttab/caf\xC3\xA9\"");

    out.clear();
    jsonAppendQuoted(out, "");
    EXPECT_EQ(out, "\"\"");
}

TEST(JsonAppendQuoted, TextOfKnownLengthKeepsEveryByte) {
    std::string out;
    jsonAppendQuoted(out, std::string_view("a\0\"b", 4));
    EXPECT_EQ(out, std::string("\"a\0\\\"b\"", 7));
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
    EXPECT_EQ(encode({0xFF, 0xEF, 0xBE}), "/+++");
}

TEST(Base64Digit, AlphabetAndRefusals) {
    const std::string alphabet =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    for (int c = -128; c < 128; ++c) {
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
        std::vector<uint8_t> out = {1, 2, 3, 4, 5, 6, 7, 8};
        EXPECT_TRUE(base64Decode(c.text, out, 1024)) << c.text;
        EXPECT_EQ(out, c.bytes) << c.text;
    }
    std::vector<uint8_t> out = {9};
    EXPECT_TRUE(base64Decode("", out, 0));
    EXPECT_TRUE(out.empty());
}

TEST(Base64Decode, RefusesEverythingElse) {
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
        for (int i = 0; i < 256; ++i)
            for (std::size_t k = 0; k < length; ++k) bytes.push_back(uint8_t(i * 7 + k * 31));
        std::string text;
        base64Append(text, bytes.data(), bytes.size());
        EXPECT_EQ(text.size() % 4, 0u);
        std::vector<uint8_t> back;
        ASSERT_TRUE(base64Decode(text, back, bytes.size()));
        EXPECT_EQ(back, bytes);
    }
}

} // namespace
} // namespace velto
