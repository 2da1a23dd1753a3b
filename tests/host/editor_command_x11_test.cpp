// `tonara-host editor` on the built bundle under a private Xvfb, as a user
// runs it: the picture it writes, and the ways it ends (the window manager's
// close request, SIGTERM, SIGINT), each leaving no window and no helper
// process behind. The test process is a child subreaper, so a helper that
// outlives the command becomes our child and is found (and then killed).

// GoogleTest before Xlib, whose macros (None, Bool) would break its names.
#include <gtest/gtest.h>

#include "host/x11/editor_window.h"
#include "host/x11/png_file.h"
#include "host/x11/x_errors.h"
#include "tests/host/host_process.h"
#include "tests/support/bundle_under_test.h"
#include "tests/support/x11_close_request.h"
#include "tests/support/xvfb_display.h"

#include <X11/Xlib.h>

#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace velto::testing {
namespace {

namespace fs = std::filesystem;
using std::chrono::seconds;

// Generous: the helper brings WebKit up, on a loaded machine under sanitizers.
constexpr auto kWait = seconds(120);

// Polls `done` until it holds or `timeout` passes; the condition lives in
// another process, so there is nothing to wait on but the condition itself.
bool eventually(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!done()) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    return true;
}

struct Process {
    pid_t pid;
    char state; // 'Z': ended, waiting to be reaped
};

// A /proc stat file, or nothing when its process has just gone (reading
// then fails with ESRCH, which a std::ifstream turns into an exception).
std::string procStat(const fs::path& path) {
    std::string text;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return text;
    char buffer[1024];
    for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;)
        text.append(buffer, static_cast<std::size_t>(n));
    ::close(fd);
    return text;
}

// The processes whose parent is `parent`, from /proc.
std::vector<Process> childrenOf(pid_t parent) {
    std::vector<Process> found;
    for (const auto& entry : fs::directory_iterator("/proc")) {
        const std::string name = entry.path().filename();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        const std::string stat = procStat(entry.path() / "stat");
        const auto close = stat.rfind(')');
        if (close == std::string::npos) continue;
        int ppid = 0;
        char state = 0;
        if (std::sscanf(stat.c_str() + close + 1, " %c %d", &state, &ppid) == 2 && ppid == parent)
            found.push_back({static_cast<pid_t>(std::stoi(name)), state});
    }
    return found;
}

bool exists(pid_t pid) {
    return fs::exists("/proc/" + std::to_string(pid));
}

class EditorCommandX11Test : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(xvfb_.ok()) << xvfb_.error();
        ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
        // Windows come and go in other processes between our XQueryTree and
        // the requests about what it listed: BadWindow must not end the test.
        host::installNonFatalXErrorHandler();
        observer_ = XOpenDisplay(nullptr);
        ASSERT_NE(observer_, nullptr);
        dir_ = fs::path(::testing::TempDir()) / ("tonara-editor-x11-" + std::to_string(::getpid()));
        fs::create_directories(dir_);
    }
    void TearDown() override {
        for (const Process& orphan : childrenOf(::getpid())) {
            if (orphan.pid == xvfb_.pid()) continue;
            ::kill(orphan.pid, SIGKILL);
            ::waitpid(orphan.pid, nullptr, 0);
        }
        if (observer_) XCloseDisplay(observer_);
        fs::remove_all(dir_);
    }

    // Processes the command left behind that still run: our children (we
    // are their subreaper) other than the X server. Those that have ended are
    // reaped here, as init would reap them under a DAW.
    std::vector<pid_t> liveOrphans() {
        std::vector<pid_t> live;
        for (const Process& p : childrenOf(::getpid())) {
            if (p.pid == xvfb_.pid()) continue;
            if (p.state == 'Z')
                ::waitpid(p.pid, nullptr, WNOHANG);
            else
                live.push_back(p.pid);
        }
        return live;
    }

    // The helper's own helpers (WebKit's web and network processes) end
    // themselves shortly after it; none may stay.
    void expectNothingLeftRunning() {
        EXPECT_TRUE(eventually([&] { return liveOrphans().empty(); }, kWait))
            << "a process of the editor outlived the command";
    }

    std::vector<Window> editorWindows() {
        std::vector<Window> found;
        Window root = 0, parent = 0, *list = nullptr;
        unsigned count = 0;
        if (!XQueryTree(observer_, DefaultRootWindow(observer_), &root, &parent, &list, &count))
            return found;
        for (unsigned i = 0; i < count; ++i) {
            char* name = nullptr;
            if (XFetchName(observer_, list[i], &name) && name) {
                if (std::string(name) == "Tonara") found.push_back(list[i]);
                XFree(name);
            }
        }
        XFree(list);
        return found;
    }

    // One editor window, with the helper's window inside it.
    bool pageEmbedded() {
        const auto windows = editorWindows();
        if (windows.size() != 1) return false;
        Window root = 0, parent = 0, *list = nullptr;
        unsigned count = 0;
        if (!XQueryTree(observer_, windows[0], &root, &parent, &list, &count)) return false;
        if (list) XFree(list);
        return count > 0;
    }

    XvfbDisplay xvfb_;
    Display* observer_ = nullptr;
    fs::path dir_;
    const std::string bundle_ = host::kTestBundle;
};

TEST_F(EditorCommandX11Test, TheScreenshotShowsTheEditorsPage) {
    const fs::path png = dir_ / "editor.png";
    HostProcess host({"editor", bundle_, "--screenshot", png.string(), "--after", "3"}, dir_);
    ASSERT_GT(host.pid(), 0);
    EXPECT_EQ(host.waitForExit(kWait), 0) << host.err();
    std::string error;
    const auto image = host::readPng(png.string(), error);
    ASSERT_TRUE(image) << error << "\n" << host.err();
    // The page covers the window: few pixels are the window's own colour, and
    // it is not one flat colour either.
    const std::uint32_t first = image->at(0, 0);
    long background = 0, other = 0;
    for (int y = 0; y < image->height; ++y) {
        for (int x = 0; x < image->width; ++x) {
            const std::uint32_t p = image->at(x, y);
            background += p == host::EditorWindow::kBackgroundRgb;
            other += p != first;
        }
    }
    const long pixels = static_cast<long>(image->width) * image->height;
    EXPECT_LT(background, pixels / 2) << "mostly the window's background";
    EXPECT_GT(other, 0) << "one flat colour";
    expectNothingLeftRunning();
    if (const char* keep = std::getenv("VELTO_KEEP_EDITOR_SCREENSHOT"))
        fs::copy_file(png, keep, fs::copy_options::overwrite_existing);
}

TEST_F(EditorCommandX11Test, TheCommandEndsWhenClosedOrSignalledAndLeavesNothingBehind) {
    const struct {
        const char* name;
        int signal; // 0: the window manager's close request
    } cases[] = {{"WM_DELETE_WINDOW", 0}, {"SIGTERM", SIGTERM}, {"SIGINT", SIGINT}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        HostProcess host({"editor", bundle_}, dir_);
        ASSERT_GT(host.pid(), 0);
        std::vector<Process> helpers;
        ASSERT_TRUE(eventually(
            [&] {
                helpers = childrenOf(host.pid());
                return !host.running() || (!helpers.empty() && pageEmbedded());
            },
            kWait));
        ASSERT_TRUE(host.running()) << host.err();

        if (c.signal)
            host.signal(c.signal);
        else
            sendCloseRequest(observer_, editorWindows().at(0));
        EXPECT_EQ(host.waitForExit(kWait), 0) << host.err();
        EXPECT_TRUE(editorWindows().empty());
        // The plug-in reaps its helper before the command ends.
        for (const Process& helper : helpers)
            EXPECT_FALSE(exists(helper.pid)) << "helper " << helper.pid << " left";
        expectNothingLeftRunning();
    }
}

} // namespace
} // namespace velto::testing
