/*
 * Keeps a block's queued events in the order the kernel calls need, by frame or by absolute stamp.
 * Both orders come from the same stable merge, which alternates between the queue and its scratch
 * array, so events that tie stay in the order they arrived. Calls that reorder events overwrite
 * the scratch. On the rate-converted path events outlive a block: they are stamped once, sorted by
 * stamp, and the delivered front is then dropped.
 */
#include "engine/event_queue.h"

#include <algorithm>
#include <utility>

namespace velto {
namespace {

// Stable insertion sort by frame.
void insertionSortByFrame(QueuedEvent* events, int32_t count) {
    for (int32_t i = 1; i < count; ++i) {
        const QueuedEvent item = events[i];
        int32_t j = i;
        // Strictly greater: an event with an equal frame is not passed, which keeps the sort
        // stable.
        for (; j > 0 && events[j - 1].frame > item.frame; --j)
            events[j] = events[j - 1];
        events[j] = item;
    }
}

template <typename Before>
void merge(const QueuedEvent* src, QueuedEvent* dst, int32_t lo, int32_t mid, int32_t hi,
           Before before) {
    int32_t i = lo, j = mid, k = lo;
    // The right run's event goes first only if it is strictly before the left's, so ties keep
    // their order.
    while (i < mid && j < hi)
        dst[k++] = before(src[j], src[i]) ? src[j++] : src[i++];
    while (i < mid)
        dst[k++] = src[i++];
    while (j < hi)
        dst[k++] = src[j++];
}

// Stable bottom-up merge sort of runs `width` long that are already sorted,
// through the scratch array.
template <typename Before>
void mergeRuns(QueuedEvent* events, QueuedEvent* scratch, int32_t n, int32_t width, Before before) {
    QueuedEvent* src = events;
    QueuedEvent* dst = scratch;
    for (; width < n; width *= 2) {
        for (int32_t lo = 0; lo < n; lo += 2 * width)
            merge(src, dst, lo, std::min(lo + width, n), std::min(lo + 2 * width, n), before);
        std::swap(src, dst);
    }
    // After an odd number of passes the result lies in the scratch: 50 events in runs of 32 take
    // one pass and are copied back, 100 take two and are not.
    if (src != events) std::copy(src, src + n, events);
}

bool inFrameOrder(const QueuedEvent* events, int32_t n) {
    for (int32_t i = 1; i < n; ++i)
        if (events[i - 1].frame > events[i].frame) return false;
    return true;
}

} // namespace

void EventQueue::sortByFrame() noexcept {
    if (!outOfOrder_) return;
    outOfOrder_ = false;
    const int32_t n = count_;
    // The flag can be set on an ordered queue, as dropDelivered sets it regardless.
    if (inFrameOrder(events_, n)) return;
    // Runs sorted by insertion, then merged: no allocation (the scratch is
    // ours).
    constexpr int32_t kRun = 32;
    for (int32_t start = 0; start < n; start += kRun)
        insertionSortByFrame(events_ + start, std::min(kRun, n - start));
    mergeRuns(events_, scratch_, n, kRun,
              [](const QueuedEvent& a, const QueuedEvent& b) { return a.frame < b.frame; });
}

void EventQueue::moveParametersFirst(int32_t first, int32_t last) noexcept {
    int32_t n = 0;
    for (int32_t i = first; i < last; ++i)
        if (events_[i].type == kQueuedParameter) scratch_[n++] = events_[i];
    for (int32_t i = first; i < last; ++i)
        if (events_[i].type != kQueuedParameter) scratch_[n++] = events_[i];
    // The range must hold events of one frame, or this breaks the frame order.
    std::copy(scratch_, scratch_ + n, events_ + first);
}

void EventQueue::stampAndSort(uint64_t blockStart) noexcept {
    for (int32_t i = 0; i < count_; ++i) {
        QueuedEvent& event = events_[i];
        if (event.stamped) continue;
        // A negative frame would wrap in the unsigned sum, hence the floor of 0.
        event.stamp = blockStart + uint64_t(std::max(event.frame, 0));
        event.stamped = 1;
    }
    mergeRuns(events_, scratch_, count_, 1,
              [](const QueuedEvent& a, const QueuedEvent& b) { return a.stamp < b.stamp; });
}

void EventQueue::dropDelivered(int32_t delivered) noexcept {
    std::copy(events_ + delivered, events_ + count_, events_);
    count_ -= delivered;
    outOfOrder_ = true; // in stamp order, not necessarily in frame order
}

} // namespace velto
