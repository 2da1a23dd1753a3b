#pragma once
// How a host block is cut into kernel calls.
//
// The block runs in chunks of at most kChunkFrames (the kernel's
// VELTO_KERNEL_MAX_FRAMES) frames, each one kernel call unless it holds more
// events than the kernel takes per call (VELTO_KERNEL_MAX_EVENTS). Then it is
// cut at event frames so that no call gets more than its limit: events at
// distinct frames keep their frames, and the events of one frame beyond the
// limit go into the next call, one frame later (never earlier, never
// dropped). At the block's last frame nothing can move later, so further
// calls of one frame each run at that frame until every event is delivered.
//
// Audio thread; pure functions of the sorted queue (the one that plans a cut
// may reorder a frame's events, see planKernelCall).

#include "engine/event_queue.h"
#include "kernel/kernel_api.h"
#include "product/params.h"

#include <cstdint>

namespace velto {

inline constexpr int32_t kChunkFrames = 128;
static_assert(kChunkFrames <= VELTO_KERNEL_MAX_FRAMES);
inline constexpr int32_t kKernelEventLimit = VELTO_KERNEL_MAX_EVENTS;

// One kernel call of a block: the frames it renders and the queued events it
// delivers (from the caller's cursor up to `end`).
struct KernelCallPlan {
    int32_t start;   // its first block frame
    int32_t frames;  // frames it renders
    int32_t end;     // queue index past its events
    int32_t next;    // first block frame of the following call
    bool cutInFrame; // events of the frame at `end` are also in this call
};

// The index of the first event a block delivers: those before frame 0 never
// are. (This and the two below are inline: every block or chunk asks.)
inline int32_t firstDeliveredEvent(const EventQueue& queue) noexcept {
    int32_t cursor = 0;
    while (cursor < queue.count() && queue[cursor].frame < 0)
        ++cursor;
    return cursor;
}

// The parameters changed at frame 0 from `cursor` on: the block's start
// republishes none of them (their queued value follows at once).
inline ParamFlags parametersAtFrameZero(const EventQueue& queue, int32_t cursor) noexcept {
    ParamFlags skip{};
    for (int32_t i = cursor; i < queue.count() && queue[i].frame == 0; ++i)
        if (isProductParameter(queue[i])) skip[queue[i].index] = true;
    return skip;
}

// When the chunk [offset, chunkEnd) can run as one call without planning (no
// event left over from a cut before it, at most the kernel's limit of events
// in it), the queue index past its events; otherwise -1.
inline int32_t wholeChunkEnd(const EventQueue& queue, int32_t cursor, int32_t offset,
                             int32_t chunkEnd) noexcept {
    const int32_t count = queue.count();
    if (cursor != count && queue[cursor].frame < offset) return -1;
    if (count - cursor <= kKernelEventLimit) return count;
    int32_t limit = cursor;
    while (limit < count && queue[limit].frame < chunkEnd)
        ++limit;
    return limit - cursor <= kKernelEventLimit ? limit : -1;
}

// The next kernel call from block frame `start` within the chunk ending at
// `chunkEnd` of a block of `frames`, taking at most `budget` events from
// `cursor`. Where the call cuts a frame, that frame's parameter changes are
// first moved to its front, as the kernel applies a frame's parameters
// before its notes.
KernelCallPlan planKernelCall(EventQueue& queue, int32_t start, int32_t chunkEnd, int32_t frames,
                              int32_t cursor, int32_t budget) noexcept;

} // namespace velto
