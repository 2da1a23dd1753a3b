#pragma once
// The sample-rate adapter's storage: the FIFOs that would carry audio between
// the host rate and the 48 000 Hz kernel rate, their interpolation filter
// tables and the stream positions. Every engine setup sizes and rebuilds it;
// this event-only product never moves audio through it.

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
    static void buildTable(std::vector<float>& table, double cutoff);

    uint64_t fifoCapacity_ = 0;
    std::vector<float> inputFifo_;
    std::vector<float> outputFifo_;
    std::vector<float> inputStaging_;
    std::vector<float> downTable_;
    std::vector<float> upTable_;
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
