#pragma once
// The conversation between the plug-in's editor view and its helper program
// (tonara-editor), over one stream socket pair. Every frame is an 8-byte
// header, the kind and the payload length as little-endian 32-bit numbers,
// then the payload. Texts are UTF-8 JSON or plain lines; sizes are two
// little-endian 32-bit numbers.
//
//   plug-in -> helper:  deliver (a bridge message for the page), resize, close
//   helper -> plug-in:  ready (the page's window exists; payload: its X window
//                       id as decimal text), post (a message the page posted),
//                       error (a line saying what went wrong)
//
// A frame longer than kMaxFramePayload or of an unknown kind ends the
// conversation: the reader fails and stays failed.

#include <cstddef>
#include <cstdint>
#include <string>

namespace velto::editor {

enum class FrameKind : std::uint32_t {
    deliver = 1,
    resize = 2,
    close = 3,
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

struct Frame {
    FrameKind kind = FrameKind::close;
    std::string payload;
};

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
// gone gives an error instead of SIGPIPE. False on any error.
bool sendAll(int fd, const char* data, std::size_t length);
inline bool sendAll(int fd, const std::string& bytes) {
    return sendAll(fd, bytes.data(), bytes.size());
}

} // namespace velto::editor
