#include "engine/rate_adapter.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace velto {
namespace {

constexpr double kPi = 3.14159265358979323846;

} // namespace

uint64_t RateAdapter::fifoCapacityFor(uint64_t numerator, uint64_t denominator,
                                      int32_t maxBlockFrames) {
    if (numerator == 0 || maxBlockFrames <= 0) return std::numeric_limits<uint64_t>::max();
    using u128 = unsigned __int128;
    const u128 frames = static_cast<u128>(static_cast<uint64_t>(maxBlockFrames));
    // ceil(frames * 48000 / (numerator / denominator))
    const u128 scaled = frames * 48000u * denominator;
    const u128 kernelFrames = (scaled + numerator - 1) / numerator;
    const u128 converted = kernelFrames + 64;
    const u128 minimum = 3 * frames + 8;
    const u128 capacity = std::max(converted, minimum);
    if (capacity > std::numeric_limits<uint64_t>::max()) return std::numeric_limits<uint64_t>::max();
    return static_cast<uint64_t>(capacity);
}

void RateAdapter::buildTable(std::vector<float>& table, double cutoff) {
    table.assign(static_cast<std::size_t>(kPhases) * kTaps, 0.0f);
    double window[kTaps];
    for (int j = 0; j < kTaps; ++j) window[j] = 0.5 - 0.5 * std::cos(2.0 * kPi * j / 31.0);
    for (int p = 0; p < kPhases; ++p) {
        float* phase = &table[static_cast<std::size_t>(p) * kTaps];
        double sum = 0.0;
        for (int j = 0; j < kTaps; ++j) {
            const double x = cutoff * (p / 1024.0 - (j - 15));
            const double s = std::fabs(x) < 1e-12 ? 1.0 : std::sin(kPi * x) / (kPi * x);
            phase[j] = static_cast<float>(window[j] * cutoff * s);
            sum += phase[j];
        }
        if (sum != 0.0)
            for (int j = 0; j < kTaps; ++j) phase[j] = static_cast<float>(phase[j] / sum);
    }
}

void RateAdapter::build(uint64_t capacity, uint64_t numerator, uint64_t denominator) {
    fifoCapacity_ = capacity;
    const std::size_t samples = static_cast<std::size_t>(2 * capacity);
    inputFifo_.assign(samples, 0.0f);
    outputFifo_.assign(samples, 0.0f);
    inputStaging_.assign(samples, 0.0f);
    const double ratio = static_cast<double>(numerator) / static_cast<double>(denominator) /
                         kKernelRate;
    buildTable(downTable_, std::min(1.0 / ratio, 1.0));
    buildTable(upTable_, std::min(ratio, 1.0));
    resetState();
    renderedFrames_ = 0;
}

void RateAdapter::resetState() noexcept {
    inputFill_ = 0;
    outputFill_ = 0;
    kernelInputPos_ = 0;
    inputBase_ = 0;
    outputBase_ = 0;
    hostOutputPos_ = 0;
    hostInputPos_ = 0;
    kernelPos_ = 0;
}

} // namespace velto
