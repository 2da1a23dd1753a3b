#pragma once
// Waiting for file descriptors to become readable (poll). Used by our own
// host's run loop. The calling thread blocks for at most the given time.

#include <cstddef>

namespace velto::platform {

struct DescriptorWait {
    int fd = -1;        // descriptor to watch
    bool ready = false; // out: readable, or hung up / in error (a read will not block)
};

// Waits until at least one descriptor is ready or `timeoutMs` passes (0 polls
// once, negative waits without limit). Marks the ready entries. Returns how
// many are ready, 0 on time-out or interruption by a signal, -1 on failure.
// Descriptors that are not open are never reported ready.
int waitForDescriptors(DescriptorWait* entries, std::size_t count, int timeoutMs);

} // namespace velto::platform
