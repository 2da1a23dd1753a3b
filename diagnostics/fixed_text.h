#pragma once
// Texts kept in fixed-size byte arrays: the diagnostic records never allocate,
// and the records that travel between processor and controller as raw bytes
// must be read without trusting their terminating NUL.

#include <cstddef>
#include <cstring>
#include <string_view>

namespace velto {

// The text held in `field`: the bytes before the first NUL, or the whole array
// when there is none. Never reads past the array.
template <std::size_t N> std::string_view fixedText(const char (&field)[N]) {
    const void* nul = std::memchr(field, '\0', N);
    const std::size_t length =
        nul ? static_cast<std::size_t>(static_cast<const char*>(nul) - field) : N;
    return std::string_view(field, length);
}

// Stores `text` in `field`, cut to N - 1 bytes, with every byte after it zero
// (so a record compared or sent as bytes carries nothing stale).
template <std::size_t N> void setFixedText(char (&field)[N], std::string_view text) {
    static_assert(N > 0);
    const std::size_t length = text.size() < N - 1 ? text.size() : N - 1;
    if (length) std::memcpy(field, text.data(), length);
    std::memset(field + length, 0, N - length);
}

// The same for a NUL-terminated text; null stores the empty text.
template <std::size_t N> void setFixedText(char (&field)[N], const char* text) {
    setFixedText(field, text ? std::string_view(text) : std::string_view());
}

} // namespace velto
