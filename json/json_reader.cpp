#include "json/json_reader.h"

#include "platform/c_number.h"

#include <charconv>
#include <cstdint>
#include <cstring>
#include <system_error>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace velto::json {
namespace {

char unescape(char c) {
    switch (c) {
    case 'b':
        return '\b';
    case 'f':
        return '\f';
    case 'n':
        return '\n';
    case 'r':
        return '\r';
    case 't':
        return '\t';
    default:
        return c; // '"', '\\', '/' and any other byte stand for themselves
    }
}

// The common decimal form (an optional '-', then a digit) converted with
// std::from_chars, which rounds exactly as strtod does and ignores the locale.
// Returns 0 whenever strtod could read the text differently: hexadecimal,
// overflow and underflow (from_chars refuses them, strtod saturates).
bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

// A whole number of up to 15 digits (no fraction, exponent or hexadecimal
// mark after it), which a double holds exactly: read directly, as it is what
// the page sends most. Returns 0 for any other text.
std::size_t readSmallInteger(const char* begin, const char* end, double& out) {
    const bool negative = begin < end && *begin == '-';
    const char* p = negative ? begin + 1 : begin;
    const char* digits = p;
    std::uint64_t value = 0;
    while (p < end && isDigit(*p) && p - digits < 16) {
        value = value * 10 + std::uint64_t(*p - '0');
        ++p;
    }
    const std::ptrdiff_t count = p - digits;
    if (count == 0 || count > 15) return 0;
    if (p < end && (isDigit(*p) || *p == '.' || *p == 'e' || *p == 'E' || *p == 'x' || *p == 'X'))
        return 0;
    const double magnitude = double(value);
    out = negative ? -magnitude : magnitude;
    return static_cast<std::size_t>(p - begin);
}

std::size_t readPlainDecimal(const char* begin, const char* end, double& out) {
    if (const std::size_t used = readSmallInteger(begin, end, out)) return used;
    const char* digit = begin < end && *begin == '-' ? begin + 1 : begin;
    if (digit >= end || *digit < '0' || *digit > '9') return 0;
    double value = 0.0;
    const auto [stop, ec] = std::from_chars(begin, end, value);
    if (ec != std::errc() || stop == begin) return 0;
    if (stop < end && (*stop == 'x' || *stop == 'X')) return 0;
    out = value;
    return static_cast<std::size_t>(stop - begin);
}

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The four hexadecimal digits of a \u escape at `at` (the byte after the
// 'u'); false when fewer than four bytes are left or one is no digit.
bool readCodeUnit(const char* at, const char* end, unsigned& unit) {
    if (end - at < 4) return false;
    unit = 0;
    for (int i = 0; i < 4; ++i) {
        const int digit = hexValue(at[i]);
        if (digit < 0) return false;
        unit = unit * 16 + unsigned(digit);
    }
    return true;
}

void appendUtf8(std::string& out, unsigned code) {
    if (code < 0x80) {
        out += char(code);
    } else if (code < 0x800) {
        out += char(0xC0 | (code >> 6));
        out += char(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
        out += char(0xE0 | (code >> 12));
        out += char(0x80 | ((code >> 6) & 0x3F));
        out += char(0x80 | (code & 0x3F));
    } else {
        out += char(0xF0 | (code >> 18));
        out += char(0x80 | ((code >> 12) & 0x3F));
        out += char(0x80 | ((code >> 6) & 0x3F));
        out += char(0x80 | (code & 0x3F));
    }
}

bool isHighSurrogate(unsigned unit) {
    return unit >= 0xD800 && unit <= 0xDBFF;
}

bool isLowSurrogate(unsigned unit) {
    return unit >= 0xDC00 && unit <= 0xDFFF;
}

// The rest of a \u escape, the cursor just past the 'u': one character, or
// two escapes when they are a surrogate pair. A surrogate that is not half
// of a pair stands for no character and becomes U+FFFD, as the writer turns
// any ill-formed text into; an escape after a lone high surrogate is read
// as an escape of its own.
bool readUnicodeEscape(Reader& r, std::string* out) {
    unsigned unit = 0;
    if (!readCodeUnit(r.cursor, r.end, unit))
        return failAt(r, r.cursor - 2, "expected four hexadecimal digits after \\u");
    r.cursor += 4;
    unsigned code = unit;
    if (isHighSurrogate(unit)) {
        unsigned low = 0;
        const bool pair = r.end - r.cursor >= 6 && r.cursor[0] == '\\' && r.cursor[1] == 'u' &&
                          readCodeUnit(r.cursor + 2, r.end, low) && isLowSurrogate(low);
        if (pair) {
            r.cursor += 6;
            code = 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
        } else {
            code = 0xFFFD;
        }
    } else if (isLowSurrogate(unit)) {
        code = 0xFFFD;
    }
    if (out) appendUtf8(*out, code);
    return true;
}

} // namespace

// Sixteen bytes at a time where SSE2 is there (always on x86-64), since most
// of a bridge message is string bytes.
const char* stringRunEnd(const char* p, const char* end) {
#if defined(__SSE2__)
    const __m128i quote = _mm_set1_epi8('"');
    const __m128i backslash = _mm_set1_epi8('\\');
    while (end - p >= 16) {
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        const int hits = _mm_movemask_epi8(
            _mm_or_si128(_mm_cmpeq_epi8(bytes, quote), _mm_cmpeq_epi8(bytes, backslash)));
        if (hits != 0) return p + __builtin_ctz(unsigned(hits));
        p += 16;
    }
#endif
    while (p < end && *p != '"' && *p != '\\')
        ++p;
    return p;
}

bool consumeLiteral(Reader& r, std::string_view word) {
    const auto available = static_cast<std::size_t>(r.end - r.cursor);
    if (r.cursor >= r.end || available < word.size()) return false;
    if (std::memcmp(r.cursor, word.data(), word.size()) != 0) return false;
    r.cursor += word.size();
    return true;
}

bool parseString(Reader& r, std::string* out) {
    if (!consume(r, '"')) return fail(r, "expected a string");
    for (;;) {
        // Copy the run of plain bytes up to the next quote or backslash at once.
        const char* run = r.cursor;
        r.cursor = stringRunEnd(r.cursor, r.end);
        if (out && r.cursor > run) out->append(run, static_cast<std::size_t>(r.cursor - run));
        if (r.cursor >= r.end) return fail(r, kUnterminatedString);
        const char c = *r.cursor++;
        if (c == '"') return true;
        // A backslash: it needs one more byte.
        if (r.cursor >= r.end) return fail(r, "expected an escaped byte after '\\'");
        const char escaped = *r.cursor++;
        if (escaped == 'u') {
            if (!readUnicodeEscape(r, out)) return false;
            continue;
        }
        if (out) out->push_back(unescape(escaped));
    }
}

bool parseEscapedStringView(Reader& r, const char* begin, std::string_view& view,
                            std::string& storage) {
    // The whole string decoded, from its opening quote.
    r.cursor = begin - 1;
    storage.clear();
    if (!parseString(r, &storage)) return false;
    view = storage;
    return true;
}

bool parseNumber(Reader& r, double* out) {
    return tryParseNumber(r, out) || fail(r, "expected a number");
}

bool tryParseNumber(Reader& r, double* out) {
    skipWhitespace(r);
    double value = 0.0;
    std::size_t used = readPlainDecimal(r.cursor, r.end, value);
    if (used == 0) used = platform::readLeadingDouble(r.cursor, r.end, value);
    if (used == 0) return false;
    r.cursor += used;
    if (out) *out = value;
    return true;
}

bool skipValue(Reader& r, int depth) {
    skipWhitespace(r);
    if (depth > kMaxDepth) return fail(r, "nesting deeper than 32 levels");
    if (r.cursor >= r.end) return fail(r, "expected a value");
    switch (*r.cursor) {
    case '"':
        return parseString(r, nullptr);
    case '[':
        return walkArray(r, [&] { return skipValue(r, depth + 1); });
    case '{':
        return parseObject(r, depth);
    default:
        if (consumeLiteral(r, "true") || consumeLiteral(r, "false") || consumeLiteral(r, "null"))
            return true;
        return tryParseNumber(r, nullptr) || fail(r, "expected a value");
    }
}

bool parseMemberName(Reader& r, std::string* out, bool first) {
    if (!peekIs(r, '"'))
        return fail(r, first ? "expected a member name or '}'" : "expected a member name");
    return parseString(r, out);
}

bool parseObject(Reader& r, int depth) {
    // Same grammar as walkObject, without collecting the member names.
    if (!consume(r, '{')) return fail(r, "expected '{'");
    if (consume(r, '}')) return true;
    for (bool first = true;; first = false) {
        skipWhitespace(r);
        const char* nameAt = r.cursor;
        if (!parseMemberName(r, nullptr, first)) return false;
        const char* nameEnd = r.cursor;
        if (!consume(r, ':')) return fail(r, "expected ':' after member name");
        skipWhitespace(r);
        const char* valueAt = r.cursor;
        if (!skipValue(r, depth + 1)) return failInMember(r, nameAt, nameEnd, valueAt);
        if (consume(r, ',')) continue;
        if (consume(r, '}')) return true;
        return fail(r, "expected ',' or '}'");
    }
}

bool finished(Reader& r) {
    skipWhitespace(r);
    return r.cursor == r.end || fail(r, "expected the end of the text");
}

//------------------------------------------------------------------------
// failures
//------------------------------------------------------------------------

bool fail(Reader& r, const char* expected) {
    return failAt(r, r.cursor, expected);
}

bool failAt(Reader& r, const char* at, const char* expected) {
    r.failure = ReadFailure{};
    r.failure.at = at < r.end ? at : r.end;
    r.failure.expected = expected;
    return false;
}

bool failFrom(Reader& r, const char* base, const ReadError& inner) {
    failAt(r, base + inner.offset, inner.expected);
    if (inner.hasMember) {
        r.failure.memberBegin = inner.member.data();
        r.failure.memberEnd = inner.member.data() + inner.member.size();
        r.failure.insideMember = inner.insideMember;
    }
    return false;
}

bool failInMember(Reader& r, const char* nameAt, const char* nameEnd, const char* valueAt) {
    ReadFailure& f = r.failure;
    // A value that failed without saying why (no reader here does): the
    // value as a whole is what was wrong.
    if (f.expected == nullptr) failAt(r, valueAt, kUnstatedFailure);
    if (f.memberBegin != nullptr) return false; // a member further in is named
    f.memberBegin = nameAt + 1;
    f.memberEnd = nameEnd - 1;
    f.insideMember = f.at != valueAt;
    return false;
}

bool report(const Reader& r, const char* begin, ReadError* error) {
    if (error == nullptr) return false;
    const ReadFailure& f = r.failure;
    *error = ReadError{};
    error->expected = f.expected ? f.expected : kUnstatedFailure;
    const char* at = f.at ? f.at : r.cursor;
    error->offset = at > begin ? static_cast<std::size_t>(at - begin) : 0;
    if (f.memberBegin != nullptr) {
        error->hasMember = true;
        error->member =
            std::string_view(f.memberBegin, static_cast<std::size_t>(f.memberEnd - f.memberBegin));
        error->insideMember = f.insideMember;
    }
    return false;
}

std::string describe(const ReadError& error) {
    std::string out = error.expected ? error.expected : kUnstatedFailure;
    if (!error.hasMember) return out;
    constexpr std::size_t kNameBytes = 40;
    std::size_t keep = error.member.size();
    if (keep > kNameBytes) {
        keep = kNameBytes;
        // Back to the start of a UTF-8 character (continuation bytes are 10xxxxxx).
        while (keep > 0 && (static_cast<unsigned char>(error.member[keep]) & 0xC0u) == 0x80u)
            --keep;
    }
    out += error.insideMember ? " in \"" : " for \"";
    for (std::size_t i = 0; i < keep; ++i) {
        const auto byte = static_cast<unsigned char>(error.member[i]);
        out += byte < 0x20u || byte == 0x7Fu ? '?' : static_cast<char>(byte);
    }
    if (keep < error.member.size()) out += "...";
    out += '"';
    return out;
}

} // namespace velto::json
