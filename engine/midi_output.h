#pragma once
// The engine's MIDI output: the records of one block and how a kernel output
// (kind, frame, a, b, channel as doubles) becomes one.
//
// Audio thread only. The conversion runs for every output without a branch on
// its kind; it is inline so that the loops reading a kernel call's outputs
// keep it in registers.

#include "kernel/kernel_api.h"

#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace velto {

// One MIDI output record; the low nibble of `status` is the channel.
struct MidiOutputEvent {
    int32_t frame;
    uint8_t status; // 0x90 note on, 0x80 note off, 0xA0 poly pressure, 0xB0 control change
    uint8_t data1;
    uint8_t data2;
    uint8_t bus;
};

namespace midi_output {

inline constexpr uint32_t kOutputEventLimit = VELTO_KERNEL_MAX_EVENT_OUTPUTS;

// x clamped to [low, high]; NaN gives `low`. A max and a min without a
// branch (the compiler writes the plain form with two).
inline double clampedOrLow(double x, double low, double high) {
#if defined(__SSE2__)
    // maxsd gives its second operand when the first is NaN.
    const __m128d atLeastLow = _mm_max_sd(_mm_set_sd(x), _mm_set_sd(low));
    return _mm_cvtsd_f64(_mm_min_sd(atLeastLow, _mm_set_sd(high)));
#else
    x = x > low ? x : low;
    return x < high ? x : high;
#endif
}

// x truncated toward zero, for x already clamped into the int32 range.
inline int32_t truncated(double x) {
    return static_cast<int32_t>(x);
}

// The index of a kernel output kind, from its bits alone: 0 to 7 for the
// doubles 2, 2.5, 3, 3.5, 4, 5, 6 and 7 (2.0's bits plus t * 2^50 for t = 0 to
// 7), so rotating the difference right by 50 gives t for them and moves any
// other difference's bits to 8 or above (NaN, other fractions, negative and
// huge values included); 8 for all of those.
inline uint64_t outputKindIndex(double kind) {
    uint64_t bits;
    std::memcpy(&bits, &kind, sizeof bits);
    const uint64_t t = std::rotr(bits - 0x4000000000000000u, 50);
    return t < 8u ? t : 8u;
}

// An output's channel: truncated, its low 4 bits (as the intake keeps a
// channel's); NaN and values beyond 32 bits give 0.
inline uint32_t channelNibble(double channel) {
#if defined(__SSE2__)
    return static_cast<uint32_t>(_mm_cvttsd_si32(_mm_set_sd(channel))) & 0xFu;
#else
    return static_cast<uint32_t>(truncated(clampedOrLow(channel, -2147483648.0, 2147483647.0))) &
           0xFu;
#endif
}

// What a kernel output kind becomes, by kind index. The first data byte is
// the note or controller number clamped to [0, 127] and truncated. The second
// is the level (velocity, release velocity, pressure or controller value)
// times 127, clamped to [0, 127] and rounded half away from zero, computed
// from twice that value, clamped to [least, most]: a note-on keeps a velocity
// of at least 1 (at 0 it would be read as a note-off). A note-on's velocity
// above 1 travels as the velocity plus 2, so `aboveOne` is taken off a value
// above 1. Lane 0 holds the number, lane 1 the level.
// 64 bytes each, so that an entry's address is its index shifted.
struct alignas(64) OutputKind {
    double aboveOne[2];
    double least[2];
    double most[2];
    uint32_t status;
};
// Indexed by the kind index: kinds 2 (note on), 3 (note off), 4 (control
// change) and 5 (poly pressure) at 0, 2, 4 and 5; every other entry has
// status 0, and its record is written but not kept.
inline constexpr OutputKind kNoRecord = {{0.0, 0.0}, {0.0, 0.0}, {254.0, 254.0}, 0x00};
inline constexpr OutputKind kOutputKinds[9] = {
    {{0.0, 2.0}, {0.0, 1.0}, {254.0, 254.0}, 0x90},
    kNoRecord, // 2.5
    {{0.0, 0.0}, {0.0, 0.0}, {254.0, 254.0}, 0x80},
    kNoRecord, // 3.5
    {{0.0, 0.0}, {0.0, 0.0}, {254.0, 254.0}, 0xB0},
    {{0.0, 0.0}, {0.0, 0.0}, {254.0, 254.0}, 0xA0},
    kNoRecord, // 6
    kNoRecord, // 7
    kNoRecord, // anything else
};

// The two MIDI data bytes of an output, as data1 | data2 << 8. Both are found
// from twice their value, so that no rounding of a value plus 0.5 can go
// wrong: with t = floor(2c) for a value c >= 0, floor(c) is t / 2 and c rounded
// half away from zero is (t + 1) / 2 in integers. Doubling is exact, so
// a * 2 and level * 254 clamped to [0, 254] are 2c for c the value clamped to
// [0, 127] wherever the result can differ from 0. A NaN gives the least value.
#if defined(__x86_64__)
// An output's a and b, in lanes 0 and 1.
using OutputValues = __m128d;
inline OutputValues outputValues(double a, double b) {
    return _mm_set_pd(b, a);
}
inline OutputValues outputValues(const velto_kernel_output& o) {
    static_assert(offsetof(velto_kernel_output, b) == offsetof(velto_kernel_output, a) + 8);
    return _mm_loadu_pd(&o.a);
}
#else
struct OutputValues {
    double a, b;
};
inline OutputValues outputValues(double a, double b) {
    return {a, b};
}
inline OutputValues outputValues(const velto_kernel_output& o) {
    return {o.a, o.b};
}
#endif

inline uint32_t dataBytes(const OutputKind& kind, OutputValues ab) {
#if defined(__x86_64__)
    const __m128d above = _mm_cmpgt_pd(ab, _mm_set_pd(1.0, HUGE_VAL));
    const __m128d level = _mm_sub_pd(ab, _mm_and_pd(above, _mm_load_pd(kind.aboveOne)));
    const __m128d twice = _mm_mul_pd(level, _mm_set_pd(254.0, 2.0));
    // maxpd gives its second operand where the first is NaN.
    const __m128d clamped =
        _mm_min_pd(_mm_max_pd(twice, _mm_load_pd(kind.least)), _mm_load_pd(kind.most));
    const __m128i t = _mm_cvttpd_epi32(clamped); // lanes 2 and 3 are 0
    const __m128i bytes = _mm_srli_epi32(_mm_add_epi32(t, _mm_set_epi32(0, 0, 1, 0)), 1);
    const __m128i words = _mm_packs_epi32(bytes, bytes);
    return static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_packus_epi16(words, words)));
#else
    const auto fromTwice = [](double x, double least, double most, uint32_t up) {
        x = x > least ? x : least; // NaN gives `least`
        x = x < most ? x : most;
        return (static_cast<uint32_t>(x) + up) >> 1;
    };
    const double level = ab.b > 1.0 ? ab.b - kind.aboveOne[1] : ab.b;
    return fromTwice(ab.a * 2.0, kind.least[0], kind.most[0], 0) |
           fromTwice(level * 254.0, kind.least[1], kind.most[1], 1) << 8;
#endif
}

// The MIDI record of a kernel output at block frame `frame` on `channel`
// (0..15), written to `out` whatever the kind; true if the kind has one (2
// note on, 3 note off, 4 control change, 5 poly pressure). No branch: it runs
// for every output.
inline bool midiRecordOf(double kind, int32_t frame, OutputValues ab, uint32_t channel,
                         MidiOutputEvent& out) noexcept {
    const OutputKind& k = kOutputKinds[outputKindIndex(kind)];
    const uint32_t status = k.status | channel;
    const uint32_t data = dataBytes(k, ab);
    out.frame = frame;
    if constexpr (std::endian::native == std::endian::little &&
                  offsetof(MidiOutputEvent, data1) == offsetof(MidiOutputEvent, status) + 1 &&
                  offsetof(MidiOutputEvent, bus) == offsetof(MidiOutputEvent, status) + 3) {
        // Status, both data bytes and the bus (0) in one store.
        const uint32_t word = status | data << 8;
        std::memcpy(&out.status, &word, sizeof word);
    } else {
        out.status = static_cast<uint8_t>(status);
        out.data1 = static_cast<uint8_t>(data);
        out.data2 = static_cast<uint8_t>(data >> 8);
        out.bus = 0;
    }
    return k.status != 0;
}

// A kernel output frame clamped to [0, lastFrame] of its call; NaN gives 0.
inline int32_t chunkFrame(double frame, double lastFrame) {
    return truncated(clampedOrLow(frame, 0.0, lastFrame));
}

// The number of outputs to read for the count a kernel reported: the
// interface holds at most 64 per call, and a larger or meaningless count is
// not followed, so the walk stays bounded.
inline uint32_t outputsToRead(double reported) {
    if (!(reported > 0.0)) return 0;
    return reported >= kOutputEventLimit ? kOutputEventLimit : static_cast<uint32_t>(reported);
}

} // namespace midi_output

// The MIDI records of one block, in the order the kernel calls produced them.
class MidiOutputBuffer {
public:
    static constexpr int32_t kCapacity = 2048;

    void clear() noexcept { count_ = 0; }
    int32_t count() const noexcept { return count_; }
    const MidiOutputEvent* data() const noexcept { return records_; }
    uint32_t room() const noexcept { return static_cast<uint32_t>(kCapacity - count_); }
    bool full() const noexcept { return count_ >= kCapacity; }
    // Where the next record goes; `add` keeps the records written there.
    MidiOutputEvent* next() noexcept { return records_ + count_; }
    void add(uint32_t written) noexcept { count_ += static_cast<int32_t>(written); }

    // The records of the first `count` outputs of a kernel call over `frames`
    // block frames from `start`, as far as there is room.
    void append(const velto_kernel_output* outputs, uint32_t count, int32_t start,
                int32_t frames) noexcept;
    // The record of one output at block frame `frame`; the caller checks room.
    void append(double kind, int32_t frame, double a, double b, double channel) noexcept {
        count_ += midi_output::midiRecordOf(kind, frame, midi_output::outputValues(a, b),
                                            midi_output::channelNibble(channel), records_[count_]);
    }

private:
    MidiOutputEvent records_[kCapacity];
    int32_t count_ = 0;
};

[[gnu::always_inline]] inline void MidiOutputBuffer::append(const velto_kernel_output* o,
                                                            uint32_t count, int32_t start,
                                                            int32_t frames) noexcept {
    using namespace midi_output;
    if (count == 0) return; // most calls
    // Locals: the loop writes through a pointer, which would otherwise make
    // the compiler reload the members at every step.
    const uint32_t space = room();
    MidiOutputEvent* const out = records_ + count_;
    MidiOutputEvent* next = out;
    const double lastFrame = double(frames - 1);
    if (count <= space) {
        // Every output has room, so the records go in without a check.
        for (const velto_kernel_output* const last = o + count; o != last; ++o)
            next += midiRecordOf(o->kind, start + chunkFrame(o->frame, lastFrame), outputValues(*o),
                                 channelNibble(o->channel), *next);
    } else {
        for (const velto_kernel_output* const last = o + count; o != last && next != out + space;
             ++o)
            next += midiRecordOf(o->kind, start + chunkFrame(o->frame, lastFrame), outputValues(*o),
                                 channelNibble(o->channel), *next);
    }
    count_ += static_cast<int32_t>(next - out);
}

} // namespace velto
