#pragma once
// ConnectionGate: the preview's listening socket and the front of every
// connection. One thread accepts and, with poll, reads each connection's
// request head (scanRequestHead) until it is complete, too large or too slow,
// so a client that sends nothing or a byte a second holds no server thread
// and a buffer of a few kilobytes at most. Only a complete head is handed on
// (`Dispatch`), with the bytes read after it. The gate answers what it
// refuses itself (408, 414, 431, 503) and closes gently: it stops sending,
// then reads and drops what the client still sends for a moment, so that the
// answer is not lost to a reset.
//
// The whole head must arrive within `headTimeout` of the accept, however the
// client spreads its bytes. When `maxConnections` connections are already
// waiting, a new one pushes out the one that has waited longest: a client
// that sends its head at once always gets in.
//
// The socket is bound without SO_REUSEPORT, so a port another preview holds
// is refused instead of shared.
//
// Thread-safe: listen, start and stop on one thread (the owner's);
// closeGently from any.

#include "host/preview/request_rules.h"

#include <poll.h>

#include <chrono>
#include <cstddef>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace velto::host::preview {

struct GateLimits {
    HeadLimits head;
    std::chrono::milliseconds headTimeout{10000};
    std::size_t maxConnections = 256; // waiting for their head, or closing
    std::chrono::milliseconds lingerTimeout{1000};
    std::size_t lingerBytes = 1u << 20;
};

// A connection whose head is in.
struct Arrival {
    int fd = -1;                // the receiver's to close (ConnectionGate::closeGently)
    std::string bytes;          // the head and whatever came right after it
    std::size_t headLength = 0; // of `bytes`
    std::chrono::steady_clock::time_point accepted;
};

class ConnectionGate {
public:
    // Takes the arrival (and its descriptor) or, returning false, leaves it
    // to the gate, which answers 503. Called on the gate's thread: it must
    // not wait.
    using Dispatch = std::function<bool(Arrival&)>;

    ConnectionGate(GateLimits limits, Dispatch dispatch);
    ~ConnectionGate();
    ConnectionGate(const ConnectionGate&) = delete;
    ConnectionGate& operator=(const ConnectionGate&) = delete;

    // Binds and listens on 127.0.0.1:`port` (0: a free one); false with the
    // reason when the port cannot be had.
    bool listen(int port, std::string& error);
    int port() const { return port_; }
    int listener() const { return listener_; }
    // Starts the gate's thread (after listen).
    bool start(std::string& error);
    // Closes the listener and every connection the gate holds; joins.
    void stop();

    // Ends a connection the receiver is done with, gently as above (at once
    // when the gate has stopped).
    void closeGently(int fd);

private:
    struct Connection;
    void run();
    // The gate's thread: one turn of its loop, in steps.
    bool takeHandedBack(std::vector<Connection>& connections);
    void makeRoom(std::vector<Connection>& connections) const;
    int watchList(const std::vector<Connection>& connections, std::vector<pollfd>& watched) const;
    void expire(std::vector<Connection>& connections);
    void acceptAll(std::vector<Connection>& connections);
    void serviceOne(Connection& connection);
    void refuse(Connection& connection, int status);
    void wake();

    const GateLimits limits_;
    const Dispatch dispatch_;
    int listener_ = -1;
    int wake_ = -1;
    int port_ = 0;
    std::thread thread_;
    std::chrono::steady_clock::time_point restUntil_{}; // the gate's thread only

    std::mutex mutex_;     // guards what follows
    bool running_ = false; // the thread is there to take connections back
    bool stopping_ = false;
    std::vector<int> handedBack_;
};

} // namespace velto::host::preview
