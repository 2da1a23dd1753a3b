// `velto-host editor` on the built bundle under a private Xvfb, as a user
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

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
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

// --- The window as a DAW treats it: moved, scaled, maximised, resized ---

// Pictures are kept beside the test in the build tree.
fs::path keptScreenshot(const std::string& name) {
    const fs::path dir = VELTO_SCREENSHOT_DIR;
    fs::create_directories(dir);
    return dir / name;
}

int channelDistance(std::uint32_t a, std::uint32_t b) {
    int most = 0;
    for (int shift : {0, 8, 16})
        most = std::max(most, std::abs(int((a >> shift) & 0xffu) - int((b >> shift) & 0xffu)));
    return most;
}

// The share of pixels of `a` and `b` (of one size) that differ visibly.
double differingShare(const host::RgbImage& a, const host::RgbImage& b) {
    long differing = 0;
    for (int y = 0; y < a.height; ++y)
        for (int x = 0; x < a.width; ++x)
            differing += channelDistance(a.at(x, y), b.at(x, y)) > 40;
    return double(differing) / (double(a.width) * a.height);
}

bool flatRow(const host::RgbImage& image, int y) {
    for (int x = 1; x < image.width; ++x)
        if (image.at(x, y) != image.at(0, y)) return false;
    return true;
}

// Rows of one flat colour in `shown` where `reference` has content: a blank
// band the page never drew.
int blankRows(const host::RgbImage& shown, const host::RgbImage& reference) {
    int rows = 0;
    for (int y = 0; y < shown.height; ++y)
        rows += flatRow(shown, y) && !flatRow(reference, y);
    return rows;
}

// `image` halved each way, each pixel the mean of four.
host::RgbImage halved(const host::RgbImage& image) {
    host::RgbImage out;
    out.width = image.width / 2;
    out.height = image.height / 2;
    // Both sizes are not negative (a picture's).
    const auto inWidth = std::size_t(image.width), width = std::size_t(out.width),
               height = std::size_t(out.height);
    out.pixels.resize(width * height * 3);
    for (std::size_t y = 0; y < height; ++y)
        for (std::size_t x = 0; x < width; ++x)
            for (std::size_t c = 0; c < 3; ++c) {
                int sum = 0;
                for (std::size_t dy = 0; dy < 2; ++dy)
                    for (std::size_t dx = 0; dx < 2; ++dx)
                        sum += image.pixels[((2 * y + dy) * inWidth + 2 * x + dx) * 3 + c];
                out.pixels[(y * width + x) * 3 + c] = std::uint8_t(sum / 4);
            }
    return out;
}

// Light pixels (text on the dark page) in the rows from `top` down.
long lightPixelsBelow(const host::RgbImage& image, int top) {
    long count = 0;
    for (int y = top; y < image.height; ++y)
        for (int x = 0; x < image.width; ++x)
            count += channelDistance(image.at(x, y), 0) > 150 &&
                     channelDistance(image.at(x, y), 0xffffff) < 100;
    return count;
}

// Pixels of `rgb` in the band along the right and bottom edges `band` wide.
long borderPixelsOf(const host::RgbImage& image, std::uint32_t rgb, int band) {
    long count = 0;
    for (int y = 0; y < image.height; ++y)
        for (int x = 0; x < image.width; ++x)
            if ((x >= image.width - band || y >= image.height - band) && image.at(x, y) == rgb)
                ++count;
    return count;
}

// GTK's own window colour: what a part of the plug the page never drew shows.
constexpr std::uint32_t kGtkBackground = 0xf6f5f4;

class EditorWindowPictures : public EditorCommandX11Test {
protected:
    // Runs `velto-host editor` with `args`, keeps its picture under `name`.
    std::optional<host::RgbImage> picture(const std::string& name, std::vector<std::string> args) {
        const fs::path png = keptScreenshot(name);
        fs::remove(png);
        args.insert(args.begin(), {"editor", bundle_, "--screenshot", png.string()});
        HostProcess host(args, dir_);
        EXPECT_EQ(host.waitForExit(kWait), 0) << host.err();
        std::string error;
        auto image = host::readPng(png.string(), error);
        EXPECT_TRUE(image) << error << "\n" << host.err();
        expectNothingLeftRunning();
        return image;
    }

    // The editor as it opens, fully on the screen, at the default size.
    // Taken once for each test (ctest runs them side by side: each keeps
    // its own file); empty when it could not be taken.
    const host::RgbImage& reference() {
        if (!reference_) {
            const std::string test =
                ::testing::UnitTest::GetInstance()->current_test_info()->name();
            reference_ = picture("editor-reference-for-" + test + ".png", {"--after", "3.5"})
                             .value_or(host::RgbImage{});
        }
        return *reference_;
    }

    std::optional<host::RgbImage> reference_;
};

TEST_F(EditorWindowPictures, AfterAMoveFromPartlyOffTheScreenThePageIsWhole) {
    const auto moved = picture("editor-moved-from-offscreen.png",
                               {"--move-from-offscreen", "--change-after", "2", "--after", "3.5"});
    ASSERT_TRUE(moved && reference().width > 0);
    ASSERT_EQ(moved->width, reference().width);
    ASSERT_EQ(moved->height, reference().height);
    const double differing = differingShare(*moved, reference());
    const int blank = blankRows(*moved, reference());
    std::printf("[measure] after the move: %.1f %% of the pixels differ from the editor opened "
                "on the screen, %d blank rows of %d\n",
                100.0 * differing, blank, moved->height);
    EXPECT_LT(differing, 0.05) << "a part of the page stayed undrawn";
    EXPECT_LE(blank, moved->height / 50);
    EXPECT_EQ(borderPixelsOf(*moved, kGtkBackground, moved->height), 0);
}

TEST_F(EditorWindowPictures, AtContentScaleTwoTheWholePageFillsTheWindow) {
    ::setenv("GDK_SCALE", "2", 1); // the helper inherits it through the command
    const auto scaled = picture("editor-scale-2.png", {"--scale", "2", "--after", "3.5"});
    ::unsetenv("GDK_SCALE");
    ASSERT_TRUE(scaled && reference().width > 0);
    ASSERT_EQ(scaled->width, 2 * reference().width) << "the view asked for twice the pixels";
    ASSERT_EQ(scaled->height, 2 * reference().height);
    // Halved, it is the page at scale 1: the whole page, bottom line
    // included, not its top-left quarter enlarged.
    const host::RgbImage small = halved(*scaled);
    const double differing = differingShare(small, reference());
    std::printf("[measure] scale 2 halved against scale 1: %.1f %% of the pixels differ\n",
                100.0 * differing);
    EXPECT_LT(differing, 0.08);
    EXPECT_LE(blankRows(small, reference()), small.height / 50)
        << "every line of the page is there";
    // The page's bottom line of text: light pixels in the lowest eighth.
    const long bottomText = lightPixelsBelow(small, small.height - small.height / 8);
    const long referenceText = lightPixelsBelow(reference(), small.height - small.height / 8);
    std::printf("[measure] light pixels in the lowest eighth: %ld at scale 2 (halved), %ld at "
                "scale 1\n",
                bottomText, referenceText);
    EXPECT_GT(referenceText, 0);
    EXPECT_GT(bottomText, referenceText / 2);

    // GDK_SCALE=2 from the desktop and no scale from the host: the page as
    // at scale 1, not doubled inside the window.
    ::setenv("GDK_SCALE", "2", 1);
    const auto desktop = picture("editor-gdk-scale-2-host-scale-1.png", {"--after", "3.5"});
    ::unsetenv("GDK_SCALE");
    ASSERT_TRUE(desktop);
    ASSERT_EQ(desktop->width, reference().width);
    EXPECT_LT(differingShare(*desktop, reference()), 0.05);
}

TEST_F(EditorWindowPictures, AWindowLargerThanThePageOrResizedWithoutOnSizeIsFilled) {
    ASSERT_GT(reference().width, 0);
    const std::uint32_t pageBackground =
        reference().at(reference().width - 2, reference().height - 2);
    const struct {
        const char* name;
        std::vector<std::string> args;
        int width, height;
    } cases[] = {
        {"editor-maximised-1200x1000.png", {"--size", "1200x1000", "--after", "3.5"}, 1200, 1000},
        {"editor-resized-without-onsize-900x600.png",
         {"--resize-without-onsize", "900x600", "--change-after", "2", "--after", "3.5"},
         900,
         600},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto image = picture(c.name, c.args);
        ASSERT_TRUE(image);
        ASSERT_EQ(image->width, c.width);
        ASSERT_EQ(image->height, c.height);
        // No strip of the host's window or of GTK's own colour along the
        // edges the page would have left; the corner is the page's.
        const int band = 80;
        const long strip = borderPixelsOf(*image, host::EditorWindow::kBackgroundRgb, band) +
                           borderPixelsOf(*image, kGtkBackground, band);
        std::printf("[measure] %s: %ld unpainted pixels along the right and bottom edges\n", c.name,
                    strip);
        EXPECT_EQ(strip, 0);
        EXPECT_EQ(image->at(image->width - 2, image->height - 2), pageBackground);
    }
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
