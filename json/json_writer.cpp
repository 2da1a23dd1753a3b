#include "json/json_writer.h"

#include "platform/c_number.h"

#include <cmath>

namespace velto {
namespace {
constexpr char kBase64Alphabet[] =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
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
    std::size_t run = 0; // start of the bytes not yet copied
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '"' && text[i] != '\\') continue;
        out.append(text.data() + run, i - run);
        out += '\\';
        run = i;
    }
    out.append(text.data() + run, text.size() - run);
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
        const uint32_t v = (uint32_t(a) << 18) | (uint32_t(b) << 12) | (uint32_t(c) << 6) | d;
        const uint8_t bytes[3] = {uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)};
        for (uint8_t byte : bytes)
            if (out.size() < decoded) out.push_back(byte);
    }
    return out.size() == decoded;
}

} // namespace velto
