#pragma once
// OutputChannelMatcher: the channels of a kernel's outputs when the kernel
// lacks the channel entries and so hears every note on channel 0.
//
// The engine notes each note event the kernel accepted in the current kernel
// call and gives each output the channel of the event it came from. A note
// event yields at most one output, of its own kind and at its own frame, in
// push order (as the transposer does), so the outputs are matched to the
// noted events in order by kind and frame. Where a frame holds several events
// of one kind and some yielded nothing (the transposer dropped a note shifted
// out of range), the match is the first event whose interval to the output's
// note explains the frame's outputs of that kind: the events passed over out
// of range at it, the later ones in range giving the later outputs' notes.
// Failing that, the first event alike.
//
// Audio thread only; bounded by the kernel's per-call limits.

#include "kernel/kernel_api.h"

#include <cstdint>

namespace velto {

class OutputChannelMatcher {
public:
    // A new kernel call: nothing noted, nothing matched.
    void start() noexcept {
        count_ = 0;
        cursor_ = 0;
    }
    // The kernel accepted a note event of `kind` at `frame`.
    void noted(uint32_t kind, uint32_t frame, int32_t pitch, uint8_t channel) noexcept {
        if (count_ < VELTO_KERNEL_MAX_EVENTS) notes_[count_++] = {kind, frame, pitch, channel};
    }
    // The channel of the noted event output `index` of `count` came from,
    // from the match cursor on (0 when none is left); moves the cursor past it.
    uint32_t channelOf(const velto_kernel_output* outputs, uint32_t index, uint32_t count) noexcept;

private:
    struct Note {
        uint32_t kind;
        uint32_t frame;
        int32_t pitch;
        uint8_t channel;
    };
    bool explainsOutputs(const velto_kernel_output* outputs, uint32_t m, uint32_t index,
                         uint32_t count) const noexcept;

    Note notes_[VELTO_KERNEL_MAX_EVENTS];
    uint32_t count_ = 0;
    uint32_t cursor_ = 0;
};

} // namespace velto
