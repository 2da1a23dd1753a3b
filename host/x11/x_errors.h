#pragma once
// Xlib's default error handler prints the error and exits the process. A host
// that embeds another process's windows (the plug-in's editor helper) cannot
// live with that: the helper may destroy a window between the moment we learn
// of it and our next request about it, and the BadWindow that follows is
// harmless. installNonFatalXErrorHandler replaces the handler, for every
// connection of the process, with one that writes one line on the standard
// error stream for the first error of each code and otherwise ignores them.

#include <cstdint>

namespace velto::host {

// Installs the handler (once per process; later calls do nothing). Any thread,
// but before the process's X connections are used from several threads.
void installNonFatalXErrorHandler();

// How many X errors the handler has met so far, on any connection.
std::uint64_t xErrorsSeen();

} // namespace velto::host
