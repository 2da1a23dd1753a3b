#pragma once
// What every round-trip target checks about the texts our writers produce: a
// strict JSON reader that is not ours accepts them, whatever bytes the parsed
// input held.
//
// Texts do not always come back byte for byte: the writer replaces ill-formed
// UTF-8 with U+FFFD. `quotesUnchanged` tells which texts do (every control
// character and NUL included, since the reader decodes the writer's \u
// escapes), so that a target compares those exactly and, for the others,
// checks that writing becomes a fixed point after one round.

#include <nlohmann/json.hpp>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

namespace velto::fuzz {

inline void checkStrictJson(std::string_view text, const char* what) {
    if (nlohmann::json::accept(text)) return;
    std::fprintf(stderr, "not strict JSON (%s): %.*s\n", what, int(text.size()), text.data());
    std::abort();
}

// True when `text` is well-formed UTF-8: such a text is read back exactly as
// it was written. The strict reader judges the UTF-8, over a literal in which
// every byte below 0x20, '"' and '\' is escaped.
inline bool quotesUnchanged(std::string_view text) {
    std::string literal = "\"";
    for (const char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        if (c < 0x20 || c == '"' || c == '\\') {
            char escape[7];
            std::snprintf(escape, sizeof escape, "\\u%04x", c);
            literal += escape;
        } else {
            literal += ch;
        }
    }
    literal += '"';
    return nlohmann::json::accept(literal);
}

} // namespace velto::fuzz
