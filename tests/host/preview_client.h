#pragma once
// A running `velto-host preview` for tests, and a small HTTP client over raw
// sockets, so that requests go out exactly as written (paths with "..",
// missing or foreign Host and Origin headers) and event streams can be read
// as they arrive. 127.0.0.1 only.

#include <sys/types.h>

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace velto::testing {

using namespace std::chrono_literals;

// Generous: the suite runs on a loaded two-core machine, under sanitizers too.
inline constexpr std::chrono::milliseconds kPatience = 30s;

struct HttpReply {
    int status = 0;                             // 0: no answer
    std::map<std::string, std::string> headers; // names in lower case
    std::string body;

    // The value of a header (name in lower case), empty when absent.
    std::string header(const std::string& name) const {
        const auto it = headers.find(name);
        return it == headers.end() ? std::string() : it->second;
    }
};

struct HttpRequest {
    std::string method = "GET";
    std::string target;
    std::string body;
    // Sent as written; a "Host: 127.0.0.1:<port>" is added unless one is given
    // or `noHost` is set.
    std::vector<std::string> headers;
    bool noHost = false;
};

HttpReply send(int port, const HttpRequest& request);

// The answer's head in `raw` (status 0 when there is none yet).
HttpReply parseReply(const std::string& raw);

// One connection written to by hand: bytes go out as given, at any pace.
class RawConnection {
public:
    explicit RawConnection(int port);
    ~RawConnection();
    RawConnection(const RawConnection&) = delete;
    RawConnection& operator=(const RawConnection&) = delete;

    bool connected() const { return fd_ >= 0; }
    // False once the server has stopped taking bytes (it answered and closed).
    bool write(const std::string& bytes);
    // True when the server has answered or closed, without waiting.
    bool answeredOrClosed();
    // Everything the server sends until it closes or kPatience passes.
    HttpReply answer();

private:
    int fd_ = -1;
};

// Sends `head`, then `filler` over and over (never a complete request) until
// the server answers or closes, or `most` bytes have gone; the answer.
HttpReply flood(int port, const std::string& head, const std::string& filler, std::size_t most);

struct ServerEvent {
    std::string name; // empty for plain messages
    std::string data;
};

// One server-sent event stream, read as it comes.
class EventStream {
public:
    EventStream(int port, const std::string& target);
    ~EventStream();
    EventStream(const EventStream&) = delete;
    EventStream& operator=(const EventStream&) = delete;

    // The answer's status and headers (the stream is open when it is 200).
    const HttpReply& reply() const { return reply_; }
    // The first event from now on for which `match` holds, or nothing when
    // the stream ends or kPatience passes first.
    template <class Match> std::optional<ServerEvent> waitFor(Match match) {
        const auto until = std::chrono::steady_clock::now() + kPatience;
        while (std::optional<ServerEvent> event = next(until))
            if (match(*event)) return event;
        return std::nullopt;
    }

private:
    std::optional<ServerEvent> next(std::chrono::steady_clock::time_point until);
    bool readSome(std::chrono::steady_clock::time_point until);
    void dechunk();

    int fd_ = -1;
    HttpReply reply_;
    bool chunked_ = false;
    std::string raw_;  // as received, past the headers
    std::string text_; // the stream's own bytes, not yet made into events
};

struct PreviewLaunch {
    std::vector<std::string> environment; // "NAME=value", added to the test's
    std::string directory;                // to start in; empty: the test's
    std::string errFile;                  // stderr goes here; empty: the test's
};

// velto-host preview with `args`, until stopped.
class PreviewProcess {
public:
    explicit PreviewProcess(const std::vector<std::string>& args, const PreviewLaunch& launch = {});
    ~PreviewProcess();
    PreviewProcess(const PreviewProcess&) = delete;
    PreviewProcess& operator=(const PreviewProcess&) = delete;

    // The first line it printed (empty when it printed none in time).
    const std::string& address() const { return address_; }
    int port() const { return port_; }
    pid_t pid() const { return pid_; }
    const std::string& token() const { return token_; }
    // "/t/<token>/" + rest
    std::string path(const std::string& rest = "") const;

    // Sends `signal` and waits for the end; the exit status, or -1 when it
    // did not exit normally in time.
    int stop(int signal);

private:
    pid_t pid_ = -1;
    std::string address_;
    int port_ = 0;
    std::string token_;
};

} // namespace velto::testing
