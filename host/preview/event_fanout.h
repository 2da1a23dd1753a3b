#pragma once
// EventFanout: the controller's messages on their way to every open event
// stream. The main thread publishes (it never waits for a client); each
// stream's HTTP thread takes its own client's frames. A client's queue is
// bounded: one that falls that far behind (a stalled tab, a stopped reader)
// is dropped and its stream ends, so the main thread and the other clients
// go on as before.
//
// Thread-safe: publish and close from the main thread, subscribe and next
// from HTTP threads.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace velto::host::preview {

// One server-sent event: "event: <name>" unless the name is empty, then the
// data as "data:" lines, split at every line break (CR, LF or CRLF) so that
// nothing in a message can start a field of its own, and a blank line.
std::string sseFrame(std::string_view name, std::string_view data);

struct FanoutLimits {
    std::size_t maxClients = 8;            // streams beyond this are refused
    std::size_t maxQueuedBytes = 8u << 20; // per client
    std::size_t maxQueuedFrames = 4096;    // per client
};

class EventFanout {
public:
    class Client;
    enum class Next { Frames, Idle, End };

    explicit EventFanout(FanoutLimits limits = {}) : limits_(limits) {}

    // A new client, or null when closed or still at the client limit after
    // `wait` (a reloaded page's new stream may come just before its old
    // stream's thread has seen that client go).
    std::shared_ptr<Client>
    subscribe(std::chrono::milliseconds wait = std::chrono::milliseconds(0));
    void unsubscribe(const std::shared_ptr<Client>& client);
    // Queues one frame for every client; drops those over their bounds.
    void publish(std::string frame);
    // Waits up to `wait` for the client's frames: Frames (appended to `out`),
    // Idle (nothing came) or End (the client was dropped or the fanout closed).
    Next next(Client& client, std::string& out, std::chrono::milliseconds wait);
    // Ends every stream and refuses new ones.
    void close();
    std::size_t clientCount() const;

private:
    FanoutLimits limits_;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::shared_ptr<Client>> clients_;
    bool closed_ = false;
};

class EventFanout::Client {
private:
    friend class EventFanout;
    std::deque<std::shared_ptr<const std::string>> frames;
    std::size_t bytes = 0;
    bool dropped = false;
};

} // namespace velto::host::preview
