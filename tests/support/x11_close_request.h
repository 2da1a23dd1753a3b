#pragma once
// What a window manager sends when the user closes a window: a
// WM_PROTOCOLS client message carrying WM_DELETE_WINDOW. Tests send it from
// their own X connection to the window under test. False when the event
// could not be sent.

#include <X11/Xlib.h>

namespace velto::testing {

inline bool sendCloseRequest(Display* display, Window window) {
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    const bool sent = XSendEvent(display, window, False, NoEventMask, &event) != 0;
    XSync(display, False);
    return sent;
}

} // namespace velto::testing
