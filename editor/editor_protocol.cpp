#include "editor/editor_protocol.h"

#include "product/bridge_message_ids.h"

#include <cerrno>
#include <chrono>
#include <poll.h>
#include <sys/socket.h>

namespace velto::editor {
namespace {

void appendU32(std::string& out, std::uint32_t value) {
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<char>((value >> (8 * i)) & 0xffu));
}

std::uint32_t readU32(const char* at) {
    std::uint32_t value = 0;
    for (int i = 0; i < 4; ++i)
        value |= static_cast<std::uint32_t>(static_cast<unsigned char>(at[i])) << (8 * i);
    return value;
}

} // namespace

bool isKnownFrameKind(std::uint32_t kind) {
    switch (static_cast<FrameKind>(kind)) {
    case FrameKind::deliver:
    case FrameKind::resize:
    case FrameKind::close:
    case FrameKind::scale:
    case FrameKind::ready:
    case FrameKind::post:
    case FrameKind::error:
        return true;
    }
    return false;
}

void appendFrame(std::string& out, FrameKind kind, const char* data, std::size_t length) {
    appendU32(out, static_cast<std::uint32_t>(kind));
    appendU32(out, static_cast<std::uint32_t>(length));
    if (length > 0) out.append(data, length);
}

void appendResizeFrame(std::string& out, std::uint32_t width, std::uint32_t height) {
    std::string payload;
    appendU32(payload, width);
    appendU32(payload, height);
    appendFrame(out, FrameKind::resize, payload);
}

bool readResizePayload(const std::string& payload, std::uint32_t& width, std::uint32_t& height) {
    if (payload.size() != 8) return false;
    width = readU32(payload.data());
    height = readU32(payload.data() + 4);
    return true;
}

std::uint32_t scaleThousandths(double factor) {
    if (!(factor > 0.0)) return kScaleUnit; // NaN or nothing: no scaling
    const double low = kMinScaleThousandths, high = kMaxScaleThousandths;
    const double scaled = factor * kScaleUnit + 0.5;
    return static_cast<std::uint32_t>(scaled < low ? low : scaled > high ? high : scaled);
}

void appendScaleFrame(std::string& out, std::uint32_t thousandths) {
    std::string payload;
    appendU32(payload, thousandths);
    appendFrame(out, FrameKind::scale, payload);
}

bool readScalePayload(const std::string& payload, std::uint32_t& thousandths) {
    if (payload.size() != 4) return false;
    thousandths = readU32(payload.data());
    return true;
}

HelperFrameUse useOfHelperFrame(const Frame& frame) {
    HelperFrameUse use;
    switch (frame.kind) {
    case FrameKind::post:
        use.kind = HelperFrameUse::Kind::post;
        break;
    case FrameKind::error:
        use.kind = HelperFrameUse::Kind::error;
        break;
    case FrameKind::ready: {
        use.kind = HelperFrameUse::Kind::ready;
        const std::string& text = frame.payload;
        unsigned long id = 0;
        const unsigned long most = static_cast<unsigned long>(-1);
        for (std::size_t i = 0; i < text.size(); ++i) {
            const unsigned digit = static_cast<unsigned char>(text[i]) - unsigned('0');
            if (digit > 9 || id > (most - digit) / 10) return use; // no number: no window
            id = id * 10 + digit;
        }
        use.windowId = id;
        break;
    }
    case FrameKind::deliver:
    case FrameKind::resize:
    case FrameKind::close:
    case FrameKind::scale:
        break;
    }
    return use;
}

void FrameReader::feed(const char* data, std::size_t length) {
    if (failed_ || length == 0) return;
    // Drop what was handed out before growing, so a long conversation keeps
    // a buffer of one frame's size.
    if (start_ > 0 && start_ == buffer_.size()) {
        buffer_.clear();
        start_ = 0;
    } else if (start_ > 4096 && start_ > buffer_.size() / 2) {
        buffer_.erase(0, start_);
        start_ = 0;
    }
    buffer_.append(data, length);
}

bool FrameReader::next(Frame& frame) {
    if (failed_ || buffered() < kFrameHeaderBytes) return false;
    const char* head = buffer_.data() + start_;
    const std::uint32_t kind = readU32(head);
    const std::uint32_t length = readU32(head + 4);
    if (!isKnownFrameKind(kind) || length > kMaxFramePayload) {
        failed_ = true;
        buffer_.clear();
        start_ = 0;
        return false;
    }
    if (buffered() - kFrameHeaderBytes < length) return false;
    frame.kind = static_cast<FrameKind>(kind);
    frame.payload.assign(head + kFrameHeaderBytes, length);
    start_ += kFrameHeaderBytes + length;
    return true;
}

bool sendAll(int fd, const char* data, std::size_t length) {
    while (length > 0) {
        const ssize_t sent = ::send(fd, data, length, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (sent > 0) {
            data += sent;
            length -= static_cast<std::size_t>(sent);
            continue;
        }
        if (sent < 0 && errno == EINTR) continue;
        if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            pollfd p{fd, POLLOUT, 0};
            // A peer that stops reading for this long is treated as gone.
            const int ready = ::poll(&p, 1, 5000);
            if (ready > 0 && (p.revents & POLLOUT)) continue;
            if (ready < 0 && errno == EINTR) continue;
        }
        return false;
    }
    return true;
}

bool SendQueue::pushFrame(std::string frame, std::size_t extra) {
    if (frame.empty()) return true;
    if (frame.size() > limit_ + extra || bytes_ > limit_ + extra - frame.size()) return false;
    bytes_ += frame.size();
    frames_.push_back(std::move(frame));
    return true;
}

bool SendQueue::push(FrameKind kind, const std::string& payload, std::size_t extra) {
    if (payload.size() > limit_ + extra) return false; // refused before it is copied
    std::string frame;
    appendFrame(frame, kind, payload);
    return pushFrame(std::move(frame), extra);
}

SendQueue::Flush SendQueue::flush(int fd) {
    while (!frames_.empty()) {
        const std::string& front = frames_.front();
        const ssize_t sent =
            ::send(fd, front.data() + offset_, front.size() - offset_, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (sent < 0 && errno == EINTR) continue;
        if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return Flush::pending;
        if (sent <= 0) return Flush::failed;
        offset_ += static_cast<std::size_t>(sent);
        bytes_ -= static_cast<std::size_t>(sent);
        if (offset_ == front.size()) {
            frames_.pop_front();
            offset_ = 0;
        }
    }
    return Flush::empty;
}

SendQueue::Flush SendQueue::drain(int fd, int timeoutMs) {
    using Clock = std::chrono::steady_clock;
    const auto until = Clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        const Flush result = flush(fd);
        if (result != Flush::pending) return result;
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
        if (left <= 0) return Flush::pending;
        pollfd p{fd, POLLOUT, 0};
        if (::poll(&p, 1, static_cast<int>(left)) < 0 && errno != EINTR) return Flush::failed;
    }
}

std::string queueFullNotice(const char* toward, std::size_t droppedBytes) {
    const bool toPage = std::string(toward) == "page";
    std::string out;
    bridge::appendTypeOpening(out, bridge::kError);
    return out + R"(,"code":"queue-full","toward":")" + toward + R"(","droppedBytes":)" +
           std::to_string(droppedBytes) + R"(,"message":")" +
           (toPage ? "a message for the page was dropped: the page had not taken the ones "
                     "before it"
                   : "a message from the page was dropped: the plug-in had not taken the ones "
                     "before it") +
           "\"}";
}

} // namespace velto::editor
