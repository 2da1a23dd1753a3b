#include "tests/support/xvfb_display.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <thread>

namespace velto::testing {
namespace {

// A loaded CI machine can take a while to bring a server up.
constexpr auto kStartTimeout = std::chrono::seconds(30);
constexpr auto kStopTimeout = std::chrono::seconds(10);

std::string findOnPath(const char* program) {
    const char* path = std::getenv("PATH");
    std::istringstream dirs(path ? path : "/usr/bin:/bin");
    for (std::string dir; std::getline(dirs, dir, ':');) {
        const std::string candidate = (dir.empty() ? "." : dir) + "/" + program;
        if (::access(candidate.c_str(), X_OK) == 0) return candidate;
    }
    return {};
}

bool waitForExit(pid_t pid, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        int status = 0;
        const pid_t r = ::waitpid(pid, &status, WNOHANG);
        if (r == pid || (r < 0 && errno == ECHILD)) return true;
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

// The display number Xvfb writes on `fd` once it listens, or -1 on EOF or timeout.
int readDisplayNumber(int fd) {
    std::string text;
    const auto deadline = std::chrono::steady_clock::now() + kStartTimeout;
    while (text.find('\n') == std::string::npos) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return -1;
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
        char buffer[32];
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n == 0) return -1;
        if (n > 0) text.append(buffer, static_cast<std::size_t>(n));
    }
    return std::atoi(text.c_str());
}

} // namespace

XvfbDisplay::XvfbDisplay() {
    if (const char* display = std::getenv("DISPLAY")) {
        hadDisplay_ = true;
        previousDisplay_ = display;
    }
    if (!start()) stop();
}

XvfbDisplay::~XvfbDisplay() {
    stop();
}

bool XvfbDisplay::start() {
    const std::string xvfb = findOnPath("Xvfb");
    if (xvfb.empty()) {
        error_ = "Xvfb is not on PATH: install the xvfb package (scripts/debian-packages.txt)";
        return false;
    }
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) {
        error_ = std::string("pipe: ") + std::strerror(errno);
        return false;
    }
    log_ = "/tmp/velto-xvfb-" + std::to_string(::getpid()) + "-" +
           std::to_string(reinterpret_cast<std::uintptr_t>(this)) + ".log";
    const std::string fd = std::to_string(fds[1]);
    const pid_t test = ::getpid();
    pid_ = ::fork();
    if (pid_ == 0) {
        // Only async-signal-safe calls until exec. A test that dies without
        // its destructors (a crash, Xlib's exit on an I/O error) takes the
        // server with it, and the server's clients follow.
        ::prctl(PR_SET_PDEATHSIG, SIGTERM);
        if (::getppid() != test) ::_exit(1);
        ::fcntl(fds[1], F_SETFD, 0); // the one descriptor Xvfb inherits besides 0, 1, 2
        const int devnull = ::open("/dev/null", O_RDWR);
        const int log = ::open(log_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ::dup2(devnull, 0);
        ::dup2(devnull, 1);
        ::dup2(log >= 0 ? log : devnull, 2);
        ::execl(xvfb.c_str(), "Xvfb", "-displayfd", fd.c_str(), "-nolisten", "tcp", "-screen", "0",
                "1280x1024x24", static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::close(fds[1]);
    if (pid_ < 0) {
        ::close(fds[0]);
        error_ = std::string("fork: ") + std::strerror(errno);
        return false;
    }
    const int number = readDisplayNumber(fds[0]);
    ::close(fds[0]);
    if (number < 0) {
        error_ = "Xvfb did not report a display within " + std::to_string(kStartTimeout.count()) +
                 " s; its log: " + readLog();
        return false;
    }
    name_ = ":" + std::to_string(number);
    ::setenv("DISPLAY", name_.c_str(), 1);
    return true;
}

std::string XvfbDisplay::readLog() const {
    std::ifstream in(log_);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void XvfbDisplay::stop() {
    if (pid_ > 0) {
        ::kill(pid_, SIGTERM);
        if (!waitForExit(pid_, kStopTimeout)) {
            ::kill(pid_, SIGKILL);
            waitForExit(pid_, kStopTimeout);
        }
        pid_ = -1;
    }
    if (!log_.empty()) ::unlink(log_.c_str());
    if (!name_.empty()) {
        if (hadDisplay_)
            ::setenv("DISPLAY", previousDisplay_.c_str(), 1);
        else
            ::unsetenv("DISPLAY");
        name_.clear();
    }
}

} // namespace velto::testing
