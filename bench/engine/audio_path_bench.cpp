// Cost of one rate-converted 512-frame stereo block
// (KernelEngine::processHandleV2RateConverted on a two-channel passthrough
// kernel: host rate to 48 000 Hz, the kernel, and back) beside libsoxr doing
// the same round trip on the same blocks, streaming, at its low and high
// qualities, and the 32-tap filter's implementations on their own. Prints
// figures only, then the converted block's ratio to libsoxr HQ per rate with
// the spread of both; run pinned (7 repetitions unless told otherwise), e.g.
//   taskset -c 3 velto_audio_path_bench

#include "bench/support/ratio_reporter.h"
#include "engine/kernel_engine.h"
#include "engine/rate_interpolation.h"
#include "tests/engine/passthrough_kernel.h"

#include <benchmark/benchmark.h>
#include <soxr.h>

#include <cmath>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr int32_t kFrames = 512;
constexpr double kPi = 3.14159265358979323846;

struct StereoBlock {
    std::vector<float> left = std::vector<float>(kFrames);
    std::vector<float> right = std::vector<float>(kFrames);
};

StereoBlock toneBlock(double rate) {
    StereoBlock b;
    for (int32_t i = 0; i < kFrames; ++i) {
        b.left[std::size_t(i)] = float(0.5 * std::sin(2 * kPi * 1000 * i / rate));
        b.right[std::size_t(i)] = float(0.5 * std::sin(2 * kPi * 440 * i / rate));
    }
    return b;
}

void BM_ConvertedBlock(benchmark::State& state) {
    const double rate = double(state.range(0));
    velto::test::PassthroughKernel::reset();
    velto::KernelModule module(velto::test::PassthroughKernel::api());
    auto engine = std::make_unique<velto::KernelEngine>(&module);
    if (!engine->setup(rate, kFrames) || !engine->rateConverted()) {
        state.SkipWithError("engine setup failed");
        return;
    }
    const StereoBlock in = toneBlock(rate);
    StereoBlock out;
    const float* inputs[2] = {in.left.data(), in.right.data()};
    float* outputs[2] = {out.left.data(), out.right.data()};
    for (auto _ : state) {
        if (!engine->processHandleV2RateConverted(inputs, 2, outputs, 2, kFrames)) {
            state.SkipWithError("converted block refused");
            break;
        }
        benchmark::DoNotOptimize(out.left.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * kFrames);
}

soxr_t makeSoxr(double from, double to, unsigned long recipe) {
    const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_S, SOXR_FLOAT32_S);
    const soxr_quality_spec_t quality = soxr_quality_spec(recipe, 0);
    soxr_error_t error = nullptr;
    soxr_t s = soxr_create(from, to, 2, &error, &io, &quality, nullptr);
    return error == nullptr ? s : nullptr;
}

void BM_SoxrBlock(benchmark::State& state) {
    const double rate = double(state.range(0));
    const unsigned long recipe = state.range(1) == 0 ? SOXR_LQ : SOXR_HQ;
    soxr_t down = makeSoxr(rate, 48000, recipe);
    soxr_t up = makeSoxr(48000, rate, recipe);
    if (down == nullptr || up == nullptr) {
        state.SkipWithError("soxr_create failed");
        return;
    }
    const StereoBlock in = toneBlock(rate);
    std::vector<float> midL(4 * kFrames), midR(4 * kFrames);
    StereoBlock out;
    const void* inputs[2] = {in.left.data(), in.right.data()};
    void* middle[2] = {midL.data(), midR.data()};
    const void* middleIn[2] = {midL.data(), midR.data()};
    void* outputs[2] = {out.left.data(), out.right.data()};
    for (auto _ : state) {
        size_t kernelFrames = 0, hostFrames = 0;
        soxr_process(down, inputs, kFrames, nullptr, middle, midL.size(), &kernelFrames);
        soxr_process(up, middleIn, kernelFrames, nullptr, outputs, kFrames, &hostFrames);
        benchmark::DoNotOptimize(out.left.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * kFrames);
    soxr_delete(down);
    soxr_delete(up);
}

// The 32-tap filter alone, each implementation over the positions of one
// 96 000 Hz block's way back up (512 points, half a kernel frame apart).
void BM_StereoFir(benchmark::State& state) {
    const auto implementations = velto::rate::firImplementations();
    const std::size_t which = std::size_t(state.range(0));
    if (which >= implementations.size() || !implementations[which].supported) {
        state.SkipWithError("not supported here");
        return;
    }
    state.SetLabel(implementations[which].name);
    auto tables = velto::RateTables::forRate(96000, 1);
    std::vector<float> left(2048), right(2048), out0(kFrames), out1(kFrames);
    for (std::size_t i = 0; i < left.size(); ++i) {
        left[i] = float(std::sin(0.01 * double(i)));
        right[i] = float(std::cos(0.02 * double(i)));
    }
    std::vector<velto::rate::FirPoint> points(kFrames);
    for (int32_t i = 0; i < kFrames; ++i)
        points[std::size_t(i)] = {uint32_t(100 + i / 2), uint32_t(i % 2 ? 512 : 0)};
    for (auto _ : state) {
        implementations[which].run(left.data(), right.data(), tables->up, tables->upScale,
                                   points.data(), points.size(), out0.data(), out1.data());
        benchmark::DoNotOptimize(out0.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * kFrames);
}

BENCHMARK(BM_StereoFir)->ArgName("implementation")->DenseRange(0, 3);
BENCHMARK(BM_ConvertedBlock)->ArgName("rate")->Arg(44100)->Arg(96000);
BENCHMARK(BM_SoxrBlock)->ArgNames({"rate", "hq"})->ArgsProduct({{44100, 96000}, {0, 1}});

void printSummary(const velto::bench::RatioReporter& r) {
    std::printf("\n512 stereo frames round trip, ns (CPU time): median [min, max], spread = "
                "(max - min) / median\n");
    std::printf("%6s | %30s | %30s | %s\n", "rate", "ours", "libsoxr HQ", "ours / HQ");
    for (const char* rate : {"44100", "96000"}) {
        const velto::bench::Figure ours = r.figure(std::string("BM_ConvertedBlock/rate:") + rate);
        const velto::bench::Figure hq =
            r.figure(std::string("BM_SoxrBlock/rate:") + rate + "/hq:1");
        std::printf("%6s | %8.0f [%7.0f, %7.0f] ±%4.1f%% | %8.0f [%7.0f, %7.0f] ±%4.1f%% | %.3f\n",
                    rate, ours.median, ours.min, ours.max, 100 * ours.spread(), hq.median, hq.min,
                    hq.max, 100 * hq.spread(), ours.median / hq.median);
    }
    std::printf("filter implementation the adapter runs: ");
    for (const velto::rate::FirImplementation& fir : velto::rate::firImplementations())
        if (&fir == &velto::rate::bestFir()) std::printf("%s\n", fir.name);
    velto::bench::printPinning();
}

} // namespace

int main(int argc, char** argv) {
    return velto::bench::runWithDefaults(
        argc, argv, {"--benchmark_repetitions=7", "--benchmark_min_time=0.1"}, printSummary);
}
