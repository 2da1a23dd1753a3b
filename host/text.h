#pragma once
// Text conversions between VST 3 strings (UTF-16 in fixed arrays) and the
// UTF-8 std::string the host and its tests work with.

#include "pluginterfaces/base/ftypes.h"
#include "pluginterfaces/vst/vsttypes.h"

#include <cstddef>
#include <string>
#include <string_view>

namespace velto::host {

// UTF-8 text of a NUL-terminated UTF-16 string, reading at most `max` units.
std::string utf8(const Steinberg::char16* text, std::size_t max = 4096);

// UTF-8 text of a fixed array of UTF-16 units (stops at the first NUL).
template <std::size_t N> std::string utf8(const Steinberg::char16 (&text)[N]) {
    return utf8(&text[0], N);
}

// A NUL-terminated UTF-16 string of UTF-8 text.
std::u16string utf16(std::string_view text);

// UTF-8 text into a String128 (at most 127 units and the terminating NUL; a
// character that does not fit whole is left off).
void toString128(std::string_view text, Steinberg::Vst::String128 out);

// A NUL-terminated 8-bit text read from a fixed array (stops at the array's end).
template <std::size_t N> std::string fixedText(const char (&text)[N]) {
    std::size_t n = 0;
    while (n < N && text[n] != '\0')
        ++n;
    return std::string(text, n);
}

} // namespace velto::host
