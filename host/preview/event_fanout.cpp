#include "host/preview/event_fanout.h"

#include <algorithm>

namespace velto::host::preview {

std::string sseFrame(std::string_view name, std::string_view data) {
    std::string frame;
    frame.reserve(data.size() + name.size() + 16);
    if (!name.empty()) {
        frame += "event: ";
        frame += name;
        frame += '\n';
    }
    std::size_t at = 0;
    for (;;) {
        const std::size_t end = data.find_first_of("\r\n", at);
        frame += "data: ";
        frame.append(data.substr(at, end == std::string_view::npos ? end : end - at));
        frame += '\n';
        if (end == std::string_view::npos) break;
        at = end + 1;
        if (data[end] == '\r' && at < data.size() && data[at] == '\n') ++at;
    }
    frame += '\n';
    return frame;
}

std::shared_ptr<EventFanout::Client> EventFanout::subscribe(std::chrono::milliseconds wait) {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait_for(lock, wait, [&] { return closed_ || clients_.size() < limits_.maxClients; });
    if (closed_ || clients_.size() >= limits_.maxClients) return nullptr;
    clients_.push_back(std::make_shared<Client>());
    return clients_.back();
}

void EventFanout::unsubscribe(const std::shared_ptr<Client>& client) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        clients_.erase(std::remove(clients_.begin(), clients_.end(), client), clients_.end());
    }
    changed_.notify_all(); // a subscriber may wait for the slot
}

void EventFanout::publish(std::string frame) {
    const auto shared = std::make_shared<const std::string>(std::move(frame));
    {
        std::lock_guard<std::mutex> lock(mutex_);
        for (const auto& client : clients_) {
            if (client->dropped) continue;
            client->frames.push_back(shared);
            client->bytes += shared->size();
            if (client->bytes > limits_.maxQueuedBytes ||
                client->frames.size() > limits_.maxQueuedFrames) {
                client->dropped = true;
                client->frames.clear();
                client->bytes = 0;
            }
        }
    }
    changed_.notify_all();
}

EventFanout::Next EventFanout::next(Client& client, std::string& out,
                                    std::chrono::milliseconds wait) {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait_for(lock, wait,
                      [&] { return closed_ || client.dropped || !client.frames.empty(); });
    if (closed_ || client.dropped) return Next::End;
    if (client.frames.empty()) return Next::Idle;
    for (const auto& frame : client.frames)
        out += *frame;
    client.frames.clear();
    client.bytes = 0;
    return Next::Frames;
}

void EventFanout::close() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        closed_ = true;
    }
    changed_.notify_all();
}

std::size_t EventFanout::clientCount() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return clients_.size();
}

} // namespace velto::host::preview
