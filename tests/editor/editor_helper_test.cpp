// The editor's helper program end to end: started as the plug-in starts it,
// embedded into a window the test made on its own X server, talking over the
// socket. The page under tests/editor/pages/ reports what it sees.

#include "editor/editor_protocol.h"
#include "editor/page_rules.h"
#include "tests/editor/helper_process.h"
#include "tests/support/xvfb_display.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <algorithm>
#include <dirent.h>
#include <filesystem>
#include <fstream>
#include <sys/prctl.h>
#include <thread>
#include <tuple>

namespace velto::editor {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using test::HelperProcess;

constexpr int kWidth = 640;
constexpr int kHeight = 420;

std::size_t countOf(const std::string& text, const std::string& part) {
    std::size_t count = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++count;
    return count;
}

double millisecondsSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// The processes whose parent is `parent`, from /proc.
std::vector<pid_t> childrenOf(pid_t parent) {
    std::vector<pid_t> out;
    DIR* dir = ::opendir("/proc");
    if (dir == nullptr) return out;
    while (const dirent* entry = ::readdir(dir)) {
        const pid_t pid = std::atoi(entry->d_name);
        if (pid <= 0) continue;
        // A process may end between opening its file and reading it; getline
        // reports that as a failed read (an iterator over the buffer throws).
        std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
        std::string text;
        if (!std::getline(stat, text)) continue;
        const std::size_t close = text.rfind(')');
        if (close == std::string::npos) continue;
        char state = 0;
        int ppid = 0;
        if (std::sscanf(text.c_str() + close + 1, " %c %d", &state, &ppid) == 2 && ppid == parent)
            out.push_back(pid);
    }
    ::closedir(dir);
    return out;
}

// What /proc says each open descriptor of `pid` is.
std::vector<std::pair<int, std::string>> openDescriptors(pid_t pid) {
    std::vector<std::pair<int, std::string>> out;
    const std::string base = "/proc/" + std::to_string(pid) + "/fd";
    std::error_code error;
    for (const fs::directory_entry& entry : fs::directory_iterator(base, error)) {
        const fs::path target = fs::read_symlink(entry.path(), error);
        if (!error) out.emplace_back(std::stoi(entry.path().filename().string()), target.string());
    }
    std::sort(out.begin(), out.end());
    return out;
}

class EditorHelper : public ::testing::Test {
protected:
    void SetUp() override {
        // The helper's own children (the web engine's processes) come to the
        // test when the helper ends, so the test can see them go.
        ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
        ASSERT_TRUE(xvfb_.ok()) << xvfb_.error();
        display_ = XOpenDisplay(xvfb_.name().c_str());
        ASSERT_NE(display_, nullptr);
        window_ = XCreateSimpleWindow(display_, DefaultRootWindow(display_), 0, 0, kWidth, kHeight,
                                      0, 0, 0);
        XSelectInput(display_, window_, SubstructureNotifyMask);
        XMapWindow(display_, window_);
        XSync(display_, False);
        makeRoot();
    }

    void TearDown() override {
        helper_.reset();
        // Nothing of the helper stays: its web engine's processes end with
        // it, and nothing was written into the home folder.
        const auto deadline = Clock::now() + 20s;
        std::vector<pid_t> left;
        for (;;) {
            while (::waitpid(-1, nullptr, WNOHANG) > 0) {
            }
            left = childrenOf(::getpid());
            std::erase_if(left, [&](pid_t pid) { return pid == xvfb_.pid(); });
            if (left.empty() || Clock::now() > deadline) break;
            std::this_thread::sleep_for(20ms);
        }
        EXPECT_TRUE(left.empty()) << left.size() << " processes outlived the helper";
        for (const pid_t pid : left)
            ::kill(pid, SIGKILL);
        std::error_code error;
        if (!home_.empty()) {
            std::string written;
            for (const auto& entry : fs::recursive_directory_iterator(home_, error))
                written += "\n  " + entry.path().string();
            EXPECT_EQ(written, "") << "the helper wrote into its home";
        }
        if (display_ != nullptr) XCloseDisplay(display_);
        if (!temp_.empty()) fs::remove_all(temp_, error);
    }

    // A copy of the test page with a symbolic link out of it, and a home.
    void makeRoot() {
        char pattern[] = "/tmp/velto-helper-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        temp_ = pattern;
        root_ = temp_ / "ui";
        home_ = temp_ / "home";
        fs::create_directories(temp_ / "outside");
        fs::create_directories(home_);
        fs::create_directories(temp_ / "run");
        fs::permissions(temp_ / "run", fs::perms::owner_all);
        fs::copy(VELTO_TEST_PAGES, root_, fs::copy_options::recursive);
        std::ofstream(temp_ / "outside" / "outside.js")
            << "window.veltoHost.postMessage({ type: \"stray\", from: \"outside.js\" });\n";
        fs::create_symlink(temp_ / "outside" / "outside.js", root_ / "outside.js");
    }

    std::vector<std::string> arguments(unsigned long parent) const {
        return {"--parent",    std::to_string(parent),
                "--width",     std::to_string(kWidth),
                "--height",    std::to_string(kHeight),
                "--root",      root_.string(),
                "--socket-fd", "3"};
    }

    // The helper's environment: the private display; a home of its own and
    // a runtime folder, as a desktop session has (without one GLib makes its
    // stand-in in the home's cache); a session bus address that leads
    // nowhere, so that no bus is started for the test; and no leak report
    // from AddressSanitizer, since GTK and WebKit keep their singletons to
    // the end of the process.
    std::vector<std::string> environment(std::vector<std::string> extra = {}) const {
        std::vector<std::string> changes = {"DISPLAY=" + xvfb_.name(),
                                            "HOME=" + home_.string(),
                                            "XDG_RUNTIME_DIR=" + (temp_ / "run").string(),
                                            "DBUS_SESSION_BUS_ADDRESS=unix:path=" +
                                                (temp_ / "no-bus").string(),
                                            "XDG_CONFIG_HOME",
                                            "XDG_CACHE_HOME",
                                            "XDG_DATA_HOME",
                                            "XDG_STATE_HOME",
                                            "WAYLAND_DISPLAY",
                                            "ASAN_OPTIONS=detect_leaks=0"};
        changes.insert(changes.end(), extra.begin(), extra.end());
        return test::environmentWith(changes);
    }

    HelperProcess& startHelper(std::vector<std::string> extraEnv = {}) {
        helper_ = std::make_unique<HelperProcess>();
        EXPECT_TRUE(helper_->start(VELTO_TEST_HELPER, arguments(window_), environment(extraEnv)));
        return *helper_;
    }

    // Starts the helper and waits for its window and the page's first post.
    unsigned long startAndWaitForPage() {
        HelperProcess& helper = startHelper();
        const std::optional<Frame> ready = helper.readFrame(30s);
        if (!ready || ready->kind != FrameKind::ready) {
            ADD_FAILURE() << "no ready frame; the helper said:\n" << helper.log();
            return 0;
        }
        const double readyAt = millisecondsSince(helper.spawnedAt());
        const std::optional<std::string> first = helper.waitForPost("\"velto.ready\"");
        if (!first) {
            ADD_FAILURE() << "the page never posted; the helper said:\n" << helper.log();
            return 0;
        }
        std::printf("[ measure ] spawn to ready frame %.0f ms, to the page's first post %.0f ms\n",
                    readyAt, millisecondsSince(helper.spawnedAt()));
        return std::stoul(ready->payload);
    }

    // Waits until the page's last size report is `width` × `height` (the
    // reports of the sizes in between come too).
    bool pageSized(int width, int height) {
        const std::string wanted = "{\"type\":\"size\",\"width\":" + std::to_string(width) +
                                   ",\"height\":" + std::to_string(height) + "}";
        const auto deadline = Clock::now() + 30s;
        while (Clock::now() < deadline) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
            const std::optional<std::string> post = helper_->waitForPost("\"size\"", left);
            if (!post) break;
            if (*post == wanted) return true;
        }
        ADD_FAILURE() << "the page never reported " << wanted << "; its posts:\n"
                      << (helper_->posts().empty() ? "" : helper_->posts().back());
        return false;
    }

    void tryOnPage(const std::string& trial, const std::string& extra = "") {
        helper_->send(FrameKind::deliver,
                      "{\"type\":\"try\",\"trial\":\"" + trial + "\"" + extra + "}");
    }

    // A probe's echo shows the page is still the one we loaded.
    void expectPageAnswers(int n) {
        const std::string probe = "{\"type\":\"probe\",\"n\":" + std::to_string(n) + "}";
        helper_->send(FrameKind::deliver, probe);
        EXPECT_EQ(helper_->waitForPost("\"echo\""),
                  "{\"type\":\"echo\",\"message\":" + probe + "}");
    }

    // No post from anything but the page's own code (the echoes hold the
    // word "stray" as data, which is fine).
    void expectNoStrayPosts() {
        for (const std::string& post : helper_->posts())
            EXPECT_NE(post.rfind("{\"type\":\"stray\"", 0), 0u) << post;
    }

    velto::testing::XvfbDisplay xvfb_;
    Display* display_ = nullptr;
    Window window_ = 0;
    fs::path temp_, root_, home_;
    std::unique_ptr<HelperProcess> helper_;
};

TEST_F(EditorHelper, EmbedsItsWindowInTheHostWindowAndFollowsResizes) {
    const unsigned long plug = startAndWaitForPage();
    ASSERT_NE(plug, 0u);
    Window root = 0, parent = 0, *children = nullptr;
    unsigned count = 0;
    ASSERT_NE(XQueryTree(display_, plug, &root, &parent, &children, &count), 0);
    if (children != nullptr) XFree(children);
    EXPECT_EQ(parent, window_);
    XWindowAttributes attributes{};
    ASSERT_NE(XGetWindowAttributes(display_, plug, &attributes), 0);
    EXPECT_EQ(attributes.map_state, IsViewable);
    EXPECT_EQ(attributes.width, kWidth);
    EXPECT_EQ(attributes.height, kHeight);
    EXPECT_EQ(helper_->posts().front(), R"({"type":"velto.ready","width":640,"height":420})");

    // The resize arrives as X's own configure notice on the plug's window.
    std::string resize;
    appendResizeFrame(resize, 900, 700);
    ASSERT_TRUE(helper_->sendRaw(resize));
    const auto deadline = Clock::now() + 30s;
    bool resized = false;
    while (!resized && Clock::now() < deadline) {
        XEvent event;
        while (XCheckTypedEvent(display_, ConfigureNotify, &event)) {
            resized = resized || (event.xconfigure.window == plug &&
                                  event.xconfigure.width == 900 && event.xconfigure.height == 700);
        }
        if (!resized) {
            pollfd p{ConnectionNumber(display_), POLLIN, 0};
            ::poll(&p, 1, 200);
        }
    }
    EXPECT_TRUE(resized);
    // And the web view with it: the page sees its new size.
    EXPECT_TRUE(pageSized(900, 700));

    // A host that resizes its window without a resize frame (no onSize):
    // the plug follows the window by itself.
    XResizeWindow(display_, window_, 1000, 750);
    XSync(display_, False);
    EXPECT_TRUE(pageSized(1000, 750));
    XWindowAttributes followed{};
    ASSERT_NE(XGetWindowAttributes(display_, plug, &followed), 0);
    EXPECT_EQ(followed.width, 1000);
    EXPECT_EQ(followed.height, 750);

    // The host's content scale: the window keeps its pixels, the page gets
    // fewer, larger CSS pixels.
    std::string scale;
    appendScaleFrame(scale, 2000);
    ASSERT_TRUE(helper_->sendRaw(scale));
    EXPECT_TRUE(pageSized(500, 375));
}

TEST_F(EditorHelper, FillsAHostWindowLargerThanItWasToldAndScalesThePageBeyondItsLargest) {
    // The host's window is larger than the view's size (a maximised window
    // the view's limits cannot hold): the plug fills it, and past the
    // page's 1100 x 800 the page is zoomed (1400 / 1100 is the smaller way).
    XResizeWindow(display_, window_, 1400, 1100);
    XSync(display_, False);
    const unsigned long plug = startAndWaitForPage();
    ASSERT_NE(plug, 0u);
    XWindowAttributes attributes{};
    ASSERT_NE(XGetWindowAttributes(display_, plug, &attributes), 0);
    EXPECT_EQ(attributes.width, 1400);
    EXPECT_EQ(attributes.height, 1100);
    const nlohmann::json ready = nlohmann::json::parse(helper_->posts().front());
    EXPECT_EQ(ready["width"], 1100);
    EXPECT_NEAR(ready["height"].get<double>(), 1100.0 * 1100.0 / 1400.0, 1.0);
}

// GTK's own window colour: what a part of the plug shows that the page has
// not drawn.
constexpr unsigned long kGtkBackground = 0xf6f5f4;

// Pixels of `window` in GTK's own colour, in its lower half.
long undrawnInLowerHalf(Display* display, Window window) {
    XWindowAttributes a{};
    if (XGetWindowAttributes(display, window, &a) == 0) return -1;
    XImage* image = XGetImage(display, window, 0, a.height / 2, unsigned(a.width),
                              unsigned(a.height - a.height / 2), AllPlanes, ZPixmap);
    if (image == nullptr) return -1;
    long count = 0;
    for (int y = 0; y < image->height; ++y)
        for (int x = 0; x < image->width; ++x)
            count += (XGetPixel(image, x, y) & 0xffffffu) == kGtkBackground;
    XDestroyImage(image);
    return count;
}

TEST_F(EditorHelper, WhatWasBeyondTheScreensEdgeIsDrawnOnceMovedOntoIt) {
    // As in a DAW: the host's window is a child of its top-level, so a move
    // of the top-level tells the host's window nothing; only the exposures
    // of the plug say that more of it is now on the screen.
    const int screenHeight = DisplayHeight(display_, DefaultScreen(display_));
    const Window topLevel =
        XCreateSimpleWindow(display_, DefaultRootWindow(display_), 0, screenHeight - kHeight / 2,
                            kWidth, kHeight, 0, 0, 0);
    XReparentWindow(display_, window_, topLevel, 0, 0);
    XMapWindow(display_, topLevel);
    XSync(display_, False);
    ASSERT_NE(startAndWaitForPage(), 0u);
    // The page has drawn what is on the screen (one round trip through it).
    expectPageAnswers(1);
    std::this_thread::sleep_for(300ms);
    XMoveWindow(display_, topLevel, 0, 0);
    XSync(display_, False);
    const auto deadline = Clock::now() + 20s;
    long undrawn = 0;
    while ((undrawn = undrawnInLowerHalf(display_, window_)) != 0 && Clock::now() < deadline)
        std::this_thread::sleep_for(50ms);
    EXPECT_EQ(undrawn, 0) << "the lower half stayed blank after the move";
}

TEST_F(EditorHelper, MessagesReachThePageAsDataAndComeBackAsPosts) {
    ASSERT_NE(startAndWaitForPage(), 0u);
    // Text that would end a <script> element, a string or the script itself
    // reaches the page unchanged.
    const std::string tricky =
        R"({"type":"probe","text":"</script><script>window.veltoHost.postMessage({type:'stray'})</script> \"q\" back\\slash \u2028"})";
    const auto sentAt = Clock::now();
    ASSERT_TRUE(helper_->send(FrameKind::deliver, tricky));
    EXPECT_EQ(
        helper_->waitForPost("\"echo\""),
        "{\"type\":\"echo\",\"message\":" +
            std::string(
                R"({"type":"probe","text":"</script><script>window.veltoHost.postMessage({type:'stray'})</script> \"q\" back\\slash )") +
            "\xe2\x80\xa8\"}}");
    std::printf("[ measure ] first deliver to echo post %.1f ms\n", millisecondsSince(sentAt));

    // A text that is a script, not a message: never run.
    ASSERT_TRUE(helper_->send(FrameKind::deliver, "(window.veltoHost.postMessage({type:'stray'}),"
                                                  "{\"type\":\"probe\",\"n\":0})"));
    expectPageAnswers(1);

    // Bodies that are no strings are dropped by the helper.
    tryOnPage("bodies");
    EXPECT_TRUE(helper_->waitForPost("\"bodies-done\""));
    for (const std::string& post : helper_->posts())
        EXPECT_EQ(post.find("object-body"), std::string::npos) << post;
    EXPECT_EQ(std::count(helper_->posts().begin(), helper_->posts().end(), "42"), 0);

    std::vector<double> trips;
    for (int n = 0; n < 20; ++n) {
        const auto at = Clock::now();
        expectPageAnswers(100 + n);
        trips.push_back(millisecondsSince(at));
    }
    std::sort(trips.begin(), trips.end());
    std::printf("[ measure ] deliver to echo round trip: median %.2f ms, max %.2f ms\n",
                trips[trips.size() / 2], trips.back());
    expectNoStrayPosts();
}

// A post of the "big" trials, as the page writes it.
bool isBigPost(const std::string& post, int count) {
    const std::string text(4u << 20, 'b');
    for (int n = 0; n < count; ++n)
        if (post == "{\"type\":\"big\",\"n\":" + std::to_string(n) + ",\"text\":\"" + text + "\"}")
            return true;
    return false;
}

TEST_F(EditorHelper, LargeMessagesBothWaysStopNeitherThePlugInNorTheHelper) {
    ASSERT_NE(startAndWaitForPage(), 0u);
    // The page posts two messages of 4 MiB; while they wait for the test,
    // the test writes two probes of 4 MiB and reads nothing. A helper that
    // waited in its write would stop reading ours (sendRaw gives up after
    // 5 s without progress), and both would stand still.
    tryOnPage("pair");
    ASSERT_TRUE(helper_->waitForPost("\"pair-started\""));
    std::string probes[2];
    std::string bytes;
    for (int n = 0; n < 2; ++n) {
        probes[n] = "{\"type\":\"probe\",\"n\":" + std::to_string(n) + ",\"text\":\"" +
                    std::string(4u << 20, 'a') + "\"}";
        appendFrame(bytes, FrameKind::deliver, probes[n]);
    }
    const auto at = Clock::now();
    ASSERT_TRUE(helper_->sendRaw(bytes)) << helper_->log();
    std::printf("[ measure ] 2 x 4 MiB to the helper while it posted 2 x 4 MiB: %.0f ms\n",
                millisecondsSince(at));
    for (const std::string& probe : probes) {
        const std::optional<std::string> echo = helper_->waitForPost("\"echo\"");
        ASSERT_TRUE(echo) << helper_->log();
        EXPECT_TRUE(*echo == "{\"type\":\"echo\",\"message\":" + probe + "}")
            << echo->size() << " bytes: " << echo->substr(0, 80);
    }
    EXPECT_EQ(std::count_if(helper_->posts().begin(), helper_->posts().end(),
                            [](const std::string& post) { return isBigPost(post, 2); }),
              2);
    expectPageAnswers(1);
}

TEST_F(EditorHelper, APageThatOutrunsThePlugInIsTold) {
    ASSERT_NE(startAndWaitForPage(), 0u);
    tryOnPage("flood");
    // The test reads nothing until the helper has had to drop a post.
    ASSERT_TRUE(helper_->waitForLog("tonara-editor: queue full: a message of ")) << helper_->log();
    // Every big post arrives whole or is reported to the page as dropped.
    // The page's sixth post may reach the helper after it answered a report,
    // and a report may itself be dropped while the queue is full: ask again
    // until the six are accounted for.
    int whole = 0;
    std::size_t drops = 0;
    const auto deadline = Clock::now() + 30s;
    while (whole + int(drops) < 6 && Clock::now() < deadline) {
        tryOnPage("notices");
        const std::optional<std::string> report = helper_->waitForPost("\"notices\"", 5s);
        whole = 0;
        for (const std::string& post : helper_->posts()) {
            if (post.rfind("{\"type\":\"big\"", 0) != 0) continue;
            EXPECT_TRUE(isBigPost(post, 6)) << post.size() << " bytes: " << post.substr(0, 40);
            ++whole;
        }
        if (!report) continue;
        drops = 0;
        const auto parsed = nlohmann::json::parse(*report);
        for (const auto& notice : parsed["notices"]) {
            EXPECT_EQ(notice["type"], "velto.error");
            EXPECT_EQ(notice["code"], "queue-full");
            EXPECT_EQ(notice["toward"], "plugin");
            EXPECT_TRUE(notice["message"].is_string());
            if (notice["droppedBytes"].get<double>() > double(4u << 20)) ++drops;
        }
    }
    EXPECT_GT(drops, 0u);
    EXPECT_EQ(whole + int(drops), 6) << "each post arrived whole or was reported";
    // A line for each run of drops, not for each drop.
    const std::size_t lines = countOf(helper_->log(), "queue full");
    EXPECT_GE(lines, 1u);
    EXPECT_LE(lines, drops);
    expectPageAnswers(1);
}

TEST_F(EditorHelper, RefusesFramesWindowsOtherPagesAndFilesOutsideItsFolder) {
    ASSERT_NE(startAndWaitForPage(), 0u);
    // A frame's own document never loads, so it cannot post.
    tryOnPage("frame");
    const std::optional<std::string> frameDone = helper_->waitForPost("\"frame-done\"");
    ASSERT_TRUE(frameDone) << helper_->log();
    std::printf("[ info    ] the frame ended with %s\n", frameDone->c_str());

    tryOnPage("open");
    EXPECT_EQ(helper_->waitForPost("\"open-done\""), R"({"type":"open-done","opened":false})");

    // The page's own scripts load; a link out of its folder does not.
    tryOnPage("scripts");
    EXPECT_EQ(helper_->waitForPost("\"scripts-done\""),
              R"({"type":"scripts-done","inside":true,"outside":false})");

    const std::pair<const char*, const char*> places[] = {
        {"data:text/html,<script>window.webkit.messageHandlers.velto.postMessage("
         "'{\\\"type\\\":\\\"stray\\\"}')</script>",
         "refused navigation to data:"},
        {"velto-ui://bundle-0000000000000000/second.html",
         "refused navigation to velto-ui://bundle-0000000000000000/second.html"},
    };
    int n = 0;
    for (const auto& [to, logged] : places) {
        tryOnPage("navigate", std::string(",\"to\":\"") + to + "\"");
        EXPECT_TRUE(helper_->waitForLog(logged)) << to << "\n" << helper_->log();
        expectPageAnswers(++n);
    }
    // Nothing is saved or shown bare (the home folder stays empty, see
    // TearDown).
    const std::pair<const char*, const char*> downloads[] = {
        {",\"href\":\"inside.js\",\"save\":true", "/inside.js"},
        {",\"href\":\"data.bin\",\"save\":false", "/data.bin"},
    };
    const std::string page = pageAddress(root_.string());
    const std::string host = page.substr(0, page.rfind('/'));
    for (const auto& [link, file] : downloads) {
        tryOnPage("download", link);
        EXPECT_TRUE(helper_->waitForLog("refused navigation to " + host + file)) << link << "\n"
                                                                                 << helper_->log();
        expectPageAnswers(++n);
    }
    expectNoStrayPosts();
}

TEST_F(EditorHelper, AClickGivesThePageTheKeyboard) {
    const unsigned long plug = startAndWaitForPage();
    ASSERT_NE(plug, 0u);
    int event = 0, error = 0, major = 0, minor = 0;
    ASSERT_TRUE(XTestQueryExtension(display_, &event, &error, &major, &minor));
    tryOnPage("focus");
    EXPECT_TRUE(helper_->waitForPost("\"focus-done\""));

    const int screen = DefaultScreen(display_);
    XTestFakeMotionEvent(display_, screen, 100, 100, CurrentTime);
    XTestFakeButtonEvent(display_, 1, True, CurrentTime);
    XTestFakeButtonEvent(display_, 1, False, CurrentTime);
    XSync(display_, False);
    // The click is answered once the page has it: a probe after it comes
    // back after the focus was taken.
    expectPageAnswers(1);
    Window focus = 0;
    int revert = 0;
    const auto deadline = Clock::now() + 30s;
    do {
        XGetInputFocus(display_, &focus, &revert);
    } while (focus != plug && Clock::now() < deadline && (std::this_thread::sleep_for(20ms), true));
    EXPECT_EQ(focus, plug);

    // With the pointer away from the editor the keys still reach the page.
    XTestFakeMotionEvent(display_, screen, 1200, 1000, CurrentTime);
    const KeyCode a = XKeysymToKeycode(display_, XK_a);
    XTestFakeKeyEvent(display_, a, True, CurrentTime);
    XTestFakeKeyEvent(display_, a, False, CurrentTime);
    XSync(display_, False);
    EXPECT_EQ(helper_->waitForPost("\"key\""), R"({"type":"key","key":"a"})");
}

TEST_F(EditorHelper, EndsCleanlyWhenThePlugInOrTheHostIsDone) {
    enum class Ending { closeFrame, socketClosed, hostWindowDestroyed, badFrame };
    const std::tuple<Ending, const char*, int> endings[] = {
        {Ending::closeFrame, "close frame", 0},
        {Ending::socketClosed, "socket closed", 0},
        {Ending::hostWindowDestroyed, "host window destroyed", 0},
        {Ending::badFrame, "frame of an unknown kind", 1},
    };
    for (const auto& [ending, how, status] : endings) {
        SCOPED_TRACE(how);
        ASSERT_NE(startAndWaitForPage(), 0u);
        const auto at = Clock::now();
        switch (ending) {
        case Ending::closeFrame:
            helper_->send(FrameKind::close, "");
            break;
        case Ending::socketClosed:
            helper_->closeSocket();
            break;
        case Ending::hostWindowDestroyed:
            XDestroyWindow(display_, window_);
            XSync(display_, False);
            window_ =
                XCreateSimpleWindow(display_, DefaultRootWindow(display_), 0, 0, 800, 600, 0, 0, 0);
            XMapWindow(display_, window_);
            XSync(display_, False);
            break;
        case Ending::badFrame:
            // The helper says why before it goes.
            helper_->sendRaw(std::string("\x07\0\0\0\0\0\0\0", 8));
            EXPECT_FALSE(helper_->waitForPost("no such post"));
            ASSERT_FALSE(helper_->otherFrames().empty());
            EXPECT_EQ(helper_->otherFrames().back().kind, FrameKind::error);
            EXPECT_EQ(helper_->otherFrames().back().payload, "bad frame from the plug-in");
            break;
        }
        EXPECT_EQ(helper_->waitExit(), status) << helper_->log();
        std::printf("[ measure ] %s: helper gone after %.0f ms\n", how, millisecondsSince(at));
        helper_.reset();
    }
}

TEST_F(EditorHelper, KeepsNoInheritedDescriptorAndEndsWithItsParent) {
    // An inherited descriptor the helper must not keep.
    const fs::path marker = temp_ / "inherited";
    std::ofstream(marker) << "x";
    const int inherited = ::open(marker.c_str(), O_RDONLY);
    ASSERT_GE(inherited, 0);
    ASSERT_NE(startAndWaitForPage(), 0u);
    ::close(inherited);

    const std::string socketLink = "socket:[" + std::to_string(helper_->childSocketInode()) + "]";
    bool socketOpen = false;
    for (const auto& [fd, what] : openDescriptors(helper_->pid())) {
        EXPECT_NE(what, marker.string()) << "descriptor " << fd;
        if (what == socketLink) {
            EXPECT_EQ(fd, test::kHelperSocketFd);
            socketOpen = true;
        }
    }
    EXPECT_TRUE(socketOpen);
    // The web engine's processes do not hold the plug-in's socket: if the
    // helper dies, the plug-in hears of it.
    for (const pid_t child : childrenOf(helper_->pid()))
        for (const auto& [fd, what] : openDescriptors(child))
            EXPECT_NE(what, socketLink) << "process " << child << " descriptor " << fd;
    helper_->send(FrameKind::close, "");
    EXPECT_EQ(helper_->waitExit(), 0);
    helper_.reset();

    // Started by a process that then dies (the host, crashed): the helper
    // goes too, though its socket is still open at this end.
    int pair[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
    int pidPipe[2];
    ASSERT_EQ(::pipe2(pidPipe, O_CLOEXEC), 0);
    const std::vector<std::string> args = arguments(window_);
    const std::vector<std::string> env = environment();
    const pid_t host = ::fork();
    ASSERT_GE(host, 0);
    if (host == 0) {
        const int end = ::fcntl(pair[1], F_DUPFD_CLOEXEC, 10);
        const pid_t pid = test::spawnHelper(VELTO_TEST_HELPER, args, env, end, -1);
        (void)!::write(pidPipe[1], &pid, sizeof pid);
        for (;;)
            ::pause();
    }
    ::close(pair[1]);
    ::close(pidPipe[1]);
    pid_t orphan = -1;
    ASSERT_EQ(::read(pidPipe[0], &orphan, sizeof orphan), static_cast<ssize_t>(sizeof orphan));
    ::close(pidPipe[0]);
    ASSERT_GT(orphan, 0);
    FrameReader reader;
    Frame ready;
    // Past its start (the ready frame) before its parent dies.
    while (!reader.next(ready)) {
        pollfd p{pair[0], POLLIN, 0};
        ASSERT_GT(::poll(&p, 1, 30000), 0);
        char chunk[4096];
        const ssize_t got = ::recv(pair[0], chunk, sizeof chunk, 0);
        ASSERT_GT(got, 0);
        reader.feed(chunk, static_cast<std::size_t>(got));
    }
    EXPECT_EQ(ready.kind, FrameKind::ready);
    ::kill(host, SIGKILL);
    EXPECT_EQ(test::waitForExit(host, 30s), 128 + SIGKILL);
    EXPECT_EQ(test::waitForExit(orphan, 30s), 128 + SIGTERM);
    ::close(pair[0]);
}

TEST_F(EditorHelper, RefusesToStartWithoutWhatItNeeds) {
    const Window gone = XCreateSimpleWindow(display_, window_, 0, 0, 10, 10, 0, 0, 0);
    XDestroyWindow(display_, gone);
    XSync(display_, False);
    struct Case {
        const char* what;
        std::vector<std::string> args;
        std::vector<std::string> env;
        int status;
        std::string frame; // the error frame's text, empty: no frame
        std::string log;
    };
    std::vector<std::string> noRoot = arguments(window_);
    noRoot.erase(noRoot.begin() + 6, noRoot.begin() + 8);
    const Case cases[] = {
        {"no --root", noRoot, environment(), 2, "", "tonara-editor: missing --root\n"},
        {"Wayland only", arguments(window_),
         environment({"DISPLAY", "WAYLAND_DISPLAY=wayland-velto-none"}), 1,
         "no X11 display: the editor needs X11 (XWayland)", "no X11 display"},
        {"host window gone", arguments(gone), environment(), 1,
         "the host's window " + std::to_string(gone) + " does not exist", "does not exist"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        HelperProcess helper;
        ASSERT_TRUE(helper.start(VELTO_TEST_HELPER, c.args, c.env));
        const std::optional<Frame> frame = helper.readFrame(30s);
        if (c.frame.empty()) {
            EXPECT_FALSE(frame);
        } else {
            ASSERT_TRUE(frame);
            EXPECT_EQ(frame->kind, FrameKind::error);
            EXPECT_EQ(frame->payload, c.frame);
        }
        EXPECT_EQ(helper.waitExit(), c.status);
        EXPECT_TRUE(helper.waitForLog(c.log)) << helper.log();
        if (c.status == 2) {
            EXPECT_EQ(helper.log(), c.log);
        }
    }
}

} // namespace
} // namespace velto::editor
