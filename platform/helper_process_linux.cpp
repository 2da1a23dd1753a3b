#include "platform/helper_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

extern char** environ;

namespace velto::platform {

namespace {

// Where the child finds its end of the socket.
constexpr int kChildSocketFd = 3;

void closeQuietly(int& fd) {
    if (fd >= 0) ::close(fd);
    fd = -1;
}

// Moves `fd` off the number the child expects: dup2 onto itself would keep
// its close-on-exec flag and the child would find nothing there.
int awayFromChildSocketFd(int fd) {
    if (fd != kChildSocketFd) return fd;
    const int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, kChildSocketFd + 1);
    ::close(fd);
    return moved;
}

class SpawnSetup {
public:
    SpawnSetup() {
        ::posix_spawn_file_actions_init(&actions_);
        ::posix_spawnattr_init(&attributes_);
    }
    ~SpawnSetup() {
        ::posix_spawn_file_actions_destroy(&actions_);
        ::posix_spawnattr_destroy(&attributes_);
    }
    SpawnSetup(const SpawnSetup&) = delete;
    SpawnSetup& operator=(const SpawnSetup&) = delete;

    // 0 or the error number.
    int prepare(int childSocket) {
        int rc = ::posix_spawn_file_actions_addopen(&actions_, 0, "/dev/null", O_RDONLY, 0);
        if (rc == 0)
            rc = ::posix_spawn_file_actions_adddup2(&actions_, childSocket, kChildSocketFd);
        // Descriptors the host left inheritable stay with the host.
        if (rc == 0) rc = ::posix_spawn_file_actions_addclosefrom_np(&actions_, kChildSocketFd + 1);
        sigset_t none;
        sigset_t all;
        sigemptyset(&none);
        sigfillset(&all);
        if (rc == 0) rc = ::posix_spawnattr_setsigmask(&attributes_, &none);
        if (rc == 0) rc = ::posix_spawnattr_setsigdefault(&attributes_, &all);
        if (rc == 0) rc = ::posix_spawnattr_setpgroup(&attributes_, 0);
        if (rc == 0)
            rc = ::posix_spawnattr_setflags(&attributes_, POSIX_SPAWN_SETSIGMASK |
                                                              POSIX_SPAWN_SETSIGDEF |
                                                              POSIX_SPAWN_SETPGROUP);
        return rc;
    }

    int spawn(pid_t& pid, const std::string& path, const std::vector<std::string>& arguments) {
        std::vector<char*> argv;
        argv.push_back(const_cast<char*>(path.c_str()));
        for (const std::string& a : arguments)
            argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        return ::posix_spawn(&pid, path.c_str(), &actions_, &attributes_, argv.data(), environ);
    }

private:
    posix_spawn_file_actions_t actions_;
    posix_spawnattr_t attributes_;
};

enum class ChildState { running, exited, gone };

// Looks without reaping: an exited helper stays a zombie, so its process
// group id cannot be handed to another process before the group is killed.
ChildState childState(pid_t pid) {
    siginfo_t info{};
    for (;;) {
        info.si_pid = 0;
        if (::waitid(P_PID, id_t(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0)
            return info.si_pid == pid ? ChildState::exited : ChildState::running;
        if (errno != EINTR) return ChildState::gone; // reaped by someone else (ECHILD)
    }
}

// Waits up to `ms` for the helper to exit. A pidfd wakes us the moment it
// does; where there is none, short naps.
ChildState waitForExit(pid_t pid, int ms) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    const int pidfd = int(::syscall(SYS_pidfd_open, pid, 0));
    ChildState state = childState(pid);
    while (state == ChildState::running) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) break;
        if (pidfd >= 0) {
            pollfd p{pidfd, POLLIN, 0};
            ::poll(&p, 1, int(left.count()));
        } else {
            std::this_thread::sleep_for(std::min(left, std::chrono::milliseconds(2)));
        }
        state = childState(pid);
    }
    if (pidfd >= 0) ::close(pidfd);
    return state;
}

void reap(pid_t pid) {
    while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
}

} // namespace

bool spawnHelper(const std::string& path, const std::vector<std::string>& arguments,
                 HelperProcess& helper, std::string& error) {
    helper = HelperProcess{};
    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) {
        error = std::string("socketpair: ") + std::strerror(errno);
        return false;
    }
    int ours = fds[0];
    int theirs = awayFromChildSocketFd(fds[1]);
    if (theirs < 0) {
        error = std::string("fcntl: ") + std::strerror(errno);
        closeQuietly(ours);
        return false;
    }
    SpawnSetup setup;
    pid_t pid = -1;
    int rc = setup.prepare(theirs);
    if (rc == 0) rc = setup.spawn(pid, path, arguments);
    closeQuietly(theirs);
    if (rc != 0) {
        error = std::strerror(rc);
        closeQuietly(ours);
        return false;
    }
    ::fcntl(ours, F_SETFL, ::fcntl(ours, F_GETFL) | O_NONBLOCK);
    helper.pid = pid;
    helper.socket = ours;
    return true;
}

void endHelper(HelperProcess& helper, int graceMs) {
    const pid_t pid = helper.pid;
    if (pid > 0) {
        ChildState state = waitForExit(pid, graceMs);
        if (state == ChildState::running) {
            ::kill(-pid, SIGTERM);
            state = waitForExit(pid, graceMs);
        }
        // While the helper is unreaped its group id is still its own: what is
        // left of the group (the helper itself, or programs it started) goes now.
        if (state != ChildState::gone) {
            ::kill(-pid, SIGKILL);
            reap(pid);
        }
    }
    closeQuietly(helper.socket);
    helper = HelperProcess{};
}

} // namespace velto::platform
