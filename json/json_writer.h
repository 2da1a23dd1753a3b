#pragma once
// Writer helpers for the shell's JSON: fragments are appended to one string,
// without whitespace. Every function works only on its arguments and may run
// on any thread except the audio thread (they may allocate).

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace velto {

// Appends the shortest text that reads back to the same double ("1e+05",
// "-0", "0.5"); NaN and infinities are written as null.
void jsonAppendNumber(std::string& out, double value);

// Appends `text` in double quotes, escaping only '"' and '\'. Every other byte,
// control characters included, is copied as it is.
void jsonAppendQuoted(std::string& out, const char* text);

// The same for a text of known length: every byte is copied, a NUL byte too, so
// a text read from JSON (where a raw NUL is kept) is written back unchanged.
void jsonAppendQuoted(std::string& out, std::string_view text);

// Standard base64 with '=' padding and no line breaks.
void base64Append(std::string& out, const uint8_t* data, std::size_t size);

// Value of one base64 alphabet character, or -1.
int base64Digit(char c);

// Strict base64 decoding of the whole text. Fails (leaving `out` untouched)
// when the length is not a multiple of 4 or the decoded size exceeds
// `maxBytes`; fails on any character outside the alphabet or misplaced padding.
bool base64Decode(const std::string& text, std::vector<uint8_t>& out, std::size_t maxBytes);

} // namespace velto
