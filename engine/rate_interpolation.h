#pragma once
// The sample-rate adapter's inner loops: the walk over fractional positions
// and the 32-tap polyphase filter evaluated at many of them, for both FIFO
// channels at once.
//
// The filter comes in several implementations of one contract: portable code
// for any processor, and on x86-64 SSE2, AVX2 + FMA and AVX-512 versions that
// evaluate four positions per pass with one horizontal reduction for all of
// them. Each also comes walking its positions itself. Which one runs is
// chosen once, on the main thread, from what the processor supports
// (__builtin_cpu_supports).

#include <bit>
#include <cstddef>
#include <cstdint>
#include <span>

namespace velto::rate {

constexpr int kPhases = 1024;
constexpr int kTaps = 32;

// The positions a / b, (a + step) / b, (a + 2 step) / b, ... as a whole part
// and a remainder, with the remainder's phase (rounded to 1/1024, at most
// 1023) carried along, so no step divides. With rates of at most 4 MHz in
// microhertz steps b stays below 2^43 and every operand fits 64 bits.
class FractionWalk {
public:
    FractionWalk(unsigned __int128 a, uint64_t b, uint64_t step) noexcept;
    // Without branches: the carries follow no pattern a predictor learns.
    void advance() noexcept {
        rem_ += stepRem_;
        phaseRem_ += phaseStepRem_;
        const uint64_t carry = rem_ >= b_;
        const uint64_t phaseCarry = phaseRem_ >= twoB_;
        rem_ -= b_ & (0 - carry);
        phaseRem_ -= twoB_ & (0 - phaseCarry);
        whole += stepWhole_ + carry;
        // A carry of the remainder takes 2048 b from the phase's numerator
        // 2048 rem + b: exactly kPhases steps of 2 b.
        phaseWhole_ += phaseStepWhole_ + phaseCarry - (uint64_t(kPhases) & (0 - carry));
    }
    // floor((2 * rem * 1024 + b) / (2 b)), at most 1023.
    uint32_t phase() const noexcept {
        return phaseWhole_ > kPhases - 1 ? kPhases - 1 : static_cast<uint32_t>(phaseWhole_);
    }
    uint64_t remainder() const noexcept { return rem_; }
    // The whole part `steps` steps on, without taking them.
    uint64_t wholeAfter(uint64_t steps) const noexcept {
        const unsigned __int128 rems = (unsigned __int128)stepRem_ * steps + rem_;
        return whole + stepWhole_ * steps + static_cast<uint64_t>(rems / b_);
    }

    uint64_t whole;

private:
    uint64_t rem_, b_, stepWhole_, stepRem_;
    // The phase's numerator 2048 rem + b as phaseWhole * 2b + phaseRem.
    uint64_t twoB_, phaseWhole_, phaseRem_, phaseStepWhole_, phaseStepRem_;
};

// One filter evaluation: 32 samples of each channel from `start` on, with
// row `phase` of the table.
struct FirPoint {
    uint32_t start;
    uint32_t phase;

    // Built in a register and stored whole: the filter reads a point as one
    // 64-bit load, which two 32-bit stores still in flight would stall.
    static FirPoint of(uint64_t start, uint32_t phase) noexcept {
        const uint64_t packed = (start & 0xFFFFFFFFu) | (uint64_t(phase) << 32);
        return std::bit_cast<FirPoint>(packed);
    }
};

// For each point i: out0[i] = scale[phase] * sum_j table[phase][j] * ch0[start + j],
// and the same from ch1 into out1. The table is kPhases rows of kTaps floats,
// 64-byte aligned; every point's 32 samples lie inside the channels.
using StereoFir = void (*)(const float* ch0, const float* ch1, const float* table,
                           const float* scale, const FirPoint* points, std::size_t count,
                           float* out0, float* out1) noexcept;

// The same over `count` positions of a walk from its current one, each
// point's start being its whole part minus `origin`; the walk ends past them.
using WalkingStereoFir = void (*)(const float* ch0, const float* ch1, const float* table,
                                  const float* scale, FractionWalk& walk, uint64_t origin,
                                  std::size_t count, float* out0, float* out1) noexcept;

struct FirImplementation {
    const char* name;
    bool supported; // by this processor
    StereoFir run;
    WalkingStereoFir walk;
};

// Every implementation built into this binary, the portable one first. Main
// thread: the first call asks the processor what it supports.
std::span<const FirImplementation> firImplementations();
// The fastest supported implementation.
const FirImplementation& bestFir();

} // namespace velto::rate
