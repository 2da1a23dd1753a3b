#pragma once
// The conversation between the plug-in's editor view and its helper program
// (<product>-editor), over one stream socket pair. Every frame is an 8-byte
// header, the kind and the payload length as little-endian 32-bit numbers,
// then the payload. Texts are UTF-8 JSON or plain lines; sizes are two
// little-endian 32-bit numbers.
//
//   plug-in -> helper:  deliver (a bridge message for the page), resize (the
//                       view's size in the screen's pixels), close, scale
//                       (the host's content scale factor, in thousandths)
//   helper -> plug-in:  ready (the page's window exists; payload: its X window
//                       id as decimal text), post (a message the page posted),
//                       error (a line saying what went wrong)
//
// A frame longer than kMaxFramePayload or of an unknown kind ends the
// conversation: the reader fails and stays failed.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>

namespace velto::editor {

enum class FrameKind : std::uint32_t {
    deliver = 1,
    resize = 2,
    close = 3,
    scale = 4,
    ready = 101,
    post = 102,
    error = 103,
};

inline constexpr std::size_t kFrameHeaderBytes = 8;
inline constexpr std::uint32_t kMaxFramePayload = 64u << 20; // 64 MiB

bool isKnownFrameKind(std::uint32_t kind);

// Appends one frame to `out`.
void appendFrame(std::string& out, FrameKind kind, const char* data, std::size_t length);
inline void appendFrame(std::string& out, FrameKind kind, const std::string& payload) {
    appendFrame(out, kind, payload.data(), payload.size());
}
void appendResizeFrame(std::string& out, std::uint32_t width, std::uint32_t height);
// The width and height of a resize frame's payload; false when it is not 8 bytes.
bool readResizePayload(const std::string& payload, std::uint32_t& width, std::uint32_t& height);

// Content scale factors travel as whole thousandths (1.5 -> 1500), so that
// no side reads a decimal point in its locale; from 0.25 to 8 inclusive.
inline constexpr std::uint32_t kScaleUnit = 1000;
inline constexpr std::uint32_t kMinScaleThousandths = 250;
inline constexpr std::uint32_t kMaxScaleThousandths = 8000;
// `factor` as thousandths, rounded and held within the range above.
std::uint32_t scaleThousandths(double factor);
void appendScaleFrame(std::string& out, std::uint32_t thousandths);
// The thousandths of a scale frame's payload; false when it is not 4 bytes.
bool readScalePayload(const std::string& payload, std::uint32_t& thousandths);

struct Frame {
    FrameKind kind = FrameKind::close;
    std::string payload;
};

// What the plug-in makes of one frame from the helper: a post for the bridge,
// the helper's window (ready; its id in decimal, 0 when the text is no such
// number), an error line, or nothing (frames meant for the helper).
struct HelperFrameUse {
    enum class Kind { ignore, post, ready, error };
    Kind kind = Kind::ignore;
    unsigned long windowId = 0;
};
HelperFrameUse useOfHelperFrame(const Frame& frame);

// Collects bytes as they arrive and hands out whole frames.
class FrameReader {
public:
    void feed(const char* data, std::size_t length);
    // Takes the next whole frame; false when none is complete yet or the
    // stream failed.
    bool next(Frame& frame);
    bool failed() const { return failed_; }
    std::size_t buffered() const { return buffer_.size() - start_; }

private:
    std::string buffer_;
    std::size_t start_ = 0;
    bool failed_ = false;
};

// Writes all of `bytes` to the socket `fd`, retrying on EINTR and waiting
// (poll) while the socket is full, with MSG_NOSIGNAL so that a peer that is
// gone gives an error instead of SIGPIPE. False on any error. Waits up to 5 s:
// for tests and tools only; the plug-in and the helper use SendQueue, since
// two sides that both wait in a write while the other does never wake.

bool sendAll(int fd, const char* data, std::size_t length);
inline bool sendAll(int fd, const std::string& bytes) {
    return sendAll(fd, bytes.data(), bytes.size());
}

// The bytes each side may hold for a peer that does not read: room for a
// few large messages (a page may post, and be answered, several MiB at once),
// bounded so that a peer that never reads cannot grow the other side.
inline constexpr std::size_t kSendQueueBytes = 16u << 20; // 16 MiB
// Room beyond the bound for the notices that tell the page about a drop.
inline constexpr std::size_t kNoticeRoom = 4096;

// Frames for a non-blocking socket, sent in order and whole when the socket
// takes them. A frame that does not fit within the bound is refused (nothing
// of it is queued); one that is started is finished or the conversation is
// ended, never cut by the next.
class SendQueue {
public:
    explicit SendQueue(std::size_t limit = kSendQueueBytes) : limit_(limit) {}

    // Queues one whole frame (header included, as appendFrame wrote it);
    // false when the unsent bytes would pass the bound plus `extra`.
    bool pushFrame(std::string frame, std::size_t extra = 0);
    bool push(FrameKind kind, const std::string& payload, std::size_t extra = 0);

    enum class Flush {
        empty,   // everything is sent
        pending, // the socket is full: call again once it is writable
        failed,  // the peer is gone or the socket failed
    };
    // Sends what the socket `fd` takes now, without waiting (MSG_DONTWAIT,
    // MSG_NOSIGNAL).
    Flush flush(int fd);
    // As flush, waiting up to `timeoutMs` in all for the socket to take the
    // rest; for a program that is about to end, never the host's main thread.
    Flush drain(int fd, int timeoutMs);

    bool empty() const { return frames_.empty(); }
    std::size_t bytes() const { return bytes_; }
    // True while the first frame is partly sent: anything written to the
    // socket now, other than through this queue, would land inside it.
    bool midFrame() const { return offset_ > 0; }

private:
    std::deque<std::string> frames_;
    std::size_t offset_ = 0; // bytes of the first frame already sent
    std::size_t bytes_ = 0;  // bytes not sent yet
    std::size_t limit_;
};

// The message the page is given when a message to or from it was dropped
// because the other side had not read what came before: a bridge message of
// the type "velto.error" with the code "queue-full"; `toward` is "page" (the
// plug-in's message to the page was dropped) or "plugin" (the page's message
// to the plug-in was).
std::string queueFullNotice(const char* toward, std::size_t droppedBytes);

} // namespace velto::editor
