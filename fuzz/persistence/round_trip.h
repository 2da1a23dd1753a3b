#pragma once
// Shared checks of the fuzz targets: a failed check aborts with a message, so
// libFuzzer records the input.

#include <cstdio>
#include <cstdlib>

namespace velto::fuzz {

inline void check(bool ok, const char* what) {
    if (ok) return;
    std::fprintf(stderr, "round trip mismatch: %s\n", what);
    std::abort();
}

// The pads a writer keeps (SamplerPadOverrides): it leaves out pads without
// an id (and the reader never keeps a pad without a field). A template, so
// that the targets without pads need not link the banks.
template <class Pads> Pads writtenPads(const Pads& pads) {
    Pads kept;
    for (const auto& pad : pads)
        if (!pad.id.empty()) kept.push_back(pad);
    return kept;
}

} // namespace velto::fuzz
