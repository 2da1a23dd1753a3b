#include "banks/bank_json.h"

#include "platform/c_number.h"
#include "platform/utf16.h"

#include <cstring>

namespace velto {
namespace {

bool isWhitespace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

} // namespace

const JsonValue* JsonValue::find(const char* name) const {
    if (kind != kObject) return nullptr;
    const auto it = members.find(name);
    return it == members.end() ? nullptr : &it->second;
}

std::string JsonValue::str(const char* name, const char* fallback) const {
    const JsonValue* member = find(name);
    return member && member->kind == kString ? member->text : std::string(fallback);
}

void JsonReader::skipWhitespace() {
    while (pos_ != end_ && isWhitespace(*pos_))
        ++pos_;
}

bool JsonReader::literal(const char* word) {
    const std::size_t length = std::strlen(word);
    if (std::size_t(end_ - pos_) < length || std::memcmp(pos_, word, length) != 0) return false;
    pos_ += length;
    return true;
}

bool JsonReader::failAt(const char* at, const char* expected) {
    failure_ = json::ReadFailure{};
    failure_.at = at;
    failure_.expected = expected;
    return false;
}

bool JsonReader::value(JsonValue& out, int depth) {
    if (depth > kMaxDepth) {
        skipWhitespace();
        return fail("nesting deeper than 32 levels");
    }
    skipWhitespace();
    if (atEnd()) return fail("expected a value");
    switch (*pos_) {
    case '"':
        out.kind = JsonValue::kString;
        return string(out.text);
    case '[':
        return array(out, depth);
    case '{':
        return object(out, depth);
    default:
        break;
    }
    const bool isTrue = literal("true");
    if (isTrue || literal("false")) {
        out.kind = JsonValue::kBoolean;
        out.boolean = isTrue;
        return true;
    }
    if (literal("null")) {
        out.kind = JsonValue::kNull;
        return true;
    }
    return number(out);
}

bool JsonReader::array(JsonValue& out, int depth) {
    out.kind = JsonValue::kArray;
    ++pos_;
    skipWhitespace();
    if (!atEnd() && *pos_ == ']') return ++pos_, true;
    for (;;) {
        out.items.emplace_back();
        if (!value(out.items.back(), depth + 1)) return false;
        skipWhitespace();
        if (atEnd() || (*pos_ != ']' && *pos_ != ',')) return fail("expected ',' or ']'");
        if (*pos_++ == ']') return true;
    }
}

bool JsonReader::object(JsonValue& out, int depth) {
    out.kind = JsonValue::kObject;
    ++pos_;
    skipWhitespace();
    if (!atEnd() && *pos_ == '}') return ++pos_, true;
    for (bool first = true;; first = false) {
        skipWhitespace();
        const char* nameAt = pos_;
        if (atEnd() || *pos_ != '"')
            return fail(first ? "expected a member name or '}'" : "expected a member name");
        std::string key;
        if (!string(key)) return false;
        const char* nameEnd = pos_;
        skipWhitespace();
        if (atEnd() || *pos_ != ':') return fail("expected ':' after member name");
        ++pos_;
        JsonValue member;
        skipWhitespace();
        const char* valueAt = pos_;
        if (!value(member, depth + 1)) {
            // The innermost member is named.
            if (failure_.memberBegin == nullptr) {
                failure_.memberBegin = nameAt + 1;
                failure_.memberEnd = nameEnd - 1;
                failure_.insideMember = failure_.at != valueAt;
            }
            return false;
        }
        out.members.insert_or_assign(std::move(key), std::move(member));
        skipWhitespace();
        if (atEnd() || (*pos_ != '}' && *pos_ != ',')) return fail("expected ',' or '}'");
        if (*pos_++ == '}') return true;
    }
}

bool JsonReader::number(JsonValue& out) {
    double parsed = 0.0;
    const std::size_t used = platform::readLeadingDouble(pos_, end_, parsed);
    if (used == 0) return fail("expected a value");
    out.kind = JsonValue::kNumber;
    out.number = parsed;
    pos_ += used;
    return true;
}

bool JsonReader::string(std::string& out) {
    if (atEnd() || *pos_ != '"') return fail("expected a string");
    ++pos_;
    out.clear();
    while (pos_ != end_) {
        const char c = *pos_;
        if (c == '"') return ++pos_, true;
        if (c == '\\') {
            if (!escape(out)) return false;
        } else {
            out += c;
            ++pos_;
        }
    }
    return fail(json::kUnterminatedString);
}

bool JsonReader::hex4(const char* at, uint32_t& unit) const {
    unit = 0;
    for (int i = 0; i < 4; ++i) {
        const int digit = hexDigit(at[i]);
        if (digit < 0) return false;
        unit = unit * 16 + uint32_t(digit);
    }
    return true;
}

// At a backslash: appends the escaped character(s) and steps past the escape.
bool JsonReader::escape(std::string& out) {
    const std::size_t left = std::size_t(end_ - pos_); // from the backslash
    if (left < 2) return failAt(end_, "expected an escaped byte after '\\'");
    const char letter = pos_[1];
    static const char kFrom[] = "\"\\/bfnrt";
    static const char kTo[] = "\"\\/\b\f\n\r\t";
    if (const char* hit = letter ? std::strchr(kFrom, letter) : nullptr) {
        out += kTo[hit - kFrom];
        pos_ += 2;
        return true;
    }
    if (letter != 'u') return fail("expected one of \" \\ / b f n r t u after '\\'");
    uint32_t unit = 0;
    if (left < 6 || !hex4(pos_ + 2, unit))
        return fail("expected four hexadecimal digits after \\u");
    pos_ += 6;
    if (unit >= 0xD800 && unit <= 0xDBFF && left >= 12 && pos_[0] == '\\' && pos_[1] == 'u') {
        uint32_t low = 0;
        if (hex4(pos_ + 2, low) && low >= 0xDC00 && low <= 0xDFFF) {
            platform::appendUtf8(out, ((unit - 0xD800) << 10) + (low - 0xDC00) + 0x10000);
            pos_ += 6;
            return true;
        }
    }
    platform::appendUtf8(out, unit);
    return true;
}

bool parseJsonDocument(const std::vector<uint8_t>& bytes, JsonValue& out, json::ReadError* error) {
    const char* begin = reinterpret_cast<const char*>(bytes.data());
    JsonReader reader(begin, begin + bytes.size());
    if (reader.value(out, 0)) {
        reader.skipWhitespace();
        if (reader.atEnd()) return true;
        reader.fail("expected the end of the text");
    }
    // The streaming reader's report, over a reader that holds this failure.
    json::Reader failed = json::makeReader(begin, bytes.size());
    failed.failure = reader.failure();
    return json::report(failed, begin, error);
}

} // namespace velto
