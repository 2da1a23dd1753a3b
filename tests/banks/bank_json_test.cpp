#include "banks/bank_json.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace velto {
namespace {

bool parse(const std::string& text, JsonValue& out) {
    return parseJsonDocument(std::vector<uint8_t>(text.begin(), text.end()), out);
}

std::string nested(int depth, const std::string& inner) {
    return std::string(std::size_t(depth), '[') + inner + std::string(std::size_t(depth), ']');
}

TEST(BankJson, AcceptsAndRefusesDocuments) {
    const struct {
        std::string text;
        bool ok;
    } cases[] = {
        {"{ }", true},
        {"[ \t\r\n]", true},
        {"[1,]", false},
        {"{\"a\":1,}", false},
        {"{\"a\" 1}", false},
        {"{1:2}", false},
        {"[1 2]", false},
        {"[", false},
        {"", false},
        {" \n", false},
        {"\xEF\xBB\xBF{}", false}, // a byte-order mark is not whitespace
        {"{} \n\t\r", true},
        {"{}x", false},
        {"{}{}", false},
        {"truex", false},
        {"[truex]", false},
        {"\"abc", false},
        {"\"\\x\"", false},
        {"\"\\u12\"", false},
        {"\"\\u12G4\"", false},
        {"\"\\", false},
        {"-", false},
        {nested(33, ""), true},   // innermost empty array sits at depth 32
        {nested(33, "1"), false}, // its number would sit at depth 33
        {nested(34, ""), false},
        {nested(5000, ""), false}, // refused without deep recursion
    };
    for (const auto& c : cases) {
        JsonValue value;
        EXPECT_EQ(parse(c.text, value), c.ok) << c.text.substr(0, 80);
    }
}

TEST(BankJson, ReadsTheKindsAndValues) {
    JsonValue v;
    ASSERT_TRUE(parse(R"({"n":null,"t":true,"f":false,"x":-2.5e3,"s":"hi","a":[1,"two",[]]})", v));
    EXPECT_EQ(v.kind, JsonValue::kObject);
    ASSERT_NE(v.find("n"), nullptr);
    EXPECT_EQ(v.find("n")->kind, JsonValue::kNull); // present, null
    EXPECT_EQ(v.find("missing"), nullptr);
    EXPECT_TRUE(v.find("t")->boolean);
    EXPECT_EQ(v.find("f")->kind, JsonValue::kBoolean);
    EXPECT_FALSE(v.find("f")->boolean);
    EXPECT_EQ(v.find("x")->number, -2500.0);
    EXPECT_EQ(v.str("s", "fb"), "hi");
    EXPECT_EQ(v.str("x", "fb"), "fb"); // no conversion from a number
    EXPECT_EQ(v.str("missing", "fb"), "fb");
    const JsonValue& a = *v.find("a");
    ASSERT_EQ(a.items.size(), 3u);
    EXPECT_EQ(a.items[1].text, "two");
    EXPECT_EQ(a.items[2].kind, JsonValue::kArray);
    for (const JsonValue* node : {v.find("x"), v.find("s"), &a})
        EXPECT_EQ(node->find("x"), nullptr) << "find only looks into objects";
}

TEST(BankJson, KeysAreUniqueAndOrderedBytewise) {
    JsonValue v;
    ASSERT_TRUE(parse(R"({"b":1,"a":2,"a":3,"\u00e9":4,"ab":5})", v));
    std::vector<std::string> keys;
    for (const auto& [key, member] : v.members)
        keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{"a", "ab", "b", "\xC3\xA9"}));
    EXPECT_EQ(v.find("a")->number, 3.0);
}

TEST(BankJson, DecodesStringEscapes) {
    const struct {
        std::string text;
        std::string bytes;
    } cases[] = {
        {R"("\"\\\/\b\f\n\r\t")", "\"\\/\b\f\n\r\t"},
        {"\"a\tb\"", "a\tb"}, // raw control bytes are kept
        {R"("\u0041\u00E9\u20ac")", "A\xC3\xA9\xE2\x82\xAC"},
        {R"("\u0000x")", std::string("\0x", 2)},
        {R"("\ud83d\ude00")", "\xF0\x9F\x98\x80"},
        {R"("\ud83d")", "\xED\xA0\xBD"}, // lone high surrogate
        {R"("\ude00")", "\xED\xB8\x80"}, // lone low surrogate
        {R"("\ud83d\u0041")", "\xED\xA0\xBD"
                              "A"}, // not a low surrogate: read on
        {R"("\ud83d\ud83d\ude00")", "\xED\xA0\xBD\xF0\x9F\x98\x80"},
    };
    for (const auto& c : cases) {
        JsonValue v;
        ASSERT_TRUE(parse(c.text, v)) << c.text;
        EXPECT_EQ(v.kind, JsonValue::kString);
        EXPECT_EQ(v.text, c.bytes) << c.text;
    }
}

TEST(BankJson, ReadsNumbersAsTheCLibraryDoes) {
    const struct {
        const char* text;
        double value;
    } cases[] = {
        {"+5", 5.0}, {"0x10", 16.0}, {".5", 0.5}, {"-inf", -INFINITY}, {"1e400", INFINITY}};
    for (const auto& c : cases) {
        JsonValue v;
        ASSERT_TRUE(parse(c.text, v)) << c.text;
        EXPECT_EQ(v.kind, JsonValue::kNumber);
        EXPECT_EQ(v.number, c.value) << c.text;
    }
    JsonValue v;
    ASSERT_TRUE(parse("[nan,NaN]", v));
    EXPECT_TRUE(std::isnan(v.items[0].number));
    EXPECT_TRUE(std::isnan(v.items[1].number));
}

TEST(BankJson, ARefusalSaysWhereAndWhy) {
    const struct {
        std::string text;
        std::size_t offset;
        const char* reason;
    } cases[] = {
        {R"({"format":"x","zones":[1,})", 25, "expected a value in \"zones\""},
        {R"({"a":"\x"})", 6, "expected one of \" \\ / b f n r t u after '\\' in \"a\""},
        {R"({"a":"\u12"})", 6, "expected four hexadecimal digits after \\u in \"a\""},
        {"{} x", 3, "expected the end of the text"},
        {"", 0, "expected a value"},
        {nested(34, ""), 33, "nesting deeper than 32 levels"},
    };
    for (const auto& c : cases) {
        const std::vector<uint8_t> bytes(c.text.begin(), c.text.end());
        JsonValue value;
        json::ReadError error;
        ASSERT_FALSE(parseJsonDocument(bytes, value, &error)) << c.text;
        EXPECT_EQ(error.offset, c.offset) << c.text;
        EXPECT_EQ(json::describe(error), c.reason) << c.text;
    }
}

} // namespace
} // namespace velto
