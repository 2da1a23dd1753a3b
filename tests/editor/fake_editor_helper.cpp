// A stand-in for the editor helper program, for tests of the plug-in's side of
// the conversation without an X server or a web view. It answers like a page:
// "velto.ready" at once, a parameter edit for every hello and every
// "velto.paramChanged" of "tonara.octave", and a CC map reporting the size of
// every resize (the binding's min and max are the width and height). `close`
// ends it.
//
// What it saw goes to "helper-run.txt" beside it, one "key value" line each:
// pid, its arguments, its open descriptors and its blocked and ignored
// signals. A file "helper-mode" beside it changes its manner:
//   stubborn  ignores close and SIGTERM, and starts a child that sleeps (as a
//             web view's own processes would), whose pid it records as "child"
//   error     reports "page failed to load" as an error frame first

#include "editor/editor_protocol.h"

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

void answer(const Frame& frame, bool stubborn) {
    const std::string& text = frame.payload;
    if (frame.kind == FrameKind::close && !stubborn) std::exit(0);
    if (frame.kind == FrameKind::resize) {
        std::uint32_t width = 0;
        std::uint32_t height = 0;
        if (!readResizePayload(text, width, height)) std::exit(3);
        post(
            R"({"type":"velto.setCcMap","map":{"version":1,"bindings":[{"path":"tonara.semitones","cc":1,"min":)" +
            std::to_string(width) + ",\"max\":" + std::to_string(height) + "}]}}");
        return;
    }
    if (frame.kind != FrameKind::deliver) return;
    if (text.find(R"("type":"velto.hello")") != std::string::npos) setSemitones(5);
    if (text.find(R"("type":"velto.paramChanged","path":"tonara.octave")") != std::string::npos)
        setSemitones(-7);
}

} // namespace

int main(int argc, char** argv) {
    std::string mode;
    std::ifstream(besideMe(argv[0], "helper-mode")) >> mode;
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

    std::string ready;
    appendFrame(ready, FrameKind::ready, std::string("4242"));
    sendAll(kSocket, ready);
    if (mode == "error") {
        std::string error;
        appendFrame(error, FrameKind::error, std::string("page failed to load"));
        sendAll(kSocket, error);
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
