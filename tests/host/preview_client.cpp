#include "tests/host/preview_client.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <regex>
#include <thread>

#ifndef VELTO_TONARA_HOST
#error "VELTO_TONARA_HOST names the built velto-host"
#endif

namespace velto::testing {

namespace {

using Clock = std::chrono::steady_clock;

int remainingMs(Clock::time_point until) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now());
    return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

int connectTo(int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

bool writeAll(int fd, const std::string& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

// Appends what arrives before `until`; false at the end of the stream or the time.
bool readInto(int fd, std::string& out, Clock::time_point until) {
    pollfd watch{fd, POLLIN, 0};
    const int ready = ::poll(&watch, 1, remainingMs(until));
    if (ready <= 0) return false;
    char buffer[16384];
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n <= 0) return false;
    out.append(buffer, static_cast<std::size_t>(n));
    return true;
}

std::string requestText(int port, const HttpRequest& request) {
    std::string text = request.method + " " + request.target + " HTTP/1.1\r\n";
    bool hasHost = request.noHost;
    for (const std::string& header : request.headers) {
        text += header + "\r\n";
        if (strncasecmp(header.c_str(), "host:", 5) == 0) hasHost = true;
    }
    if (!hasHost) text += "Host: 127.0.0.1:" + std::to_string(port) + "\r\n";
    if (request.method == "POST")
        text += "Content-Length: " + std::to_string(request.body.size()) + "\r\n";
    text += "Connection: close\r\n\r\n";
    return text + request.body;
}

// Fills `reply` from the head (which must hold the blank line).
void parseHead(const std::string& head, HttpReply& reply) {
    std::size_t at = head.find("\r\n");
    const std::string statusLine = head.substr(0, at);
    if (statusLine.size() > 12) reply.status = std::atoi(statusLine.c_str() + 9);
    while (at != std::string::npos && at + 2 < head.size()) {
        const std::size_t end = head.find("\r\n", at + 2);
        const std::string line = head.substr(at + 2, end - at - 2);
        const std::size_t colon = line.find(':');
        if (colon != std::string::npos) {
            std::string name = line.substr(0, colon);
            for (char& c : name)
                c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            std::size_t value = colon + 1;
            while (value < line.size() && line[value] == ' ')
                ++value;
            reply.headers[name] = line.substr(value);
        }
        at = end;
    }
}

// Moves the complete chunks at the front of `raw` into `out`.
void takeChunks(std::string& raw, std::string& out) {
    for (;;) {
        const std::size_t lineEnd = raw.find("\r\n");
        if (lineEnd == std::string::npos) return;
        const std::size_t size = std::strtoul(raw.c_str(), nullptr, 16);
        if (raw.size() < lineEnd + 2 + size + 2) return;
        out.append(raw, lineEnd + 2, size);
        raw.erase(0, lineEnd + 2 + size + 2);
        if (size == 0) return;
    }
}

} // namespace

HttpReply parseReply(const std::string& raw) {
    HttpReply reply;
    const std::size_t headEnd = raw.find("\r\n\r\n");
    if (headEnd == std::string::npos) return reply;
    parseHead(raw.substr(0, headEnd + 2), reply);
    std::string rest = raw.substr(headEnd + 4);
    if (reply.header("transfer-encoding") == "chunked")
        takeChunks(rest, reply.body);
    else
        reply.body = rest;
    return reply;
}

RawConnection::RawConnection(int port) : fd_(connectTo(port)) {}

RawConnection::~RawConnection() {
    if (fd_ >= 0) ::close(fd_);
}

bool RawConnection::write(const std::string& bytes) {
    const auto until = Clock::now() + kPatience;
    std::size_t done = 0;
    while (fd_ >= 0 && done < bytes.size()) {
        // Room to write, or an answer (then we stop: it will not read on).
        pollfd watch{fd_, POLLIN | POLLOUT, 0};
        if (::poll(&watch, 1, remainingMs(until)) <= 0) return false;
        if (watch.revents & (POLLIN | POLLHUP | POLLERR)) return false;
        const ssize_t n =
            ::send(fd_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (n <= 0) return false;
        done += static_cast<std::size_t>(n);
    }
    return fd_ >= 0;
}

bool RawConnection::answeredOrClosed() {
    pollfd watch{fd_, POLLIN, 0};
    return fd_ < 0 || ::poll(&watch, 1, 0) != 0;
}

HttpReply RawConnection::answer() {
    std::string raw;
    const auto until = Clock::now() + kPatience;
    while (fd_ >= 0 && readInto(fd_, raw, until)) {
    }
    return parseReply(raw);
}

HttpReply flood(int port, const std::string& head, const std::string& filler, std::size_t most) {
    RawConnection connection(port);
    if (!connection.write(head)) return {};
    std::string block;
    while (block.size() < 65536)
        block += filler;
    for (std::size_t sent = head.size(); sent < most; sent += block.size())
        if (!connection.write(block)) break;
    return connection.answer();
}

HttpReply send(int port, const HttpRequest& request) {
    HttpReply reply;
    const int fd = connectTo(port);
    if (fd < 0) return reply;
    const auto until = Clock::now() + kPatience;
    std::string raw;
    if (writeAll(fd, requestText(port, request)))
        while (readInto(fd, raw, until)) {
        }
    ::close(fd);
    return parseReply(raw);
}

EventStream::EventStream(int port, const std::string& target) {
    fd_ = connectTo(port);
    if (fd_ < 0) return;
    const std::string text = "GET " + target +
                             " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                             "\r\nAccept: text/event-stream\r\n\r\n";
    if (!writeAll(fd_, text)) return;
    const auto until = Clock::now() + kPatience;
    std::string head;
    std::size_t headEnd;
    while ((headEnd = head.find("\r\n\r\n")) == std::string::npos)
        if (!readInto(fd_, head, until)) return;
    parseHead(head.substr(0, headEnd + 2), reply_);
    chunked_ = reply_.header("transfer-encoding") == "chunked";
    raw_ = head.substr(headEnd + 4);
    dechunk();
}

EventStream::~EventStream() {
    if (fd_ >= 0) ::close(fd_);
}

void EventStream::dechunk() {
    if (!chunked_) {
        text_ += raw_;
        raw_.clear();
        return;
    }
    takeChunks(raw_, text_);
}

bool EventStream::readSome(Clock::time_point until) {
    if (fd_ < 0 || !readInto(fd_, raw_, until)) return false;
    dechunk();
    return true;
}

std::optional<ServerEvent> EventStream::next(Clock::time_point until) {
    for (;;) {
        const std::size_t end = text_.find("\n\n");
        if (end != std::string::npos) {
            const std::string block = text_.substr(0, end + 1);
            text_.erase(0, end + 2);
            ServerEvent event;
            bool any = false;
            for (std::size_t at = 0; at < block.size();) {
                const std::size_t lineEnd = block.find('\n', at);
                const std::string line = block.substr(at, lineEnd - at);
                at = lineEnd + 1;
                if (line.rfind("event: ", 0) == 0) event.name = line.substr(7);
                if (line.rfind("data: ", 0) == 0) {
                    event.data += (any ? "\n" : "") + line.substr(6);
                    any = true;
                }
            }
            if (any) return event;
            continue; // comments and retry lines
        }
        if (!readSome(until)) return std::nullopt;
    }
}

PreviewProcess::PreviewProcess(const std::vector<std::string>& args, const PreviewLaunch& launch) {
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0) return;
    std::vector<std::string> all = {VELTO_TONARA_HOST, "preview"};
    all.insert(all.end(), args.begin(), args.end());
    pid_ = ::fork();
    if (pid_ == 0) {
        ::dup2(out[1], STDOUT_FILENO);
        if (!launch.errFile.empty()) {
            const int err = ::open(launch.errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            if (err >= 0) ::dup2(err, STDERR_FILENO);
        }
        for (const std::string& setting : launch.environment)
            ::putenv(const_cast<char*>(setting.c_str()));
        if (!launch.directory.empty() && ::chdir(launch.directory.c_str()) != 0) ::_exit(126);
        std::vector<char*> argv;
        for (std::string& arg : all)
            argv.push_back(arg.data());
        argv.push_back(nullptr);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    ::close(out[1]);
    std::string line;
    const auto until = Clock::now() + kPatience;
    while (line.find('\n') == std::string::npos && readInto(out[0], line, until)) {
    }
    ::close(out[0]);
    address_ = line.substr(0, line.find('\n'));
    std::smatch parts;
    static const std::regex kAddress(R"(^http://127\.0\.0\.1:(\d+)/t/([0-9a-f]{32})/$)");
    if (std::regex_match(address_, parts, kAddress)) {
        port_ = std::atoi(parts[1].str().c_str());
        token_ = parts[2].str();
    }
}

PreviewProcess::~PreviewProcess() {
    if (pid_ > 0) stop(SIGKILL);
}

std::string PreviewProcess::path(const std::string& rest) const {
    return "/t/" + token_ + "/" + rest;
}

int PreviewProcess::stop(int signal) {
    if (pid_ <= 0) return -1;
    ::kill(pid_, signal);
    const auto until = Clock::now() + kPatience;
    int status = 0;
    pid_t done = 0;
    while ((done = ::waitpid(pid_, &status, WNOHANG)) == 0 && Clock::now() < until)
        std::this_thread::sleep_for(10ms);
    if (done == 0) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, &status, 0);
    }
    pid_ = -1;
    return done > 0 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

} // namespace velto::testing
