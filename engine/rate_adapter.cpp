#include "engine/rate_adapter.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

namespace velto {
namespace {

using u128 = unsigned __int128;
using i128 = __int128;

constexpr double kPi = 3.14159265358979323846;
constexpr uint64_t kKernelHz = 48000;
// Taps before and after the interpolation position: k - 15 ... k + 16.
constexpr int64_t kTapsBefore = 15;
constexpr uint64_t kTapsAfter = 16;
// The output runs this many host frames, plus kOutputKernelDelay kernel
// frames, behind its input.
constexpr int64_t kOutputHostDelay = 16;
constexpr int64_t kOutputKernelDelay = 20;
// Frames kept before the oldest frame still to be read.
constexpr uint64_t kTrimMargin = 16;

// The positions a / b, (a + step) / b, ... as a whole part and a remainder,
// without a division per step. With rates of at most 4 MHz in microhertz
// steps every operand fits 64 bits (b <= 4e12).
struct FractionWalk {
    FractionWalk(u128 a, uint64_t divisor, uint64_t step)
        : whole(static_cast<uint64_t>(a / divisor)), rem(static_cast<uint64_t>(a % divisor)),
          b(divisor), stepWhole(step / divisor), stepRem(step % divisor) {}
    void advance() {
        whole += stepWhole;
        rem += stepRem;
        if (rem >= b) {
            rem -= b;
            ++whole;
        }
    }
    // The fractional part rem / b rounded to 1/1024, at most 1023.
    int phase() const {
        const uint64_t p = (2 * rem * RateAdapter::kPhases + b) / (2 * b);
        return p > RateAdapter::kPhases - 1 ? RateAdapter::kPhases - 1 : static_cast<int>(p);
    }
    uint64_t whole, rem;
    const uint64_t b, stepWhole, stepRem;
};

// Rounded down, also for a negative numerator.
i128 floorDiv(i128 a, i128 b) {
    i128 q = a / b;
    if (a % b != 0 && a < 0) --q;
    return q;
}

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
    if (capacity > std::numeric_limits<uint64_t>::max())
        return std::numeric_limits<uint64_t>::max();
    return static_cast<uint64_t>(capacity);
}

void RateAdapter::buildTable(std::vector<float>& table, std::vector<double>& sums, double cutoff) {
    table.assign(static_cast<std::size_t>(kPhases) * kTaps, 0.0f);
    sums.assign(kPhases, 0.0);
    double window[kTaps];
    for (int j = 0; j < kTaps; ++j)
        window[j] = 0.5 - 0.5 * std::cos(2.0 * kPi * j / 31.0);
    for (int p = 0; p < kPhases; ++p) {
        float* phase = &table[static_cast<std::size_t>(p) * kTaps];
        double sum = 0.0;
        for (int j = 0; j < kTaps; ++j) {
            const double x = cutoff * (p / 1024.0 - (j - 15));
            const double s = std::fabs(x) < 1e-12 ? 1.0 : std::sin(kPi * x) / (kPi * x);
            phase[j] = static_cast<float>(window[j] * cutoff * s);
            sum += phase[j];
        }
        if (sum == 0.0) continue; // interpolation then reads the sample at the position
        double stored = 0.0;
        for (int j = 0; j < kTaps; ++j) {
            phase[j] = static_cast<float>(phase[j] / sum);
            stored += phase[j];
        }
        sums[p] = stored;
    }
}

void RateAdapter::build(uint64_t capacity, uint64_t numerator, uint64_t denominator) {
    numerator_ = numerator;
    denominator_ = denominator;
    fifoCapacity_ = capacity;
    const std::size_t samples = static_cast<std::size_t>(2 * capacity);
    inputFifo_.assign(samples, 0.0f);
    outputFifo_.assign(samples, 0.0f);
    inputStaging_.assign(samples, 0.0f);
    const double ratio =
        static_cast<double>(numerator) / static_cast<double>(denominator) / kKernelRate;
    buildTable(downTable_, downSums_, std::min(1.0 / ratio, 1.0));
    buildTable(upTable_, upSums_, std::min(ratio, 1.0));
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

// ---------------------------------------------------------------- conversions

uint64_t RateAdapter::kernelFrameNearest(uint64_t hostFrame) const noexcept {
    const u128 scaled = u128(hostFrame) * kKernelHz * denominator_;
    return static_cast<uint64_t>((2 * scaled + numerator_) / (2 * u128(numerator_)));
}

uint64_t RateAdapter::hostFrameFloor(uint64_t kernelFrame) const noexcept {
    return static_cast<uint64_t>(u128(kernelFrame) * numerator_ / (u128(kKernelHz) * denominator_));
}

__int128 RateAdapter::outputPositionNumerator(uint64_t n) const noexcept {
    return (i128(n) - kOutputHostDelay) * i128(kKernelHz) * i128(denominator_) -
           kOutputKernelDelay * i128(numerator_);
}

float RateAdapter::interpolate(const float* channel, uint64_t base, uint64_t fill, uint64_t k,
                               int phase, const float* table, const double* sums) noexcept {
    if (fill == 0) return 0.0f;
    const int64_t last = static_cast<int64_t>(fill) - 1;
    const int64_t start = static_cast<int64_t>(k) - static_cast<int64_t>(base) - kTapsBefore;
    const float* taps = table + static_cast<std::size_t>(phase) * kTaps;
    const double sum = sums[phase];
    if (sum == 0.0) return channel[std::clamp<int64_t>(start + kTapsBefore, 0, last)];
    // Eight partial sums, so the compiler can keep them in vector lanes.
    constexpr int kLanes = 8;
    float acc[kLanes] = {};
    if (start >= 0 && start + kTaps - 1 <= last) {
        const float* x = channel + start;
        for (int j = 0; j < kTaps; j += kLanes)
            for (int l = 0; l < kLanes; ++l)
                acc[l] += taps[j + l] * x[j + l];
    } else {
        for (int j = 0; j < kTaps; ++j)
            acc[j % kLanes] += taps[j] * channel[std::clamp<int64_t>(start + j, 0, last)];
    }
    float total = 0.0f;
    for (float partial : acc)
        total += partial;
    return static_cast<float>(total / sum);
}

// ---------------------------------------------------------------- FIFOs

void RateAdapter::dropFront(std::vector<float>& fifo, uint64_t capacity, uint64_t fill,
                            uint64_t drop) noexcept {
    for (uint64_t c = 0; c < 2; ++c) {
        float* channel = fifo.data() + c * capacity;
        std::memmove(channel, channel + drop, (fill - drop) * sizeof(float));
    }
}

void RateAdapter::trimInput() noexcept {
    const uint64_t next = hostFrameFloor(kernelInputPos_);
    const uint64_t keep = next > kTrimMargin ? next - kTrimMargin : 0;
    if (keep <= inputBase_) return;
    const uint64_t drop = std::min(keep - inputBase_, inputFill_);
    dropFront(inputFifo_, fifoCapacity_, inputFill_, drop);
    inputFill_ -= drop;
    inputBase_ += drop;
}

void RateAdapter::trimOutput() noexcept {
    const i128 t = floorDiv(outputPositionNumerator(hostOutputPos_), i128(numerator_));
    const uint64_t target = t > i128(kTrimMargin) ? static_cast<uint64_t>(t) - kTrimMargin : 0;
    if (target <= outputBase_) return;
    const uint64_t drop = std::min(target - outputBase_, outputFill_);
    dropFront(outputFifo_, fifoCapacity_, outputFill_, drop);
    outputFill_ -= drop;
    outputBase_ += drop;
}

bool RateAdapter::appendInput(const float* const* inputs, int32_t count, int32_t frames) noexcept {
    if (frames <= 0) return true;
    const uint64_t n = static_cast<uint64_t>(frames);
    if (fifoCapacity_ < n + inputFill_) return false;
    for (int32_t c = 0; c < 2; ++c) {
        float* dst = inputFifo_.data() + uint64_t(c) * fifoCapacity_ + inputFill_;
        const float* src = inputs != nullptr && c < count ? inputs[c] : nullptr;
        if (src != nullptr)
            std::memcpy(dst, src, n * sizeof(float));
        else
            std::memset(dst, 0, n * sizeof(float));
    }
    inputFill_ += n;
    return true;
}

uint64_t RateAdapter::produceKernelInput() noexcept {
    const uint64_t perKernelFrame = kKernelHz * denominator_;
    FractionWalk at(u128(kernelInputPos_) * numerator_, perKernelFrame, numerator_);
    const uint64_t end = inputBase_ + inputFill_;
    const float* left = inputFifo_.data();
    const float* right = left + fifoCapacity_;
    uint64_t produced = 0;
    for (; produced < fifoCapacity_ && at.whole + kTapsAfter < end; ++produced, at.advance()) {
        const int p = at.phase();
        inputStaging_[produced] = interpolate(left, inputBase_, inputFill_, at.whole, p,
                                              downTable_.data(), downSums_.data());
        inputStaging_[fifoCapacity_ + produced] = interpolate(
            right, inputBase_, inputFill_, at.whole, p, downTable_.data(), downSums_.data());
    }
    kernelInputPos_ += produced;
    return produced;
}

const float* RateAdapter::stagingChannel(int channel) const noexcept {
    return inputStaging_.data() + (channel > 0 ? fifoCapacity_ : 0);
}

bool RateAdapter::appendOutput(const float* channel0, const float* channel1,
                               uint32_t frames) noexcept {
    if (outputFill_ + frames > fifoCapacity_) return false;
    std::memcpy(outputFifo_.data() + outputFill_, channel0, frames * sizeof(float));
    std::memcpy(outputFifo_.data() + fifoCapacity_ + outputFill_, channel1, frames * sizeof(float));
    outputFill_ += frames;
    kernelPos_ += frames;
    return true;
}

bool RateAdapter::appendSilence(uint32_t frames) noexcept {
    if (outputFill_ + frames > fifoCapacity_) return false;
    std::memset(outputFifo_.data() + outputFill_, 0, frames * sizeof(float));
    std::memset(outputFifo_.data() + fifoCapacity_ + outputFill_, 0, frames * sizeof(float));
    outputFill_ += frames;
    kernelPos_ += frames;
    return true;
}

void RateAdapter::renderOutput(float* const* outputs, int32_t count, int32_t frames) noexcept {
    // Output frame i lies at kernel position (a0 + i * step) / numerator.
    const uint64_t step = kKernelHz * denominator_;
    const i128 a0 = outputPositionNumerator(hostOutputPos_);
    // Frames before the output reaches the kernel's first frame are silent.
    int32_t i = 0;
    if (a0 < 0) {
        const i128 silent = (-a0 + i128(step) - 1) / i128(step);
        i = silent > frames ? frames : static_cast<int32_t>(silent);
        for (int32_t j = 0; j < count; ++j)
            if (outputs[j] != nullptr) std::memset(outputs[j], 0, std::size_t(i) * sizeof(float));
    }
    if (i < frames) {
        FractionWalk at(static_cast<u128>(a0 + i128(i) * i128(step)), numerator_, step);
        const uint64_t end = outputBase_ + outputFill_;
        for (; i < frames; ++i, at.advance()) {
            const bool audible = at.whole >= outputBase_ && at.whole + kTapsAfter < end;
            const int p = at.phase();
            for (int32_t j = 0; j < count; ++j) {
                if (outputs[j] == nullptr) continue;
                const float* channel = outputFifo_.data() + (j == 1 ? fifoCapacity_ : 0);
                outputs[j][i] = audible ? interpolate(channel, outputBase_, outputFill_, at.whole,
                                                      p, upTable_.data(), upSums_.data())
                                        : 0.0f;
            }
        }
    }
    hostOutputPos_ += uint64_t(frames);
    trimOutput();
}

void RateAdapter::addRenderedFrames(int32_t frames) noexcept {
    if (frames <= 0) return;
    const int64_t total = int64_t(renderedFrames_) + frames;
    renderedFrames_ =
        static_cast<int32_t>(std::min<int64_t>(total, std::numeric_limits<int32_t>::max()));
}

} // namespace velto
