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

// Appends `text` as a JSON string that any strict reader accepts, whatever
// bytes it holds: '"' and '\' are escaped, control characters below 0x20 become
// \b \f \n \r \t or \u00XX, well-formed UTF-8 is copied as it is, and every
// ill-formed sequence (a stray or truncated byte, an overlong form, a
// surrogate, a code point above U+10FFFF) becomes U+FFFD, one per maximal
// ill-formed part. Every writer of the shell quotes its texts through here, so
// no text that arrived from a host, a state document or the editor can break
// the JSON it is written into.
void jsonAppendQuoted(std::string& out, const char* text);

// The same for a text of known length; a NUL byte in it is written \u0000.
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
