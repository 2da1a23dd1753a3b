// tonara-host editor BUNDLE: the plug-in's editor in a window of its own, as a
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

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cmath>
#include <iostream>
#include <memory>
#include <string>

namespace velto::host::cli {
namespace {

using namespace Steinberg;

constexpr const char* kPrefix = "tonara-host editor: ";

constexpr const char* kFooter = R"(
The editor is the plug-in's own view (createView("editor")), shown in an X11
window titled "Tonara" through the X11EmbedWindowID platform type: the view
gets the window's id and the host's run loop, as in a Linux DAW. While it is
open the processor plays silent blocks (--block-size frames at --sample-rate)
on the run loop, so parameters and diagnostics move as they do in a DAW.

The command ends with exit status 0 when the window is closed, on SIGINT
(Ctrl-C) or SIGTERM, or once the picture asked for with --screenshot is
written. It needs an X display (DISPLAY); on Wayland run it under XWayland.
BUNDLE is the installed bundle, ~/.vst3/Tonara.vst3 (scripts/demo.sh and
cmake --install put it there), or a build's own, such as
build/default/Tonara.vst3. Under Xvfb:
  xvfb-run -a tonara-host editor ~/.vst3/Tonara.vst3 --screenshot editor.png --after 3
)";

struct EditorOptions {
    std::string bundle;
    std::string screenshot;
    double after = 3.0;
    int width = 0;
    int height = 0;
    double sampleRate = 48000.0;
    int blockSize = 480;
};

int fail(const std::string& message) {
    std::cerr << kPrefix << message << "\n";
    return 1;
}

// SIGINT and SIGTERM as readable bytes on a pipe the run loop watches, so the
// loop ends the editor in its own time instead of inside a signal handler.
class StopSignals {
public:
    explicit StopSignals(RunLoop& loop) {
        if (::pipe2(fds_, O_CLOEXEC | O_NONBLOCK) != 0) return;
        writeEnd_ = fds_[1];
        struct sigaction action {};
        action.sa_handler = &StopSignals::onSignal;
        action.sa_flags = SA_RESTART;
        sigemptyset(&action.sa_mask);
        sigaction(SIGINT, &action, &oldInt_);
        sigaction(SIGTERM, &action, &oldTerm_);
        watch_ = ScopedWatch(loop, fds_[0], [this](int fd) {
            char bytes[16];
            while (::read(fd, bytes, sizeof bytes) > 0)
                received_ = true;
        });
    }
    ~StopSignals() {
        if (fds_[0] < 0) return;
        sigaction(SIGINT, &oldInt_, nullptr);
        sigaction(SIGTERM, &oldTerm_, nullptr);
        watch_.stop();
        writeEnd_ = -1;
        ::close(fds_[0]);
        ::close(fds_[1]);
    }
    StopSignals(const StopSignals&) = delete;
    StopSignals& operator=(const StopSignals&) = delete;

    bool received() const { return received_; }

private:
    static void onSignal(int) {
        const int saved = errno;
        const char byte = 1;
        if (writeEnd_ >= 0) [[maybe_unused]]
            const ssize_t n = ::write(writeEnd_, &byte, 1);
        errno = saved;
    }

    static inline volatile sig_atomic_t writeEnd_ = -1;
    int fds_[2] = {-1, -1};
    struct sigaction oldInt_ {};
    struct sigaction oldTerm_ {};
    ScopedWatch watch_;
    bool received_ = false;
};

// --width / --height as the view accepts them, before it is attached.
void applyRequestedSize(IPlugView& view, const EditorOptions& options) {
    if (options.width <= 0 && options.height <= 0) return;
    ViewRect rect;
    view.getSize(&rect);
    rect = ViewRect(0, 0, options.width > 0 ? options.width : rect.getWidth(),
                    options.height > 0 ? options.height : rect.getHeight());
    if (view.canResize() != kResultTrue) {
        std::cerr << kPrefix << "the editor has a fixed size; --width and --height are ignored\n";
        return;
    }
    view.checkSizeConstraint(&rect);
    view.onSize(&rect);
}

struct Session {
    std::shared_ptr<HostContext> context = std::make_shared<HostContext>("Tonara Host");
    std::unique_ptr<EditorWindow> window;
    std::shared_ptr<Module> module;
    std::unique_ptr<PluginInstance> plugin;
    std::unique_ptr<ProcessTimer> audio;
    IPtr<IPlugView> view;

    // The order a DAW tears an editor and its instance down in.
    ~Session() {
        if (window) window->close();
        view = nullptr;
        audio.reset();
        plugin.reset();
        module.reset();
        window.reset();
    }
};

int openEditor(Session& s, const EditorOptions& options) {
    std::string error;
    s.window = EditorWindow::create(s.context->runLoop(), options.width > 0 ? options.width : 640,
                                    options.height > 0 ? options.height : 420, error);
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
    s.view = owned(s.plugin->controller()->createView(Vst::ViewType::kEditor));
    if (!s.view)
        return fail(s.module->name() + " has no editor (createView(\"editor\") gave none)");
    if (s.view->isPlatformTypeSupported(kPlatformTypeX11EmbedWindowID) != kResultTrue)
        return fail(s.module->name() + "'s editor does not support X11 windows " +
                    "(isPlatformTypeSupported(\"X11EmbedWindowID\") refused)");
    applyRequestedSize(*s.view, options);
    if (!s.window->attach(s.view, error)) return fail(s.module->name() + "'s editor: " + error);
    return 0;
}

int run(const EditorOptions& options) {
    Session s;
    if (const int failed = openEditor(s, options)) return failed;
    RunLoop& loop = s.context->runLoop();
    StopSignals signals(loop);

    bool shotTaken = false;
    std::string shotError;
    ScopedTimer shot;
    if (!options.screenshot.empty()) {
        const auto ms = std::max(1L, std::lround(options.after * 1000.0));
        shot = ScopedTimer(loop, static_cast<Linux::TimerInterval>(ms), [&] {
            shot.stop();
            if (!s.window->screenshot(options.screenshot, shotError) && shotError.empty())
                shotError = "cannot write " + options.screenshot;
            shotTaken = true;
        });
    }
    const auto stop = [&] { return signals.received() || shotTaken; };
    while (s.window->run(stop, std::chrono::hours(1)) == EditorWindow::RunEnd::TimedOut) {
    }
    if (!shotError.empty()) return fail(shotError);
    if (shotTaken) std::cout << "wrote " << options.screenshot << "\n";
    return 0;
}

} // namespace

Command addEditorCommand(CLI::App& app) {
    auto options = std::make_shared<EditorOptions>();
    CLI::App* sub =
        app.add_subcommand("editor", "Show the plug-in's editor in an X11 window, as a DAW does");
    sub->footer(kFooter);
    sub->add_option("bundle", options->bundle, "the .vst3 bundle folder (or its binary)")
        ->required();
    auto* screenshot = sub->add_option("--screenshot", options->screenshot,
                                       "write a PNG of the window after --after seconds, then end");
    sub->add_option("--after", options->after, "seconds before the screenshot")
        ->capture_default_str()
        ->check(CLI::NonNegativeNumber)
        ->needs(screenshot);
    sub->add_option("--width", options->width, "the editor's width, as the view accepts it")
        ->check(CLI::PositiveNumber);
    sub->add_option("--height", options->height, "the editor's height, as the view accepts it")
        ->check(CLI::PositiveNumber);
    sub->add_option("--sample-rate", options->sampleRate, "the rate of the silent blocks (Hz)")
        ->capture_default_str()
        ->check(CLI::PositiveNumber);
    sub->add_option("--block-size", options->blockSize, "frames per silent block")
        ->capture_default_str()
        ->check(CLI::Range(1, 65536));
    return {sub, [options] { return run(*options); }};
}

} // namespace velto::host::cli
