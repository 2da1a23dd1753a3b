#include "ccmap/cc_activity_feed.h"

#include <algorithm>
#include <chrono>

namespace velto {

void CcActivityFeed::record(int cc, int channel, int value) {
    if (unsigned(cc) >= kControllers) return;
    // Clamped, not masked: 200 is "all the way up", not 72.
    const uint32_t v = uint32_t(std::clamp(value, 0, 127));
    const uint32_t word = v | ((uint32_t(channel) & 0xFFu) << 8) | kWaiting;
    slots_[cc].store(word, std::memory_order_relaxed);
    pending_.store(true, std::memory_order_release);
}

uint32_t CcActivityFeed::drain(int64_t now, CcActivityRecord* out, uint32_t capacity) {
    if (out == nullptr || capacity == 0) return 0;
    uint32_t n = 0;
    bool moreWaiting = false;
    for (uint32_t cc = 0; cc < kControllers; ++cc) {
        if ((slots_[cc].load(std::memory_order_relaxed) & kWaiting) == 0) continue;
        if (n == capacity || now - lastSentMs_[cc] <= kMinIntervalMs) {
            moreWaiting = true;
            continue;
        }
        const uint32_t word = slots_[cc].exchange(0, std::memory_order_acquire);
        if ((word & kWaiting) == 0) continue;
        out[n++] =
            CcActivityRecord{uint8_t(cc), uint8_t((word >> 8) & 0xFFu), uint8_t(word & 0x7Fu)};
        lastSentMs_[cc] = now;
    }
    if (!moreWaiting) {
        // A record that landed behind the scan must not be forgotten.
        for (uint32_t cc = 0; cc < kControllers && !moreWaiting; ++cc)
            moreWaiting = (slots_[cc].load(std::memory_order_relaxed) & kWaiting) != 0;
    }
    pending_.store(moreWaiting, std::memory_order_release);
    return n;
}

int64_t CcActivityFeed::nowMs() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

} // namespace velto
