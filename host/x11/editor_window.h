#pragma once
// EditorWindow: the window in which our host shows a plug-in's editor on
// Linux, as a DAW does: a top-level X11 window titled with the plug-in's name on a display
// connection of its own, into which the plug-in's view embeds itself
// (kPlatformTypeX11EmbedWindowID: attached() gets the window's XID cast to
// void*), and the IPlugFrame through which the view asks for a new size and
// finds the host's run loop (queryInterface(IRunLoop::iid)).
//
//   auto window = EditorWindow::create(loop, 640, 420, error);
//   if (!window || !window->attach(view, error)) ...;
//   window->run([&] { return stopping; }, timeout);  // until closed, stopped or timed out
//   window->close();                                 // removed(), setFrame(nullptr), window gone
//
// The X connection's descriptor is watched through the run loop, so nothing
// here blocks: events are read as they arrive. A resize by the window manager
// (or the user) reaches the view as checkSizeConstraint and onSize, and the
// window takes the size the view accepted; a view that cannot resize keeps
// its size. The window manager's close request (WM_DELETE_WINDOW) ends run()
// and closes the editor. X errors never end the process (x_errors.h).
//
// Main thread (the run loop's thread) only.

#include "host/run_loop.h"
#include "host/run_loop_functions.h"

#include "pluginterfaces/base/smartpointer.h"
#include "pluginterfaces/gui/iplugview.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

using Display = struct _XDisplay;
union _XEvent;

namespace velto::host {

class EditorFrame;
struct RgbImage;

class EditorWindow {
public:
    // The window's own colour, where no view window covers it (0xRRGGBB).
    static constexpr std::uint32_t kBackgroundRgb = 0x23262b;

    // Opens `displayName` (null: $DISPLAY) and shows an empty top-level window
    // of `width` × `height`, titled `title` (the plug-in's name). Nothing, with
    // a one-line reason in `error`, when the display cannot be opened.
    static std::unique_ptr<EditorWindow> create(RunLoop& loop, int width, int height,
                                                std::string& error,
                                                const char* displayName = nullptr,
                                                std::string title = "velto-host");
    ~EditorWindow(); // closes the editor if it is still open, then the connection
    EditorWindow(const EditorWindow&) = delete;
    EditorWindow& operator=(const EditorWindow&) = delete;

    // Gives `view` the frame and attaches it to the window. The window holds a
    // reference to the view until close(). On a refusal the frame is taken back
    // and `error` says which call refused.
    bool attach(Steinberg::IPlugView* view, std::string& error);

    enum class RunEnd { Closed, Stopped, TimedOut };
    // Drives the run loop until the window is closed, `stop()` holds (checked
    // after every dispatch) or `timeout` passes. A close request closes the
    // editor before run returns.
    RunEnd run(const std::function<bool()>& stop, std::chrono::milliseconds timeout);

    // Detaches the view (removed(), setFrame(nullptr), reference dropped) and
    // destroys the window. Idempotent.
    void close();
    bool closed() const { return window_ == 0; }
    // The window manager asked to close the window.
    bool closeRequested() const { return closeRequested_; }

    // Writes what the window shows, the view's windows included, as a PNG.
    bool screenshot(const std::string& path, std::string& error);
    // Whether the part of the window on the screen shows more than one colour:
    // the editor has drawn into it (a window still blank, closed or off the
    // screen has not).
    bool showsAPicture();

    // Reads and handles every event the connection has queued.
    void processEvents();

    // Moves the window's top-left corner to `x`, `y` of the screen (which
    // may lie partly beyond the screen's edge: no window manager keeps it on).
    void moveTo(int x, int y);
    // The screen's width and height in pixels.
    Steinberg::ViewRect screenSize() const;
    // Resizes the window without telling the view, as a host does that calls
    // onSize only when the size it asked for changed: the view sees nothing
    // but its parent window's new size.
    void resizeWithoutTellingView(int width, int height);
    // While set, the window keeps its size whatever the view accepts (as a
    // maximised window does): the view is still asked and told, but the
    // window is not resized to the view's answer.
    void setKeepsItsSize(bool keeps) { keepsItsSize_ = keeps; }

    unsigned long xid() const { return window_; }
    Display* display() const { return display_; }
    Steinberg::IPlugFrame* frame();
    Steinberg::IPlugView* view() const { return view_.get(); }
    // The size last given to the view (or the window's size before a view).
    Steinberg::ViewRect size() const { return size_; }

private:
    bool grab(RgbImage& picture, std::string& error);
    friend class EditorFrame;
    EditorWindow(RunLoop& loop, Display* display);
    bool createWindow(int width, int height);
    void waitUntilMapped();
    void handle(const _XEvent& event);
    void onConfigure(int width, int height);
    void resizeWindow(int width, int height);
    void setSizeHints();
    Steinberg::tresult resizeView(Steinberg::IPlugView* view, Steinberg::ViewRect* newSize);

    RunLoop& loop_;
    Display* display_ = nullptr;
    std::string title_; // the top-level window's title and class
    unsigned long window_ = 0;
    unsigned long wmProtocols_ = 0;
    unsigned long wmDeleteWindow_ = 0;
    // Requests from this serial on see the last size we asked for; configure
    // events older than it describe a size already replaced.
    unsigned long resizeSerial_ = 0;
    Steinberg::ViewRect size_;
    Steinberg::IPtr<Steinberg::IPlugView> view_;
    std::unique_ptr<EditorFrame> frame_;
    ScopedWatch connectionWatch_;
    ScopedTimer drainTimer_;
    bool closeRequested_ = false;
    bool keepsItsSize_ = false;
};

} // namespace velto::host
