#pragma once
// Shared checks of the fuzz targets: a failed check aborts with a message, so
// libFuzzer records the input.

#include "banks/sampler_pad_overrides.h"

#include <cstdio>
#include <cstdlib>

namespace velto::fuzz {

inline void check(bool ok, const char* what) {
    if (ok) return;
    std::fprintf(stderr, "round trip mismatch: %s\n", what);
    std::abort();
}

// The pads a writer keeps: it leaves out pads without an id (and the reader
// never keeps a pad without a field).
inline SamplerPadOverrides writtenPads(const SamplerPadOverrides& pads) {
    SamplerPadOverrides kept;
    for (const SamplerPadOverride& pad : pads)
        if (!pad.id.empty()) kept.push_back(pad);
    return kept;
}

} // namespace velto::fuzz
