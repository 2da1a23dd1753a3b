#pragma once
// For tests of hosted downloads through the plug-in: the fetch helper
// processes this test process has running, and a loopback address that
// accepts a connection and then never says a word (a download to it runs
// until it is cancelled or times out).

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace velto::testing {

// The running (not yet reaped) children of this process named tonara-fetch.
inline std::vector<int> fetchHelperPids() {
    std::vector<int> pids;
    std::error_code error;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task", error)) {
        std::ifstream children(task.path() / "children");
        int pid = 0;
        while (children >> pid) {
            std::string name;
            std::ifstream(std::filesystem::path("/proc") / std::to_string(pid) / "comm") >> name;
            if (name == "tonara-fetch") pids.push_back(pid);
        }
    }
    return pids;
}

class SilentListener {
public:
    SilentListener() {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof address;
        if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&address), size) != 0 ||
            ::listen(fd_, 8) != 0 ||
            ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &size) != 0)
            return;
        port_ = ntohs(address.sin_port);
    }
    ~SilentListener() {
        if (fd_ >= 0) ::close(fd_);
    }
    SilentListener(const SilentListener&) = delete;
    SilentListener& operator=(const SilentListener&) = delete;

    int port() const { return port_; }
    std::string url() const { return "https://127.0.0.1:" + std::to_string(port_) + "/bank.zip"; }

private:
    int fd_ = -1;
    int port_ = 0;
};

} // namespace velto::testing
