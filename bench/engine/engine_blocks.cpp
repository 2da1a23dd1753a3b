// Runs N blocks of one engine-benchmark workload and nothing else, for
// instruction counting (count_instructions.sh runs it under callgrind):
//
//   velto_engine_blocks <plain|floor|batched|one-by-one|reference> <frames> <events> <blocks>
//
// Setup and 16 warm-up blocks run first; the measured blocks run inside
// velto_measured_blocks, so `--toggle-collect=velto_measured_blocks` counts
// them alone. Prints the records of the last block, which a count can be
// checked against.

#include "bench/engine/engine_workload.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

using velto::bench::NoteEvent;

enum class Mode { plain, floor, engine };

struct Workload {
    Mode mode = Mode::engine;
    int32_t frames;
    std::vector<NoteEvent> events;
    std::vector<velto::MidiOutputEvent> plainOut;
    std::unique_ptr<velto::KernelEngine> engine;
    double sink = 0;
    int64_t records = 0;
};

void runBlock(Workload& w) {
    if (w.mode == Mode::plain) {
        w.records = int64_t(velto::bench::plainBlock(w.events, w.plainOut.data()));
        // Keep the stores: the loop's result is read after the blocks.
        asm volatile("" : : "r"(w.plainOut.data()) : "memory");
    } else if (w.mode == Mode::floor) {
        w.records =
            velto::bench::floorBlock(velto::bench::floorTable(), w.events, w.frames, w.sink);
    } else {
        w.records = velto::bench::engineBlock(*w.engine, w.events, w.frames);
    }
}

} // namespace

// Not inlined, so that callgrind can collect inside it alone.
extern "C" __attribute__((noinline)) void velto_measured_blocks(Workload* w, long blocks) {
    for (long i = 0; i < blocks; ++i)
        runBlock(*w);
}

int main(int argc, char** argv) {
    if (argc != 5) {
        std::fprintf(stderr,
                     "usage: %s <plain|floor|batched|one-by-one|reference> <frames> <events> "
                     "<blocks>\n",
                     argv[0]);
        return 2;
    }
    Workload w;
    const std::string mode = argv[1];
    w.frames = int32_t(std::atoi(argv[2]));
    const int events = std::atoi(argv[3]);
    const long blocks = std::atol(argv[4]);
    if (w.frames < 1 || w.frames > 4096 || events < 0 || blocks < 0) {
        std::fprintf(stderr, "frames must be 1..4096, events and blocks at least 0\n");
        return 2;
    }
    w.events = velto::bench::blockEvents(events, w.frames);
    w.plainOut.resize(w.events.size() + 1);
    velto::KernelModule* module = nullptr;
    if (mode == "plain")
        w.mode = Mode::plain;
    else if (mode == "floor")
        w.mode = Mode::floor;
    else if (mode == "batched")
        module = velto::KernelModule::builtIn();
    else if (mode == "one-by-one")
        module = &velto::bench::oneByOneModule();
    else if (mode == "reference")
        module = &velto::bench::referenceModule();
    else {
        std::fprintf(stderr, "unknown mode %s\n", mode.c_str());
        return 2;
    }
    if (module != nullptr) {
        w.engine = velto::bench::workloadEngine(module);
        if (!w.engine) {
            std::fprintf(stderr, "engine setup failed\n");
            return 1;
        }
    }
    for (int i = 0; i < 16; ++i)
        runBlock(w);
    velto_measured_blocks(&w, blocks);
    std::printf("%s %d/%d: %lld records in the last block\n", mode.c_str(), w.frames, events,
                static_cast<long long>(w.records));
    return 0;
}
