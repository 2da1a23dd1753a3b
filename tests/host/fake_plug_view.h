/*
 * Stands in for a plug-in editor so that tests can drive the host's window from both sides. The
 * host is expected to call setFrame() before attached(), because attached() takes the run loop and
 * the optional resize request from the stored frame. From then on the timer counts ticks on the
 * host's loop, while the child window lives on a separate X connection. removed() gives back the
 * timer, the run loop, the child and the connection, but leaves the recorded calls in place for a
 * test to read afterwards.
 */
#pragma once
// FakePlugView: an IPlugView that behaves as an X11-embedding plug-in editor
// does, for the editor window's tests. attached() finds the run loop through
// the frame and starts a timer on it, then, on an X connection of its own (as
// the plug-in's helper process has), puts a child window of one colour into
// the host's window. It records what the host did to it.

#include "pluginterfaces/base/smartpointer.h"
#include "pluginterfaces/gui/iplugview.h"

#include <X11/Xlib.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace velto::testing {

// Tests fill this by position: {true, false, false} is a view that attaches but cannot be resized.
// Reordering the fields would silently change what such cases mean.
struct FakePlugViewOptions {
    bool supportsX11 = true;
    bool refuseAttach = false;
    bool resizable = true;
    // A size to ask for with resizeView from inside attached() (0: none).
    int widthOnAttach = 0, heightOnAttach = 0;
};

class FakePlugView final : public Steinberg::IPlugView {
public:
    static constexpr std::uint32_t kRgb = 0xe07020;
    // The child covers x 40 to 239 and y 30 to 149 and has no border, so the pixel at (39, 30)
    // still belongs to the host's window.
    static constexpr int kChildX = 40, kChildY = 30, kChildWidth = 200, kChildHeight = 120;

    using Options = FakePlugViewOptions;

    // The count starts at 1 and owned() takes over that reference without adding another, so the
    // view is deleted when its last holder lets go.
    static Steinberg::IPtr<FakePlugView> make(Options options = {}) {
        return Steinberg::owned(new FakePlugView(options));
    }

    //--- what the host did ---
    unsigned long parent = 0;
    std::string attachedType;
    // Holds the reference that queryInterface handed out, until removed() releases it.
    Steinberg::Linux::IRunLoop* runLoop = nullptr; // from the frame, while attached
    // A null entry records the host taking its frame back; no references are held.
    std::vector<Steinberg::IPlugFrame*> frames;    // every setFrame argument
    std::vector<Steinberg::ViewRect> sizes;        // every onSize argument
    int removedCalls = 0;
    int ticks = 0;
    // Keeps this starting value when attached() made no request.
    Steinberg::tresult resizeOnAttach = Steinberg::kNotImplemented; // resizeView's answer

    Window child() const { return child_; }
    Display* display() const { return display_; }
    // Destroys the child window from the view's own connection, as a helper
    // that quits or crashes does.
    void destroyChild() {
        // A repeated call does nothing. child() returns 0 afterwards, so a test that needs the old
        // id must read it first.
        if (!display_ || !child_) return;
        XDestroyWindow(display_, child_);
        // Waits until the server has handled the destruction, so other connections no longer find
        // the window.
        XSync(display_, False);
        child_ = 0;
    }

    //--- IPlugView ---
    Steinberg::tresult PLUGIN_API isPlatformTypeSupported(Steinberg::FIDString type) override {
        return options_.supportsX11 && type &&
                       std::strcmp(type, Steinberg::kPlatformTypeX11EmbedWindowID) == 0
                   ? Steinberg::kResultTrue
                   : Steinberg::kResultFalse;
    }
    Steinberg::tresult PLUGIN_API attached(void* window, Steinberg::FIDString type) override {
        // Refuses before anything is acquired, so there is nothing to undo.
        if (options_.refuseAttach || !window || !type) return Steinberg::kResultFalse;
        // The pointer carries an X window id, not an address, and must not be dereferenced.
        parent = reinterpret_cast<std::uintptr_t>(window);
        attachedType = type;
        void* loop = nullptr;
        if (frame_ && frame_->queryInterface(Steinberg::Linux::IRunLoop::iid, &loop) ==
                          Steinberg::kResultOk) {
            runLoop = static_cast<Steinberg::Linux::IRunLoop*>(loop);
            runLoop->registerTimer(&timer_, 10);
        }
        display_ = XOpenDisplay(nullptr);
        if (!display_) return Steinberg::kResultFalse;
        child_ = XCreateSimpleWindow(display_, parent, kChildX, kChildY, kChildWidth, kChildHeight,
                                     0, 0, kRgb);
        XMapWindow(display_, child_);
        // The child exists on the server before attached() returns, so the host and other
        // connections can see it at once.
        XSync(display_, False);
        if (options_.widthOnAttach > 0 && frame_) {
            Steinberg::ViewRect wanted(0, 0, options_.widthOnAttach, options_.heightOnAttach);
            // The host may call onSize() from inside this call, so sizes and rect_ can already
            // have changed when it returns.
            resizeOnAttach = frame_->resizeView(this, &wanted);
        }
        return Steinberg::kResultOk;
    }
    Steinberg::tresult PLUGIN_API removed() override {
        ++removedCalls;
        if (runLoop) {
            // Unregister first: the loop must still be held, and it must not keep a pointer to a
            // timer that dies with the view.
            runLoop->unregisterTimer(&timer_);
            runLoop->release();
            runLoop = nullptr;
        }
        // Needs the connection that is closed next.
        destroyChild();
        if (display_) XCloseDisplay(display_);
        display_ = nullptr;
        return Steinberg::kResultOk;
    }
    Steinberg::tresult PLUGIN_API onWheel(float) override { return Steinberg::kResultFalse; }
    Steinberg::tresult PLUGIN_API onKeyDown(Steinberg::char16, Steinberg::int16,
                                            Steinberg::int16) override {
        return Steinberg::kResultFalse;
    }
    Steinberg::tresult PLUGIN_API onKeyUp(Steinberg::char16, Steinberg::int16,
                                          Steinberg::int16) override {
        return Steinberg::kResultFalse;
    }
    Steinberg::tresult PLUGIN_API getSize(Steinberg::ViewRect* size) override {
        if (!size) return Steinberg::kInvalidArgument;
        *size = rect_;
        return Steinberg::kResultOk;
    }
    Steinberg::tresult PLUGIN_API onSize(Steinberg::ViewRect* newSize) override {
        if (!newSize) return Steinberg::kResultFalse;
        // Stored as given, without applying the limits; the child window keeps its own size.
        sizes.push_back(*newSize);
        rect_ = *newSize;
        return Steinberg::kResultOk;
    }
    Steinberg::tresult PLUGIN_API onFocus(Steinberg::TBool) override {
        return Steinberg::kResultFalse;
    }
    Steinberg::tresult PLUGIN_API setFrame(Steinberg::IPlugFrame* frame) override {
        frames.push_back(frame);
        frame_ = frame;
        return Steinberg::kResultOk;
    }
    Steinberg::tresult PLUGIN_API canResize() override {
        return options_.resizable ? Steinberg::kResultTrue : Steinberg::kResultFalse;
    }
    // The product editor's limits: 320 to 1100 wide, 240 to 800 high.
    Steinberg::tresult PLUGIN_API checkSizeConstraint(Steinberg::ViewRect* rect) override {
        if (!rect) return Steinberg::kInvalidArgument;
        // The top-left corner stays put and each side is clamped by itself: 1200x900 becomes
        // 1100x800, and 200x100 becomes 320x240.
        rect->right = rect->left + std::clamp(rect->getWidth(), 320, 1100);
        rect->bottom = rect->top + std::clamp(rect->getHeight(), 240, 800);
        return Steinberg::kResultTrue;
    }

    Steinberg::IPlugFrame* frame() const { return frame_; }

    Steinberg::tresult PLUGIN_API queryInterface(const Steinberg::TUID iid, void** obj) override {
        // On a match the macro adds a reference and returns, so the lines below it run only for
        // other interfaces.
        QUERY_INTERFACE(iid, obj, Steinberg::FUnknown::iid, Steinberg::IPlugView)
        QUERY_INTERFACE(iid, obj, Steinberg::IPlugView::iid, Steinberg::IPlugView)
        *obj = nullptr;
        return Steinberg::kNoInterface;
    }
    Steinberg::uint32 PLUGIN_API addRef() override { return ++references_; }
    Steinberg::uint32 PLUGIN_API release() override {
        // Kept in a local because no member may be read after the delete.
        const Steinberg::uint32 left = --references_;
        if (left == 0) delete this;
        return left;
    }

private:
    explicit FakePlugView(Options options) : options_(options) {}
    ~FakePlugView() {
        // Covers a view dropped without removed(), which otherwise has already cleared display_.
        if (display_) XCloseDisplay(display_);
    }

    // Lives inside the view, so its reference counting is a fixed answer and never deletes it.
    struct Ticker final : Steinberg::Linux::ITimerHandler {
        explicit Ticker(FakePlugView& v) : view(v) {}
        void PLUGIN_API onTimer() override { ++view.ticks; }
        Steinberg::tresult PLUGIN_API queryInterface(const Steinberg::TUID, void** obj) override {
            *obj = nullptr;
            return Steinberg::kNoInterface;
        }
        Steinberg::uint32 PLUGIN_API addRef() override { return 1; }
        Steinberg::uint32 PLUGIN_API release() override { return 1; }
        FakePlugView& view;
    };

    Options options_;
    Steinberg::ViewRect rect_{0, 0, 640, 420};
    Steinberg::IPlugFrame* frame_ = nullptr;
    Display* display_ = nullptr;
    Window child_ = 0;
    Ticker timer_{*this};
    std::atomic<Steinberg::uint32> references_{1};
};

} // namespace velto::testing
