#pragma once
// The bridged web view on Linux: the page shown by the helper program
// (tonara-editor, beside the plug-in image) embedded into the host's X11
// window, and bridged to a BridgeHost over one socket pair that the host's run
// loop watches (editor/editor_protocol.h). What the exported functions of
// editor/editor_api.h do; the plug-in's view calls these directly.
//
// The handle owns the helper: detaching it ends the helper and whatever the
// helper started, reaps it and closes the socket. A helper that ends by itself
// (or a socket that fails) is told to the host as an editor error and leaves a
// handle that does nothing until detached; the host keeps running.
//
// Main thread: the thread that owns the run loop.

#include "editor/editor_api.h"

#include <string>
#include <vector>

namespace velto::editor {

// How long a helper may take to close by itself before it is ended.
inline constexpr int kHelperGraceMs = 500;

VeltoBridgedWebView* createBridgedWebView(BridgeHost* host, const char* rootPath,
                                          unsigned long parentWindow, int width, int height,
                                          Steinberg::Linux::IRunLoop* runLoop);
void detachBridgedWebView(VeltoBridgedWebView* view, BridgeHost* host);
bool resizeBridgedWebView(VeltoBridgedWebView* view, int width, int height);

// The helper program's command line after its name.
std::vector<std::string> helperArguments(const std::string& root, unsigned long parentWindow,
                                         int width, int height);

} // namespace velto::editor
