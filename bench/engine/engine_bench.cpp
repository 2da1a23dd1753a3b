// Cost of KernelEngine::processBlock for event-only blocks of 64, 512 and
// 4096 frames carrying 0, 16 and 256 note events, beside two baselines: the
// transpose kernel driven directly through its table (the same events,
// already in order, pushed chunk by chunk, then process and every output
// read), whose ratio is the engine's own price (queueing, sorting, chunking,
// republishing, the module lock and the MIDI conversion); and a plain C++
// loop that transposes the same events straight into MIDI records, whose
// ratio is the whole cost of the kernel interface. Prints figures only.

#include "engine/kernel_engine.h"
#include "bench/support/ratio_reporter.h"
#include "kernel/kernel_api.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace {

using velto::KernelEngine;

struct NoteEvent {
    bool on;
    int32_t frame;
    int32_t pitch;
};

// Note-ons and note-offs of the same pitches, spread evenly over the block.
std::vector<NoteEvent> blockEvents(int count, int32_t frames) {
    std::vector<NoteEvent> events;
    for (int i = 0; i < count; ++i)
        events.push_back({i % 2 == 0, int32_t(int64_t(i) * frames / count), 36 + (i / 2) % 48});
    return events;
}

void BM_EngineBlock(benchmark::State& state) {
    const int32_t frames = int32_t(state.range(0));
    const std::vector<NoteEvent> events = blockEvents(int(state.range(1)), frames);
    auto engine = std::make_unique<KernelEngine>();
    if (!engine->setup(48000, 4096)) {
        state.SkipWithError("engine setup failed");
        return;
    }
    engine->setParamValue(1, 7);
    engine->setParamValue(2, -1);
    int64_t records = 0;
    for (auto _ : state) {
        for (const NoteEvent& e : events) {
            if (e.on) engine->pushNoteOn(e.pitch, 0.75, e.frame, 0, 0);
            else engine->pushNoteOff(e.pitch, e.frame, 0, 0);
        }
        engine->processBlock(nullptr, 0, nullptr, 0, frames);
        records += engine->midiOutputCount();
        benchmark::DoNotOptimize(engine->midiOutput());
        if ((state.iterations() & 1023) == 0) engine->drainRuntimeDiagnostics();
    }
    state.counters["records/block"] =
        benchmark::Counter(double(records), benchmark::Counter::kAvgIterations);
}

void BM_DirectKernelBlock(benchmark::State& state) {
    const int32_t frames = int32_t(state.range(0));
    const std::vector<NoteEvent> events = blockEvents(int(state.range(1)), frames);
    const velto_kernel_api& k = *velto_transpose_kernel();
    // Share the engines' module initialisation: initialising again would
    // discard their instances.
    auto owner = std::make_unique<KernelEngine>();
    if (!owner->setup(48000, 128)) {
        state.SkipWithError("kernel initialisation failed");
        return;
    }
    const uint32_t h = uint32_t(k.create(128, 0, 0, 48000));
    if (h == 0) {
        state.SkipWithError("kernel create failed");
        return;
    }
    k.push_event(h, VELTO_KERNEL_EVENT_PARAMETER, 0, 1, 7);
    k.push_event(h, VELTO_KERNEL_EVENT_PARAMETER, 0, 2, -1);
    k.process(h, 1);
    int64_t records = 0;
    for (auto _ : state) {
        std::size_t next = 0;
        for (int32_t offset = 0; offset < frames; offset += 128) {
            const int32_t chunk = frames - offset < 128 ? frames - offset : 128;
            for (; next < events.size() && events[next].frame < offset + chunk; ++next) {
                const NoteEvent& e = events[next];
                k.push_event(h, e.on ? VELTO_KERNEL_EVENT_NOTE_ON : VELTO_KERNEL_EVENT_NOTE_OFF,
                             uint32_t(e.frame - offset), uint32_t(e.pitch), e.on ? 0.75 : 0.0);
            }
            k.process(h, uint32_t(chunk));
            const uint32_t n = uint32_t(k.event_output_count(h));
            double sum = 0;
            for (uint32_t i = 0; i < n; ++i)
                sum += k.event_output_kind(h, i) + k.event_output_frame(h, i) +
                       k.event_output_a(h, i) + k.event_output_b(h, i);
            benchmark::DoNotOptimize(sum);
            records += n;
        }
    }
    state.counters["records/block"] =
        benchmark::Counter(double(records), benchmark::Counter::kAvgIterations);
    k.destroy(h);
}

// The same events transposed in plain C++ into MIDI records, with the
// engine's velocity rounding and the kernel's range rule.
void BM_BaselineBlock(benchmark::State& state) {
    const int32_t frames = int32_t(state.range(0));
    const std::vector<NoteEvent> events = blockEvents(int(state.range(1)), frames);
    std::vector<velto::MidiOutputEvent> out(events.size());
    int64_t records = 0;
    for (auto _ : state) {
        std::size_t n = 0;
        for (const NoteEvent& e : events) {
            const int note = e.pitch + 7 + 12 * -1;
            if (note < 0 || note > 127) continue;
            const uint8_t velocity = e.on ? uint8_t(std::lround(0.75f * 127.0)) : 0;
            out[n++] = {e.frame, uint8_t(e.on ? 0x90 : 0x80), uint8_t(note), velocity, 0};
        }
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
        records += int64_t(n);
    }
    state.counters["records/block"] =
        benchmark::Counter(double(records), benchmark::Counter::kAvgIterations);
}

void blockSizes(benchmark::internal::Benchmark* b) {
    for (int64_t frames : {64, 512, 4096})
        for (int64_t events : {0, 16, 256}) b->Args({frames, events});
}

BENCHMARK(BM_EngineBlock)->Apply(blockSizes);
BENCHMARK(BM_DirectKernelBlock)->Apply(blockSizes);
BENCHMARK(BM_BaselineBlock)->Apply(blockSizes);

// After the console report: ns per block of all three and the engine's ratio
// to each baseline.
void printEngineRatios(const velto::bench::RatioReporter& r) {
    std::printf("\n%8s %7s %16s %16s %18s %14s %16s\n", "frames", "events", "engine ns/block",
                "direct ns/block", "baseline ns/block", "engine/direct", "engine/baseline");
    for (const char* frames : {"64", "512", "4096"})
        for (const char* events : {"0", "16", "256"}) {
            const std::string args = std::string("/") + frames + "/" + events;
            const double engine = r.time("BM_EngineBlock" + args);
            const double toDirect = r.ratio("BM_EngineBlock" + args, "BM_DirectKernelBlock" + args);
            const double toBaseline = r.ratio("BM_EngineBlock" + args, "BM_BaselineBlock" + args);
            if (std::isnan(toDirect) || std::isnan(toBaseline)) continue;
            std::printf("%8s %7s %16.0f %16.0f %18.1f %14.2f %16.1f\n", frames, events, engine,
                        r.time("BM_DirectKernelBlock" + args), r.time("BM_BaselineBlock" + args),
                        toDirect, toBaseline);
        }
}

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    velto::bench::RatioReporter reporter(printEngineRatios);
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
