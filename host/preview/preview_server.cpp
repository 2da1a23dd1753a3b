#include "host/preview/preview_server.h"

#include "editor/page_rules.h"
#include "host/preview/request_rules.h"
#include "host/preview/shim.h"

#include <httplib.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string_view>

namespace velto::host::preview {

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::string_view kEndpoints = "/.velto/";
// How long an idle event stream waits before a comment line tells a client
// that has gone from one that listens.
constexpr auto kStreamIdle = std::chrono::seconds(15);
// The wait for a free event-stream slot (see EventFanout::subscribe).
constexpr auto kSlotWait = std::chrono::milliseconds(2000);
// Chunked framing may take as many bytes again as the body it frames, and a
// little more; whatever goes beyond is no body we would take.
constexpr std::size_t kFramingAllowance = 64u << 10;
constexpr std::size_t kReportBurst = 20;
constexpr auto kReportInterval = std::chrono::seconds(1);

void refuse(httplib::Response& response, int status) {
    response.status = status;
    const char* text = status == 403   ? "forbidden\n"
                       : status == 413 ? "the body is too large\n"
                       : status == 415 ? "unsupported body\n"
                       : status == 400 ? "bad request\n"
                                       : "not found\n";
    response.set_content(text, "text/plain");
}

std::optional<std::string_view> headerValue(const httplib::Request& request, const char* name) {
    if (!request.has_header(name)) return std::nullopt;
    const auto range = request.headers.find(name);
    return std::string_view(range->second);
}

int remainingMs(Clock::time_point until, std::chrono::milliseconds most) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now());
    return static_cast<int>(std::clamp(left, std::chrono::milliseconds(0), most).count());
}

// One connection as cpp-httplib reads and writes it: first the head and the
// bytes the gate read after it, then the socket, every read within the
// request's deadline and the body's byte limit, every write within the
// write timeout.
class GuardedStream final : public httplib::Stream {
public:
    GuardedStream(int fd, std::string pending, std::size_t readLimit,
                  Clock::time_point readDeadline, std::chrono::milliseconds ioTimeout)
        : fd_(fd), pending_(std::move(pending)), readLimit_(readLimit), readDeadline_(readDeadline),
          ioTimeout_(ioTimeout) {}

    bool is_readable() const override {
        return at_ < pending_.size() ||
               waitFor(POLLIN, remainingMs(readDeadline_, ioTimeout_)) == Ready::Yes;
    }
    // False once the client has hung up, so that a quiet event stream can
    // notice it without writing.
    bool is_writable() const override {
        pollfd watch{fd_, POLLOUT | POLLRDHUP, 0};
        if (::poll(&watch, 1, 0) < 0) return false;
        return (watch.revents & (POLLRDHUP | POLLHUP | POLLERR | POLLNVAL)) == 0;
    }

    ssize_t read(char* ptr, size_t size) override {
        if (at_ < pending_.size()) {
            const std::size_t n = std::min(size, pending_.size() - at_);
            std::memcpy(ptr, pending_.data() + at_, n);
            at_ += n;
            if (at_ == pending_.size()) {
                std::string().swap(pending_);
                at_ = 0;
            }
            return static_cast<ssize_t>(n);
        }
        if (read_ >= readLimit_) return -1;
        size = std::min(size, readLimit_ - read_);
        for (;;) {
            const ssize_t n = ::recv(fd_, ptr, size, MSG_DONTWAIT);
            if (n >= 0) {
                read_ += static_cast<std::size_t>(n);
                return n;
            }
            if (errno == EINTR) continue;
            if (errno != EAGAIN && errno != EWOULDBLOCK) return -1;
            if (waitFor(POLLIN, remainingMs(readDeadline_, ioTimeout_)) != Ready::Yes) return -1;
        }
    }

    ssize_t write(const char* ptr, size_t size) override {
        for (;;) {
            const ssize_t n = ::send(fd_, ptr, size, MSG_NOSIGNAL | MSG_DONTWAIT);
            if (n >= 0) return n;
            if (errno == EINTR) continue;
            if (errno != EAGAIN && errno != EWOULDBLOCK) return -1;
            if (waitFor(POLLOUT, static_cast<int>(ioTimeout_.count())) != Ready::Yes) return -1;
        }
    }

    void get_remote_ip_and_port(std::string& ip, int& port) const override {
        address(&::getpeername, ip, port);
    }
    void get_local_ip_and_port(std::string& ip, int& port) const override {
        address(&::getsockname, ip, port);
    }
    socket_t socket() const override { return fd_; }

private:
    enum class Ready { Yes, No };
    Ready waitFor(short events, int ms) const {
        pollfd watch{fd_, events, 0};
        int ready;
        while ((ready = ::poll(&watch, 1, ms)) < 0 && errno == EINTR) {
        }
        return ready > 0 && (watch.revents & (events | POLLHUP | POLLERR)) ? Ready::Yes : Ready::No;
    }
    void address(int (*get)(int, sockaddr*, socklen_t*), std::string& ip, int& port) const {
        sockaddr_in where{};
        socklen_t length = sizeof where;
        char text[INET_ADDRSTRLEN] = "";
        if (get(fd_, reinterpret_cast<sockaddr*>(&where), &length) == 0 &&
            where.sin_family == AF_INET)
            ::inet_ntop(AF_INET, &where.sin_addr, text, sizeof text);
        ip = text;
        port = ntohs(where.sin_port);
    }

    const int fd_;
    std::string pending_;
    std::size_t at_ = 0;
    const std::size_t readLimit_; // socket bytes after the gate's
    std::size_t read_ = 0;
    const Clock::time_point readDeadline_;
    const std::chrono::milliseconds ioTimeout_;
};

// Reads a POST's body into `body`: 0, or the status that refuses it. The
// body is read here, not by cpp-httplib, so that a chunked one keeps to the
// same limit as one with a length.
int readBody(const httplib::Request& request, const httplib::ContentReader& read, std::size_t limit,
             std::string& body) {
    if (request.is_multipart_form_data()) return 415;
    if (request.has_header("Content-Length") &&
        request.get_header_value<std::uint64_t>("Content-Length") > limit)
        return 413;
    bool tooLarge = false;
    const bool complete = read([&](const char* data, std::size_t length) {
        tooLarge = length > limit - body.size();
        if (!tooLarge) body.append(data, length);
        return !tooLarge;
    });
    return tooLarge ? 413 : complete ? 0 : 400;
}

} // namespace

// cpp-httplib's request handling (routing, handlers, answers) without its
// accept loop: `serve` runs one request from a stream of ours. Its chunked
// content providers run while the server "listens", which it judges by the
// listening socket it holds, so that is set while we serve.
class PreviewServer::Processor : public httplib::Server {
public:
    void serve(httplib::Stream& stream) {
        bool closed = false;
        process_request(stream, /*close_connection*/ true, closed, nullptr);
    }
    void serving(int listener) { svr_sock_ = listener; }
    void stopServing() { svr_sock_ = INVALID_SOCKET; }
};

PreviewServer::PreviewServer(std::vector<std::string> uiRoots, std::string token,
                             EventFanout& fanout, MainThreadQueue& queue, ServerHandlers handlers,
                             ServerLimits limits)
    : roots_(std::move(uiRoots)), token_(std::move(token)), fanout_(fanout), queue_(queue),
      handlers_(std::move(handlers)), limits_(limits), processor_(std::make_unique<Processor>()),
      gate_(std::make_unique<ConnectionGate>(
          limits.gate, [this](Arrival& arrival) { return dispatch(arrival); })),
      reports_(std::make_unique<LineLimiter>(kReportBurst, kReportInterval)) {}

PreviewServer::~PreviewServer() {
    stop();
}

std::string PreviewServer::address() const {
    return "http://127.0.0.1:" + std::to_string(port_) + sessionPrefix(token_);
}

bool PreviewServer::start(int port, std::string& error) {
    Processor& server = *processor_;
    server.set_payload_max_length(limits_.maxBody);
    server.set_default_headers({{"Cache-Control", "no-store"},
                                {"X-Content-Type-Options", "nosniff"},
                                {"Referrer-Policy", "no-referrer"}});
    server.set_pre_routing_handler([this](const httplib::Request& req, httplib::Response& res) {
        return admit(req, res) ? httplib::Server::HandlerResponse::Unhandled
                               : httplib::Server::HandlerResponse::Handled;
    });
    server.Get(".*",
               [this](const httplib::Request& req, httplib::Response& res) { get(req, res); });
    server.Post(".*", [this](const httplib::Request& req, httplib::Response& res,
                             const httplib::ContentReader& read) {
        std::string body;
        const int refusal = readBody(req, read, limits_.maxBody, body);
        if (refusal != 0) return refuse(res, refusal);
        post(req, res, std::move(body));
    });
    if (!gate_->listen(port, error)) return false;
    port_ = gate_->port();
    workers_ = std::make_unique<httplib::ThreadPool>(limits_.threads);
    server.serving(gate_->listener());
    if (!gate_->start(error)) {
        server.stopServing();
        workers_->shutdown();
        return false;
    }
    running_ = true;
    return true;
}

void PreviewServer::stop() {
    if (!running_) return;
    running_ = false;
    fanout_.close();
    processor_->stopServing(); // event streams end at their next turn
    gate_->stop();
    workers_->shutdown(); // the requests already handed over are answered first
}

bool PreviewServer::dispatch(Arrival& arrival) {
    if (inFlight_.fetch_add(1) >= limits_.threads + limits_.maxWaiting) {
        inFlight_.fetch_sub(1);
        return false;
    }
    auto taken = std::make_shared<Arrival>(std::move(arrival));
    workers_->enqueue([this, taken] {
        serveConnection(*taken);
        inFlight_.fetch_sub(1);
    });
    return true;
}

void PreviewServer::serveConnection(Arrival& arrival) {
    {
        GuardedStream stream(arrival.fd, std::move(arrival.bytes),
                             2 * limits_.maxBody + kFramingAllowance,
                             arrival.accepted + limits_.requestTimeout, limits_.ioTimeout);
        processor_->serve(stream);
    }
    gate_->closeGently(arrival.fd);
}

bool PreviewServer::admit(const httplib::Request& request, httplib::Response& response) const {
    const auto host = headerValue(request, "Host");
    if (!host || !hostAllowed(*host, port_) ||
        !originAllowed(headerValue(request, "Origin"), port_)) {
        refuse(response, 403);
        return false;
    }
    const std::optional<std::string> path = pathBehindToken(request.target, token_);
    if (!path) {
        refuse(response, 404);
        return false;
    }
    return true;
}

void PreviewServer::get(const httplib::Request& request, httplib::Response& response) {
    const std::string path = pathBehindToken(request.target, token_).value_or("");
    if (path.compare(0, kEndpoints.size(), kEndpoints) != 0) return serveFile(path, response);
    const std::string_view endpoint = std::string_view(path).substr(kEndpoints.size());
    if (endpoint == "shim.js") {
        response.set_content(shimScript(token_), "text/javascript; charset=utf-8");
    } else if (endpoint == "events") {
        serveEvents(response);
    } else {
        refuse(response, 404);
    }
}

void PreviewServer::post(const httplib::Request& request, httplib::Response& response,
                         std::string body) {
    const std::string path = pathBehindToken(request.target, token_).value_or("");
    if (path == "/.velto/post") {
        auto deliver = handlers_.bridgeMessage;
        const std::size_t bytes = body.size();
        response.status =
            queue_.post([deliver, body = std::move(body)] { deliver(body); }, bytes) ? 204 : 503;
        return;
    }
    if (path == "/.velto/host") {
        auto command = handlers_.hostCommand;
        const std::size_t bytes = body.size();
        const std::optional<HostAnswer> answer =
            queue_.call<HostAnswer>([command, body = std::move(body)] { return command(body); },
                                    limits_.hostCommandTimeout, bytes);
        if (!answer) {
            response.status = 503;
            response.set_content("{\"error\":\"the plug-in did not answer\"}", "application/json");
            return;
        }
        response.status = answer->status;
        response.set_content(answer->body, "application/json");
        return;
    }
    if (path == "/.velto/error") {
        reportPageError(body);
        response.status = 204;
        return;
    }
    refuse(response, 404);
}

void PreviewServer::reportPageError(const std::string& report) {
    if (!handlers_.report) return;
    const std::optional<std::string> line = pageErrorLine(report, address());
    if (!line) return;
    std::size_t heldBack = 0;
    if (!reports_->admit(Clock::now(), heldBack)) return;
    if (heldBack > 0)
        handlers_.report("(" + std::to_string(heldBack) + " more page errors not shown)");
    handlers_.report(*line);
}

void PreviewServer::serveFile(const std::string& path, httplib::Response& response) const {
    // The last folder with the file wins, as when the bundle's page is built.
    std::optional<editor::PageFile> file;
    for (auto root = roots_.rbegin(); !file && root != roots_.rend(); ++root)
        file = editor::readPageFileBeneath(*root, path);
    if (!file) return refuse(response, 404);
    const char* mime = editor::mimeTypeForPath(file->path);
    const bool html = std::string_view(mime) == "text/html";
    response.set_header("Content-Security-Policy", editor::contentSecurityPolicy(true));
    response.set_content(html ? insertAfterHead(file->bytes, shimTag(token_)) : file->bytes,
                         contentTypeForPath(file->path).c_str());
}

void PreviewServer::serveEvents(httplib::Response& response) {
    std::shared_ptr<EventFanout::Client> client = fanout_.subscribe(kSlotWait);
    if (!client) {
        response.status = 503;
        return;
    }
    EventFanout& fanout = fanout_;
    const std::chrono::milliseconds check = limits_.streamCheck;
    // The first write opens the stream at once (the page waits for it before
    // it posts), and asks a browser to come back soon after a break.
    auto opened = std::make_shared<bool>(false);
    response.set_chunked_content_provider(
        "text/event-stream",
        [&fanout, client, opened, check](std::size_t, httplib::DataSink& sink) {
            std::string frames;
            if (!*opened) {
                *opened = true;
                frames = "retry: 1000\n\n";
                return sink.write(frames.data(), frames.size());
            }
            const auto idleAt = Clock::now() + kStreamIdle;
            for (;;) {
                switch (fanout.next(*client, frames, check)) {
                case EventFanout::Next::Frames:
                    return sink.write(frames.data(), frames.size());
                case EventFanout::Next::Idle:
                    // A client that has gone gives its slot back now, not
                    // when a write would have failed.
                    if (!sink.is_writable()) return false;
                    if (Clock::now() < idleAt) continue;
                    frames = ": idle\n\n";
                    return sink.write(frames.data(), frames.size());
                case EventFanout::Next::End:
                    break;
                }
                sink.done();
                return true;
            }
        },
        [&fanout, client](bool) { fanout.unsubscribe(client); });
}

} // namespace velto::host::preview
