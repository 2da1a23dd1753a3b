#pragma once
// SHA-256 (FIPS 180-4) of a byte range. Any thread.

#include <cstddef>
#include <string>

namespace velto {

// The digest as 64 lower-case hexadecimal digits.
std::string sha256Hex(const void* data, std::size_t length);

} // namespace velto
