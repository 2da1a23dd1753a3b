#include "platform/utf16.h"

namespace velto::platform {
namespace {

constexpr char32_t kReplacement = 0xFFFD;

bool isHighSurrogate(char32_t unit) {
    return unit >= 0xD800 && unit <= 0xDBFF;
}
bool isLowSurrogate(char32_t unit) {
    return unit >= 0xDC00 && unit <= 0xDFFF;
}

std::size_t utf8Length(char32_t code) {
    return code < 0x80 ? 1 : code < 0x800 ? 2 : code < 0x10000 ? 3 : 4;
}

// One character read from UTF-8: its code point (U+FFFD for an ill-formed
// part) and the bytes it took.
struct Decoded {
    char32_t code;
    std::size_t length;
};

// The sequence at `p` whose lead byte is 0x80 or above, `available` bytes
// left. The ranges of the first continuation byte rule out overlong forms,
// surrogates and code points above U+10FFFF; an ill-formed sequence takes
// the longest prefix that could still have begun a character (at least one
// byte).
Decoded decodeMultiByte(const unsigned char* p, std::size_t available) {
    const unsigned char lead = p[0];
    std::size_t continuations = 0;
    unsigned char lo = 0x80, hi = 0xBF;
    char32_t code = 0;
    if (lead >= 0xC2 && lead <= 0xDF) {
        continuations = 1;
        code = lead & 0x1Fu;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        continuations = 2;
        code = lead & 0x0Fu;
        if (lead == 0xE0) lo = 0xA0;
        if (lead == 0xED) hi = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        continuations = 3;
        code = lead & 0x07u;
        if (lead == 0xF0) lo = 0x90;
        if (lead == 0xF4) hi = 0x8F;
    } else {
        return {kReplacement, 1};
    }
    for (std::size_t k = 1; k <= continuations; ++k) {
        if (k >= available || p[k] < lo || p[k] > hi) return {kReplacement, k};
        code = (code << 6) | (p[k] & 0x3Fu);
        lo = 0x80;
        hi = 0xBF;
    }
    return {code, continuations + 1};
}

Decoded decodeUtf8(std::string_view text, std::size_t at) {
    const auto* p = reinterpret_cast<const unsigned char*>(text.data()) + at;
    if (p[0] < 0x80) return {p[0], 1};
    return decodeMultiByte(p, text.size() - at);
}

std::size_t utf16Length(char32_t code) {
    return code < 0x10000 ? 1 : 2;
}

// Writes the units of `code` at `out` (room for utf16Length(code) units).
void putUtf16(char32_t code, char16_t* out) {
    if (code < 0x10000) {
        out[0] = static_cast<char16_t>(code);
        return;
    }
    code -= 0x10000;
    out[0] = static_cast<char16_t>(0xD800 + (code >> 10));
    out[1] = static_cast<char16_t>(0xDC00 + (code & 0x3FF));
}

} // namespace

void appendUtf8(std::string& out, char32_t code) {
    if (code < 0x80) {
        out.push_back(static_cast<char>(code));
    } else if (code < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (code >> 6)));
        out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
    } else if (code < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (code >> 12)));
        out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (code >> 18)));
        out.push_back(static_cast<char>(0x80 | ((code >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
    }
}

std::string utf8FromUtf16(const char16_t* text, std::size_t maxUnits, std::size_t maxBytes) {
    std::string out;
    if (text == nullptr) return out;
    for (std::size_t i = 0; i < maxUnits && text[i] != 0; ++i) {
        char32_t code = text[i];
        if (isHighSurrogate(code) && i + 1 < maxUnits && isLowSurrogate(text[i + 1])) {
            code = 0x10000 + ((code - 0xD800) << 10) + (char32_t(text[i + 1]) - 0xDC00);
            ++i;
        } else if (isHighSurrogate(code) || isLowSurrogate(code)) {
            code = kReplacement;
        }
        if (utf8Length(code) > maxBytes - out.size()) break;
        appendUtf8(out, code);
    }
    return out;
}

std::u16string utf16FromUtf8(std::string_view text) {
    std::u16string out;
    out.reserve(text.size());
    char16_t units[2];
    for (std::size_t at = 0; at < text.size();) {
        const Decoded c = decodeUtf8(text, at);
        putUtf16(c.code, units);
        out.append(units, utf16Length(c.code));
        at += c.length;
    }
    return out;
}

void utf16FromUtf8(std::string_view text, char16_t* out, std::size_t capacity) {
    if (out == nullptr || capacity == 0) return;
    std::size_t n = 0;
    for (std::size_t at = 0; at < text.size();) {
        const Decoded c = decodeUtf8(text, at);
        if (utf16Length(c.code) > capacity - 1 - n) break;
        putUtf16(c.code, out + n);
        n += utf16Length(c.code);
        at += c.length;
    }
    out[n] = 0;
}

} // namespace velto::platform
