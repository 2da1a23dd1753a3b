// The host's editor window on a private Xvfb, with a fake plug-in view that
// embeds a child window from a connection of its own, as the plug-in's
// helper process does. A second connection (`observer_`) plays the window
// manager and the outside world.

// GoogleTest before Xlib, whose macros (None, Bool) would break its names.
#include <gtest/gtest.h>

#include "host/x11/editor_window.h"
#include "host/x11/png_file.h"
#include "host/x11/x_errors.h"
#include "tests/host/fake_plug_view.h"
#include "tests/support/x11_close_request.h"
#include "tests/support/xvfb_display.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

namespace velto::testing {
namespace {

using namespace Steinberg;
using host::EditorWindow;
using std::chrono::seconds;

constexpr auto kWait = std::chrono::milliseconds(seconds(20));

struct Size {
    int width, height;
    bool operator==(const Size&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Size& s) {
    return out << s.width << "x" << s.height;
}

Size sizeOf(const ViewRect& r) {
    return {r.getWidth(), r.getHeight()};
}

class EditorWindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(xvfb_.ok()) << xvfb_.error();
        observer_ = XOpenDisplay(nullptr);
        ASSERT_NE(observer_, nullptr);
        std::string error;
        window_ = EditorWindow::create(loop_, 640, 420, error, nullptr, "Tonara");
        ASSERT_TRUE(window_) << error;
    }
    void TearDown() override {
        window_.reset();
        view_ = nullptr;
        if (observer_) XCloseDisplay(observer_);
    }

    void attach(FakePlugView::Options options = {}) {
        view_ = FakePlugView::make(options);
        std::string error;
        ASSERT_TRUE(window_->attach(view_, error)) << error;
    }

    // The window's size as the server has it, once the host's requests are done.
    Size serverSize(Window w) {
        XSync(window_->display(), False);
        XWindowAttributes a{};
        if (!XGetWindowAttributes(observer_, w, &a)) return {0, 0};
        return {a.width, a.height};
    }

    std::vector<Window> children(Window w) {
        Window root = 0, parent = 0, *list = nullptr;
        unsigned count = 0;
        std::vector<Window> result;
        if (XQueryTree(observer_, w, &root, &parent, &list, &count)) {
            result.assign(list, list + count);
            XFree(list);
        }
        return result;
    }

    std::vector<Window> topLevelsTitled(const char* title) {
        std::vector<Window> found;
        for (Window w : children(DefaultRootWindow(observer_))) {
            char* name = nullptr;
            if (XFetchName(observer_, w, &name) && name) {
                if (std::string(name) == title) found.push_back(w);
                XFree(name);
            }
        }
        return found;
    }

    XvfbDisplay xvfb_;
    host::RunLoop loop_;
    Display* observer_ = nullptr;
    std::unique_ptr<EditorWindow> window_;
    IPtr<FakePlugView> view_;
};

TEST_F(EditorWindowTest, TheViewGetsTheWindowAndTheRunLoopAndGivesThemBackOnClose) {
    attach();
    const Window xid = window_->xid();
    EXPECT_EQ(view_->parent, xid);
    EXPECT_EQ(view_->attachedType, kPlatformTypeX11EmbedWindowID);
    ASSERT_EQ(view_->frames.size(), 1u);
    EXPECT_EQ(view_->frames[0], window_->frame());
    EXPECT_EQ(view_->runLoop, static_cast<Linux::IRunLoop*>(&loop_));
    EXPECT_EQ(topLevelsTitled("Tonara"), std::vector<Window>{xid});
    EXPECT_EQ(children(xid), std::vector<Window>{view_->child()});

    // The view's timer runs on the host's loop, and run() ends on its stop condition.
    EXPECT_EQ(window_->run([&] { return view_->ticks >= 3; }, kWait),
              EditorWindow::RunEnd::Stopped);

    window_->close();
    EXPECT_EQ(view_->removedCalls, 1);
    EXPECT_EQ(view_->frames.back(), nullptr);
    EXPECT_EQ(window_->view(), nullptr);
    EXPECT_EQ(loop_.timerCount(), 0u);
    EXPECT_EQ(loop_.eventHandlerCount(), 0u);
    EXPECT_TRUE(topLevelsTitled("Tonara").empty());
    window_->close();
    EXPECT_EQ(view_->removedCalls, 1);
}

TEST_F(EditorWindowTest, AViewThatCannotTakeTheWindowIsNotAttached) {
    struct Case {
        const char* name;
        FakePlugView::Options options;
        std::size_t framesGiven; // setFrame calls, the last one taking the frame back
    };
    for (const Case& c : {Case{"no X11 support", {false, false, true}, 0},
                          Case{"attached refused", {true, true, true}, 2}}) {
        SCOPED_TRACE(c.name);
        auto view = FakePlugView::make(c.options);
        std::string error;
        EXPECT_FALSE(window_->attach(view, error));
        EXPECT_FALSE(error.empty());
        EXPECT_EQ(view->frames.size(), c.framesGiven);
        if (!view->frames.empty()) {
            EXPECT_EQ(view->frames.back(), nullptr);
        }
        EXPECT_EQ(window_->view(), nullptr);
    }
}

TEST_F(EditorWindowTest, ResizeViewResizesTheWindowAndTellsTheView) {
    attach();
    ViewRect wanted(0, 0, 800, 600);
    EXPECT_EQ(window_->frame()->resizeView(view_, &wanted), kResultTrue);
    ASSERT_EQ(view_->sizes.size(), 1u);
    EXPECT_EQ(sizeOf(view_->sizes[0]), (Size{800, 600}));
    EXPECT_EQ(serverSize(window_->xid()), (Size{800, 600}));
    // The configure event our own resize causes is not news to the view.
    window_->processEvents();
    EXPECT_EQ(view_->sizes.size(), 1u);

    auto stranger = FakePlugView::make();
    EXPECT_EQ(window_->frame()->resizeView(stranger, &wanted), kInvalidArgument);
    EXPECT_EQ(window_->frame()->resizeView(view_, nullptr), kInvalidArgument);
    EXPECT_TRUE(stranger->sizes.empty());
    window_->close(); // a view that is gone asks no more
    EXPECT_EQ(window_->frame()->resizeView(view_, &wanted), kInvalidArgument);
    EXPECT_EQ(view_->sizes.size(), 1u);
}

TEST_F(EditorWindowTest, AViewMayAskForItsSizeWhileItIsBeingAttached) {
    FakePlugView::Options options;
    options.widthOnAttach = 700;
    options.heightOnAttach = 500;
    attach(options);
    EXPECT_EQ(view_->resizeOnAttach, kResultTrue);
    EXPECT_EQ(serverSize(window_->xid()), (Size{700, 500}));
    ASSERT_EQ(view_->sizes.size(), 1u);
    EXPECT_EQ(sizeOf(view_->sizes[0]), (Size{700, 500}));
}

TEST_F(EditorWindowTest, AWindowManagerResizeReachesTheViewWithinItsLimits) {
    attach();
    const struct {
        Size asked, expected;
    } cases[] = {{{200, 100}, {320, 240}}, {{900, 700}, {900, 700}}, {{1200, 900}, {1100, 800}}};
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.asked);
        const std::size_t before = view_->sizes.size();
        XResizeWindow(observer_, window_->xid(), unsigned(c.asked.width), unsigned(c.asked.height));
        XSync(observer_, False);
        ASSERT_TRUE(loop_.runUntil([&] { return view_->sizes.size() > before; }, kWait));
        EXPECT_EQ(sizeOf(view_->sizes.back()), c.expected);
        EXPECT_EQ(sizeOf(window_->size()), c.expected);
        EXPECT_EQ(serverSize(window_->xid()), c.expected);
    }
}

TEST_F(EditorWindowTest, AWindowThatKeepsItsSizeOrIsResizedQuietlyLeavesTheViewBehind) {
    // Maximised: the view is asked and told, the window keeps its size and
    // refuses the view's own requests.
    window_->setKeepsItsSize(true);
    attach();
    XResizeWindow(observer_, window_->xid(), 1300, 900);
    XSync(observer_, False);
    ASSERT_TRUE(loop_.runUntil([&] { return !view_->sizes.empty(); }, kWait));
    EXPECT_EQ(sizeOf(view_->sizes.back()), (Size{1100, 800})) << "within the view's limits";
    window_->processEvents();
    EXPECT_EQ(serverSize(window_->xid()), (Size{1300, 900}));
    ViewRect wanted(0, 0, 700, 500);
    EXPECT_EQ(window_->frame()->resizeView(view_, &wanted), kResultFalse);
    EXPECT_EQ(serverSize(window_->xid()), (Size{1300, 900}));

    // A quiet resize: the server has the new size, the view hears nothing.
    window_->setKeepsItsSize(false);
    const std::size_t told = view_->sizes.size();
    window_->resizeWithoutTellingView(900, 600);
    EXPECT_EQ(serverSize(window_->xid()), (Size{900, 600}));
    loop_.runUntil([] { return false; }, std::chrono::milliseconds(200));
    EXPECT_EQ(view_->sizes.size(), told);

    // Moved partly beyond the screen's edge and back.
    const ViewRect screen = window_->screenSize();
    window_->moveTo(0, screen.getHeight() - 100);
    XSync(window_->display(), False);
    XWindowAttributes a{};
    ASSERT_NE(XGetWindowAttributes(observer_, window_->xid(), &a), 0);
    EXPECT_EQ(a.y, screen.getHeight() - 100);
}

TEST_F(EditorWindowTest, AViewThatCannotResizeKeepsItsSize) {
    attach({true, false, false});
    XResizeWindow(observer_, window_->xid(), 900, 700);
    XSync(observer_, False);
    ASSERT_TRUE(loop_.runUntil(
        [&] {
            return serverSize(window_->xid()) == Size{640, 420};
        },
        kWait));
    EXPECT_TRUE(view_->sizes.empty());
}

TEST_F(EditorWindowTest, TheScreenshotShowsTheViewsWindowOverTheBackground) {
    attach();
    const std::string path =
        ::testing::TempDir() + "editor-window-" + std::to_string(::getpid()) + ".png";
    std::string error;
    ASSERT_TRUE(window_->screenshot(path, error)) << error;
    const auto image = host::readPng(path, error);
    std::remove(path.c_str());
    ASSERT_TRUE(image) << error;
    EXPECT_EQ((Size{image->width, image->height}), (Size{640, 420}));
    using V = FakePlugView;
    EXPECT_EQ(image->at(V::kChildX + V::kChildWidth / 2, V::kChildY + V::kChildHeight / 2),
              V::kRgb);
    EXPECT_EQ(image->at(V::kChildX, V::kChildY), V::kRgb);
    EXPECT_EQ(image->at(V::kChildX - 1, V::kChildY), EditorWindow::kBackgroundRgb);
    EXPECT_EQ(image->at(639, 419), EditorWindow::kBackgroundRgb);

    const std::string nowhere = ::testing::TempDir() + "no-such-folder/editor.png";
    error.clear();
    EXPECT_FALSE(window_->screenshot(nowhere, error));
    EXPECT_NE(error.find(nowhere), std::string::npos) << error;

    window_->close();
    EXPECT_FALSE(window_->screenshot(path, error));
    EXPECT_EQ(::access(path.c_str(), F_OK), -1);
}

// The plug-in's helper destroys its windows whenever it likes; a request of
// ours about one of them afterwards fails with BadWindow, which Xlib's
// default handler would answer by ending the process.
TEST_F(EditorWindowTest, XErrorsAboutWindowsDestroyedElsewhereDoNotEndTheHost) {
    attach();
    const Window gone = view_->child();
    view_->destroyChild();

    std::uint64_t before = host::xErrorsSeen();
    Atom type = 0;
    int format = 0;
    unsigned long items = 0, after = 0;
    unsigned char* data = nullptr;
    EXPECT_NE(XGetWindowProperty(window_->display(), gone, XA_WM_NAME, 0, 64, False,
                                 AnyPropertyType, &type, &format, &items, &after, &data),
              Success);
    EXPECT_GT(host::xErrorsSeen(), before);

    // An error that arrives later, while the run loop reads the connection.
    before = host::xErrorsSeen();
    XMapWindow(window_->display(), gone);
    XFlush(window_->display());
    EXPECT_TRUE(loop_.runUntil([&] { return host::xErrorsSeen() > before; }, kWait));

    const int ticks = view_->ticks;
    EXPECT_EQ(window_->run([&] { return view_->ticks > ticks; }, kWait),
              EditorWindow::RunEnd::Stopped);
    EXPECT_EQ(serverSize(window_->xid()), (Size{640, 420}));
}

// Closed by the window manager (the user's close button), or destroyed
// outright by another client (xkill, a crashed embedding): either way run()
// ends, the view is detached, and nothing of the editor stays on the screen.
TEST_F(EditorWindowTest, ClosingFromOutsideEndsTheRunAndLeavesNoWindow) {
    for (const bool destroy : {false, true}) {
        SCOPED_TRACE(destroy ? "destroyed by another client" : "WM_DELETE_WINDOW");
        if (!window_) {
            std::string error;
            window_ = EditorWindow::create(loop_, 640, 420, error, nullptr, "Tonara");
            ASSERT_TRUE(window_) << error;
        }
        attach();
        const Window xid = window_->xid(), child = view_->child();
        if (destroy) {
            XDestroyWindow(observer_, xid);
        } else {
            ASSERT_TRUE(sendCloseRequest(observer_, xid));
        }
        XSync(observer_, False);

        EXPECT_EQ(window_->run(nullptr, kWait), EditorWindow::RunEnd::Closed);
        EXPECT_TRUE(window_->closed());
        EXPECT_EQ(view_->removedCalls, 1);
        EXPECT_EQ(view_->frames.back(), nullptr);
        EXPECT_EQ(loop_.timerCount(), 0u);
        EXPECT_EQ(loop_.eventHandlerCount(), 0u);

        const auto roots = children(DefaultRootWindow(observer_));
        EXPECT_EQ(std::count(roots.begin(), roots.end(), xid), 0);
        EXPECT_EQ(std::count(roots.begin(), roots.end(), child), 0);
        EXPECT_TRUE(topLevelsTitled("Tonara").empty());
        window_.reset();
    }
}

} // namespace
} // namespace velto::testing
