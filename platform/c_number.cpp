#include "platform/c_number.h"

#include <charconv>
#include <clocale>
#include <cstdlib>
#include <cstring>
#include <locale.h>
#include <string>

namespace velto::platform {
namespace {

locale_t cLocale() {
    // Created once and never freed: the handle must outlive every caller, and
    // a process-lifetime locale object is what the C library expects here.
    static const locale_t loc = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    return loc;
}

bool isCSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// Bytes that can occur inside any text strtod accepts: digits, signs, the
// decimal point, exponent and hexadecimal letters, "inf"/"nan" words and the
// "nan(chars)" payload.
bool isNumberByte(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '+' ||
           c == '-' || c == '.' || c == '(' || c == ')' || c == '_';
}

std::size_t convert(const char* text, double& out) {
    char* stop = nullptr;
    const double value = strtod_l(text, &stop, cLocale());
    if (stop == text) return 0;
    out = value;
    return static_cast<std::size_t>(stop - text);
}

} // namespace

std::size_t readLeadingDouble(const char* begin, const char* end, double& out) {
    if (begin == nullptr || end <= begin) return 0;
    // strtod needs a NUL-terminated text: copy the longest run that could be
    // part of a number, so the conversion can never look past `end`.
    const char* p = begin;
    while (p < end && isCSpace(*p))
        ++p;
    while (p < end && isNumberByte(*p))
        ++p;
    const std::size_t span = static_cast<std::size_t>(p - begin);
    if (span == 0) return 0;
    char small[128];
    if (span < sizeof small) {
        std::memcpy(small, begin, span);
        small[span] = '\0';
        return convert(small, out);
    }
    std::string copy(begin, span);
    return convert(copy.c_str(), out);
}

std::size_t readLeadingDouble(const char* text, double& out) {
    if (text == nullptr) return 0;
    return convert(text, out);
}

std::size_t formatShortestDouble(double value, char* buffer, std::size_t capacity) {
    if (buffer == nullptr || capacity == 0) return 0;
    const auto result = std::to_chars(buffer, buffer + capacity - 1, value);
    if (result.ec != std::errc()) {
        buffer[0] = '\0';
        return 0;
    }
    *result.ptr = '\0';
    return static_cast<std::size_t>(result.ptr - buffer);
}

} // namespace velto::platform
