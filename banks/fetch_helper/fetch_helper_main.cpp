// <product>-fetch (VELTO_TOOL_NAME, given by velto_add_product): the plug-in's fetch helper.
// Downloads and unpacks one hosted bank into the cache (banks/hosted_fetch.h) and tells the plug-in
// how far it got and how it ended (banks/fetch_protocol.h) over the socket it was given.
//
//   <product>-fetch --url URL --sha256 HEX --cache-root DIR --socket-fd N
//
// It stops, removing whatever it staged, when the plug-in closes its end of
// the socket, when it is asked to end (SIGTERM) or when the plug-in's process
// goes away.

#include "banks/fetch_protocol.h"
#include "banks/hosted_fetch.h"

#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

std::atomic<bool> gEndAsked{false};

void askToEnd(int) {
    gEndAsked.store(true);
}

struct Options {
    std::string url, sha256, root;
    int socket = -1;
};

bool readOptions(int argc, char** argv, Options& options) {
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string name = argv[i], value = argv[i + 1];
        if (name == "--url")
            options.url = value;
        else if (name == "--sha256")
            options.sha256 = value;
        else if (name == "--cache-root")
            options.root = value;
        else if (name == "--socket-fd")
            options.socket = std::atoi(value.c_str());
        else
            return false;
    }
    return argc % 2 == 1 && options.socket >= 0 && !options.root.empty();
}

// The plug-in closed its end, or the socket failed.
bool peerGone(int fd) {
    pollfd p{fd, POLLRDHUP, 0};
    return ::poll(&p, 1, 0) > 0 && (p.revents & (POLLRDHUP | POLLHUP | POLLERR | POLLNVAL)) != 0;
}

// Progress is news, not a duty: a frame the socket cannot take now is dropped.
void sendProgress(int fd, velto::FetchPhase phase, std::uint64_t done, std::uint64_t total) {
    std::string frame;
    velto::appendFetchProgressFrame(frame, phase, done, total);
    [[maybe_unused]] const ssize_t sent =
        ::send(fd, frame.data(), frame.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
}

// The last frame, waiting a little while the plug-in is slow to read.
void sendLast(int fd, velto::FetchFrameKind kind, const std::string& text) {
    std::string frame;
    velto::appendFetchTextFrame(frame, kind, text);
    std::size_t at = 0;
    while (at < frame.size()) {
        const ssize_t sent =
            ::send(fd, frame.data() + at, frame.size() - at, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (sent > 0) {
            at += std::size_t(sent);
            continue;
        }
        if (sent < 0 && errno == EINTR) continue;
        pollfd p{fd, POLLOUT, 0};
        if (sent < 0 && errno == EAGAIN && ::poll(&p, 1, 5000) > 0) continue;
        return;
    }
}

// A few progress frames a second are enough for a progress bar.
class Reporter {
public:
    explicit Reporter(int fd) : fd_(fd) {}

    bool operator()(velto::FetchPhase phase, std::uint64_t done, std::uint64_t total) {
        if (gEndAsked.load() || peerGone(fd_)) return false;
        const auto now = std::chrono::steady_clock::now();
        if (phase != last_ || now - sentAt_ >= std::chrono::milliseconds(100)) {
            sendProgress(fd_, phase, done, total);
            last_ = phase;
            sentAt_ = now;
        }
        return true;
    }

private:
    int fd_;
    velto::FetchPhase last_ = velto::FetchPhase(0);
    std::chrono::steady_clock::time_point sentAt_{};
};

} // namespace

int main(int argc, char** argv) {
    Options options;
    if (!readOptions(argc, argv, options)) {
        std::fputs("usage: " VELTO_TOOL_NAME
                   " --url URL --sha256 HEX --cache-root DIR --socket-fd N\n",
                   stderr);
        return 2;
    }
    struct sigaction action {};
    action.sa_handler = &askToEnd;
    sigemptyset(&action.sa_mask);
    ::sigaction(SIGTERM, &action, nullptr);
    ::signal(SIGPIPE, SIG_IGN);
    // A host that dies takes its download with it.
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);

    Reporter reporter(options.socket);
    std::string dir, error;
    const bool ok = velto::fetchHostedBankInto(
        options.root, options.url, options.sha256, dir, error,
        [&reporter](velto::FetchPhase phase, std::uint64_t done, std::uint64_t total) {
            return reporter(phase, done, total);
        });
    sendLast(options.socket, ok ? velto::FetchFrameKind::done : velto::FetchFrameKind::failed,
             ok ? dir : error);
    ::close(options.socket);
    return ok ? 0 : 1;
}
