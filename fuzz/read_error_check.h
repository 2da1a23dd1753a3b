#pragma once
// A refused text must say why: a reason recorded where a reader failed (not
// the one given when no step recorded any), at a byte within the text, naming
// a member whose bytes lie within the text.

#include "json/json_reader.h"

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace velto::fuzz {

inline void checkRefusal(const json::ReadError& error, const char* text, std::size_t size) {
    const auto require = [](bool ok, const char* what) {
        if (ok) return;
        std::fprintf(stderr, "refusal check failed: %s\n", what);
        std::abort();
    };
    require(error.expected != nullptr, "a refusal has a reason");
    require(std::strcmp(error.expected, json::kUnstatedFailure) != 0,
            "the reason was recorded where the reader failed");
    require(error.offset <= size, "the offset lies within the text");
    if (error.hasMember)
        require(error.member.data() >= text &&
                    error.member.data() + error.member.size() <= text + size,
                "the member's name lies within the text");
}

} // namespace velto::fuzz
