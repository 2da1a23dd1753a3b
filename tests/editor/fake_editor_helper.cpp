// A stand-in for the editor helper program, for tests of the plug-in's side of
// the conversation without an X server or a web view. It answers like a page:
// "velto.ready" at once, a parameter edit for every hello and every
// "velto.paramChanged" of "tonara.octave", and a CC map reporting the size of
// every resize and after one round trip, in the form the test page
// (page/page.js) uses: the first
// binding's min and max are the width and height, the second's min a round
// trip time (always 0 here). `close` ends it. With an X server (DISPLAY) it
// puts a window of its own into the parent window, as the real helper does,
// and sizes it on resize.
//
// What it saw goes to "helper-run.txt" beside it, one "key value" line each:
// pid, its arguments, its open descriptors and its blocked and ignored
// signals. A file "helper-mode" beside it changes its manner:
//   stubborn  ignores close and SIGTERM, and starts a child that sleeps (as a
//             web view's own processes would), whose pid it records as "child"
//   error     reports "page failed to load" as an error frame first
//   echo      answers the hello with two posts of 4 MiB whose replies echo
//             4 MiB each, written while it reads nothing (as a helper busy in
//             a write would); semitones set to 2 once both replies came
//   deaf      the same with six such posts, more than the plug-in may queue
//             for it: once the plug-in says it dropped one, that notice goes
//             to "helper-notice.txt" and semitones are set to 11
//   flood     sends 500 error frames of 60 KB (a control byte in each) first

#include "editor/editor_protocol.h"

#include <X11/Xlib.h>
#include <dirent.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

using namespace velto::editor;

namespace {

constexpr int kSocket = 3;

std::string besideMe(const char* argv0, const char* name) {
    std::string path(argv0);
    const std::size_t slash = path.rfind('/');
    return (slash == std::string::npos ? std::string(".") : path.substr(0, slash)) + '/' + name;
}

std::string openDescriptors() {
    std::string list;
    DIR* dir = opendir("/proc/self/fd");
    if (dir == nullptr) return list;
    const int own = dirfd(dir);
    while (const dirent* entry = readdir(dir)) {
        if (entry->d_name[0] == '.' || std::atoi(entry->d_name) == own) continue;
        list += list.empty() ? "" : ",";
        list += entry->d_name;
    }
    closedir(dir);
    return list;
}

// "SigBlk" and "SigIgn" of /proc/self/status.
std::string statusLine(const char* key) {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind(key, 0) == 0) return line.substr(line.find('\t') + 1);
    return {};
}

void post(const std::string& text) {
    std::string frame;
    appendFrame(frame, FrameKind::post, text);
    sendAll(kSocket, frame);
}

void setSemitones(int value) {
    post(R"({"type":"velto.setParam","path":"tonara.semitones","value":)" + std::to_string(value) +
         "}");
}

struct XWindow {
    Display* display = nullptr;
    Window id = 0;
};
XWindow window;

int ignoreXError(Display*, XErrorEvent*) {
    return 0;
}

// A window in the parent, when there is an X server to make it on.
XWindow embed(unsigned long parent, unsigned width, unsigned height) {
    XWindow w;
    if (parent == 0 || std::getenv("DISPLAY") == nullptr) return w;
    w.display = XOpenDisplay(nullptr);
    if (w.display == nullptr) return w;
    XSetErrorHandler(&ignoreXError); // a parent that is no window of this server
    w.id = XCreateSimpleWindow(w.display, parent, 0, 0, width, height, 0, 0, 0);
    XMapWindow(w.display, w.id);
    XSync(w.display, False);
    return w;
}

std::string mode;
std::string noticeFile;
int bigReplies = 0;
bool noticeSeen = false;

constexpr std::size_t kBigText = 4u << 20;

// A request for a preset that does not exist: the reply names it again.
void postBigRequests(int count) {
    std::string frame;
    appendFrame(frame, FrameKind::post,
                R"({"type":"velto.loadBankPreset","id":")" + std::string(kBigText, 'a') + "\"}");
    for (int i = 0; i < count; ++i)
        sendAll(kSocket, frame);
}

void takeBigReply(const std::string& text) {
    if (text.find(R"("type":"velto.error","code":"queue-full")") != std::string::npos &&
        !noticeSeen) {
        noticeSeen = true;
        std::ofstream(noticeFile) << text;
        setSemitones(11);
    }
    if (text.size() > kBigText && text.find(R"("type":"velto.bankState")") != std::string::npos &&
        text.find(R"("code":"bank-missing")") != std::string::npos &&
        text.find(std::string(kBigText, 'a')) != std::string::npos && ++bigReplies == 2 &&
        mode == "echo")
        setSemitones(2);
}

std::uint32_t lastWidth = 0;
std::uint32_t lastHeight = 0;

void reportSize(std::uint32_t width, std::uint32_t height) {
    lastWidth = width;
    lastHeight = height;
    post(R"({"type":"velto.setCcMap","map":{"version":1,"bindings":[)"
         R"({"path":"tonara.semitones","cc":1,"min":)" +
         std::to_string(width) + R"(,"max":)" + std::to_string(height) +
         R"(},{"path":"tonara.semitones","cc":2,"min":0,"max":0}]}})");
}

void answer(const Frame& frame, bool stubborn) {
    const std::string& text = frame.payload;
    if (frame.kind == FrameKind::close && !stubborn) std::exit(0);
    if (frame.kind == FrameKind::resize) {
        std::uint32_t width = 0;
        std::uint32_t height = 0;
        if (!readResizePayload(text, width, height)) std::exit(3);
        if (window.display != nullptr) {
            XResizeWindow(window.display, window.id, width, height);
            XSync(window.display, False);
        }
        reportSize(width, height);
        return;
    }
    if (frame.kind != FrameKind::deliver) return;
    takeBigReply(text);
    if (text.find(R"("type":"velto.hello")") != std::string::npos) {
        setSemitones(5);
        post(R"({"type":"velto.getState"})");
        if (mode == "echo") postBigRequests(2);
        if (mode == "deaf") postBigRequests(6);
    }
    if (text.find(R"("type":"velto.state")") != std::string::npos)
        reportSize(lastWidth, lastHeight);
    if (text.find(R"("type":"velto.paramChanged","path":"tonara.octave")") != std::string::npos)
        setSemitones(-7);
}

} // namespace

int main(int argc, char** argv) {
    std::ifstream(besideMe(argv[0], "helper-mode")) >> mode;
    noticeFile = besideMe(argv[0], "helper-notice.txt");
    const bool stubborn = mode == "stubborn";
    std::ostringstream run;
    run << "pid " << getpid() << "\nargs";
    for (int i = 1; i < argc; ++i)
        run << ' ' << argv[i];
    run << "\nfds " << openDescriptors() << "\nsigblk " << statusLine("SigBlk:") << "\nsigign "
        << statusLine("SigIgn:") << '\n';
    if (stubborn) {
        signal(SIGTERM, SIG_IGN);
        const pid_t child = fork();
        if (child == 0) {
            for (;;)
                pause();
        }
        run << "child " << child << '\n';
    }
    std::ofstream(besideMe(argv[0], "helper-run.txt")) << run.str();

    unsigned long parent = 0;
    unsigned width = 1;
    unsigned height = 1;
    for (int i = 1; i + 1 < argc; ++i) {
        const std::string key = argv[i];
        if (key == "--parent") parent = std::strtoul(argv[i + 1], nullptr, 10);
        if (key == "--width") width = unsigned(std::atoi(argv[i + 1]));
        if (key == "--height") height = unsigned(std::atoi(argv[i + 1]));
    }
    window = embed(parent, width, height);
    std::string ready;
    appendFrame(ready, FrameKind::ready, std::to_string(window.id));
    sendAll(kSocket, ready);
    if (mode == "error") {
        std::string error;
        appendFrame(error, FrameKind::error, std::string("page failed to load"));
        sendAll(kSocket, error);
    }
    if (mode == "flood") {
        std::string line(60 * 1024, 'x');
        line[10] = '\x1b'; // a terminal escape must not reach the terminal
        for (int i = 0; i < 500; ++i) {
            std::string error;
            appendFrame(error, FrameKind::error, line);
            sendAll(kSocket, error);
        }
    }
    post(R"({"type":"velto.ready"})");

    FrameReader reader;
    for (;;) {
        pollfd p{kSocket, POLLIN, 0};
        if (poll(&p, 1, -1) < 0) continue;
        char buffer[65536];
        const ssize_t n = read(kSocket, buffer, sizeof buffer);
        if (n <= 0) {
            if (stubborn) {
                pause();
                continue;
            }
            return 0;
        }
        reader.feed(buffer, std::size_t(n));
        Frame frame;
        while (reader.next(frame))
            answer(frame, stubborn);
        if (reader.failed()) return 2;
    }
}
