#pragma once
// The workloads that the engine benchmark times and the block runner counts:
// one block of note events, handled by
//
// - "plain": a plain C++ loop that transposes the events straight into MIDI
//   records; the engine's ratio to it is the whole price of the kernel
//   interface and the engine;
// - "floor": the kernel interface's call sequence itself (one push per event,
//   one process per kernel call, the output count and four accessors per
//   output) through a table of entries that do nothing, with the engine's cut
//   into kernel calls of at most 64 events; no engine can go below it;
// - the engine, on the built-in transposer (batched entries), on a copy of
//   its table with the batched entries nulled (one-by-one calls), or on the
//   script-style reference kernel.
//
// Both programs run the same code per block, so an instruction count of one
// explains a time of the other.

#include "engine/kernel_engine.h"
#include "kernel/kernel_api.h"
#include "products/tonara/kernel/reference_kernel.h"
#include "products/tonara/kernel/transpose_kernel.h"

#include <algorithm>
#include <cstdint>
#include <memory>
#include <vector>

namespace velto::bench {

inline constexpr double kWorkloadRate = 48000.0;
inline constexpr int kWorkloadSemitones = 7;
inline constexpr int kWorkloadOctave = -1;

struct NoteEvent {
    bool on;
    int32_t frame;
    int32_t pitch;
};

// Note-ons and note-offs of the same pitches, spread evenly over the block.
inline std::vector<NoteEvent> blockEvents(int count, int32_t frames) {
    std::vector<NoteEvent> events;
    for (int i = 0; i < count; ++i)
        events.push_back({i % 2 == 0, int32_t(int64_t(i) * frames / count), 36 + (i / 2) % 48});
    return events;
}

// ---------------------------------------------------------------- plain loop

// One block of the plain loop into `out` (room for every event); the number
// of records.
inline std::size_t plainBlock(const std::vector<NoteEvent>& events, MidiOutputEvent* out) {
    std::size_t n = 0;
    for (const NoteEvent& e : events) {
        const int note = e.pitch + kWorkloadSemitones + 12 * kWorkloadOctave;
        if (note < 0 || note > 127) continue;
        const uint8_t velocity = e.on ? uint8_t(0.75 * 127.0 + 0.5) : 0;
        out[n++] = {e.frame, uint8_t(e.on ? 0x90 : 0x80), uint8_t(note), velocity, 0};
    }
    return n;
}

// ---------------------------------------------------------------- floor

// Entries that do nothing but count what was pushed, so the output count
// asks for four accessor calls per pushed event, as the transposer would.
inline uint32_t gFloorPushed = 0;
inline uint32_t gFloorOutputs = 0;

extern "C" {
inline double floorPush(uint32_t, uint32_t, uint32_t, uint32_t, double) {
    ++gFloorPushed;
    return 0;
}
inline double floorProcess(uint32_t, uint32_t) {
    gFloorOutputs = gFloorPushed;
    gFloorPushed = 0;
    return 0;
}
inline double floorCount(uint32_t) {
    return gFloorOutputs;
}
inline double floorAccessor(uint32_t, uint32_t) {
    return 0;
}
}

struct FloorTable {
    double (*push_event)(uint32_t, uint32_t, uint32_t, uint32_t, double);
    double (*process)(uint32_t, uint32_t);
    double (*event_output_count)(uint32_t);
    double (*accessor[4])(uint32_t, uint32_t);
};

// The floor's table, through a pointer the compiler cannot see through, as
// the engine's are.
inline const FloorTable& floorTable() {
    static FloorTable table = {floorPush,
                               floorProcess,
                               floorCount,
                               {floorAccessor, floorAccessor, floorAccessor, floorAccessor}};
    static FloorTable* volatile pointer = &table;
    return *pointer;
}

// One block of the bare call sequence; the number of outputs read. `sink`
// takes the accessors' results so that no call can be dropped.
inline int64_t floorBlock(const FloorTable& k, const std::vector<NoteEvent>& events, int32_t frames,
                          double& sink) {
    int64_t records = 0;
    std::size_t next = 0;
    for (int32_t offset = 0; offset < frames; offset += KernelEngine::kChunkFrames) {
        const int32_t chunkEnd = std::min(offset + KernelEngine::kChunkFrames, frames);
        do { // one kernel call per 64 events of the chunk, at least one
            int pushed = 0;
            for (; next < events.size() && events[next].frame < chunkEnd &&
                   pushed < VELTO_KERNEL_MAX_EVENTS;
                 ++next, ++pushed) {
                const NoteEvent& e = events[next];
                k.push_event(1, e.on ? 2 : 3, uint32_t(e.frame - offset), uint32_t(e.pitch),
                             e.on ? 0.75 : 0.0);
            }
            k.process(1, uint32_t(chunkEnd - offset));
            const uint32_t n = uint32_t(k.event_output_count(1));
            for (uint32_t i = 0; i < n; ++i)
                for (auto* accessor : k.accessor)
                    sink += accessor(1, i);
            records += n;
        } while (next < events.size() && events[next].frame < chunkEnd);
    }
    return records;
}

// ---------------------------------------------------------------- engine

// The built-in table with the batched entries nulled: the one-by-one path.
inline KernelModule& oneByOneModule() {
    static velto_kernel_api table = [] {
        velto_kernel_api copy = *velto_transpose_kernel();
        copy.push_events = nullptr;
        copy.read_outputs = nullptr;
        copy.run_call = nullptr;
        return copy;
    }();
    static KernelModule module(&table);
    return module;
}

// The script-style reference kernel: the form a script compiler produces,
// with no batched entries, so the engine takes the one-by-one calls.
inline KernelModule& referenceModule() {
    static KernelModule module(velto_transpose_reference_kernel());
    return module;
}

// An engine set up at 48 kHz for blocks of up to 4096 frames, with the
// workload's shift already applied; null if setup failed.
inline std::unique_ptr<KernelEngine> workloadEngine(KernelModule* module) {
    auto engine = std::make_unique<KernelEngine>(module);
    if (!engine->setup(kWorkloadRate, 4096)) return nullptr;
    engine->setParamValue(1, kWorkloadSemitones);
    engine->setParamValue(2, kWorkloadOctave);
    return engine;
}

// One block through the engine: the events queued as a host would, then
// processBlock; the number of MIDI records.
inline int32_t engineBlock(KernelEngine& engine, const std::vector<NoteEvent>& events,
                           int32_t frames) {
    for (const NoteEvent& e : events) {
        if (e.on)
            engine.pushNoteOn(e.pitch, 0.75, e.frame, 0, 0);
        else
            engine.pushNoteOff(e.pitch, e.frame, 0, 0);
    }
    engine.processBlock(nullptr, 0, nullptr, 0, frames);
    return engine.midiOutputCount();
}

} // namespace velto::bench
