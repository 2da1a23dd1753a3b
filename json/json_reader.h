#pragma once
// The streaming JSON reader shared by every JSON text of the shell outside the
// bank loader: the state document, the CC map, the pad overrides, the bridge
// messages, the diagnostic feeds and the stimulus.
//
// There is no document tree. A Reader is a cursor over a byte range that need
// not end in a NUL byte; nothing at or beyond `end` is ever read. Each reader
// of a document walks the text once and acts on every member as it meets it.
//
// Every operation returns false on malformed text and never throws (only
// std::bad_alloc propagates). After a failure the cursor may have moved any
// distance and any text already appended to an output stays
// there: callers discard the reader and its partial results. What failed is
// kept in the reader (`failure`): where, what was expected there, and the
// member whose value it was. Only failure paths write it, so a text that
// reads cleanly pays nothing for it; a whole-text reader hands it to its
// caller as a ReadError.
//
// No shared state: any thread except the audio thread (strings may allocate).

#include <cstddef>
#include <string>
#include <string_view>

namespace velto::json {

// Deepest nesting level that skipValue accepts. The members of a top-level
// object are at depth 1; each array or object one level further in adds one.
inline constexpr int kMaxDepth = 32;

// Where a read failed, as the reader keeps it. `expected` is a fixed text
// ("expected ':' after member name"); null while nothing has failed.
struct ReadFailure {
    const char* at = nullptr;
    const char* expected = nullptr;
    // The name of the innermost member whose value held the failure, as its
    // bytes stand in the text (between its quotes); null when none.
    const char* memberBegin = nullptr;
    const char* memberEnd = nullptr;
    bool insideMember = false; // within the value, not at its first byte
};

struct Reader {
    const char* cursor = nullptr; // next unread byte
    const char* end = nullptr;    // one past the last byte
    ReadFailure failure{};        // written only when a read fails
};

inline Reader makeReader(const char* data, std::size_t size) {
    Reader r;
    r.cursor = data;
    r.end = data + (data ? size : 0);
    return r;
}

// Why a whole text was refused, for the caller of a whole-text reader.
struct ReadError {
    std::size_t offset = 0;         // bytes from the start of the text
    const char* expected = nullptr; // fixed text; null when nothing was recorded
    // The member's name as it stands in the text (escapes undecoded): valid
    // while the text is. Empty when `hasMember` is false.
    std::string_view member;
    bool hasMember = false;
    bool insideMember = false;
};

// The reason given for a failure that no reader step recorded; no reader
// should ever give it (the fuzzers check that none does).
inline constexpr const char* kUnstatedFailure = "expected valid JSON";

// The reason as one line: `expected a number for "value"` when the member's
// value itself was wrong, `... in "state"` when something within it was. The
// member name is made printable (control bytes as '?') and cut to 40 bytes.
std::string describe(const ReadError& error);

// Records a failure at the cursor (or at `at`) and returns false. Kept out of
// line and cold: only malformed text gets here.
[[gnu::cold]] bool fail(Reader& r, const char* expected);
[[gnu::cold]] bool failAt(Reader& r, const char* at, const char* expected);

// The failure of a reader that read the bytes from `base` on (a text within
// this reader's), recorded in this one; returns false.
[[gnu::cold]] bool failFrom(Reader& r, const char* base, const ReadError& inner);

// Called when the value of a member failed: names the member in the failure
// unless a member further in already is. `nameAt` is the member name's
// opening quote, `nameEnd` just past its closing quote, `valueAt` the value's
// first byte. Returns false.
[[gnu::cold]] bool failInMember(Reader& r, const char* nameAt, const char* nameEnd,
                                const char* valueAt);

// Hands the reader's failure to `error` (when not null), as an offset from
// `begin`, the first byte of the whole text. Returns false, so that a reader
// can end with `return report(r, data, error)`.
[[gnu::cold]] bool report(const Reader& r, const char* begin, ReadError* error);

inline bool atEnd(const Reader& r) {
    return r.cursor >= r.end;
}

inline bool isWhitespace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// Skips space, tab, line feed and carriage return (and nothing else). Inline:
// it runs before every token, and mostly finds no whitespace at all.
inline void skipWhitespace(Reader& r) {
    while (r.cursor < r.end && isWhitespace(*r.cursor))
        ++r.cursor;
}

// Skips whitespace, then tells whether the next byte is `c` (false at end).
inline bool peekIs(Reader& r, char c) {
    skipWhitespace(r);
    return r.cursor < r.end && *r.cursor == c;
}

// Skips whitespace; consumes `c` and returns true when it is the next byte.
inline bool consume(Reader& r, char c) {
    if (!peekIs(r, c)) return false;
    ++r.cursor;
    return true;
}

// Consumes `word` when it lies wholly before `end` at the cursor (no
// whitespace is skipped and nothing after the word is examined). A probe: it
// records no failure.
bool consumeLiteral(Reader& r, std::string_view word);

// Reads a string value. Escapes \b \f \n \r \t give their control bytes;
// \uXXXX (exactly four hexadecimal digits, else the string fails) gives its
// character in UTF-8, \u0000 a NUL byte, a surrogate pair one four-byte
// character and a surrogate that is not half of a pair U+FFFD; any other
// escaped byte gives itself. So every text the writer quotes reads back as
// it was written. Bytes are appended to *out (not cleared first); a null
// `out` skips the string.
bool parseString(Reader& r, std::string* out);

// parseString without a copy when it can: a string holding no escape is
// given as a view of the text itself (valid while the text is); one with an
// escape is decoded into `storage` (cleared first) and `view` shows that.
// Accepts and refuses exactly what parseString does.
// Inline, so that the view comes back in registers: written through memory
// and read back whole, it would stall the reader on every string.
bool parseStringView(Reader& r, std::string_view& view, std::string& storage);

// The reason given for a string that runs to the end of the text.
inline constexpr const char* kUnterminatedString = "expected '\"' to end the string";

// The first quote or backslash at or after `p`, or `end`: where a run of plain
// string bytes ends.
const char* stringRunEnd(const char* p, const char* end);

// parseStringView from the first escape on: decodes the string whose first
// byte is at `begin` (just after its opening quote) into `storage`.
bool parseEscapedStringView(Reader& r, const char* begin, std::string_view& view,
                            std::string& storage);

inline bool parseStringView(Reader& r, std::string_view& view, std::string& storage) {
    if (!consume(r, '"')) return fail(r, "expected a string");
    const char* begin = r.cursor;
    const char* stop = stringRunEnd(begin, r.end);
    if (stop >= r.end) return failAt(r, r.end, kUnterminatedString);
    if (*stop != '"') return parseEscapedStringView(r, begin, view, storage);
    view = std::string_view(begin, static_cast<std::size_t>(stop - begin));
    r.cursor = stop + 1;
    return true;
}

// Reads a number as strtod does in the "C" locale, whatever the process locale
// is (so "+1", ".5", "0x10", "inf" and "nan" are accepted). On failure the
// cursor stays where the whitespace ended and *out is untouched.
bool parseNumber(Reader& r, double* out);
// parseNumber as a probe, for a member that may hold another kind of value:
// it records no failure.
bool tryParseNumber(Reader& r, double* out);

// Skips one JSON value at nesting level `depth`; fails beyond kMaxDepth.
bool skipValue(Reader& r, int depth);

// The object walker in skipping mode: skips one object whose members lie at
// `depth` + 1.
bool parseObject(Reader& r, int depth);

// Skips whitespace and tells whether the whole range has been consumed: the
// closing step of every whole-text parse (a byte left is a failure there).
bool finished(Reader& r);

// Reads a member name at the cursor (whitespace skipped) into *out; `first`
// tells whether a '}' could have stood there instead.
bool parseMemberName(Reader& r, std::string* out, bool first);

// Walks one object: `{`, then for each member its name, `:` and the value,
// separated by commas, then `}`, whitespace allowed around every token.
// `onMember(const std::string& name)` is called with the cursor at the value
// (whitespace already skipped) and must consume exactly that value, returning
// false to fail the object. The name string is reused between members.
template <class OnMember> bool walkObject(Reader& r, OnMember&& onMember) {
    if (!consume(r, '{')) return fail(r, "expected '{'");
    if (consume(r, '}')) return true;
    std::string name;
    for (bool first = true;; first = false) {
        name.clear();
        skipWhitespace(r);
        const char* nameAt = r.cursor;
        if (!parseMemberName(r, &name, first)) return false;
        const char* nameEnd = r.cursor;
        if (!consume(r, ':')) return fail(r, "expected ':' after member name");
        skipWhitespace(r);
        const char* valueAt = r.cursor;
        if (!onMember(static_cast<const std::string&>(name)))
            return failInMember(r, nameAt, nameEnd, valueAt);
        if (consume(r, ',')) continue;
        if (consume(r, '}')) return true;
        return fail(r, "expected ',' or '}'");
    }
}

// Walks one array: `[`, elements separated by commas, `]`. `onElement()` is
// called with the cursor at each element (whitespace skipped) and must consume
// it. A trailing comma fails, since `]` is not a value.
template <class OnElement> bool walkArray(Reader& r, OnElement&& onElement) {
    if (!consume(r, '[')) return fail(r, "expected '['");
    if (consume(r, ']')) return true;
    for (;;) {
        skipWhitespace(r);
        if (!onElement()) return false;
        if (consume(r, ',')) continue;
        if (consume(r, ']')) return true;
        return fail(r, "expected ',' or ']'");
    }
}

} // namespace velto::json
