#include "json/json_writer.h"

#include "platform/c_number.h"

#include <cmath>

namespace velto {
namespace {
constexpr char kBase64Alphabet[] =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// U+FFFD in UTF-8: what a byte sequence that is no character becomes.
constexpr std::string_view kReplacementCharacter = "\xEF\xBF\xBD";

struct Utf8Step {
    std::size_t length; // bytes taken: the character, or the maximal ill-formed part
    bool wellFormed;
};

// The UTF-8 sequence that begins at `p` (its first byte is 0x80 or above),
// with `available` bytes left. A well-formed one is taken whole; otherwise the
// longest prefix that could still have begun a character is taken (at least
// one byte), which then stands for one U+FFFD. Overlong forms, surrogates and
// code points above U+10FFFF are not characters.
Utf8Step utf8Step(const unsigned char* p, std::size_t available) {
    const unsigned char lead = p[0];
    std::size_t continuations = 0;
    unsigned char lo = 0x80; // the range of the first continuation byte
    unsigned char hi = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        continuations = 1;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        continuations = 2;
        if (lead == 0xE0) lo = 0xA0; // below: overlong
        if (lead == 0xED) hi = 0x9F; // above: surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        continuations = 3;
        if (lead == 0xF0) lo = 0x90; // below: overlong
        if (lead == 0xF4) hi = 0x8F; // above: beyond U+10FFFF
    } else {
        return {1, false}; // a continuation byte, C0, C1 or F5 to FF
    }
    for (std::size_t k = 1; k <= continuations; ++k) {
        if (k >= available || p[k] < lo || p[k] > hi) return {k, false};
        lo = 0x80;
        hi = 0xBF;
    }
    return {continuations + 1, true};
}

// The escape of a control character, a quotation mark or a backslash.
void appendEscape(std::string& out, unsigned char c) {
    switch (c) {
    case '"':
        out += "\\\"";
        return;
    case '\\':
        out += "\\\\";
        return;
    case '\b':
        out += "\\b";
        return;
    case '\f':
        out += "\\f";
        return;
    case '\n':
        out += "\\n";
        return;
    case '\r':
        out += "\\r";
        return;
    case '\t':
        out += "\\t";
        return;
    default:
        break;
    }
    constexpr char kHex[] = "0123456789abcdef";
    const char escape[6] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 0xF]};
    out.append(escape, sizeof escape);
}

} // namespace

void jsonAppendNumber(std::string& out, double value) {
    if (!std::isfinite(value)) {
        out += "null";
        return;
    }
    char buffer[64];
    const std::size_t n = platform::formatShortestDouble(value, buffer, sizeof buffer);
    out.append(buffer, n);
}

void jsonAppendQuoted(std::string& out, const char* text) {
    jsonAppendQuoted(out, std::string_view(text));
}

void jsonAppendQuoted(std::string& out, std::string_view text) {
    out += '"';
    const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
    const std::size_t size = text.size();
    std::size_t run = 0; // start of the bytes not yet copied
    std::size_t i = 0;
    while (i < size) {
        const unsigned char c = bytes[i];
        if (c >= 0x20 && c < 0x80 && c != '"' && c != '\\') {
            ++i;
            continue;
        }
        if (c >= 0x80) {
            const Utf8Step step = utf8Step(bytes + i, size - i);
            if (step.wellFormed) {
                i += step.length;
                continue;
            }
            out.append(text.data() + run, i - run);
            out += kReplacementCharacter;
            i += step.length;
            run = i;
            continue;
        }
        out.append(text.data() + run, i - run);
        appendEscape(out, c);
        run = ++i;
    }
    out.append(text.data() + run, size - run);
    out += '"';
}

void base64Append(std::string& out, const uint8_t* data, std::size_t size) {
    std::size_t i = 0;
    for (; i + 3 <= size; i += 3) {
        const uint32_t v = (uint32_t(data[i]) << 16) | (uint32_t(data[i + 1]) << 8) | data[i + 2];
        out += kBase64Alphabet[(v >> 18) & 63];
        out += kBase64Alphabet[(v >> 12) & 63];
        out += kBase64Alphabet[(v >> 6) & 63];
        out += kBase64Alphabet[v & 63];
    }
    const std::size_t rest = size - i;
    if (rest == 0) return;
    uint32_t v = uint32_t(data[i]) << 16;
    if (rest == 2) v |= uint32_t(data[i + 1]) << 8;
    out += kBase64Alphabet[(v >> 18) & 63];
    out += kBase64Alphabet[(v >> 12) & 63];
    out += rest == 2 ? kBase64Alphabet[(v >> 6) & 63] : '=';
    out += '=';
}

int base64Digit(char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}

bool base64Decode(const std::string& text, std::vector<uint8_t>& out, std::size_t maxBytes) {
    const std::size_t length = text.size();
    if (length % 4 != 0) return false;
    if (length == 0) {
        out.clear();
        return true;
    }
    std::size_t padding = text[length - 1] == '=' ? 1 : 0;
    if (text[length - 2] == '=') padding += 1;
    // Divide before multiplying: length / 4 * 3 cannot overflow.
    const std::size_t groups = length / 4;
    const std::size_t decoded = groups * 3 - padding;
    if (decoded > maxBytes) return false;
    out.clear();
    out.reserve(decoded);
    for (std::size_t g = 0; g < groups; ++g) {
        const char* chunk = text.data() + g * 4;
        const bool last = g + 1 == groups;
        const int a = base64Digit(chunk[0]);
        const int b = base64Digit(chunk[1]);
        if (a < 0 || b < 0) return false;
        int c = base64Digit(chunk[2]);
        int d = base64Digit(chunk[3]);
        if (c < 0) {
            if (!last || chunk[2] != '=') return false;
            c = 0;
        }
        if (d < 0) {
            if (!last || chunk[3] != '=') return false;
            d = 0;
        }
        const uint32_t v =
            (uint32_t(a) << 18) | (uint32_t(b) << 12) | (uint32_t(c) << 6) | uint32_t(d);
        const uint8_t bytes[3] = {uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)};
        for (uint8_t byte : bytes)
            if (out.size() < decoded) out.push_back(byte);
    }
    return out.size() == decoded;
}

} // namespace velto
