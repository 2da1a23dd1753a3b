// Cost of the cycle collector against the number of values it has to walk:
// garbage rings that a full pass frees, and live rings that a full pass walks
// and keeps. Each iteration's graph is built with the timer paused, so the
// figures are the pass alone; the fitted complexity and the time per value
// show whether the cost grows linearly. The threshold is set so high that no
// pass runs while a graph is built. Prints figures only.

#include <cstdint>
#include <cstdlib>
#include <vector>

#include <benchmark/benchmark.h>

#include "kernel/runtime/lmr.h"

namespace {

// A record of the program with up to two references, as compiled code lays
// one out.
struct Record {
    uint64_t count;
    void* next;
    void* extra;
};

void traceRecord(void* value, lmr_visit_fn visit, void* context) {
    Record* r = (Record*)value;
    if (r->next) visit(r->next, context);
    if (r->extra) visit(r->extra, context);
}

void freeRecord(void* value) {
    Record* r = (Record*)value;
    lmr_cyc_release(r->next);
    lmr_cyc_release(r->extra);
    lmr_cyc_free(r);
}

Record* newRecord() {
    Record* r = (Record*)lmr_cyc_alloc(sizeof(Record), traceRecord, freeRecord);
    r->count = 1;
    return r;
}

constexpr int kRing = 4;

// Rings of four records, each record also pointing two ahead; returns one
// record per ring with the program's reference.
std::vector<Record*> buildRings(size_t values) {
    std::vector<Record*> heads;
    for (size_t v = 0; v < values; v += kRing) {
        Record* ring[kRing];
        for (Record*& r : ring)
            r = newRecord();
        for (int i = 0; i < kRing; ++i) {
            ring[i]->next = ring[(i + 1) % kRing];
            ring[i]->extra = ring[(i + 2) % kRing];
            ring[(i + 1) % kRing]->count++;
            ring[(i + 2) % kRing]->count++;
        }
        for (int i = 1; i < kRing; ++i)
            lmr_cyc_release(ring[i]);
        heads.push_back(ring[0]);
    }
    return heads;
}

void BM_FullPassFreesGarbageRings(benchmark::State& state) {
    const size_t values = (size_t)state.range(0);
    for (auto _ : state) {
        state.PauseTiming();
        std::vector<Record*> heads = buildRings(values);
        for (Record* h : heads)
            lmr_cyc_release(h);
        state.ResumeTiming();
        benchmark::DoNotOptimize(lmr_cyc_pass(LMR_CYC_MATURE));
    }
    state.SetComplexityN((int64_t)values);
    state.counters["ns_per_value"] =
        benchmark::Counter((double)values, benchmark::Counter::kIsIterationInvariantRate |
                                               benchmark::Counter::kInvert);
}

void BM_FullPassWalksLiveRings(benchmark::State& state) {
    const size_t values = (size_t)state.range(0);
    std::vector<Record*> heads = buildRings(values);
    for (auto _ : state) {
        state.PauseTiming();
        for (Record* h : heads) { // a possible root per ring
            lmr_cyc_retain(h);
            lmr_cyc_release(h);
        }
        state.ResumeTiming();
        benchmark::DoNotOptimize(lmr_cyc_pass(LMR_CYC_MATURE));
    }
    for (Record* h : heads)
        lmr_cyc_release(h);
    lmr_collect_cycles();
    state.SetComplexityN((int64_t)values);
    state.counters["ns_per_value"] =
        benchmark::Counter((double)values, benchmark::Counter::kIsIterationInvariantRate |
                                               benchmark::Counter::kInvert);
}

} // namespace

BENCHMARK(BM_FullPassFreesGarbageRings)
    ->RangeMultiplier(4)
    ->Range(1 << 10, 1 << 20)
    ->Unit(benchmark::kMicrosecond)
    ->Iterations(20)
    ->Complexity(benchmark::oN);
BENCHMARK(BM_FullPassWalksLiveRings)
    ->RangeMultiplier(4)
    ->Range(1 << 10, 1 << 20)
    ->Unit(benchmark::kMicrosecond)
    ->Iterations(20)
    ->Complexity(benchmark::oN);

int main(int argc, char** argv) {
    // No pass of its own while a graph is built: only the timed pass runs.
    setenv("LMR_CYCLE_THRESHOLD", "1000000000", 1);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
