// `tonara-host editor` run as a user runs it: the clear error without an X
// display (no server needed), and on a private Xvfb the built bundle's editor
// (LABELS x11).

// GoogleTest before Xlib, whose macros (None, Bool) would break its names.
#include <gtest/gtest.h>

#include "host/x11/png_file.h"
#include "tests/support/bundle_under_test.h"
#include "tests/support/xvfb_display.h"

#include <X11/Xlib.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace velto::testing {
namespace {

namespace fs = std::filesystem;
using std::chrono::seconds;

std::string slurp(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// tonara-host as a child process, its output in files; every wait is bounded
// and a child that outlives its test is killed and reaped.
class HostProcess {
public:
    HostProcess(const std::vector<std::string>& args, const fs::path& dir)
        : out_(dir / "stdout.txt"), err_(dir / "stderr.txt") {
        std::vector<std::string> argv = {VELTO_TONARA_HOST};
        argv.insert(argv.end(), args.begin(), args.end());
        std::vector<char*> raw;
        for (auto& a : argv)
            raw.push_back(a.data());
        raw.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 1, out_.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                         0600);
        posix_spawn_file_actions_addopen(&actions, 2, err_.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                         0600);
        if (posix_spawn(&pid_, raw[0], &actions, nullptr, raw.data(), environ) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
    }
    ~HostProcess() {
        if (pid_ > 0 && !status_) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }

    pid_t pid() const { return pid_; }
    bool running() {
        poll();
        return pid_ > 0 && !status_;
    }
    // The exit code, or nothing when the process has not ended within `timeout`
    // (or ended by a signal).
    std::optional<int> waitForExit(std::chrono::milliseconds timeout) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (running() && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        if (!status_ || !WIFEXITED(*status_)) return std::nullopt;
        return WEXITSTATUS(*status_);
    }
    std::string out() const { return slurp(out_); }
    std::string err() const { return slurp(err_); }

private:
    void poll() {
        int status = 0;
        if (pid_ > 0 && !status_ && ::waitpid(pid_, &status, WNOHANG) == pid_) status_ = status;
    }

    fs::path out_, err_;
    pid_t pid_ = -1;
    std::optional<int> status_;
};

class EditorCommandTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = fs::path(::testing::TempDir()) / ("tonara-editor-" + std::to_string(::getpid()));
        fs::create_directories(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }

    fs::path dir_;
    const std::string bundle_ = host::kTestBundle;
};

TEST_F(EditorCommandTest, WithoutAnXDisplayItSaysSoAndFails) {
    const char* saved = std::getenv("DISPLAY");
    const std::string previous = saved ? saved : "";
    ::unsetenv("DISPLAY");
    HostProcess host({"editor", bundle_}, dir_);
    if (saved) ::setenv("DISPLAY", previous.c_str(), 1);
    ASSERT_GT(host.pid(), 0);
    EXPECT_EQ(host.waitForExit(seconds(60)), 1);
    EXPECT_EQ(host.err(), "tonara-host editor: cannot open the X display (DISPLAY is not set), "
                          "the editor needs X11 (on Wayland run it under XWayland)\n");
}

} // namespace
} // namespace velto::testing
