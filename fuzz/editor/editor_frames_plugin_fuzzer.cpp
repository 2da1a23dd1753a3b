// The plug-in's side of the helper conversation: the shared frame reader on
// any bytes (fuzz/editor/frame_stream_check.h), then what the plug-in makes of
// each frame: the window id of a ready frame is its decimal text or nothing,
// and an error's text reaches the log cut, printable and rate-limited.

#include "editor/log_limit.h"
#include "fuzz/editor/frame_stream_check.h"

#include <cerrno>
#include <cstdlib>

namespace {

using namespace velto;
using fuzz::check;

void checkWindowId(const std::string& text, unsigned long id) {
    bool digits = !text.empty();
    for (char c : text)
        digits = digits && c >= '0' && c <= '9';
    errno = 0;
    const unsigned long parsed = digits ? std::strtoul(text.c_str(), nullptr, 10) : 0;
    const bool fits = digits && errno != ERANGE;
    check(id == (fits ? parsed : 0), "window id");
}

void checkLogLine(const std::string& line, std::size_t textBytes) {
    if (line.empty()) return; // suppressed
    check(line.back() == '\n', "one line");
    // A summary may come first; each part is a line of its own.
    std::size_t start = 0;
    for (std::size_t end = line.find('\n'); end != std::string::npos;
         start = end + 1, end = line.find('\n', start)) {
        const std::string part = line.substr(start, end - start);
        check(part.size() <= 64 + editor::kLogLineBytes, "cut to its limit");
        for (const char byte : part) {
            const auto c = static_cast<unsigned char>(byte);
            check(c >= 0x20 && c != 0x7f, "printable");
        }
    }
    if (textBytes > editor::kLogLineBytes)
        check(line.find("... (" + std::to_string(textBytes) + " bytes)\n") != std::string::npos,
              "a cut line says how long it was");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::vector<editor::Frame> frames = fuzz::checkedFrames(data, size);
    editor::LogLimit log("velto-plugin-shell: ");
    editor::LogLimit::Clock::time_point now{};
    for (const editor::Frame& frame : frames) {
        using Kind = editor::HelperFrameUse::Kind;
        const editor::HelperFrameUse use = editor::useOfHelperFrame(frame);
        switch (frame.kind) {
        case editor::FrameKind::post:
            check(use.kind == Kind::post, "a post goes to the bridge");
            break;
        case editor::FrameKind::ready:
            check(use.kind == Kind::ready, "ready");
            checkWindowId(frame.payload, use.windowId);
            break;
        case editor::FrameKind::error:
            check(use.kind == Kind::error, "error");
            checkLogLine(log.take("editor helper: ", frame.payload, now), frame.payload.size());
            now += std::chrono::milliseconds(frame.payload.size() % 300);
            break;
        default:
            check(use.kind == Kind::ignore, "frames for the helper are ignored");
            break;
        }
    }
    const std::string summary = log.finish();
    check(summary.empty() || summary.find(" suppressed\n") != std::string::npos, "summary");
    return 0;
}
