// Cost of KernelEngine::processBlock for event-only blocks of 64, 512 and
// 4096 frames carrying 0, 16 and 256 note events, side by side in one
// process with two baselines:
//
// - "plain": a plain C++ loop that transposes the same events straight into
//   MIDI records; the engine's ratio to it is the whole price of the kernel
//   interface and the engine;
// - "floor": the kernel interface's call sequence itself (one push per event,
//   one process per kernel call, the output count and four accessors per
//   output) through a table of entries that do nothing, with the engine's cut
//   into kernel calls of at most 64 events; no engine can go below it.
//
// The engine runs on the script-style reference kernel (no batched entries),
// and on the built-in transposer twice: on its own table, which uses the
// batched entries when the kernel has them, and on a copy of that table with
// the batched entries nulled, which takes the one-by-one calls.
//
// Prints figures only: per benchmark the median CPU time per block over the
// repetitions (5 unless --benchmark_repetitions says otherwise) and the
// spread (max - min) / median, then a table of ratios and real-time factors at
// 48 kHz. Pin it to one core: taskset -c N velto_engine_bench

#include "bench/engine/engine_workload.h"
#include "bench/support/ratio_reporter.h"
#include "products/tonara/kernel/transpose_kernel.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace {

using velto::KernelEngine;
using velto::bench::blockEvents;
using velto::bench::NoteEvent;

constexpr double kRate = velto::bench::kWorkloadRate;

void countRecords(benchmark::State& state, int64_t records) {
    state.counters["records/block"] =
        benchmark::Counter(double(records), benchmark::Counter::kAvgIterations);
}

void BM_Plain(benchmark::State& state) {
    const int32_t frames = int32_t(state.range(0));
    const std::vector<NoteEvent> events = blockEvents(int(state.range(1)), frames);
    std::vector<velto::MidiOutputEvent> out(events.size() + 1);
    int64_t records = 0;
    for (auto _ : state) {
        const std::size_t n = velto::bench::plainBlock(events, out.data());
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
        records += int64_t(n);
    }
    countRecords(state, records);
}

void BM_Floor(benchmark::State& state) {
    const int32_t frames = int32_t(state.range(0));
    const std::vector<NoteEvent> events = blockEvents(int(state.range(1)), frames);
    const velto::bench::FloorTable& k = velto::bench::floorTable();
    int64_t records = 0;
    for (auto _ : state) {
        double sum = 0;
        records += velto::bench::floorBlock(k, events, frames, sum);
        benchmark::DoNotOptimize(sum);
    }
    countRecords(state, records);
}

void runEngine(benchmark::State& state, velto::KernelModule* module) {
    const int32_t frames = int32_t(state.range(0));
    const std::vector<NoteEvent> events = blockEvents(int(state.range(1)), frames);
    auto engine = velto::bench::workloadEngine(module);
    if (!engine) {
        state.SkipWithError("engine setup failed");
        return;
    }
    int64_t records = 0;
    for (auto _ : state) {
        records += velto::bench::engineBlock(*engine, events, frames);
        benchmark::DoNotOptimize(engine->midiOutput());
    }
    countRecords(state, records);
}

// The built-in module and the copy share the kernel's process-wide state (and
// the reference kernel shares its runtime library); each benchmark's engine is
// gone before the next one sets up, so one module's initialisation never pulls
// an instance from under another's engine.
void BM_EngineReference(benchmark::State& state) {
    runEngine(state, &velto::bench::referenceModule());
}
void BM_EngineBuiltIn(benchmark::State& state) {
    runEngine(state, velto::KernelModule::builtIn());
}
void BM_EngineOneByOne(benchmark::State& state) {
    runEngine(state, &velto::bench::oneByOneModule());
}

void blockSizes(benchmark::internal::Benchmark* b) {
    for (int64_t frames : {64, 512, 4096})
        for (int64_t events : {0, 16, 256})
            b->Args({frames, events});
}

BENCHMARK(BM_Plain)->Apply(blockSizes);
BENCHMARK(BM_Floor)->Apply(blockSizes);
BENCHMARK(BM_EngineReference)->Apply(blockSizes);
BENCHMARK(BM_EngineBuiltIn)->Apply(blockSizes);
BENCHMARK(BM_EngineOneByOne)->Apply(blockSizes);

// ---------------------------------------------------------------- report

constexpr const char* kRows[] = {"BM_Plain", "BM_Floor", "BM_EngineReference", "BM_EngineBuiltIn",
                                 "BM_EngineOneByOne"};
constexpr const char* kRowTitles[] = {"plain", "floor", "engine reference", "engine built-in",
                                      "engine 1-by-1"};

template <typename F> void forEachSize(F f) {
    for (const char* frames : {"64", "512", "4096"})
        for (const char* events : {"0", "16", "256"})
            f(std::string("/") + frames + "/" + events, frames, events);
}

void printSummary(const velto::bench::RatioReporter& r) {
    // The repetitions of any row that ran: a filter may leave out the first.
    std::size_t runs = 0;
    forEachSize([&](const std::string& args, const char*, const char*) {
        for (const char* row : kRows)
            runs = std::max(runs, r.figure(row + args).runs);
    });
    std::printf("\nns per block (CPU time): median over %zu repetitions, spread = (max - min) / "
                "median\n",
                runs);
    std::printf("%6s %6s", "frames", "events");
    for (const char* title : kRowTitles)
        std::printf(" | %17s", title);
    std::printf("\n");
    forEachSize([&](const std::string& args, const char* frames, const char* events) {
        std::printf("%6s %6s", frames, events);
        for (const char* row : kRows) {
            const velto::bench::Figure f = r.figure(row + args);
            std::printf(" | %10.1f ±%4.1f%%", f.median, 100 * f.spread());
        }
        std::printf("\n");
    });
    std::printf("\nratios of medians to the plain loop and to the floor; real-time factor at "
                "48 kHz (block duration / time per block)\n");
    std::printf("%6s %6s | %9s %9s | %9s %9s | %9s %9s | %9s %9s %9s\n", "frames", "events",
                "ref/plain", "ref/floor", "bi/plain", "bi/floor", "1b1/plain", "1b1/floor",
                "RTF ref", "RTF bi", "RTF 1b1");
    forEachSize([&](const std::string& args, const char* frames, const char* events) {
        const std::string plain = kRows[0] + args;
        const std::string floor = kRows[1] + args;
        const double blockNs = std::stod(frames) / kRate * 1e9;
        std::printf("%6s %6s", frames, events);
        for (const char* engine : {kRows[2], kRows[3], kRows[4]})
            std::printf(" | %9.1f %9.2f", r.ratio(engine + args, plain),
                        r.ratio(engine + args, floor));
        std::printf(" |");
        for (const char* engine : {kRows[2], kRows[3], kRows[4]})
            std::printf(" %9.0f", blockNs / r.time(engine + args));
        std::printf("\n");
    });
    const velto_kernel_api& builtIn = *velto_transpose_kernel();
    std::printf("\nbuilt-in kernel batched entries: %s\n",
                builtIn.push_events == nullptr || builtIn.read_outputs == nullptr
                    ? "absent (both built-in rows take the one-by-one calls)"
                : builtIn.run_call != nullptr
                    ? "present with the one-entry call (built-in runs batched, a call per chunk)"
                    : "present (built-in runs batched)");
    velto::bench::printPinning();
}

} // namespace

int main(int argc, char** argv) {
    return velto::bench::runWithDefaults(
        argc, argv, {"--benchmark_repetitions=5", "--benchmark_min_time=0.1"}, printSummary);
}
