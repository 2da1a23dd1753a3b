#include "host/x11/x_errors.h"

#include <X11/Xlib.h>

#include <array>
#include <atomic>
#include <cstdio>
#include <mutex>
#include <string>

namespace velto::host {
namespace {

std::atomic<std::uint64_t> errorsSeen{0};
std::array<std::atomic<bool>, 256> codeReported{};

std::string requestName(Display* display, int major) {
    char name[128] = "";
    const std::string number = std::to_string(major);
    XGetErrorDatabaseText(display, "XRequest", number.c_str(), number.c_str(), name, sizeof name);
    return name;
}

// Xlib calls this on the thread whose request failed; it must not make
// protocol requests, and returning lets the program go on.
int reportOnce(Display* display, XErrorEvent* event) {
    ++errorsSeen;
    if (codeReported[event->error_code].exchange(true)) return 0;
    char text[128] = "";
    XGetErrorText(display, event->error_code, text, sizeof text);
    std::fprintf(stderr,
                 "velto-host: X error %s in request %s (resource 0x%lx) ignored; further errors "
                 "of this kind are not reported\n",
                 text, requestName(display, event->request_code).c_str(), event->resourceid);
    return 0;
}

} // namespace

void installNonFatalXErrorHandler() {
    static std::once_flag once;
    std::call_once(once, [] { XSetErrorHandler(&reportOnce); });
}

std::uint64_t xErrorsSeen() {
    return errorsSeen.load();
}

} // namespace velto::host
