#pragma once
// The sample-rate adapter: the FIFOs that carry audio between the host rate
// and the 48 000 Hz kernel rate, their interpolation filter tables and the
// stream positions. Every engine setup sizes and rebuilds it; this event-only
// product never moves audio through it, kernels with audio channels do.
//
// Time lines: host frame n lies at kernel position n * 48000 / R, kernel frame
// m at host position m * R / 48000, R = numerator / denominator exactly (all
// conversions in 128-bit integers). The output trails its input by 16 host
// frames plus 20 kernel frames.

#include <cstdint>
#include <vector>

namespace velto {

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
    // all zero, rebuilds both filter tables for the host rate and clears the
    // positions. Allocates.
    void build(uint64_t capacity, uint64_t numerator, uint64_t denominator);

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
    // kTaps) whose per-phase sums are sums. Taps before base read the first
    // frame, taps at or past base + fill the last; an empty channel gives 0.
    static float interpolate(const float* channel, uint64_t base, uint64_t fill, uint64_t k,
                             int phase, const float* table, const double* sums) noexcept;

    uint64_t fifoCapacity() const noexcept { return fifoCapacity_; }
    const std::vector<float>& inputFifo() const noexcept { return inputFifo_; }
    const std::vector<float>& outputFifo() const noexcept { return outputFifo_; }
    const std::vector<float>& inputStaging() const noexcept { return inputStaging_; }
    // kPhases x kTaps coefficients, phase after phase.
    const std::vector<float>& downTable() const noexcept { return downTable_; }
    const std::vector<float>& upTable() const noexcept { return upTable_; }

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
    static void buildTable(std::vector<float>& table, std::vector<double>& sums, double cutoff);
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
    std::vector<float> downTable_;
    std::vector<float> upTable_;
    std::vector<double> downSums_; // per phase, the sum of its stored coefficients
    std::vector<double> upSums_;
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
