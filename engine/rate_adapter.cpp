#include "engine/rate_adapter.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <limits>
#include <map>
#include <mutex>
#include <utility>

namespace velto {
namespace {

using u128 = unsigned __int128;
using i128 = __int128;
using rate::FractionWalk;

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

// ---------------------------------------------------------------- tables

namespace {
std::atomic<uint64_t> gTableBuilds{0};
} // namespace

RateTables::RateTables(uint64_t numerator, uint64_t denominator)
    : numerator_(numerator), denominator_(denominator) {
    const double ratio =
        static_cast<double>(numerator) / static_cast<double>(denominator) / double(kKernelHz);
    build(down, downSums, downScale, std::min(1.0 / ratio, 1.0));
    build(up, upSums, upScale, std::min(ratio, 1.0));
    downSumsNonZero = std::none_of(downSums, downSums + kPhases, [](double s) { return s == 0; });
    upSumsNonZero = std::none_of(upSums, upSums + kPhases, [](double s) { return s == 0; });
    gTableBuilds.fetch_add(1, std::memory_order_relaxed);
}

void RateTables::build(Table& table, double (&sums)[kPhases], float (&scale)[kPhases],
                       double cutoff) {
    double window[kTaps];
    for (int j = 0; j < kTaps; ++j)
        window[j] = 0.5 - 0.5 * std::cos(2.0 * kPi * j / 31.0);
    for (int p = 0; p < kPhases; ++p) {
        float* phase = &table[p * kTaps];
        double sum = 0.0;
        for (int j = 0; j < kTaps; ++j) {
            const double x = cutoff * (p / 1024.0 - (j - 15));
            const double s = std::fabs(x) < 1e-12 ? 1.0 : std::sin(kPi * x) / (kPi * x);
            phase[j] = static_cast<float>(window[j] * cutoff * s);
            sum += phase[j];
        }
        sums[p] = 0.0;
        scale[p] = 0.0f;
        if (sum == 0.0) continue; // interpolation then reads the sample at the position
        double stored = 0.0;
        for (int j = 0; j < kTaps; ++j) {
            phase[j] = static_cast<float>(phase[j] / sum);
            stored += phase[j];
        }
        sums[p] = stored;
        scale[p] = static_cast<float>(1.0 / stored);
    }
}

std::shared_ptr<const RateTables> RateTables::forRate(uint64_t numerator, uint64_t denominator) {
    // An entry lives only while some adapter holds its tables: the last one
    // to let go frees them, and an expired entry is dropped at the next look.
    static std::mutex lock;
    static std::map<std::pair<uint64_t, uint64_t>, std::weak_ptr<const RateTables>> cache;
    const std::lock_guard<std::mutex> hold(lock);
    std::erase_if(cache, [](const auto& entry) { return entry.second.expired(); });
    std::weak_ptr<const RateTables>& slot = cache[{numerator, denominator}];
    std::shared_ptr<const RateTables> tables = slot.lock();
    if (tables == nullptr) {
        tables = std::make_shared<const RateTables>(numerator, denominator);
        slot = tables;
    }
    return tables;
}

uint64_t RateTables::buildCount() noexcept {
    return gTableBuilds.load(std::memory_order_relaxed);
}

// ---------------------------------------------------------------- adapter

void RateAdapter::build(uint64_t capacity, uint64_t numerator, uint64_t denominator) {
    numerator_ = numerator;
    denominator_ = denominator;
    fifoCapacity_ = capacity;
    const std::size_t samples = static_cast<std::size_t>(2 * capacity);
    inputFifo_.assign(samples, 0.0f);
    outputFifo_.assign(samples, 0.0f);
    inputStaging_.assign(samples, 0.0f);
    if (tables_ == nullptr || tables_->numerator() != numerator ||
        tables_->denominator() != denominator)
        tables_ = RateTables::forRate(numerator, denominator);
    fir_ = rate::bestFir().run;
    walkingFir_ = rate::bestFir().walk;
    resetState();
    renderedFrames_ = 0;
}

void RateAdapter::release(uint64_t numerator, uint64_t denominator) {
    numerator_ = numerator;
    denominator_ = denominator;
    fifoCapacity_ = 0;
    std::vector<float>().swap(inputFifo_);
    std::vector<float>().swap(outputFifo_);
    std::vector<float>().swap(inputStaging_);
    tables_.reset();
    resetState();
    renderedFrames_ = 0;
}

std::span<const float> RateAdapter::downTable() const noexcept {
    if (tables_ == nullptr) return {};
    return tables_->down;
}

std::span<const float> RateAdapter::upTable() const noexcept {
    if (tables_ == nullptr) return {};
    return tables_->up;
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

void RateAdapter::interpolateRun(FractionWalk& walk, uint64_t count, const Source& from,
                                 bool silentOutside, float* out0, float* out1) const noexcept {
    // A batch of positions whose first and last taps lie inside the FIFO
    // (the positions only grow, so all do) goes to the filter, which steps
    // the walk itself. A batch at an edge of the FIFO goes position by
    // position.
    constexpr uint64_t kBatch = 256;
    FractionWalk at = walk;
    const uint64_t end = from.base + from.fill;
    const uint64_t firstInside = from.base + uint64_t(kTapsBefore);
    for (uint64_t i = 0; i < count;) {
        const uint64_t n = std::min(kBatch, count - i);
        if (at.whole >= firstInside && at.wholeAfter(n - 1) + kTapsAfter < end && from.sumsNonZero)
            [[likely]] {
            walkingFir_(from.ch0, from.ch1, from.table, from.scale, at, firstInside, n, out0 + i,
                        out1 + i);
            i += n;
            continue;
        }
        for (uint64_t j = 0; j < n; ++j, ++i, at.advance())
            interpolateOne(at, from, silentOutside, out0 + i, out1 + i);
    }
    walk = at;
}

void RateAdapter::interpolateOne(const FractionWalk& at, const Source& from, bool silentOutside,
                                 float* out0, float* out1) const noexcept {
    const uint32_t p = at.phase();
    const bool inside = at.whole + kTapsAfter < from.base + from.fill;
    if (silentOutside && (!inside || at.whole < from.base)) {
        *out0 = 0.0f;
        *out1 = 0.0f;
    } else if (inside && at.whole >= from.base + uint64_t(kTapsBefore) && from.sums[p] != 0.0) {
        const rate::FirPoint point{static_cast<uint32_t>(at.whole - from.base - kTapsBefore), p};
        fir_(from.ch0, from.ch1, from.table, from.scale, &point, 1, out0, out1);
    } else {
        const int phase = static_cast<int>(p);
        *out0 = interpolate(from.ch0, from.base, from.fill, at.whole, phase, from.table, from.sums);
        *out1 = interpolate(from.ch1, from.base, from.fill, at.whole, phase, from.table, from.sums);
    }
}

uint64_t RateAdapter::produceKernelInput() noexcept {
    if (tables_ == nullptr) return 0;
    // Kernel frame m has host position m * numerator / perKernelFrame; it is
    // produced while that position's whole part + 16 lies inside the FIFO,
    // i.e. for m below ceil((end - 16) * perKernelFrame / numerator).
    const uint64_t perKernelFrame = kKernelHz * denominator_;
    const uint64_t end = inputBase_ + inputFill_;
    if (end <= kTapsAfter) return 0;
    const u128 stop = (u128(end - kTapsAfter) * perKernelFrame + numerator_ - 1) / u128(numerator_);
    if (stop <= kernelInputPos_) return 0;
    const uint64_t produced =
        static_cast<uint64_t>(std::min<u128>(stop - kernelInputPos_, fifoCapacity_));
    FractionWalk at(u128(kernelInputPos_) * numerator_, perKernelFrame, numerator_);
    const Source from{inputFifo_.data(),  inputFifo_.data() + fifoCapacity_,
                      inputBase_,         inputFill_,
                      tables_->down,      tables_->downSums,
                      tables_->downScale, tables_->downSumsNonZero};
    interpolateRun(at, produced, from, false, inputStaging_.data(),
                   inputStaging_.data() + fifoCapacity_);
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
    if (i < frames && tables_ == nullptr) { // not built: nothing to render from
        for (int32_t j = 0; j < count; ++j)
            if (outputs[j] != nullptr)
                std::memset(outputs[j] + i, 0, std::size_t(frames - i) * sizeof(float));
        i = frames;
    }
    if (i < frames) {
        FractionWalk at(static_cast<u128>(a0 + i128(i) * i128(step)), numerator_, step);
        const Source from{outputFifo_.data(), outputFifo_.data() + fifoCapacity_,
                          outputBase_,        outputFill_,
                          tables_->up,        tables_->upSums,
                          tables_->upScale,   tables_->upSumsNonZero};
        // Two distinct outputs, the usual case, are written directly.
        // Otherwise both FIFO channels go into scratch and then to the
        // outputs in channel order (channel 0 for j >= 2), as if written
        // frame by frame.
        if (count == 2 && outputs[0] != nullptr && outputs[1] != nullptr &&
            outputs[0] != outputs[1]) {
            interpolateRun(at, uint64_t(frames - i), from, true, outputs[0] + i, outputs[1] + i);
            i = frames;
        }
        constexpr int32_t kSpan = 256;
        float left[kSpan], right[kSpan];
        for (; i < frames; i += kSpan) {
            const int32_t n = std::min(kSpan, frames - i);
            interpolateRun(at, uint64_t(n), from, true, left, right);
            for (int32_t j = 0; j < count; ++j)
                if (outputs[j] != nullptr)
                    std::memcpy(outputs[j] + i, j == 1 ? right : left,
                                std::size_t(n) * sizeof(float));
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
