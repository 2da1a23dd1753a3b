#include "engine/chunk_planner.h"

#include <algorithm>

namespace velto {
namespace {

// The frame an event goes at in a call from `start`: one the call's start has
// passed (the rest of a frame cut before) goes at its first frame.
int32_t frameFrom(const EventQueue& queue, int32_t i, int32_t start) {
    return std::max(queue[i].frame, start);
}

// The call that takes every event before `chunkEnd` and runs to it.
KernelCallPlan toChunkEnd(int32_t start, int32_t chunkEnd, int32_t end) {
    return {start, chunkEnd - start, end, chunkEnd, false};
}

// Full before the chunk's end: the call cut at event `end`, the first left
// over, after taking events up to `lastTakenFrame`.
KernelCallPlan cutAt(const EventQueue& queue, int32_t start, int32_t frames, int32_t cursor,
                     int32_t end, int32_t lastTakenFrame) {
    const int32_t next = frameFrom(queue, end, start);
    if (lastTakenFrame == next) {
        // Its frame is shared with taken events: the rest follow one frame
        // later, or at the same last frame when the block ends there.
        const int32_t callEnd = next + 1;
        return {start, callEnd - start, end, callEnd == frames ? frames - 1 : callEnd, true};
    }
    // Controllers at the cut frame go with the next call.
    while (end > cursor && frameFrom(queue, end - 1, start) >= next)
        --end;
    return {start, next - start, end, next, false};
}

KernelCallPlan planOnce(const EventQueue& queue, int32_t start, int32_t chunkEnd, int32_t frames,
                        int32_t cursor, int32_t budget) {
    const int32_t count = queue.count();
    int32_t end = cursor;
    if (count - cursor <= budget) {
        // Fewer events left than the call takes: no cut.
        while (end < count && queue[end].frame < chunkEnd)
            ++end;
        return toChunkEnd(start, chunkEnd, end);
    }
    int32_t taken = 0;
    int32_t lastTakenFrame = -1;
    for (; end < count; ++end) {
        const int32_t frame = frameFrom(queue, end, start);
        if (frame >= chunkEnd) return toChunkEnd(start, chunkEnd, end);
        if (!reachesKernel(queue[end])) continue;
        if (taken == budget) break;
        ++taken;
        lastTakenFrame = frame;
    }
    if (end == count) return toChunkEnd(start, chunkEnd, end);
    return cutAt(queue, start, frames, cursor, end, lastTakenFrame);
}

// Moves the parameter events of the frame cut at `call.end` to the front of
// that frame; true if one was left out of the call.
bool parametersFirstAtCut(EventQueue& queue, const KernelCallPlan& call, int32_t cursor) {
    const int32_t frame = frameFrom(queue, call.end, call.start);
    int32_t first = call.end, last = call.end;
    while (first > cursor && frameFrom(queue, first - 1, call.start) == frame)
        --first;
    bool late = false;
    for (; last < queue.count() && frameFrom(queue, last, call.start) == frame; ++last)
        late = late || queue[last].type == kQueuedParameter;
    if (!late) return false;
    queue.moveParametersFirst(first, last);
    return true;
}

} // namespace

KernelCallPlan planKernelCall(EventQueue& queue, int32_t start, int32_t chunkEnd, int32_t frames,
                              int32_t cursor, int32_t budget) noexcept {
    // The common case, as planOnce finds it: no cut, the call runs to the
    // chunk's end and the push finds the call's last event itself.
    if (queue.count() - cursor <= budget) return toChunkEnd(start, chunkEnd, queue.count());
    KernelCallPlan call = planOnce(queue, start, chunkEnd, frames, cursor, budget);
    if (call.cutInFrame && parametersFirstAtCut(queue, call, cursor))
        call = planOnce(queue, start, chunkEnd, frames, cursor, budget);
    return call;
}

} // namespace velto
