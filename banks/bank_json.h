#pragma once
// The bank loader's own JSON reader: it builds a whole tree of a bank manifest
// or an instrument document (small files), unlike the streaming reader every
// other document goes through. Pure; no global state; any thread.

#include "json/json_reader.h"

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace velto {

struct JsonValue {
    enum Kind : uint8_t {
        kNull = 0,
        kBoolean = 1,
        kNumber = 2,
        kString = 3,
        kArray = 4,
        kObject = 5
    };

    uint8_t kind = kNull;
    bool boolean = false;
    double number = 0.0;
    std::string text; // UTF-8 as decoded; may hold NUL bytes
    std::vector<JsonValue> items;
    // Ordered bytewise by key (std::string compares as unsigned bytes), so
    // iteration visits members in key order; a repeated key keeps its last value.
    std::map<std::string, JsonValue> members;

    // The member `name` of an object (null pointer when this is not an object
    // or has no such member). A member whose value is null is returned.
    const JsonValue* find(const char* name) const;
    // The text of member `name` when it is a string, else `fallback`.
    std::string str(const char* name, const char* fallback) const;
};

// Recursive-descent cursor over [pos, end). Values may nest 32 levels below
// the top value (depth 0); deeper documents fail.
class JsonReader {
public:
    static constexpr int kMaxDepth = 32;

    JsonReader(const char* begin, const char* end) : pos_(begin), end_(end) {}

    bool value(JsonValue& out, int depth);
    bool string(std::string& out);
    bool literal(const char* word);
    void skipWhitespace();
    bool atEnd() const { return pos_ == end_; }
    // Where the last failed step failed and why (written only on failure).
    const json::ReadFailure& failure() const { return failure_; }
    // Records a failure at the cursor (or at `at`); returns false.
    bool fail(const char* expected) { return failAt(pos_, expected); }
    bool failAt(const char* at, const char* expected);

private:
    bool array(JsonValue& out, int depth);
    bool object(JsonValue& out, int depth);
    bool number(JsonValue& out);
    bool escape(std::string& out);
    bool hex4(const char* at, uint32_t& unit) const;

    const char* pos_;
    const char* end_;
    json::ReadFailure failure_;
};

// Parses one value and accepts only whitespace after it. On false `out` holds
// a partial tree and must not be used, and `error` (if given) says where and
// why; its member name points into `bytes`. The top value may be of any kind.
bool parseJsonDocument(const std::vector<uint8_t>& bytes, JsonValue& out,
                       json::ReadError* error = nullptr);

} // namespace velto
