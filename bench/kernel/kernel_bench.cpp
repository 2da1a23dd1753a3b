// Cost of one 128-frame chunk through the transpose kernel's C entries (push
// the chunk's events, process, read every output through the table) beside a
// plain C++ loop that transposes the same events, so the price of the
// interface and its runtime shows as a ratio. Prints figures only.

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench/support/ratio_reporter.h"
#include "kernel/kernel_api.h"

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
             (uint32_t)(i * kFrames / (count ? count : 1)), (uint32_t)(36 + (i / 2) % 48),
             isOn ? 0.75 : 0.0});
    }
    return events;
}

void BM_KernelChunk(benchmark::State& state) {
    const velto_kernel_api& k = *velto_transpose_kernel();
    k.runtime_init();
    uint32_t h = (uint32_t)k.create(kFrames, 0, 0, 48000);
    k.push_event(h, VELTO_KERNEL_EVENT_PARAMETER, 0, 1, kSemitones);
    k.push_event(h, VELTO_KERNEL_EVENT_PARAMETER, 0, 2, kOctave);
    if (h == 0 || k.process(h, kFrames) != 0) {
        state.SkipWithError("kernel setup failed");
        return;
    }
    const std::vector<InEvent> events = chunkEvents((int)state.range(0));
    for (auto _ : state) {
        for (const InEvent& e : events)
            k.push_event(h, e.kind, e.frame, e.note, e.value);
        k.process(h, kFrames);
        double sum = 0;
        uint32_t n = (uint32_t)k.event_output_count(h);
        for (uint32_t i = 0; i < n; ++i) {
            sum += k.event_output_kind(h, i) + k.event_output_frame(h, i) + k.event_output_a(h, i) +
                   k.event_output_b(h, i);
        }
        benchmark::DoNotOptimize(sum);
    }
    state.counters["events"] = (double)events.size();
    k.destroy(h);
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
            sum += out[i].kind + out[i].frame + out[i].note + out[i].velocity;
        benchmark::DoNotOptimize(sum);
    }
    state.counters["events"] = (double)events.size();
}

BENCHMARK(BM_KernelChunk)->Arg(0)->Arg(8)->Arg(64);
BENCHMARK(BM_BaselineChunk)->Arg(0)->Arg(8)->Arg(64);

// After the console report: one line per event count, kernel time / baseline time.
void printKernelRatios(const velto::bench::RatioReporter& r) {
    for (const char* events : {"0", "8", "64"}) {
        const double ratio = r.ratio(std::string("BM_KernelChunk/") + events,
                                     std::string("BM_BaselineChunk/") + events);
        if (std::isnan(ratio)) continue;
        std::printf("kernel/baseline per 128-frame chunk, %2s note events: %8.1f x\n", events,
                    ratio);
    }
}

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    velto::bench::RatioReporter reporter(printKernelRatios);
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
