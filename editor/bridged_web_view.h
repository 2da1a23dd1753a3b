#pragma once
// The bridged web view on Linux: the page shown by the helper program
// (<product>-editor, beside the plug-in image) embedded into the host's X11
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
#include "editor/editor_protocol.h"

#include <cstdint>

#include <string>
#include <vector>

namespace velto::editor {

// How long a helper may take to close by itself before it is ended.
inline constexpr int kHelperGraceMs = 500;

// `width` and `height` are in the screen's pixels; `scaleThousandths` is
// the host's content scale factor (editor_protocol.h), which the page is
// drawn at.
VeltoBridgedWebView* createBridgedWebView(BridgeHost* host, const char* rootPath,
                                          unsigned long parentWindow, int width, int height,
                                          Steinberg::Linux::IRunLoop* runLoop,
                                          std::uint32_t scaleThousandths = kScaleUnit);
void detachBridgedWebView(VeltoBridgedWebView* view, BridgeHost* host);
bool resizeBridgedWebView(VeltoBridgedWebView* view, int width, int height);
// Tells the helper the host's new content scale factor.
bool scaleBridgedWebView(VeltoBridgedWebView* view, std::uint32_t scaleThousandths);

// The helper program's command line after its name (--scale only when the
// page is scaled).
std::vector<std::string> helperArguments(const std::string& root, unsigned long parentWindow,
                                         int width, int height,
                                         std::uint32_t scaleThousandths = kScaleUnit);

} // namespace velto::editor
