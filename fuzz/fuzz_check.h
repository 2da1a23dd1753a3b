#pragma once
// A failed check aborts with a message, so libFuzzer records the input.

#include <cstdio>
#include <cstdlib>

namespace velto::fuzz {

inline void check(bool ok, const char* what) {
    if (ok) return;
    std::fprintf(stderr, "check failed: %s\n", what);
    std::abort();
}

} // namespace velto::fuzz
