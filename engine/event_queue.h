#pragma once
// EventQueue: what one host block queues for the kernel, in the order the
// host delivered it, and sorted by frame before the block runs.
//
// Audio thread only (the host never queues while setup runs); nothing here
// allocates: both the queue and its sort scratch are fixed arrays.

#include "kernel/kernel_api.h"
#include "product/params.h"

#include <cstdint>

namespace velto {

// One queued host event, in 40 bytes: every note of a block is written into
// the queue and read from it again.
struct QueuedEvent {
    double value;    // plain parameter value, velocity or pressure 0..1, controller value
                     // 0..127
    uint64_t stamp;  // absolute host frame, used by the rate-converted path
    int32_t frame;   // sample offset within the block
    int32_t pitch;   // note number for notes, else 0
    uint32_t index;  // parameter index or controller number, else 0
    uint32_t route;  // event route of the input bus
    uint32_t type;   // kQueuedParameter, ..., kQueuedPolyPressure
    uint8_t channel; // MIDI channel 0..15
    uint8_t stamped; // whether `stamp` is set
};

enum : uint32_t {
    kQueuedParameter = 0,
    kQueuedNoteOn = 1,
    kQueuedNoteOff = 2,
    kQueuedController = 3,
    kQueuedPolyPressure = 4,
};

// Whether a queued event is a note on, a note off or a poly pressure, which
// reach the kernel as they are: one bit per type.
inline bool isNoteEvent(uint32_t type) {
    constexpr uint32_t kNoteTypes =
        1u << kQueuedNoteOn | 1u << kQueuedNoteOff | 1u << kQueuedPolyPressure;
    return (kNoteTypes >> (type & 31u) & 1u) != 0;
}

// Whether a queued event is a change of one of the product's parameters.
inline bool isProductParameter(const QueuedEvent& event) {
    return event.type == kQueuedParameter && event.index < paramCount();
}

// Whether an event is handed to the kernel (controllers are not).
inline bool reachesKernel(const QueuedEvent& event) {
    return isNoteEvent(event.type) || isProductParameter(event);
}

// The kernel's kind for a queued note event. Its value is the queued one.
inline uint32_t noteKind(uint32_t type) {
    static_assert(VELTO_KERNEL_EVENT_NOTE_ON == kQueuedNoteOn + 1 &&
                  VELTO_KERNEL_EVENT_NOTE_OFF == kQueuedNoteOff + 1 &&
                  VELTO_KERNEL_EVENT_POLY_PRESSURE == kQueuedPolyPressure + 1);
    return type + 1;
}

class EventQueue {
public:
    static constexpr int32_t kCapacity = 2048;

    // The next slot, for an event at `frame`; null when the queue is full.
    QueuedEvent* slot(int32_t frame) noexcept {
        const int32_t n = count_;
        if (n >= kCapacity) [[unlikely]]
            return nullptr;
        count_ = n + 1;
        outOfOrder_ = outOfOrder_ | (frame < lastFrame_);
        lastFrame_ = frame;
        return &events_[n];
    }
    // True the first time in a block that the full queue refused an event:
    // a lost event is said once per block.
    bool firstOverflowInBlock() noexcept {
        const bool first = !overflowReported_;
        overflowReported_ = true;
        return first;
    }
    // Empties the queue and starts a new block.
    void clear() noexcept {
        count_ = 0;
        overflowReported_ = false;
        lastFrame_ = INT32_MIN;
        outOfOrder_ = false;
    }

    int32_t count() const noexcept { return count_; }
    QueuedEvent& operator[](int32_t i) noexcept { return events_[i]; }
    const QueuedEvent& operator[](int32_t i) const noexcept { return events_[i]; }
    // The events, for a loop that calls out (a local pointer stays in a
    // register across the calls).
    const QueuedEvent* events() const noexcept { return events_; }
    // While false, the queue is in frame order.
    bool outOfOrder() const noexcept { return outOfOrder_; }

    // Stable sort by frame; bounded work even for a full queue in reverse
    // order.
    void sortByFrame() noexcept;
    // Moves the parameter changes among the events [first, last) to the front
    // of that range, keeping the order within each group.
    void moveParametersFirst(int32_t first, int32_t last) noexcept;

    // ---- the rate-converted path ----
    // Gives every unstamped event the absolute host frame `blockStart` plus
    // its frame (0 for an earlier one), then sorts the queue by stamp.
    void stampAndSort(uint64_t blockStart) noexcept;
    // Drops the first `delivered` events, keeping the rest in their order for
    // the next block; the queue then counts as out of frame order.
    void dropDelivered(int32_t delivered) noexcept;

private:
    // Zeroed once: a queued note leaves a slot's stamp as it was, so every
    // slot's stamp is a value from the start.
    QueuedEvent events_[kCapacity]{};
    QueuedEvent scratch_[kCapacity]{};
    int32_t count_ = 0;
    // Hosts queue events in frame order: noting an event earlier than the one
    // before it as it arrives spares the sort its check. (The flag sits
    // between the count and the last frame, which the compiler would
    // otherwise store as one through a vector register.)
    bool outOfOrder_ = false;
    int32_t lastFrame_ = INT32_MIN;
    bool overflowReported_ = false; // a full queue was reported in this block
};

} // namespace velto
