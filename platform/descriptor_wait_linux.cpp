#include "platform/descriptor_wait.h"

#include <poll.h>

#include <cerrno>
#include <vector>

namespace velto::platform {

int waitForDescriptors(DescriptorWait* entries, std::size_t count, int timeoutMs) {
    std::vector<pollfd> fds(count);
    for (std::size_t i = 0; i < count; ++i) {
        fds[i] = pollfd{entries[i].fd, POLLIN, 0};
        entries[i].ready = false;
    }
    const int n = poll(fds.data(), static_cast<nfds_t>(count), timeoutMs);
    if (n < 0) return errno == EINTR ? 0 : -1;
    int ready = 0;
    for (std::size_t i = 0; i < count; ++i) {
        // POLLNVAL: not an open descriptor; reporting it would spin the caller.
        const short got = fds[i].revents;
        if ((got & POLLNVAL) == 0 && (got & (POLLIN | POLLHUP | POLLERR)) != 0) {
            entries[i].ready = true;
            ++ready;
        }
    }
    return ready;
}

} // namespace velto::platform
