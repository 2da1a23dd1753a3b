#pragma once
// The sample-rate adapter: the FIFOs that carry audio between the host rate
// and the 48 000 Hz kernel rate, their interpolation filter tables and the
// stream positions. An engine builds it only for a kernel with audio
// channels; this event-only product never moves audio through it and never
// builds it. The filter tables depend on the rates alone, so every adapter at
// one host rate shares one immutable copy (RateTables).
//
// Time lines: host frame n lies at kernel position n * 48000 / R, kernel frame
// m at host position m * R / 48000, R = numerator / denominator exactly (all
// conversions in 128-bit integers). The output trails its input by 16 host
// frames plus 20 kernel frames.

#include "engine/rate_interpolation.h"

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

namespace velto {

// The two interpolation filters of one host rate, built once and shared by
// every adapter at that rate while any of them holds it: immutable, so the
// audio threads of several instances read one copy.
class RateTables {
public:
    static constexpr int kPhases = rate::kPhases;
    static constexpr int kTaps = rate::kTaps;
    using Table = float[kPhases * kTaps];

    // Main thread (setup): the tables for a host rate of numerator /
    // denominator Hz, from the process-wide cache or built now. Allocates.
    static std::shared_ptr<const RateTables> forRate(uint64_t numerator, uint64_t denominator);
    // How many table pairs this process has built so far.
    static uint64_t buildCount() noexcept;

    RateTables(uint64_t numerator, uint64_t denominator);

    uint64_t numerator() const noexcept { return numerator_; }
    uint64_t denominator() const noexcept { return denominator_; }

    // Host rate to kernel rate, cutoff min(48000 / R, 1), and back, cutoff
    // min(R / 48000, 1): kPhases rows of kTaps coefficients.
    alignas(64) Table down;
    alignas(64) Table up;
    // Per phase, the double sum of its stored coefficients; 0 when the
    // phase's raw sum was 0 (interpolation then reads the sample itself).
    double downSums[kPhases];
    double upSums[kPhases];
    // Per phase, 1 / sum as the filter multiplies by it (0 where the sum is 0).
    float downScale[kPhases];
    float upScale[kPhases];
    // No phase's sum is 0 (as for every rate in range): no check per sample.
    bool downSumsNonZero;
    bool upSumsNonZero;

private:
    static void build(Table& table, double (&sums)[kPhases], float (&scale)[kPhases],
                      double cutoff);

    uint64_t numerator_;
    uint64_t denominator_;
};

class RateAdapter {
public:
    static constexpr uint64_t kMaxFifoCapacity = 1048576;
    static constexpr int kPhases = 1024;
    static constexpr int kTaps = 32;
    static constexpr double kKernelRate = 48000.0;

    // Frames per FIFO channel for a host rate of numerator / denominator Hz and
    // a largest host block of maxBlockFrames:
    // max(ceil(maxBlockFrames * 48000 / rate) + 64, 3 * maxBlockFrames + 8),
    // exact on the fraction. Saturates instead of wrapping.
    static uint64_t fifoCapacityFor(uint64_t numerator, uint64_t denominator,
                                    int32_t maxBlockFrames);

    // Main thread (setup): resizes the FIFOs to capacity frames per channel,
    // all zero, takes the shared filter tables for the host rate and clears
    // the positions. Allocates.
    void build(uint64_t capacity, uint64_t numerator, uint64_t denominator);
    // Main thread (setup): no FIFOs and no tables (a kernel without audio
    // channels), the rate kept for the position conversions, positions clear.
    void release(uint64_t numerator, uint64_t denominator);
    // Built: the converted block may run.
    bool ready() const noexcept { return tables_ != nullptr; }

    // Clears the fills and the positions; the buffers keep their size.
    void resetState() noexcept;

    // ---- audio thread: one converted block, in this order ----
    // Nothing below allocates; samples move inside the buffers built above.

    // Drops the input frames that no further interpolation reads (all but 16
    // before the host position of the next kernel frame).
    void trimInput() noexcept;
    // Drops the output frames that no further output frame reads.
    void trimOutput() noexcept;
    // Appends frames host frames of channels 0 and 1 (zeros for a missing
    // channel or pointer). False, with nothing appended, when they do not fit.
    bool appendInput(const float* const* inputs, int32_t count, int32_t frames) noexcept;
    // Resamples the input into the staging buffer for every kernel frame whose
    // taps are all in the FIFO; returns how many were produced (k). Staging
    // channel c starts at stagingChannel(c); its frame i is kernel frame
    // kernelPos() + i.
    uint64_t produceKernelInput() noexcept;
    const float* stagingChannel(int channel) const noexcept;
    // Appends frames kernel-rate samples to output channels 0 and 1 and
    // advances kernelPos. False, with nothing appended, when they do not fit.
    bool appendOutput(const float* channel0, const float* channel1, uint32_t frames) noexcept;
    // Appends frames zeros (a kernel chunk that produced nothing), so the
    // output keeps its place on the kernel time line.
    bool appendSilence(uint32_t frames) noexcept;
    void advanceHostInput(int32_t frames) noexcept { hostInputPos_ += uint64_t(frames); }
    // Renders frames host frames into every non-null output channel (channel
    // 0 of the FIFO for j >= 2), advances hostOutputPos and trims the output.
    void renderOutput(float* const* outputs, int32_t count, int32_t frames) noexcept;
    // renderInstrumentBlock's count; saturates instead of overflowing.
    void addRenderedFrames(int32_t frames) noexcept;

    // The kernel frame nearest to host frame hostFrame.
    uint64_t kernelFrameNearest(uint64_t hostFrame) const noexcept;
    // The host frame at or before kernel frame kernelFrame.
    uint64_t hostFrameFloor(uint64_t kernelFrame) const noexcept;

    // Interpolation of one FIFO channel of fill frames whose first frame is
    // base, at integer position k with phase p (0..1023) of table (kPhases x
    // kTaps) whose per-phase sums are sums: the sum of the taps times the
    // samples, divided by the phase's sum. Taps before base read the first
    // frame, taps at or past base + fill the last; an empty channel gives 0.
    // The converted block takes this path only at the edges of a FIFO.
    static float interpolate(const float* channel, uint64_t base, uint64_t fill, uint64_t k,
                             int phase, const float* table, const double* sums) noexcept;

    uint64_t fifoCapacity() const noexcept { return fifoCapacity_; }
    const std::vector<float>& inputFifo() const noexcept { return inputFifo_; }
    const std::vector<float>& outputFifo() const noexcept { return outputFifo_; }
    const std::vector<float>& inputStaging() const noexcept { return inputStaging_; }
    // kPhases x kTaps coefficients, phase after phase; empty before build.
    std::span<const float> downTable() const noexcept;
    std::span<const float> upTable() const noexcept;
    // The shared tables; null before build.
    const std::shared_ptr<const RateTables>& tables() const noexcept { return tables_; }

    uint64_t inputFill() const noexcept { return inputFill_; }
    uint64_t outputFill() const noexcept { return outputFill_; }
    uint64_t kernelInputPos() const noexcept { return kernelInputPos_; }
    uint64_t inputBase() const noexcept { return inputBase_; }
    uint64_t outputBase() const noexcept { return outputBase_; }
    uint64_t hostOutputPos() const noexcept { return hostOutputPos_; }
    uint64_t hostInputPos() const noexcept { return hostInputPos_; }
    uint64_t kernelPos() const noexcept { return kernelPos_; }
    int32_t renderedFrames() const noexcept { return renderedFrames_; }

private:
    // One FIFO (both channels, fill frames from frame base) and one table.
    struct Source {
        const float* ch0;
        const float* ch1;
        uint64_t base;
        uint64_t fill;
        const float* table;
        const double* sums;
        const float* scale;
        bool sumsNonZero;
    };
    // Both channels interpolated at `count` positions of a walk into out0 and
    // out1; the walk ends past them. With silentOutside, a position before
    // base or whose taps reach past the end gives 0 (the output side); other
    // taps outside the FIFO read its first or last frame.
    void interpolateRun(rate::FractionWalk& at, uint64_t count, const Source& from,
                        bool silentOutside, float* out0, float* out1) const noexcept;
    // One position of a run, at an edge of the FIFO.
    void interpolateOne(const rate::FractionWalk& at, const Source& from, bool silentOutside,
                        float* out0, float* out1) const noexcept;
    // Kernel position of output frame n: ((n - 16) * 48000 * den - 20 * num) / num, as an
    // exact fraction whose numerator may be negative.
    __int128 outputPositionNumerator(uint64_t n) const noexcept;
    static void dropFront(std::vector<float>& fifo, uint64_t capacity, uint64_t fill,
                          uint64_t drop) noexcept;

    uint64_t numerator_ = 48000;
    uint64_t denominator_ = 1;
    uint64_t fifoCapacity_ = 0;
    std::vector<float> inputFifo_;
    std::vector<float> outputFifo_;
    std::vector<float> inputStaging_;
    std::shared_ptr<const RateTables> tables_;
    rate::StereoFir fir_ = nullptr;
    rate::WalkingStereoFir walkingFir_ = nullptr;
    uint64_t inputFill_ = 0;
    uint64_t outputFill_ = 0;
    uint64_t kernelInputPos_ = 0;
    uint64_t inputBase_ = 0;
    uint64_t outputBase_ = 0;
    uint64_t hostOutputPos_ = 0;
    uint64_t hostInputPos_ = 0;
    uint64_t kernelPos_ = 0;
    int32_t renderedFrames_ = 0;
};

} // namespace velto
