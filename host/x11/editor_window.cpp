#include "host/x11/editor_window.h"

#include "host/x11/png_file.h"
#include "host/x11/x_errors.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <fcntl.h>
#include <poll.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace velto::host {

using namespace Steinberg;

namespace {

constexpr auto kMapWait = std::chrono::seconds(5);
// Xlib may read events while it waits for a reply to some other request;
// those sit in its queue without making the descriptor readable, so a slow
// timer drains the queue as well.
constexpr Linux::TimerInterval kDrainInterval = 100;

int width(const ViewRect& r) {
    return r.right - r.left;
}
int height(const ViewRect& r) {
    return r.bottom - r.top;
}

struct Channel {
    int shift = 0;
    unsigned long max = 0;
};

Channel channelOf(unsigned long mask) {
    Channel c;
    if (mask == 0) return c;
    while (((mask >> c.shift) & 1u) == 0)
        ++c.shift;
    c.max = mask >> c.shift;
    return c;
}

std::uint8_t component(unsigned long pixel, unsigned long mask, const Channel& c) {
    if (c.max == 0) return 0;
    return static_cast<std::uint8_t>(((pixel & mask) >> c.shift) * 255 / c.max);
}

unsigned long compose(std::uint32_t rgb, unsigned long mask) {
    const Channel c = channelOf(mask);
    return (static_cast<unsigned long>(rgb & 0xffu) * c.max / 255) << c.shift;
}

unsigned long backgroundPixel(Display* display, int screen) {
    Visual* visual = DefaultVisual(display, screen);
    if (visual->c_class != TrueColor && visual->c_class != DirectColor)
        return BlackPixel(display, screen);
    const std::uint32_t rgb = EditorWindow::kBackgroundRgb;
    return compose(rgb >> 16, visual->red_mask) | compose(rgb >> 8, visual->green_mask) |
           compose(rgb, visual->blue_mask);
}

RgbImage toRgb(XImage* image) {
    RgbImage rgb;
    if (image->width <= 0 || image->height <= 0) return rgb; // nothing to copy
    rgb.width = image->width;
    rgb.height = image->height;
    rgb.pixels.resize(static_cast<std::size_t>(rgb.width) * static_cast<std::size_t>(rgb.height) *
                      3);
    const Channel r = channelOf(image->red_mask), g = channelOf(image->green_mask),
                  b = channelOf(image->blue_mask);
    std::uint8_t* out = rgb.pixels.data();
    for (int y = 0; y < rgb.height; ++y) {
        for (int x = 0; x < rgb.width; ++x) {
            const unsigned long p = XGetPixel(image, x, y);
            *out++ = component(p, image->red_mask, r);
            *out++ = component(p, image->green_mask, g);
            *out++ = component(p, image->blue_mask, b);
        }
    }
    return rgb;
}

} // namespace

// The frame the view talks back through. Owned by its window, which outlives
// every view attached to it, so references are not counted.
class EditorFrame final : public IPlugFrame {
public:
    explicit EditorFrame(EditorWindow& window) : window_(window) {}

    tresult PLUGIN_API resizeView(IPlugView* view, ViewRect* newSize) override {
        return window_.resizeView(view, newSize);
    }
    // Written by hand: IRunLoop is answered by another object (the window's
    // loop), which the SDK's interface macros cannot express.
    tresult PLUGIN_API queryInterface(const TUID iid, void** obj) override {
        QUERY_INTERFACE(iid, obj, FUnknown::iid, IPlugFrame)
        QUERY_INTERFACE(iid, obj, IPlugFrame::iid, IPlugFrame)
        if (FUnknownPrivate::iidEqual(iid, Linux::IRunLoop::iid)) {
            Linux::IRunLoop* loop = &window_.loop_;
            loop->addRef();
            *obj = loop;
            return kResultOk;
        }
        *obj = nullptr;
        return kNoInterface;
    }
    uint32 PLUGIN_API addRef() override { return 1; }
    uint32 PLUGIN_API release() override { return 1; }

private:
    EditorWindow& window_;
};

EditorWindow::EditorWindow(RunLoop& loop, Display* display)
    : loop_(loop), display_(display), frame_(std::make_unique<EditorFrame>(*this)) {}

std::unique_ptr<EditorWindow> EditorWindow::create(RunLoop& loop, int width, int height,
                                                   std::string& error, const char* displayName,
                                                   std::string title) {
    installNonFatalXErrorHandler();
    Display* display = XOpenDisplay(displayName);
    if (display == nullptr) {
        const char* name = displayName ? displayName : std::getenv("DISPLAY");
        error = name && *name ? "cannot open the X display \"" + std::string(name) + "\""
                              : std::string("cannot open the X display (DISPLAY is not set)");
        return nullptr;
    }
    // The plug-in's helper processes must not inherit our connection.
    fcntl(ConnectionNumber(display), F_SETFD, FD_CLOEXEC);
    std::unique_ptr<EditorWindow> window(new EditorWindow(loop, display));
    window->title_ = std::move(title);
    if (!window->createWindow(std::max(width, 1), std::max(height, 1))) {
        error = "cannot create the editor window";
        return nullptr;
    }
    return window;
}

EditorWindow::~EditorWindow() {
    close();
    if (display_) XCloseDisplay(display_);
}

bool EditorWindow::createWindow(int w, int h) {
    const int screen = DefaultScreen(display_);
    XSetWindowAttributes attributes{};
    attributes.background_pixel = backgroundPixel(display_, screen);
    attributes.event_mask = StructureNotifyMask;
    window_ = XCreateWindow(display_, RootWindow(display_, screen), 0, 0, static_cast<unsigned>(w),
                            static_cast<unsigned>(h), 0, CopyFromParent, InputOutput,
                            CopyFromParent, CWBackPixel | CWEventMask, &attributes);
    if (window_ == 0) return false;
    size_ = ViewRect(0, 0, w, h);

    XStoreName(display_, window_, title_.c_str());
    const Atom utf8 = XInternAtom(display_, "UTF8_STRING", False);
    XChangeProperty(display_, window_, XInternAtom(display_, "_NET_WM_NAME", False), utf8, 8,
                    PropModeReplace, reinterpret_cast<const unsigned char*>(title_.c_str()),
                    static_cast<int>(title_.size()));
    XClassHint classHint{const_cast<char*>("velto-host"), title_.data()};
    XSetClassHint(display_, window_, &classHint);
    wmProtocols_ = XInternAtom(display_, "WM_PROTOCOLS", False);
    wmDeleteWindow_ = XInternAtom(display_, "WM_DELETE_WINDOW", False);
    Atom protocols[] = {wmDeleteWindow_};
    XSetWMProtocols(display_, window_, protocols, 1);

    XMapWindow(display_, window_);
    waitUntilMapped();
    connectionWatch_ =
        ScopedWatch(loop_, ConnectionNumber(display_), [this](int) { processEvents(); });
    drainTimer_ = ScopedTimer(loop_, kDrainInterval, [this] { processEvents(); });
    return true;
}

// A window manager maps the window when it likes; without one the server
// maps it at once. Either way the view is attached to a window on the screen,
// and a window manager that never maps it does not keep us waiting.
void EditorWindow::waitUntilMapped() {
    const auto deadline = std::chrono::steady_clock::now() + kMapWait;
    XFlush(display_);
    for (;;) {
        while (XPending(display_) > 0) {
            XEvent event;
            XNextEvent(display_, &event);
            if (event.type == MapNotify && event.xmap.window == window_) return;
            handle(event);
        }
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return;
        pollfd fd{ConnectionNumber(display_), POLLIN, 0};
        ::poll(&fd, 1, static_cast<int>(left.count()));
    }
}

IPlugFrame* EditorWindow::frame() {
    return frame_.get();
}

bool EditorWindow::attach(IPlugView* view, std::string& error) {
    if (view == nullptr || closed() || view_) {
        error = view == nullptr ? "no view to attach"
                : closed()      ? "the editor window is closed"
                                : "the editor window already shows a view";
        return false;
    }
    if (view->isPlatformTypeSupported(kPlatformTypeX11EmbedWindowID) != kResultTrue) {
        error = "the view does not support X11EmbedWindowID windows";
        return false;
    }
    ViewRect wanted;
    if (!keepsItsSize_ && view->getSize(&wanted) == kResultOk && width(wanted) > 0 &&
        height(wanted) > 0 && (width(wanted) != width(size_) || height(wanted) != height(size_))) {
        resizeWindow(width(wanted), height(wanted));
        size_ = wanted;
    }
    // The view is ours before attached() returns: views often ask for their
    // size (resizeView) from inside it.
    view_ = view;
    view->setFrame(frame_.get());
    const tresult result =
        view->attached(reinterpret_cast<void*>(window_), kPlatformTypeX11EmbedWindowID);
    if (result != kResultOk) {
        view_ = nullptr;
        view->setFrame(nullptr);
        error = "the view refused the window (attached answered " + std::to_string(result) + ")";
        return false;
    }
    setSizeHints();
    XFlush(display_);
    return true;
}

EditorWindow::RunEnd EditorWindow::run(const std::function<bool()>& stop,
                                       std::chrono::milliseconds timeout) {
    processEvents();
    bool stopped = false;
    const auto done = [&] {
        if (closeRequested_ || closed()) return true;
        stopped = stop && stop();
        return stopped;
    };
    loop_.runUntil(done, timeout);
    if (closeRequested_ || closed()) {
        close();
        return RunEnd::Closed;
    }
    return stopped ? RunEnd::Stopped : RunEnd::TimedOut;
}

void EditorWindow::close() {
    if (view_) {
        IPtr<IPlugView> view = view_;
        view_ = nullptr;
        view->removed();
        view->setFrame(nullptr);
    }
    connectionWatch_.stop();
    drainTimer_.stop();
    if (window_ != 0 && display_) {
        XDestroyWindow(display_, window_);
        window_ = 0;
        XSync(display_, True); // what was queued for the window is of no use now
    }
    window_ = 0;
}

void EditorWindow::processEvents() {
    if (!display_) return;
    while (XPending(display_) > 0) {
        XEvent event;
        XNextEvent(display_, &event);
        handle(event);
    }
}

void EditorWindow::handle(const XEvent& event) {
    if (window_ == 0) return;
    switch (event.type) {
    case ConfigureNotify:
        // Older than our last resize: that size has been replaced already.
        if (event.xconfigure.window == window_ && event.xany.serial >= resizeSerial_)
            onConfigure(event.xconfigure.width, event.xconfigure.height);
        break;
    case ClientMessage:
        if (event.xclient.window == window_ && event.xclient.message_type == wmProtocols_ &&
            static_cast<unsigned long>(event.xclient.data.l[0]) == wmDeleteWindow_)
            closeRequested_ = true;
        break;
    case DestroyNotify:
        if (event.xdestroywindow.window == window_) {
            window_ = 0; // destroyed by someone else: nothing left to destroy
            closeRequested_ = true;
        }
        break;
    default:
        break;
    }
}

void EditorWindow::onConfigure(int w, int h) {
    if (w == width(size_) && h == height(size_)) return;
    if (!view_) {
        size_ = ViewRect(0, 0, w, h);
        return;
    }
    if (view_->canResize() != kResultTrue) {
        resizeWindow(width(size_), height(size_));
        return;
    }
    ViewRect rect(0, 0, w, h);
    view_->checkSizeConstraint(&rect);
    if (width(rect) <= 0 || height(rect) <= 0) rect = ViewRect(0, 0, w, h);
    view_->onSize(&rect);
    if (keepsItsSize_) {
        size_ = ViewRect(0, 0, w, h);
        return;
    }
    size_ = rect;
    if (width(rect) != w || height(rect) != h) resizeWindow(width(rect), height(rect));
}

void EditorWindow::moveTo(int x, int y) {
    if (closed()) return;
    XMoveWindow(display_, window_, x, y);
    XFlush(display_);
}

ViewRect EditorWindow::screenSize() const {
    const int screen = DefaultScreen(display_);
    return ViewRect(0, 0, DisplayWidth(display_, screen), DisplayHeight(display_, screen));
}

void EditorWindow::resizeWithoutTellingView(int w, int h) {
    if (closed() || w <= 0 || h <= 0) return;
    size_ = ViewRect(0, 0, w, h); // the configure notice then brings no news
    resizeWindow(w, h);
}

void EditorWindow::resizeWindow(int w, int h) {
    resizeSerial_ = NextRequest(display_);
    XResizeWindow(display_, window_, static_cast<unsigned>(w), static_cast<unsigned>(h));
    XFlush(display_);
}

// A view that cannot resize gets a window of fixed size.
void EditorWindow::setSizeHints() {
    if (!view_ || view_->canResize() == kResultTrue) return;
    XSizeHints* hints = XAllocSizeHints();
    if (!hints) return;
    hints->flags = PMinSize | PMaxSize;
    hints->min_width = hints->max_width = width(size_);
    hints->min_height = hints->max_height = height(size_);
    XSetWMNormalHints(display_, window_, hints);
    XFree(hints);
}

tresult EditorWindow::resizeView(IPlugView* view, ViewRect* newSize) {
    if (view == nullptr || view != view_.get() || newSize == nullptr || width(*newSize) <= 0 ||
        height(*newSize) <= 0)
        return kInvalidArgument;
    ViewRect rect = *newSize;
    if (keepsItsSize_) return kResultFalse;
    resizeWindow(width(rect), height(rect));
    size_ = rect;
    setSizeHints();
    view->onSize(&rect);
    if (width(rect) > 0 && height(rect) > 0 &&
        (width(rect) != width(size_) || height(rect) != height(size_))) {
        resizeWindow(width(rect), height(rect));
        size_ = rect;
    }
    return kResultTrue;
}

bool EditorWindow::grab(RgbImage& picture, std::string& error) {
    if (closed()) {
        error = "the editor window is closed";
        return false;
    }
    XWindowAttributes a;
    if (XGetWindowAttributes(display_, window_, &a) == 0 || a.map_state != IsViewable) {
        error = "the editor window is not shown";
        return false;
    }
    // Only the part of the window on the screen has pixels to read.
    int rootX = 0, rootY = 0;
    ::Window child = 0;
    XTranslateCoordinates(display_, window_, a.root, 0, 0, &rootX, &rootY, &child);
    const int x0 = std::max(0, -rootX), y0 = std::max(0, -rootY);
    const int x1 = std::min(a.width, WidthOfScreen(a.screen) - rootX);
    const int y1 = std::min(a.height, HeightOfScreen(a.screen) - rootY);
    if (x1 <= x0 || y1 <= y0) {
        error = "the editor window is off the screen";
        return false;
    }
    XImage* image = XGetImage(display_, window_, x0, y0, static_cast<unsigned>(x1 - x0),
                              static_cast<unsigned>(y1 - y0), AllPlanes, ZPixmap);
    if (image == nullptr) {
        error = "cannot read the editor window's pixels (XGetImage failed)";
        return false;
    }
    picture = toRgb(image);
    XDestroyImage(image);
    processEvents();
    return true;
}

bool EditorWindow::screenshot(const std::string& path, std::string& error) {
    RgbImage picture;
    return grab(picture, error) && writePng(path, picture, error);
}

bool EditorWindow::showsAPicture() {
    RgbImage picture;
    std::string ignored;
    if (!grab(picture, ignored) || picture.pixels.size() < 3) return false;
    for (std::size_t i = 3; i < picture.pixels.size(); ++i)
        if (picture.pixels[i] != picture.pixels[i % 3]) return true;
    return false;
}

} // namespace velto::host
