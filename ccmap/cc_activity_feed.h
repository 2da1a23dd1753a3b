#pragma once
// CcActivityFeed: the latest value of each controller number, handed out at a
// limited rate for display in the editor ("velto.midiCc"). Each controller is
// reported at most once per 33 ms, with its latest value; values in between
// are dropped.
//
// One producer calls record() (any thread, the audio thread included: one
// plain atomic store per slot, then a release store, nothing else); one
// consumer calls drain(), which claims each slot with an atomic exchange.

#include "ccmap/cc_map.h"

#include <atomic>
#include <cstdint>

namespace velto {

class CcActivityFeed {
public:
    static constexpr uint32_t kControllers = 128;
    // A controller handed out this long ago or less waits for the next drain.
    static constexpr int64_t kMinIntervalMs = 32;

    // Producer. Keeps `value` (clamped to 0 to 127) and `channel` (its low 8
    // bits) for controller `cc`, replacing a value still waiting; a controller
    // outside 0 to 127 is ignored.
    void record(int cc, int channel, int value);

    // Consumer. Writes at most `capacity` waiting controllers, lowest number
    // first, that were not handed out within the last 32 ms; returns how many.
    uint32_t drain(int64_t nowMs, CcActivityRecord* out, uint32_t capacity);

    // Whether some controller may still be waiting.
    bool pending() const { return pending_.load(std::memory_order_acquire); }

    // The monotonic clock in whole milliseconds (truncated).
    static int64_t nowMs();

private:
    static constexpr uint32_t kWaiting = 0x10000;

    std::atomic<uint32_t> slots_[kControllers] = {};
    std::atomic<bool> pending_{false};
    int64_t lastSentMs_[kControllers] = {}; // consumer only
};

} // namespace velto
