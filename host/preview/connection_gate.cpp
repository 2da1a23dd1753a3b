#include "host/preview/connection_gate.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>

namespace velto::host::preview {

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::size_t kReadChunk = 16384;
constexpr int kListenBacklog = 128;
constexpr auto kLongestPoll = std::chrono::milliseconds(1000);
constexpr auto kRest = std::chrono::milliseconds(100);

const char* reasonPhrase(int status) {
    switch (status) {
    case 408:
        return "Request Timeout";
    case 414:
        return "URI Too Long";
    case 431:
        return "Request Header Fields Too Large";
    case 503:
        return "Service Unavailable";
    default:
        return "Bad Request";
    }
}

// One try, never waiting: the answer is far smaller than a socket's buffer.
void sendAnswer(int fd, int status) {
    const std::string text = std::string("HTTP/1.1 ") + std::to_string(status) + " " +
                             reasonPhrase(status) +
                             "\r\nContent-Type: text/plain\r\nContent-Length: " +
                             std::to_string(std::strlen(reasonPhrase(status)) + 1) +
                             "\r\nConnection: close\r\n\r\n" + reasonPhrase(status) + "\n";
    while (::send(fd, text.data(), text.size(), MSG_NOSIGNAL | MSG_DONTWAIT) < 0 &&
           errno == EINTR) {
    }
}

} // namespace

struct ConnectionGate::Connection {
    enum class State { Reading, Lingering };
    int fd = -1;
    State state = State::Reading;
    Clock::time_point accepted;
    Clock::time_point deadline;
    std::string bytes;
    std::size_t dropped = 0; // while lingering
};

ConnectionGate::ConnectionGate(GateLimits limits, Dispatch dispatch)
    : limits_(limits), dispatch_(std::move(dispatch)) {}

ConnectionGate::~ConnectionGate() {
    stop();
    if (listener_ >= 0) ::close(listener_);
    if (wake_ >= 0) ::close(wake_);
}

bool ConnectionGate::listen(int port, std::string& error) {
    const std::string where = "127.0.0.1:" + std::to_string(port);
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (listener_ < 0) {
        error = "cannot make a socket: " + std::string(std::strerror(errno));
        return false;
    }
    // SO_REUSEADDR only lets a new preview take a port whose old connections
    // linger in TIME_WAIT; on Linux it never lets two listen on one port
    // (that is SO_REUSEPORT, which we leave off).
    const int yes = 1;
    ::setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        const int cause = errno;
        error = "cannot listen on " + where + ": " +
                (cause == EADDRINUSE ? std::string("the port is in use (another preview?)")
                                     : std::string(std::strerror(cause)));
        ::close(listener_);
        listener_ = -1;
        return false;
    }
    socklen_t length = sizeof address;
    if (::listen(listener_, kListenBacklog) != 0 ||
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        error = "cannot listen on " + where + ": " + std::strerror(errno);
        ::close(listener_);
        listener_ = -1;
        return false;
    }
    port_ = ntohs(address.sin_port);
    return true;
}

bool ConnectionGate::start(std::string& error) {
    if (listener_ < 0 || thread_.joinable()) {
        error = "the gate has no listening socket";
        return false;
    }
    wake_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wake_ < 0) {
        error = "cannot make an eventfd: " + std::string(std::strerror(errno));
        return false;
    }
    thread_ = std::thread([this] { run(); });
    std::lock_guard<std::mutex> lock(mutex_);
    running_ = true;
    return true;
}

void ConnectionGate::stop() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (stopping_) return;
        stopping_ = true;
    }
    wake();
    if (thread_.joinable()) thread_.join();
    std::lock_guard<std::mutex> lock(mutex_);
    for (const int fd : handedBack_)
        ::close(fd);
    handedBack_.clear();
}

void ConnectionGate::closeGently(int fd) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (running_ && !stopping_) {
            handedBack_.push_back(fd);
            fd = -1;
        }
    }
    if (fd >= 0) {
        ::close(fd);
        return;
    }
    wake();
}

void ConnectionGate::wake() {
    if (wake_ < 0) return;
    const std::uint64_t one = 1;
    while (::write(wake_, &one, sizeof one) < 0 && errno == EINTR) {
    }
}

void ConnectionGate::refuse(Connection& connection, int status) {
    sendAnswer(connection.fd, status);
    ::shutdown(connection.fd, SHUT_WR);
    connection.state = Connection::State::Lingering;
    connection.bytes.clear();
    connection.bytes.shrink_to_fit();
    connection.deadline = Clock::now() + limits_.lingerTimeout;
}

void ConnectionGate::run() {
    std::vector<Connection> connections;
    std::vector<pollfd> watched;
    while (takeHandedBack(connections)) {
        makeRoom(connections);
        const int timeout = watchList(connections, watched);
        if (::poll(watched.data(), watched.size(), timeout) < 0) {
            if (errno != EINTR) std::this_thread::sleep_for(kRest); // and try again
            continue;
        }
        if (watched[0].revents & POLLIN) {
            std::uint64_t count = 0;
            while (::read(wake_, &count, sizeof count) < 0 && errno == EINTR) {
            }
        }
        // The connections as polled, before new ones are added behind them.
        for (std::size_t i = 0; i < connections.size(); ++i)
            if (watched[i + 2].revents != 0) serviceOne(connections[i]);
        expire(connections);
        if (watched[1].revents & POLLIN) acceptAll(connections);
    }
    for (const Connection& c : connections)
        ::close(c.fd);
}

bool ConnectionGate::takeHandedBack(std::vector<Connection>& connections) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (stopping_) return false;
    for (const int fd : handedBack_) {
        Connection linger;
        linger.fd = fd;
        linger.accepted = Clock::now();
        ::shutdown(fd, SHUT_WR);
        linger.state = Connection::State::Lingering;
        linger.deadline = linger.accepted + limits_.lingerTimeout;
        connections.push_back(std::move(linger));
    }
    handedBack_.clear();
    return true;
}

void ConnectionGate::makeRoom(std::vector<Connection>& connections) const {
    // Closing connections first (the oldest of them), then the readers that
    // have waited longest.
    while (connections.size() > limits_.maxConnections) {
        auto oldest = std::min_element(connections.begin(), connections.end(),
                                       [](const Connection& a, const Connection& b) {
                                           if (a.state != b.state)
                                               return a.state == Connection::State::Lingering;
                                           return a.accepted < b.accepted;
                                       });
        ::close(oldest->fd);
        connections.erase(oldest);
    }
}

int ConnectionGate::watchList(const std::vector<Connection>& connections,
                              std::vector<pollfd>& watched) const {
    const Clock::time_point now = Clock::now();
    Clock::duration wait = kLongestPoll;
    watched.clear();
    watched.push_back({wake_, POLLIN, 0});
    // Out of descriptors, the listener would stay readable and the loop
    // spin; it rests a moment instead.
    const bool listening = now >= restUntil_;
    if (!listening) wait = std::min<Clock::duration>(wait, restUntil_ - now);
    watched.push_back({listening ? listener_ : -1, POLLIN, 0});
    for (const Connection& c : connections) {
        watched.push_back({c.fd, POLLIN, 0});
        wait = std::min<Clock::duration>(wait, std::max<Clock::duration>(c.deadline - now, {}));
    }
    return static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(wait).count());
}

void ConnectionGate::expire(std::vector<Connection>& connections) {
    const Clock::time_point now = Clock::now();
    for (Connection& c : connections) {
        if (c.fd < 0 || now < c.deadline) continue;
        if (c.state == Connection::State::Reading) {
            refuse(c, 408);
        } else {
            ::close(c.fd);
            c.fd = -1;
        }
    }
    connections.erase(std::remove_if(connections.begin(), connections.end(),
                                     [](const Connection& c) { return c.fd < 0; }),
                      connections.end());
}

void ConnectionGate::acceptAll(std::vector<Connection>& connections) {
    for (;;) {
        const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd < 0) {
            if (errno == EINTR || errno == ECONNABORTED) continue;
            if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM)
                restUntil_ = Clock::now() + kRest;
            return;
        }
        Connection c;
        c.fd = fd;
        c.accepted = Clock::now();
        c.deadline = c.accepted + limits_.headTimeout;
        connections.push_back(std::move(c));
        if (connections.size() > limits_.maxConnections) return; // trimmed before the next poll
    }
}

void ConnectionGate::serviceOne(Connection& c) {
    char chunk[kReadChunk];
    if (c.state == Connection::State::Lingering) {
        const ssize_t n = ::recv(c.fd, chunk, sizeof chunk, MSG_DONTWAIT);
        if (n < 0 && (errno == EAGAIN || errno == EINTR)) return;
        if (n > 0) c.dropped += static_cast<std::size_t>(n);
        if (n <= 0 || c.dropped > limits_.lingerBytes) {
            ::close(c.fd);
            c.fd = -1;
        }
        return;
    }
    // A head is at most its request line and header block; one chunk more
    // may carry the start of a body.
    const std::size_t room =
        limits_.head.maxRequestLine + limits_.head.maxHeaderBytes + kReadChunk - c.bytes.size();
    const ssize_t n = ::recv(c.fd, chunk, std::min(sizeof chunk, room), MSG_DONTWAIT);
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) return;
    if (n <= 0) {
        // The client went (or the socket failed) before its head was in.
        ::close(c.fd);
        c.fd = -1;
        return;
    }
    c.bytes.append(chunk, static_cast<std::size_t>(n));
    const HeadScan scan = scanRequestHead(c.bytes, limits_.head);
    if (scan.verdict == HeadScan::Verdict::Incomplete) return;
    if (scan.verdict == HeadScan::Verdict::Refused) return refuse(c, scan.status);
    Arrival arrival{c.fd, std::move(c.bytes), scan.length, c.accepted};
    if (!dispatch_(arrival)) {
        c.bytes.clear();
        return refuse(c, 503);
    }
    c.fd = -1;
}

} // namespace velto::host::preview
