#pragma once
// The editor's helper program started as the plug-in starts it: one end of a
// socket pair as descriptor 3, the conversation over the other end. Its
// standard error is collected so a test can wait for what it logs.

#include "editor/editor_protocol.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <optional>
#include <poll.h>
#include <spawn.h>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace velto::test {

inline constexpr int kHelperSocketFd = 3;

// The process environment with `changes` applied in order: "NAME=value"
// sets, "NAME" alone removes.
inline std::vector<std::string> environmentWith(const std::vector<std::string>& changes) {
    std::vector<std::string> out;
    auto nameOf = [](const std::string& entry) { return entry.substr(0, entry.find('=')); };
    for (char** e = environ; *e != nullptr; ++e)
        out.push_back(*e);
    for (const std::string& change : changes) {
        std::erase_if(out,
                      [&](const std::string& entry) { return nameOf(entry) == nameOf(change); });
        if (change.find('=') != std::string::npos) out.push_back(change);
    }
    return out;
}

// Starts `program` with `args`, `socketFd` as descriptor 3 and `stderrFd` (or
// the test's own when -1) as descriptor 2; every other descriptor of the test
// that is not close-on-exec is inherited as well. The pid, or -1.
inline pid_t spawnHelper(const std::string& program, const std::vector<std::string>& args,
                         const std::vector<std::string>& env, int socketFd, int stderrFd) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, socketFd, kHelperSocketFd);
    if (stderrFd >= 0) posix_spawn_file_actions_adddup2(&actions, stderrFd, 2);
    std::vector<char*> argv{const_cast<char*>(program.c_str())};
    for (const std::string& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (const std::string& e : env)
        envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    pid_t pid = -1;
    const int failed =
        posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    return failed == 0 ? pid : -1;
}

// Waits for `pid` (a child of the test) to end; its exit status, 128 + the
// signal when a signal ended it, nothing when it is still running at the end.
inline std::optional<int> waitForExit(pid_t pid, std::chrono::milliseconds timeout) {
    const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    if (pidfd >= 0) {
        pollfd p{pidfd, POLLIN, 0};
        int ready;
        do {
            ready = ::poll(&p, 1, static_cast<int>(timeout.count()));
        } while (ready < 0 && errno == EINTR);
        ::close(pidfd);
        if (ready == 0) return std::nullopt;
    }
    int status = 0;
    pid_t got;
    do {
        got = ::waitpid(pid, &status, 0);
    } while (got < 0 && errno == EINTR);
    if (got != pid) return std::nullopt;
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return std::nullopt;
}

class HelperProcess {
public:
    HelperProcess() = default;
    HelperProcess(const HelperProcess&) = delete;
    HelperProcess& operator=(const HelperProcess&) = delete;
    ~HelperProcess() {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            waitForExit(pid_, std::chrono::seconds(30));
        }
        stopDraining();
        if (socket_ >= 0) ::close(socket_);
    }

    bool start(const std::string& program, const std::vector<std::string>& args,
               const std::vector<std::string>& env) {
        int pair[2];
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) return false;
        int errPipe[2];
        if (::pipe2(errPipe, O_CLOEXEC) != 0) return false;
        // Above the numbers the child gets, so that dup2 always moves it.
        const int childEnd = ::fcntl(pair[1], F_DUPFD_CLOEXEC, 10);
        ::close(pair[1]);
        struct stat info {};
        ::fstat(childEnd, &info);
        childSocketInode_ = info.st_ino;
        spawnedAt_ = std::chrono::steady_clock::now();
        pid_ = spawnHelper(program, args, env, childEnd, errPipe[1]);
        ::close(childEnd);
        ::close(errPipe[1]);
        socket_ = pair[0];
        errRead_ = errPipe[0];
        drainer_ = std::thread([this] { drain(); });
        return pid_ > 0;
    }

    pid_t pid() const { return pid_; }
    ino_t childSocketInode() const { return childSocketInode_; }
    std::chrono::steady_clock::time_point spawnedAt() const { return spawnedAt_; }

    // The next whole frame, or nothing at the end of the stream or timeout.
    std::optional<editor::Frame> readFrame(std::chrono::milliseconds timeout) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        editor::Frame frame;
        while (!reader_.next(frame)) {
            if (reader_.failed() || socket_ < 0) return std::nullopt;
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) return std::nullopt;
            pollfd p{socket_, POLLIN, 0};
            const int ready = ::poll(&p, 1, static_cast<int>(left.count()));
            if (ready < 0 && errno == EINTR) continue;
            if (ready <= 0) return std::nullopt;
            char chunk[65536];
            const ssize_t got = ::recv(socket_, chunk, sizeof chunk, 0);
            if (got < 0 && errno == EINTR) continue;
            if (got <= 0) return std::nullopt;
            reader_.feed(chunk, static_cast<std::size_t>(got));
        }
        return frame;
    }

    // Reads post frames until one holds `marker`; that post's text, or nothing
    // on timeout or at the end. Every post read is kept in posts().
    std::optional<std::string>
    waitForPost(const std::string& marker,
                std::chrono::milliseconds timeout = std::chrono::seconds(30)) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        for (;;) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) return std::nullopt;
            const std::optional<editor::Frame> frame = readFrame(left);
            if (!frame) return std::nullopt;
            if (frame->kind != editor::FrameKind::post) {
                others_.push_back(*frame);
                continue;
            }
            posts_.push_back(frame->payload);
            if (frame->payload.find(marker) != std::string::npos) return frame->payload;
        }
    }
    const std::vector<std::string>& posts() const { return posts_; }
    const std::vector<editor::Frame>& otherFrames() const { return others_; }

    bool send(editor::FrameKind kind, const std::string& payload) {
        std::string bytes;
        editor::appendFrame(bytes, kind, payload);
        return editor::sendAll(socket_, bytes);
    }
    bool sendRaw(const std::string& bytes) { return editor::sendAll(socket_, bytes); }

    void closeSocket() {
        if (socket_ >= 0) ::close(socket_);
        socket_ = -1;
    }

    std::optional<int> waitExit(std::chrono::milliseconds timeout = std::chrono::seconds(30)) {
        const std::optional<int> status = waitForExit(pid_, timeout);
        if (status) pid_ = -1;
        return status;
    }

    // Waits until the helper's standard error holds `text`.
    bool waitForLog(const std::string& text,
                    std::chrono::milliseconds timeout = std::chrono::seconds(30)) {
        std::unique_lock<std::mutex> lock(mutex_);
        return logged_.wait_for(lock, timeout, [&] {
            return log_.find(text) != std::string::npos || drained_;
        }) && log_.find(text) != std::string::npos;
    }
    std::string log() {
        std::lock_guard<std::mutex> lock(mutex_);
        return log_;
    }

private:
    void drain() {
        char chunk[4096];
        while (!stop_) {
            pollfd p{errRead_, POLLIN, 0};
            const int ready = ::poll(&p, 1, 100);
            if (ready <= 0) continue;
            const ssize_t got = ::read(errRead_, chunk, sizeof chunk);
            if (got < 0 && errno == EINTR) continue;
            std::lock_guard<std::mutex> lock(mutex_);
            if (got <= 0) {
                drained_ = true;
                logged_.notify_all();
                return;
            }
            log_.append(chunk, static_cast<std::size_t>(got));
            logged_.notify_all();
        }
    }
    void stopDraining() {
        stop_ = true;
        if (drainer_.joinable()) drainer_.join();
        if (errRead_ >= 0) ::close(errRead_);
        errRead_ = -1;
    }

    pid_t pid_ = -1;
    int socket_ = -1;
    int errRead_ = -1;
    ino_t childSocketInode_ = 0;
    std::chrono::steady_clock::time_point spawnedAt_{};
    editor::FrameReader reader_;
    std::vector<std::string> posts_;
    std::vector<editor::Frame> others_;
    std::thread drainer_;
    std::atomic<bool> stop_{false};
    std::mutex mutex_;
    std::condition_variable logged_;
    std::string log_;
    bool drained_ = false;
};

} // namespace velto::test
