// What a DAW waits for when it activates an instance, through the built
// bundle: setupProcessing followed by setActive(true) (each gives the engine
// a fresh kernel instance), and setActive(false) between iterations, outside
// the timed part. Rows for a rate the kernel runs at directly and for rates a
// product with an audio path would convert; this event-only product builds
// no resampler tables at any of them. Prints figures only; run pinned, e.g.
//   taskset -c 3 velto_activation_bench

#include "bench/support/ratio_reporter.h"
#include "host/plugin_instance.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace Steinberg;

constexpr int32 kFrames = 512;

std::shared_ptr<velto::host::Module> bundle() {
    static std::shared_ptr<velto::host::Module> module = [] {
        const char* path = std::getenv("VELTO_BENCH_BUNDLE");
        std::string error;
        return velto::host::Module::load(path ? path : VELTO_BENCH_DEFAULT_BUNDLE, error);
    }();
    return module;
}

void BM_Activate(benchmark::State& state) {
    const double rate = double(state.range(0));
    std::string error;
    auto module = bundle();
    auto plugin = module ? velto::host::PluginInstance::create(module, error) : nullptr;
    if (!plugin) {
        state.SkipWithError("the bundle did not load");
        return;
    }
    for (auto _ : state) {
        const tresult setup = plugin->setupProcessing(rate, kFrames);
        const tresult active = plugin->setActive(true);
        state.PauseTiming();
        if (setup != kResultOk || active != kResultOk) {
            state.SkipWithError("the bundle refused the activation");
            break;
        }
        plugin->setActive(false);
        state.ResumeTiming();
    }
}

BENCHMARK(BM_Activate)
    ->ArgName("rate")
    ->Arg(48000)
    ->Arg(44100)
    ->Arg(96000)
    ->Unit(benchmark::kMicrosecond);

void printSummary(const velto::bench::RatioReporter& r) {
    std::printf("\nsetupProcessing + setActive(true), us (CPU time): median [min, max] over the "
                "repetitions, spread = (max - min) / median\n");
    for (const char* rate : {"48000", "44100", "96000"}) {
        const velto::bench::Figure f = r.figure(std::string("BM_Activate/rate:") + rate);
        std::printf("%6s Hz | %8.1f [%8.1f, %8.1f] ±%5.1f%%\n", rate, f.median, f.min, f.max,
                    100 * f.spread());
    }
    velto::bench::printPinning();
}

} // namespace

int main(int argc, char** argv) {
    return velto::bench::runWithDefaults(
        argc, argv, {"--benchmark_repetitions=7", "--benchmark_min_time=0.1"}, printSummary);
}
