#pragma once
// A private X server for one test: Xvfb picks a free display number and
// writes it to a pipe (-displayfd), so parallel tests never collide, and it
// ends with the object.

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace velto::test {

class XvfbDisplay {
public:
    XvfbDisplay() { start(); }
    ~XvfbDisplay() { stop(); }
    XvfbDisplay(const XvfbDisplay&) = delete;
    XvfbDisplay& operator=(const XvfbDisplay&) = delete;

    // ":<n>", empty when the server did not start.
    const std::string& name() const { return name_; }
    pid_t pid() const { return pid_; }

private:
    static constexpr int kDisplayFdInChild = 5;

    void start() {
        int pipeFds[2];
        if (::pipe2(pipeFds, O_CLOEXEC) != 0) return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // dup2 onto another number clears close-on-exec for the server alone.
        posix_spawn_file_actions_adddup2(&actions, pipeFds[1], kDisplayFdInChild);
        const std::string fd = std::to_string(kDisplayFdInChild);
        const char* argv[] = {"Xvfb",    "-displayfd", fd.c_str(),     "-nolisten", "tcp",
                              "-screen", "0",          "1280x1024x24", nullptr};
        const int spawned =
            posix_spawnp(&pid_, "Xvfb", &actions, nullptr, const_cast<char* const*>(argv), environ);
        posix_spawn_file_actions_destroy(&actions);
        ::close(pipeFds[1]);
        if (spawned != 0) {
            pid_ = -1;
            ::close(pipeFds[0]);
            return;
        }
        name_ = readDisplay(pipeFds[0]);
        ::close(pipeFds[0]);
    }

    static std::string readDisplay(int fd) {
        std::string number;
        for (;;) {
            pollfd p{fd, POLLIN, 0};
            const int ready = ::poll(&p, 1, 30000);
            if (ready < 0 && errno == EINTR) continue;
            if (ready <= 0) return {};
            char c;
            const ssize_t got = ::read(fd, &c, 1);
            if (got < 0 && errno == EINTR) continue;
            if (got <= 0) return {};
            if (c == '\n') return number.empty() ? std::string() : ":" + number;
            number += c;
        }
    }

    void stop() {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGTERM);
        int status = 0;
        while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
        }
        pid_ = -1;
    }

    pid_t pid_ = -1;
    std::string name_;
};

} // namespace velto::test
