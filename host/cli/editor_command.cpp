// velto-host editor BUNDLE: the plug-in's editor in a window of its own, as a
// DAW shows it on Linux. Loads the bundle, creates and connects processor and
// controller, plays silent blocks on the run loop so the plug-in runs as in a
// DAW, asks the controller for its "editor" view and attaches it to an X11
// window. Runs until the window is closed, SIGINT or SIGTERM, or, with
// --screenshot, until the picture is written.

#include "host/cli/commands.h"
#include "host/plugin_instance.h"
#include "host/process_timer.h"
#include "host/run_loop_functions.h"
#include "host/x11/editor_window.h"

#include "pluginterfaces/gui/iplugviewcontentscalesupport.h"

#include <fcntl.h>
#include <filesystem>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <iostream>
#include <memory>
#include <optional>
#include <string>

namespace velto::host::cli {
namespace {

using namespace Steinberg;

// Shows a plug-in's view in an X11 window and plays silent blocks until the window closes, a
// signal arrives or a screenshot is done. openEditor fills a Session step by step and stops at the
// first failure; the Session's destructor then takes down whatever had been made. The window, the
// signal pipe and the timers share the one run loop reached through the session's HostContext.
// Their callbacks set flags or act on the window, and run() reads those flags to end the loop and
// choose the exit status.
constexpr const char* kPrefix = "velto-host editor: ";

constexpr const char* kFooter = R"(
The editor is the plug-in's own view (createView("editor")), shown in an X11
window titled with the bundle's name through the X11EmbedWindowID platform type: the view
gets the window's id and the host's run loop, as in a Linux DAW. While it is
open the processor plays silent blocks (--block-size frames at --sample-rate)
on the run loop, so parameters and diagnostics move as they do in a DAW.

The command ends with exit status 0 when the window is closed, on SIGINT
(Ctrl-C) or SIGTERM, or once the picture asked for with --screenshot is
written. It needs an X display (DISPLAY); on Wayland run it under XWayland.
BUNDLE is the installed bundle, ~/.vst3/Product.vst3 (scripts/demo.sh and
cmake --install put it there), or a build's own, such as
build/default/Product.vst3. Under Xvfb:
  xvfb-run -a velto-host editor ~/.vst3/Product.vst3 --screenshot editor.png --after 3

Trying the editor as a DAW's window treats it:
  --move-from-offscreen     opens the window with its lower half below the
                            screen's edge, then moves it fully onto the screen
                            --change-after seconds later
  --resize-without-onsize WxH
                            resizes the window to WxH --change-after seconds
                            after it opened, without calling the view's onSize
                            (as a host does that calls it only when its own
                            request changed): the view sees only its parent
  --size WxH                a window of WxH that keeps its size whatever the
                            view accepts, as a maximised window does
  --scale F                 the content scale factor the host gives the view
                            (IPlugViewContentScaleSupport) before attaching it;
                            with GDK_SCALE=2 in the environment the page is
                            drawn at the screen's double resolution
)";

struct EditorOptions {
    std::string bundle;
    std::string screenshot;
    double after = 3.0;
    // Zero means not given, for the width and the height separately; the command line accepts only
    // positive values, so the two cannot be confused.
    int width = 0;
    int height = 0;
    double sampleRate = 48000.0;
    int blockSize = 480;
    bool moveFromOffscreen = false;
    std::string resizeWithoutOnSize; // "WxH", empty: none
    std::string size;                // "WxH", empty: the view's size
    double changeAfter = 1.5;
    double scale = 0.0; // 0: none given
};

struct Extent {
    int width = 0;
    int height = 0;
};

// "WxH" with both sides positive, or nothing.
std::optional<Extent> parseExtent(const std::string& text) {
    Extent e;
    char x = 0;
    char rest = 0;
    // The fourth conversion catches trailing text: "1600x1000" converts three items and passes,
    // "1600x1000px" converts four and "1600" only one, so both of those give nothing.
    if (std::sscanf(text.c_str(), "%d%c%d%c", &e.width, &x, &e.height, &rest) != 3 || x != 'x' ||
        e.width <= 0 || e.height <= 0)
        return std::nullopt;
    return e;
}

// A CLI11 validator: an empty result accepts the value, any other text is the error shown to the
// user. Because bad text is refused while parsing, an empty parseExtent result later on means that
// the option was not given.
std::string checkExtent(const std::string& text) {
    return parseExtent(text) ? std::string() : "expected WxH, e.g. 1600x1000, not " + text;
}

// Returns the exit status so that a caller can print and leave in one statement, as in "return
// fail(error)".
int fail(const std::string& message) {
    std::cerr << kPrefix << message << "\n";
    return 1;
}

// SIGINT and SIGTERM as readable bytes on a pipe the run loop watches, so the
// loop ends the editor in its own time instead of inside a signal handler.
class StopSignals {
public:
    explicit StopSignals(RunLoop& loop) {
        // Non-blocking on both ends: the handler must never wait on a full pipe, and the reader's
        // loop has to end once the pipe is empty. If no pipe can be made, the signals keep their
        // earlier actions and fds_ stays at -1, which the destructor tests.
        if (::pipe2(fds_, O_CLOEXEC | O_NONBLOCK) != 0) return;
        // Set before the handlers are installed, so that even the first signal finds the pipe.
        writeEnd_ = fds_[1];
        struct sigaction action {};
        action.sa_handler = &StopSignals::onSignal;
        action.sa_flags = SA_RESTART;
        sigemptyset(&action.sa_mask);
        sigaction(SIGINT, &action, &oldInt_);
        sigaction(SIGTERM, &action, &oldTerm_);
        // Reads until nothing is left, so several signals that arrive together cost one wake-up
        // and leave no byte behind to wake the loop again.
        watch_ = ScopedWatch(loop, fds_[0], [this](int fd) {
            char bytes[16];
            while (::read(fd, bytes, sizeof bytes) > 0)
                received_ = true;
        });
    }
    ~StopSignals() {
        if (fds_[0] < 0) return;
        // The old actions come back before the pipe goes away; otherwise a late signal could make
        // the handler write to a closed descriptor, or to one reused for something else.
        sigaction(SIGINT, &oldInt_, nullptr);
        sigaction(SIGTERM, &oldTerm_, nullptr);
        watch_.stop();
        writeEnd_ = -1;
        ::close(fds_[0]);
        ::close(fds_[1]);
    }
    // The watch callback holds this object's address and the destructor closes the descriptors, so
    // a copy would leave a stale pointer and close them twice.
    StopSignals(const StopSignals&) = delete;
    StopSignals& operator=(const StopSignals&) = delete;

    bool received() const { return received_; }

private:
    static void onSignal(int) {
        // write() may change errno, and the interrupted code may be about to read it. A write that
        // fails because the pipe is full loses nothing, since unread bytes already wait there.
        const int saved = errno;
        const char byte = 1;
        if (writeEnd_ >= 0) [[maybe_unused]]
            const ssize_t n = ::write(writeEnd_, &byte, 1);
        errno = saved;
    }

    // Static because a signal handler receives no object pointer. It follows that only one
    // StopSignals may exist at a time.
    static inline volatile sig_atomic_t writeEnd_ = -1;
    int fds_[2] = {-1, -1};
    struct sigaction oldInt_ {};
    struct sigaction oldTerm_ {};
    ScopedWatch watch_;
    // Set by the watch callback on the run loop, not in the signal handler, so a plain bool is
    // enough. It is never reset.
    bool received_ = false;
};

// --width / --height as the view accepts them, before it is attached.
void applyRequestedSize(IPlugView& view, const EditorOptions& options) {
    if (options.width <= 0 && options.height <= 0) return;
    ViewRect rect;
    view.getSize(&rect);
    // A side that was not given keeps the view's current length: --width 900 on a 640x420 view
    // asks for 900x420.
    rect = ViewRect(0, 0, options.width > 0 ? options.width : rect.getWidth(),
                    options.height > 0 ? options.height : rect.getHeight());
    if (view.canResize() != kResultTrue) {
        std::cerr << kPrefix << "the editor has a fixed size; --width and --height are ignored\n";
        return;
    }
    // The view may alter the rectangle here, and onSize then receives the altered one, so the
    // result can differ from what was asked for.
    view.checkSizeConstraint(&rect);
    view.onSize(&rect);
}

// Everything one open editor owns. openEditor may leave it partly filled, which is why the
// destructor tests window first. The context is declared first and not reset in the destructor, so
// it is destroyed last and its run loop outlives the objects that use it.
struct Session {
    std::shared_ptr<HostContext> context = std::make_shared<HostContext>("Shell Host");
    std::unique_ptr<EditorWindow> window;
    std::shared_ptr<Module> module;
    std::unique_ptr<PluginInstance> plugin;
    std::unique_ptr<ProcessTimer> audio;
    IPtr<IPlugView> view;

    // The order a DAW tears an editor and its instance down in.
    ~Session() {
        // Closed while the view and the plug-in still exist, but the window object itself is
        // released only at the end, after the module.
        if (window) window->close();
        view = nullptr;
        audio.reset();
        plugin.reset();
        module.reset();
        window.reset();
    }
};

// --scale, as a host gives it before attaching: the view scales its size.
void applyScale(IPlugView& view, double scale) {
    if (scale <= 0.0) return;
    // Asks the view for the interface; the pointer is null when the view does not implement it,
    // and that ends in the same message as a refused factor.
    FUnknownPtr<IPlugViewContentScaleSupport> support(&view);
    if (!support || support->setContentScaleFactor(static_cast<float>(scale)) != kResultTrue)
        std::cerr << kPrefix << "the editor does not take a content scale; --scale is ignored\n";
}

// The window is created before there is a view to ask, so missing sides need stand-by values:
// --width 900 alone gives 900x420. --size overrides both sides.
Extent windowSize(const EditorOptions& options) {
    if (const auto fixed = parseExtent(options.size)) return *fixed;
    return {options.width > 0 ? options.width : 640, options.height > 0 ? options.height : 420};
}

// The window's title: the bundle's name ("X.vst3" or "X.so" gives "X").
std::string windowTitle(const std::string& bundle) {
    std::filesystem::path path(bundle);
    // A path with a trailing slash has an empty file name: "build/Product.vst3/" first becomes
    // "build/Product.vst3", whose stem is "Product".
    if (!path.has_filename()) path = path.parent_path();
    const std::string stem = path.stem().string();
    return stem.empty() ? std::string("velto-host") : stem;
}

int openEditor(Session& s, const EditorOptions& options) {
    std::string error;
    const Extent initial = windowSize(options);
    // Made first, so that a missing X display is reported before any plug-in code is loaded.
    s.window = EditorWindow::create(s.context->runLoop(), initial.width, initial.height, error,
                                    nullptr, windowTitle(options.bundle));
    if (!s.window) return fail(error + ", the editor needs X11 (on Wayland run it under XWayland)");
    s.module = Module::load(options.bundle, error, s.context);
    if (!s.module) return fail(error);
    InstanceOptions instance;
    instance.connection = Connection::Direct;
    s.plugin = PluginInstance::create(s.module, error, instance);
    if (!s.plugin) return fail(error);
    if (!s.plugin->controller()) return fail(s.module->name() + " has no edit controller");
    s.audio = std::make_unique<ProcessTimer>(
        *s.plugin, ProcessTimerSettings{options.sampleRate, options.blockSize, 0});
    if (!s.audio->start(error)) return fail(error);
    // createView returns a reference that the caller owns; owned() takes it over without adding
    // another, so clearing s.view gives it back.
    s.view = owned(s.plugin->controller()->createView(Vst::ViewType::kEditor));
    if (!s.view)
        return fail(s.module->name() + " has no editor (createView(\"editor\") gave none)");
    if (s.view->isPlatformTypeSupported(kPlatformTypeX11EmbedWindowID) != kResultTrue)
        return fail(s.module->name() + "'s editor does not support X11 windows " +
                    "(isPlatformTypeSupported(\"X11EmbedWindowID\") refused)");
    // Comes before the size requests because the scale can change the size that the view reports
    // and accepts.
    applyScale(*s.view, options.scale);
    applyRequestedSize(*s.view, options);
    // Passes the fixed extent through the same request as --width and --height, replacing both, so
    // the view is told of it before it is attached.
    if (const auto fixed = parseExtent(options.size)) {
        EditorOptions sized = options;
        sized.width = fixed->width;
        sized.height = fixed->height;
        applyRequestedSize(*s.view, sized);
        s.window->setKeepsItsSize(true);
    }
    if (options.moveFromOffscreen) {
        ViewRect wanted;
        s.view->getSize(&wanted);
        const ViewRect screen = s.window->screenSize();
        // Puts the top edge half the view's height above the bottom of the screen: a 600-high view
        // on a 1080-high screen goes to y = 780. The minimum of 1 keeps at least one row on the
        // screen.
        s.window->moveTo(0, screen.getHeight() - std::max(1, wanted.getHeight() / 2));
    }
    if (!s.window->attach(s.view, error)) return fail(s.module->name() + "'s editor: " + error);
    return 0;
}

// --move-from-offscreen and --resize-without-onsize, once the page has had
// its time to draw.
void changeWindow(EditorWindow& window, const EditorOptions& options) {
    if (options.moveFromOffscreen) window.moveTo(0, 0);
    if (const auto to = parseExtent(options.resizeWithoutOnSize))
        window.resizeWithoutTellingView(to->width, to->height);
}

int run(const EditorOptions& options) {
    Session s;
    if (const int failed = openEditor(s, options)) return failed;
    RunLoop& loop = s.context->runLoop();
    // Declared after the session, like the timers below, so all of them are destroyed while the
    // run loop still exists.
    StopSignals signals(loop);

    bool shotTaken = false;
    std::string shotError;
    ScopedTimer shot;
    ScopedTimer change;
    // --after and --change-after count from the page's first picture in the
    // window, not from the attach: how long the helper and its web view take
    // to start depends on the machine and its load, the page's time to settle
    // much less.
    const auto startCountdowns = [&] {
        if (!options.screenshot.empty()) {
            // Rounds to whole milliseconds with a minimum of 1, so --after 0 still gives a valid
            // interval. With the defaults the picture is taken at 3000 ms and the window change
            // happens at 1500 ms, so the picture shows the changed window.
            const auto ms = std::max(1L, std::lround(options.after * 1000.0));
            shot = ScopedTimer(loop, static_cast<Linux::TimerInterval>(ms), [&] {
                // The timer repeats, so it is stopped at its first tick to take one picture only.
                shot.stop();
                if (!s.window->screenshot(options.screenshot, shotError) && shotError.empty())
                    shotError = "cannot write " + options.screenshot;
                // Set after a failure too, so the loop ends either way; shotError tells the two
                // outcomes apart.
                shotTaken = true;
            });
        }
        if (options.moveFromOffscreen || !options.resizeWithoutOnSize.empty()) {
            const auto ms = std::max(1L, std::lround(options.changeAfter * 1000.0));
            change = ScopedTimer(loop, static_cast<Linux::TimerInterval>(ms), [&] {
                change.stop();
                changeWindow(*s.window, options);
            });
        }
    };
    ScopedTimer firstPicture;
    if (!options.screenshot.empty() || options.moveFromOffscreen ||
        !options.resizeWithoutOnSize.empty()) {
        constexpr int kLookEveryMs = 50;
        constexpr int kLongestWaitMs = 30000; // then the countdowns start all the same
        int waited = 0;
        // waited is captured by value because the block that declares it ends before the loop
        // runs; the callback keeps its own count. Ticks of 50 ms reach the 30000 ms limit at the
        // 600th.
        firstPicture = ScopedTimer(loop, kLookEveryMs, [&, waited]() mutable {
            waited += kLookEveryMs;
            if (!s.window->showsAPicture() && waited < kLongestWaitMs) return;
            firstPicture.stop();
            startCountdowns();
        });
    }
    const auto stop = [&] { return signals.received() || shotTaken; };
    // The hour is no limit on the session: a run that times out is simply started again, and any
    // other ending leaves the loop.
    while (s.window->run(stop, std::chrono::hours(1)) == EditorWindow::RunEnd::TimedOut) {
    }
    if (!shotError.empty()) return fail(shotError);
    if (shotTaken) std::cout << "wrote " << options.screenshot << "\n";
    return 0;
}

} // namespace

Command addEditorCommand(CLI::App& app) {
    // Shared because CLI11 writes into these fields during parsing, after this function has
    // returned; the copy held by the returned function keeps them alive until the command runs.
    auto options = std::make_shared<EditorOptions>();
    CLI::App* sub =
        app.add_subcommand("editor", "Show the plug-in's editor in an X11 window, as a DAW does");
    sub->footer(kFooter);
    sub->add_option("bundle", options->bundle, "the .vst3 bundle folder (or its binary)")
        ->required();
    auto* screenshot = sub->add_option(
        "--screenshot", options->screenshot,
        "write a PNG of the window --after seconds after the page first shows, then end");
    // Depends on --screenshot, so giving --after alone is a parse error instead of being silently
    // ignored.
    sub->add_option("--after", options->after,
                    "seconds from the page's first picture to the screenshot")
        ->capture_default_str()
        ->check(CLI::NonNegativeNumber)
        ->needs(screenshot);
    sub->add_option("--width", options->width, "the editor's width, as the view accepts it")
        ->check(CLI::PositiveNumber);
    sub->add_option("--height", options->height, "the editor's height, as the view accepts it")
        ->check(CLI::PositiveNumber);
    sub->add_flag("--move-from-offscreen", options->moveFromOffscreen,
                  "open the window half below the screen's edge, then move it onto the screen");
    sub->add_option("--resize-without-onsize", options->resizeWithoutOnSize,
                    "resize the window to WxH later, without calling the view's onSize")
        ->check(checkExtent);
    sub->add_option("--change-after", options->changeAfter,
                    "seconds from the page's first picture to the move or resize")
        ->capture_default_str()
        ->check(CLI::NonNegativeNumber);
    sub->add_option("--size", options->size,
                    "a window of WxH that keeps its size, as a maximised window does")
        ->check(checkExtent);
    sub->add_option("--scale", options->scale, "the content scale factor given to the view")
        ->check(CLI::Range(0.25, 8.0));
    sub->add_option("--sample-rate", options->sampleRate, "the rate of the silent blocks (Hz)")
        ->capture_default_str()
        ->check(CLI::PositiveNumber);
    sub->add_option("--block-size", options->blockSize, "frames per silent block")
        ->capture_default_str()
        ->check(CLI::Range(1, 65536));
    return {sub, [options] { return run(*options); }};
}

} // namespace velto::host::cli
