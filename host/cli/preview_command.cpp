// velto-host preview BUNDLE: the editor page in an ordinary browser, against
// the live plug-in. Loads the bundle, runs processor and controller as a DAW
// does, stands in for the web view (the bundle's diagnostic bridge functions)
// and serves the page on 127.0.0.1 (host/preview/preview_server.h). The first
// line on standard output is the page's address; SIGINT or SIGTERM ends the
// session (exit 0). Uncaught errors on the page (a script's syntax error
// included) are told on standard error.
//
//   velto-host preview build/ci/Product.vst3
//   velto-host preview build/ci/Product.vst3 --ui build/ci/Product.vst3/Contents/Resources/ui
//       --port 8080   # reloads when the page is rebuilt
//   velto-host preview build/ci/Product.vst3 --ui ui --ui products/product/ui
//                 # the page's sources, the product's laid over the shared
//                 # ones; reloads on every edit
//
// Main thread: the run loop, with the plug-in's timers, the silent blocks,
// the cadence, the requests handed over by the server's threads, the folder
// watch and the signals.

#include "editor/page_rules.h"
#include "host/cli/commands.h"
#include "host/preview/event_fanout.h"
#include "host/preview/main_thread_queue.h"
#include "host/preview/preview_server.h"
#include "host/preview/preview_session.h"
#include "host/preview/request_rules.h"
#include "host/preview/ui_watcher.h"
#include "host/run_loop_functions.h"

#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace velto::host::cli {
namespace {

using namespace velto::host::preview;

struct PreviewOptions {
    std::string bundle;
    std::vector<std::string> ui; // later folders laid over earlier ones
    int port = 0;
};

// SIGINT and SIGTERM as a readable descriptor for the run loop. They are
// blocked before any thread starts, so every thread inherits the mask and the
// signals wait for the main thread.
class StopSignals {
public:
    StopSignals() {
        sigset_t set;
        sigemptyset(&set);
        sigaddset(&set, SIGINT);
        sigaddset(&set, SIGTERM);
        pthread_sigmask(SIG_BLOCK, &set, nullptr);
        fd_ = ::signalfd(-1, &set, SFD_CLOEXEC | SFD_NONBLOCK);
        ::signal(SIGPIPE, SIG_IGN); // a page that went away must not end us
    }
    ~StopSignals() {
        if (fd_ >= 0) ::close(fd_);
    }
    StopSignals(const StopSignals&) = delete;
    StopSignals& operator=(const StopSignals&) = delete;
    int descriptor() const { return fd_; }
    void drain() const {
        signalfd_siginfo info;
        while (::read(fd_, &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
        }
    }

private:
    int fd_ = -1;
};

constexpr Steinberg::Linux::TimerInterval kWatchMilliseconds = 1000;

// The server's limits; VELTO_TEST_PREVIEW_HEAD_TIMEOUT_MS (100 to 60000), a
// setting for tests only, shortens the time a request's head may take.
ServerLimits serverLimits() {
    ServerLimits limits;
    if (const char* value = std::getenv("VELTO_TEST_PREVIEW_HEAD_TIMEOUT_MS")) {
        const long ms = std::strtol(value, nullptr, 10);
        if (ms >= 100 && ms <= 60000) limits.gate.headTimeout = std::chrono::milliseconds(ms);
    }
    return limits;
}

// One line on standard error from any of the server's threads.
void tell(const std::string& line) {
    static std::mutex mutex;
    const std::string text = "velto-host: " + line + "\n";
    std::lock_guard<std::mutex> lock(mutex);
    std::fwrite(text.data(), 1, text.size(), stderr);
    std::fflush(stderr);
}

// The page folder as an absolute path: the containment rule compares paths
// as text, so "." or "ui/" must mean the folder they name. Empty when it is
// no folder.
std::string pageFolder(const std::string& given) {
    std::error_code error;
    const std::filesystem::path folder = std::filesystem::canonical(given, error);
    if (error || !std::filesystem::is_directory(folder, error)) return {};
    return folder.string();
}

// The page's folders as absolute paths, in the order given; false with the
// one that is no folder in `missing`.
bool pageFolders(const std::vector<std::string>& given, std::vector<std::string>& folders,
                 std::string& missing) {
    for (const std::string& folder : given) {
        folders.push_back(pageFolder(folder));
        if (folders.back().empty()) {
            missing = folder;
            return false;
        }
    }
    return true;
}

// Runs the loop until a stop signal: the requests the server hands over and,
// when `watched` is not empty, a reload whenever one of those folders changes.
// Everything registered on the loop here is gone again before the session
// (which owns the loop) may go.
void serve(PreviewSession& session, EventFanout& fanout, MainThreadQueue& queue,
           const StopSignals& signals, const std::vector<std::string>& watched) {
    bool stopping = false;
    RunLoop& loop = session.runLoop();
    ScopedWatch requests(loop, queue.descriptor(), [&queue](int) { queue.runPending(); });
    ScopedWatch stop(loop, signals.descriptor(), [&](int) {
        signals.drain();
        stopping = true;
    });
    std::optional<UiWatcher> watcher;
    ScopedTimer watch;
    if (!watched.empty()) {
        watcher.emplace(watched);
        watch = ScopedTimer(loop, kWatchMilliseconds, [&] {
            if (watcher->changed()) fanout.publish(sseFrame("reload", "reload"));
        });
    }
    while (!stopping)
        loop.runOnce(std::chrono::milliseconds(500));
}

int run(const PreviewOptions& options) {
    StopSignals signals;
    if (signals.descriptor() < 0) {
        std::cerr << "velto-host: cannot watch for SIGINT and SIGTERM\n";
        return 1;
    }
    EventFanout fanout;
    MainThreadQueue queue;
    std::string error;
    auto session = PreviewSession::open(
        options.bundle,
        [&fanout](const char* json, std::size_t length) {
            // As the web view: a message that is not UTF-8 is not delivered.
            const std::string_view text(json, length);
            if (editor::isValidUtf8(text)) fanout.publish(sseFrame("", text));
        },
        error);
    if (!session) {
        std::cerr << "velto-host: " << error << "\n";
        return 1;
    }
    const std::vector<std::string> given =
        options.ui.empty() ? std::vector<std::string>{session->bundleUiRoot()} : options.ui;
    std::vector<std::string> roots;
    std::string missing;
    if (!pageFolders(given, roots, missing)) {
        std::cerr << "velto-host: no editor page folder at " << missing << "\n";
        return 1;
    }
    PreviewSession& plugin = *session;
    PreviewServer server(roots, makeToken(), fanout, queue,
                         {[&plugin](const std::string& text) { plugin.deliver(text); },
                          [&plugin](const std::string& body) { return plugin.hostCommand(body); },
                          &tell},
                         serverLimits());
    if (queue.descriptor() < 0 || !server.start(options.port, error)) {
        std::cerr << "velto-host: " << (error.empty() ? "cannot make an eventfd" : error) << "\n";
        return 1;
    }
    std::printf("%s\n", server.address().c_str());
    std::fflush(stdout);

    serve(*session, fanout, queue, signals,
          options.ui.empty() ? std::vector<std::string>() : roots);
    // Waiting requests give up, event streams end, the server's threads are
    // joined; only then does the plug-in go.
    queue.close();
    server.stop();
    session.reset();
    return 0;
}

} // namespace

Command addPreviewCommand(CLI::App& app) {
    auto options = std::make_shared<PreviewOptions>();
    CLI::App* sub = app.add_subcommand(
        "preview",
        "Serve the editor page to a browser, against the live plug-in, on 127.0.0.1 only");
    sub->footer(
        "Prints the page's address (http://127.0.0.1:PORT/t/TOKEN/) as the first line and\n"
        "serves until SIGINT or SIGTERM. The plug-in runs as in a DAW: processor and\n"
        "controller connected, silent blocks every 10 ms, the diagnostic cadence at 30 Hz.\n"
        "The page talks to the controller as in the web view; tools may also POST to\n"
        "TOKEN/.velto/host: {\"op\":\"setParam\",\"id\":N,\"value\":NORMALIZED},\n"
        "{\"op\":\"saveAndRestore\"}, {\"op\":\"getState\"} or\n"
        "{\"op\":\"midiCc\",\"channel\":1-16,\"controller\":0-127,\"value\":0-127} (played "
        "through\n"
        "the controller's MIDI mapping, as a DAW does). With --ui the folder is watched and\n"
        "the page reloads when anything in it changes; give --ui again to lay a folder over\n"
        "the one before (the last folder with a file serves it), e.g. --ui ui --ui\n"
        "products/<name>/ui for the page's sources. Uncaught errors on the page (a\n"
        "script's syntax error too) are printed on standard error.");
    sub->add_option("bundle", options->bundle, "the .vst3 bundle folder (or its binary)")
        ->required();
    sub->add_option("--ui", options->ui,
                    "serve this folder instead of the bundle's Contents/Resources/ui, and "
                    "reload the page when it changes; repeated, each folder is laid over the "
                    "ones before")
        ->allow_extra_args(false);
    sub->add_option("--port", options->port, "the port on 127.0.0.1 (0: any free one)")
        ->capture_default_str()
        ->check(CLI::Range(0, 65535));
    return {sub, [options] { return run(*options); }};
}

} // namespace velto::host::cli
