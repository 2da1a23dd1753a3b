// Cost of one 128-frame chunk through the transpose kernel's C entries (push
// the chunk's events, process, read every output through the table): the
// built-in kernel one call at a time and through its batched entries, the
// script-style reference kernel, and a plain C++ loop that transposes the same
// events, so the price of the interface and its runtime shows as ratios.
// Prints figures only; run it pinned (taskset -c N).

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench/support/ratio_reporter.h"
#include "kernel/kernel_api.h"
#include "products/tonara/kernel/reference_kernel.h"
#include "products/tonara/kernel/transpose_kernel.h"

namespace {

constexpr uint32_t kFrames = 128;
constexpr int kSemitones = 7;
constexpr int kOctave = -1;

struct InEvent {
    uint32_t kind;
    uint32_t frame;
    uint32_t note;
    double value;
};

// Alternating note-ons and note-offs of the same pitches, spread over the chunk.
std::vector<InEvent> chunkEvents(int count) {
    std::vector<InEvent> events;
    for (int i = 0; i < count; ++i) {
        bool isOn = i % 2 == 0;
        events.push_back(
            {isOn ? (uint32_t)VELTO_KERNEL_EVENT_NOTE_ON : (uint32_t)VELTO_KERNEL_EVENT_NOTE_OFF,
             (uint32_t)i * kFrames / (uint32_t)(count ? count : 1), (uint32_t)(36 + (i / 2) % 48),
             isOn ? 0.75 : 0.0});
    }
    return events;
}

// One chunk after another through `k`: push the chunk's events, process, read
// every output. `batched` uses push_events and read_outputs instead.
void runChunks(benchmark::State& state, const velto_kernel_api& k, bool batched) {
    k.runtime_init();
    uint32_t h = (uint32_t)k.create(kFrames, 0, 0, 48000);
    k.push_event(h, VELTO_KERNEL_EVENT_PARAMETER, 0, 1, kSemitones);
    k.push_event(h, VELTO_KERNEL_EVENT_PARAMETER, 0, 2, kOctave);
    if (h == 0 || k.process(h, kFrames) != 0) {
        state.SkipWithError("kernel setup failed");
        return;
    }
    const std::vector<InEvent> events = chunkEvents((int)state.range(0));
    std::vector<velto_kernel_event> batch;
    for (const InEvent& e : events)
        batch.push_back({e.kind, e.frame, e.note, 0, e.value});
    std::vector<double> statuses(batch.size() + 1);
    velto_kernel_output outputs[VELTO_KERNEL_MAX_EVENT_OUTPUTS];
    for (auto _ : state) {
        double sum = 0;
        if (batched) {
            k.push_events(h, batch.data(), (uint32_t)batch.size(), statuses.data());
            k.process(h, kFrames);
            uint32_t n = (uint32_t)k.read_outputs(h, outputs, VELTO_KERNEL_MAX_EVENT_OUTPUTS);
            for (uint32_t i = 0; i < n; ++i)
                sum += outputs[i].kind + outputs[i].frame + outputs[i].a + outputs[i].b;
        } else {
            for (const InEvent& e : events)
                k.push_event(h, e.kind, e.frame, e.note, e.value);
            k.process(h, kFrames);
            uint32_t n = (uint32_t)k.event_output_count(h);
            for (uint32_t i = 0; i < n; ++i) {
                sum += k.event_output_kind(h, i) + k.event_output_frame(h, i) +
                       k.event_output_a(h, i) + k.event_output_b(h, i);
            }
        }
        benchmark::DoNotOptimize(sum);
    }
    state.counters["events"] = (double)events.size();
    k.destroy(h);
}

// The built-in kernel, one call per event and per output field.
void BM_KernelChunk(benchmark::State& state) {
    runChunks(state, *velto_transpose_kernel(), false);
}

// The built-in kernel through its batched entries.
void BM_KernelBatchedChunk(benchmark::State& state) {
    runChunks(state, *velto_transpose_kernel(), true);
}

// The script-style reference kernel, one call per event and per output field.
void BM_ReferenceChunk(benchmark::State& state) {
    runChunks(state, *velto_transpose_reference_kernel(), false);
}

struct OutEvent {
    int32_t kind;
    int32_t frame;
    int32_t note;
    float velocity;
};

void BM_BaselineChunk(benchmark::State& state) {
    const std::vector<InEvent> events = chunkEvents((int)state.range(0));
    OutEvent out[VELTO_KERNEL_MAX_EVENT_OUTPUTS];
    for (auto _ : state) {
        int n = 0;
        for (const InEvent& e : events) {
            int note = (int)e.note + kSemitones + 12 * kOctave;
            if (note < 0 || note > 127) continue;
            out[n++] = {(int32_t)e.kind, (int32_t)e.frame, note,
                        e.kind == VELTO_KERNEL_EVENT_NOTE_ON ? (float)e.value : 0.0f};
        }
        benchmark::ClobberMemory();
        double sum = 0;
        for (int i = 0; i < n; ++i)
            sum += double(out[i].kind + out[i].frame + out[i].note) + out[i].velocity;
        benchmark::DoNotOptimize(sum);
    }
    state.counters["events"] = (double)events.size();
}

// Several repetitions each, reported as mean, median, standard deviation and
// coefficient of variation; the ratios below use the medians.
constexpr int kRepetitions = 9;
BENCHMARK(BM_ReferenceChunk)
    ->Arg(0)
    ->Arg(8)
    ->Arg(64)
    ->Repetitions(kRepetitions)
    ->ReportAggregatesOnly(true);
BENCHMARK(BM_KernelChunk)
    ->Arg(0)
    ->Arg(8)
    ->Arg(64)
    ->Repetitions(kRepetitions)
    ->ReportAggregatesOnly(true);
BENCHMARK(BM_KernelBatchedChunk)
    ->Arg(0)
    ->Arg(8)
    ->Arg(64)
    ->Repetitions(kRepetitions)
    ->ReportAggregatesOnly(true);
BENCHMARK(BM_BaselineChunk)
    ->Arg(0)
    ->Arg(8)
    ->Arg(64)
    ->Repetitions(kRepetitions)
    ->ReportAggregatesOnly(true);

// Per event count, ratios of median CPU times (less disturbed than wall time
// on a shared machine): the reference over the built-in kernel, one-by-one
// over batched, and the built-in kernel over the plain C++ loop.
void printRatio(const velto::bench::RatioReporter& r, const char* what, const char* over,
                const char* under, const char* events) {
    const std::string a = std::string(over) + "/" + events;
    const std::string b = std::string(under) + "/" + events;
    const double ratio = r.ratio(a, b);
    if (std::isnan(ratio)) return;
    std::printf("%s per 128-frame chunk, %2s note events: %6.2f x (medians %.1f / %.1f ns)\n", what,
                events, ratio, r.time(a), r.time(b));
}

void printSummary(const velto::bench::RatioReporter& r) {
    std::printf("\n");
    for (const char* events : {"0", "8", "64"}) {
        printRatio(r, "reference/direct", "BM_ReferenceChunk", "BM_KernelChunk", events);
        printRatio(r, "direct/batched  ", "BM_KernelChunk", "BM_KernelBatchedChunk", events);
        printRatio(r, "direct/baseline ", "BM_KernelChunk", "BM_BaselineChunk", events);
    }
    velto::bench::printPinning();
}

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    velto::bench::RatioReporter reporter(printSummary);
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
