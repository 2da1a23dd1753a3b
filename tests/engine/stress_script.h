#pragma once
// A deterministic script of host blocks for the concurrency tests: blocks of
// varied length with notes (some outside the block, some at equal frames, now
// and then more at one frame than one kernel call takes),
// parameter changes and the odd zero-frame block. Each output record is
// packed with its block number, so two runs can be compared exactly.

#include "engine/kernel_engine.h"
#include "product/params.h"
#include "products/tonara/params.h"

#include <cstdint>
#include <random>
#include <vector>

namespace velto::test {

inline constexpr int32_t kStressMaxFrames = 512;

inline uint64_t packRecord(int block, const MidiOutputEvent& e) {
    return (uint64_t(uint32_t(block)) << 40) | (uint64_t(uint32_t(e.frame)) << 24) |
           (uint64_t(e.status) << 16) | (uint64_t(e.data1) << 8) | e.data2;
}

inline void playStressScript(KernelEngine& engine, uint32_t seed, int blocks,
                             std::vector<uint64_t>& out) {
    std::mt19937 rng(seed);
    for (int block = 0; block < blocks; ++block) {
        const int32_t frames = block % 97 == 96 ? 0 : int32_t(1 + rng() % kStressMaxFrames);
        const int notes = int(rng() % 24);
        for (int n = 0; n < notes; ++n) {
            const int32_t pitch = int32_t(24 + rng() % 80);
            const int32_t frame = int32_t(rng() % uint32_t(frames + 8)) - 4;
            if (rng() % 3 != 0)
                engine.pushNoteOn(pitch, double(1 + rng() % 127) / 127.0, frame, 0, rng() % 16);
            else
                engine.pushNoteOff(pitch, frame, 0, rng() % 16);
        }
        // Now and then a crowd at one frame, more than one kernel call takes.
        if (block % 50 == 7 && frames > 0) {
            const int32_t frame = int32_t(rng() % uint32_t(frames));
            for (int n = 0; n < 100; ++n)
                engine.pushNoteOn(24 + n, 0.5, frame, 0, 0);
        }
        const int changes = int(rng() % 4);
        for (int c = 0; c < changes; ++c) {
            const auto index = static_cast<uint32_t>(rng() % kParamCount); // below the count
            const double normalized = double(rng() % 1001) / 1000.0;
            engine.pushParamNormalized(index, normalized, int32_t(rng() % uint32_t(frames + 1)));
        }
        engine.processBlock(nullptr, 0, nullptr, 0, frames);
        for (int32_t i = 0; i < engine.midiOutputCount(); ++i)
            out.push_back(packRecord(block, engine.midiOutput()[i]));
    }
}

} // namespace velto::test
