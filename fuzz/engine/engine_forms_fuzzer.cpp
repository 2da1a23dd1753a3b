// Each input is a run of blocks played through three engines on the built-in
// kernel, whose tables differ only in the entries the engine may call: the
// one-entry call, the batched push and read, or neither (one by one). The
// first block whose records or diagnostics differ aborts.
//
// Per block: two bytes of frames (1 to 2048), one byte of events, then four
// bytes per event: kind, frame (scaled into the block, so many share one),
// pitch or index, value.

#include "engine/kernel_engine.h"
#include "fuzz/fuzz_check.h"
#include "products/tonara/kernel/transpose_kernel.h"

#include <array>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

namespace {

using velto::KernelEngine;
using velto::KernelModule;

constexpr int32_t kMaxFrames = 2048;

// The three tables name one kernel, whose instance table is process-wide:
// only the first module initialises it (initialising it again would start the
// table over and hand every engine the same instance).
void alreadyInitialised() {}

velto_kernel_api tableWith(bool batched, bool oneEntry, bool initialises) {
    velto_kernel_api table = *velto_transpose_kernel();
    if (!initialises) table.runtime_init = &alreadyInitialised;
    if (!batched) {
        table.push_events = nullptr;
        table.read_outputs = nullptr;
    }
    if (!oneEntry) table.run_call = nullptr;
    return table;
}

// The modules live for the process (a module initialises its kernel once);
// each input gets engines of its own, so that it replays alone.
struct Modules {
    std::array<velto_kernel_api, 3> tables{
        tableWith(true, true, true), tableWith(true, false, false), tableWith(false, false, false)};
    std::array<std::unique_ptr<KernelModule>, 3> modules;
    Modules() {
        for (size_t i = 0; i < 3; ++i)
            modules[i] = std::make_unique<KernelModule>(&tables[i]);
    }
};

struct Forms {
    std::array<std::unique_ptr<KernelEngine>, 3> engines;

    explicit Forms(Modules& m) {
        for (size_t i = 0; i < 3; ++i) {
            engines[i] = std::make_unique<KernelEngine>(m.modules[i].get());
            velto::fuzz::check(engines[i]->setup(48000, kMaxFrames), "setup");
        }
    }
};

struct Bytes {
    const uint8_t* data;
    size_t size;
    size_t at = 0;
    bool left() const { return at < size; }
    uint8_t next() { return at < size ? data[at++] : 0; }
};

// One event, queued on one engine exactly as on the others.
void queue(KernelEngine& engine, const uint8_t e[4], int32_t frames) {
    const int32_t frame = int32_t(e[1]) * frames / 256;
    const int32_t pitch = e[2] < 200 ? e[2] & 127 : e[2]; // some out of range
    const double value = e[3] / 200.0;                    // some above 1
    const uint32_t channel = e[2] >> 4;
    switch (e[0] % 7) {
    case 0:
    case 1:
        engine.pushNoteOn(pitch, value, frame, 0, channel);
        break;
    case 2:
        engine.pushNoteOff(pitch, value, frame, 0, channel);
        break;
    case 3:
        engine.pushPolyPressure(pitch, value, frame, 0, channel);
        break;
    case 4:
        engine.pushController(e[2] & 127, e[3] & 127, frame, 0, channel);
        break;
    case 5:
        engine.pushParamNormalized(e[2] % 4, e[3] / 255.0, frame);
        break;
    default:
        engine.setParamValue(e[2] % 4, (e[3] % 5) - 1.0);
        break; // republished
    }
}

std::vector<uint32_t> diagnosticCodes(KernelEngine& engine) {
    engine.drainRuntimeDiagnostics();
    const velto_runtime_diagnostic_ring& ring = engine.diagnosticRing();
    std::vector<uint32_t> codes{ring.count, ring.dropped};
    for (uint32_t i = 0; i < ring.count; ++i)
        codes.push_back(ring.records[i].code);
    return codes;
}

bool sameRecords(const KernelEngine& a, const KernelEngine& b) {
    if (a.midiOutputCount() != b.midiOutputCount()) return false;
    const size_t bytes = size_t(a.midiOutputCount()) * sizeof(velto::MidiOutputEvent);
    return bytes == 0 || std::memcmp(a.midiOutput(), b.midiOutput(), bytes) == 0;
}

void playBlock(Forms& forms, Bytes& in) {
    const int32_t frames = 1 + (in.next() | in.next() << 8) % kMaxFrames;
    const int32_t events = in.next();
    for (int32_t i = 0; i < events && in.left(); ++i) {
        const uint8_t e[4] = {in.next(), in.next(), in.next(), in.next()};
        for (auto& engine : forms.engines)
            queue(*engine, e, frames);
    }
    for (auto& engine : forms.engines)
        engine->processBlock(nullptr, 0, nullptr, 0, frames);
    for (size_t i = 1; i < 3; ++i)
        velto::fuzz::check(sameRecords(*forms.engines[0], *forms.engines[i]), "records differ");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static Modules modules;
    Forms forms(modules);
    Bytes in{data, size};
    for (int block = 0; block < 16 && in.left(); ++block)
        playBlock(forms, in);
    const std::vector<uint32_t> first = diagnosticCodes(*forms.engines[0]);
    for (size_t i = 1; i < 3; ++i)
        velto::fuzz::check(diagnosticCodes(*forms.engines[i]) == first, "diagnostics differ");
    return 0;
}
