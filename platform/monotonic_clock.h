#pragma once
// The monotonic clock: time that only moves forward, unaffected by changes of
// the wall clock. Used for the timestamps of diagnostic events.

#include <chrono>
#include <cstdint>

namespace velto::platform {

// Nanoseconds on the monotonic clock from an unspecified origin. Returns false
// (leaving `out` untouched) when the clock cannot be read; on Linux the steady
// clock always can. Any thread, no allocation, no lock.
inline bool readMonotonicClockNs(int64_t& out) {
    using namespace std::chrono;
    out = static_cast<int64_t>(
        duration_cast<nanoseconds>(steady_clock::now().time_since_epoch()).count());
    return true;
}

} // namespace velto::platform
