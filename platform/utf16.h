#pragma once
// Conversions between UTF-16 (the text of VST 3 strings: String128, TChar)
// and UTF-8 (every std::string of ours). Text from a host or a file is taken
// as it comes: whatever is not a character becomes U+FFFD, so the result is
// always well-formed. Any thread, no system calls.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace velto::platform {

// The UTF-8 of the UTF-16 units at `text`, up to the first NUL or `maxUnits`
// units, whichever comes first (null `text`: empty). A high surrogate right
// before a low one is one character; any other surrogate is U+FFFD. A
// character whose bytes would take the result beyond `maxBytes` ends it, so
// that no character is ever cut.
std::string utf8FromUtf16(const char16_t* text, std::size_t maxUnits,
                          std::size_t maxBytes = SIZE_MAX);

// The UTF-16 of UTF-8 text. Each maximal part that cannot begin a character
// (a stray continuation byte, an overlong form, an encoded surrogate, a code
// point above U+10FFFF, a sequence cut short) is one U+FFFD.
std::u16string utf16FromUtf8(std::string_view text);

// The same into a fixed array of `capacity` units (at least 1), NUL
// terminated: at most capacity - 1 units, cut before a character that does
// not fit, so that a surrogate pair is never split. Null `out` or a zero
// capacity: nothing is written.
void utf16FromUtf8(std::string_view text, char16_t* out, std::size_t capacity);

// The bytes of one code point in UTF-8 (`code` below 0x110000) appended to
// `out`. A surrogate value gets the three bytes of its value, which is not
// well-formed UTF-8: a caller that must stay well-formed passes U+FFFD.
void appendUtf8(std::string& out, char32_t code);

} // namespace velto::platform
