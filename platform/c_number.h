#pragma once
// Locale-independent number reading and writing.
//
// A host may set a process locale whose decimal separator is a comma; every
// number the plug-in reads or writes (JSON, parameter text) uses '.', so all
// conversions go through these functions instead of the locale-bound ones.

#include <cstddef>

namespace velto::platform {

// Reads the leading decimal number of [begin, end) as the C library's strtod
// does in the "C" locale (leading white space, sign, exponent, hexadecimal
// forms, "inf", "infinity" and "nan" included). Never reads at or beyond
// `end`; the range need not be NUL-terminated.
// Returns the number of bytes consumed (0 when no number could be read, in
// which case `out` is untouched). Any thread.
std::size_t readLeadingDouble(const char* begin, const char* end, double& out);

// The same for a NUL-terminated text.
std::size_t readLeadingDouble(const char* text, double& out);

// Writes the shortest decimal text that reads back to the same double, as
// std::to_chars chooses it (plain or exponent form, whichever is shorter, plain
// on a tie; "1e+05"). Non-finite values are written as "inf", "-inf" or "nan".
// `buffer` must hold at least 32 bytes; returns the length (no NUL is counted,
// one is written). Any thread, no allocation.
std::size_t formatShortestDouble(double value, char* buffer, std::size_t capacity);

} // namespace velto::platform
