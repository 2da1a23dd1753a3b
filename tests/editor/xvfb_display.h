#pragma once
// A private X server for one test program: Xvfb on a display number it picks
// itself (-displayfd), no TCP, ended (and reaped) with the object. DISPLAY is
// set for the test's process, so the helpers it starts find the server too.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <string>

extern char** environ;

namespace velto::testing {

class XvfbDisplay {
public:
    // Null with the reason in `error` when no server comes up within
    // `timeoutMs`.
    static std::unique_ptr<XvfbDisplay> start(std::string& error, int timeoutMs = 20000) {
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0) {
            error = "pipe2 failed";
            return nullptr;
        }
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, fds[1], 3);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        const char* argv[] = {"Xvfb", "-displayfd",   "3",    "-nolisten", "tcp", "-screen",
                              "0",    "1280x1024x24", nullptr};
        pid_t pid = -1;
        const int rc = ::posix_spawn(&pid, "/usr/bin/Xvfb", &actions, nullptr,
                                     const_cast<char**>(argv), environ);
        posix_spawn_file_actions_destroy(&actions);
        ::close(fds[1]);
        std::unique_ptr<XvfbDisplay> display;
        if (rc != 0) {
            error = "Xvfb could not be started";
        } else {
            display.reset(new XvfbDisplay(pid));
            std::string number;
            if (readLine(fds[0], number, timeoutMs) && !number.empty()) {
                display->name_ = ":" + number;
                ::setenv("DISPLAY", display->name_.c_str(), 1);
            } else {
                error = "Xvfb did not say its display number";
                display.reset();
            }
        }
        ::close(fds[0]);
        return display;
    }

    ~XvfbDisplay() {
        ::kill(pid_, SIGTERM);
        while (::waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
        }
    }
    XvfbDisplay(const XvfbDisplay&) = delete;
    XvfbDisplay& operator=(const XvfbDisplay&) = delete;

    const std::string& name() const { return name_; }

private:
    explicit XvfbDisplay(pid_t pid) : pid_(pid) {}

    static bool readLine(int fd, std::string& line, int timeoutMs) {
        char c = 0;
        for (;;) {
            pollfd p{fd, POLLIN, 0};
            if (::poll(&p, 1, timeoutMs) <= 0) return false;
            if (::read(fd, &c, 1) != 1) return false;
            if (c == '\n') return true;
            line += c;
        }
    }

    pid_t pid_;
    std::string name_;
};

} // namespace velto::testing
