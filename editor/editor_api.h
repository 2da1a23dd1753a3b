#pragma once
// The editor's exported C functions (unmangled, exported from the bundle), for
// tools loaded in the host's process that want the product's page in a window
// of their own, bridged to a BridgeHost of their own, or want to know where the
// page's files are. Linux form: the page is shown by the helper program
// <product>-editor beside the plug-in image, embedded into an X11 window, and
// talked to over a socket the host's run loop watches.
//
// Tools find the functions with dlsym; the typedefs name their types.
// Everything but veltoPluginUiRootForDiagnostics is for the thread that owns
// the run loop (the host's main thread).

#include "controller/bridge_host.h"

#include "pluginterfaces/gui/iplugview.h"

#include <cstddef>

extern "C" {

// One page shown by one helper process; opaque.
typedef struct VeltoBridgedWebView VeltoBridgedWebView;

// Starts the helper, embedded into the X11 window `parentWindow` at `width` ×
// `height` pixels and serving the page from the folder `rootPath`; watches
// its socket on `runLoop`. Every message the page posts goes to
// host->handleBridgeMessage; the host's sink (installed here through
// host->setBridgeSink) hands each message text to the page; then
// host->onEditorOpened(). Null when it cannot start, after
// host->onEditorError with the reason ("no ui root", "no parent window",
// "no run loop from the host", "webview allocation failed"). Should the
// helper end by itself, the host hears onEditorError and its sink is emptied;
// the handle stays valid until detached.
typedef VeltoBridgedWebView* (*VeltoCreateBridgedWebViewFn)(velto::BridgeHost* host,
                                                            const char* rootPath,
                                                            unsigned long parentWindow, int width,
                                                            int height,
                                                            Steinberg::Linux::IRunLoop* runLoop);
// With a host: host->onEditorClosed() and an empty sink. With a view: asks the
// helper to close, gives it a short grace (about half a second), then ends
// it and everything it started; frees the handle. Either may be null.
typedef void (*VeltoDetachBridgedWebViewFn)(VeltoBridgedWebView* view, velto::BridgeHost* host);
// Resizes the page's window. 1 sent, 0 for a null or ended view.
typedef int (*VeltoResizeBridgedWebViewFn)(VeltoBridgedWebView* view, int width, int height);
// The UI root (the standardized Contents/Resources/ui folder) of the bundle
// whose image holds `address`, written to `out` (`size` bytes, NUL-terminated,
// cut to fit). Returns the root's length, to be compared with `size`, or 0 when
// there is none (null address, no image there, no such folder).
typedef size_t (*VeltoUiRootForImageAddressFn)(const void* address, char* out, size_t size);
// This bundle's UI root, empty text when there is none. The text is shared by
// every caller and stays valid until the next call; calls from several
// threads are serialised.
typedef const char* (*VeltoPluginUiRootForDiagnosticsFn)();

VeltoBridgedWebView* veltoCreateBridgedWebView(velto::BridgeHost* host, const char* rootPath,
                                               unsigned long parentWindow, int width, int height,
                                               Steinberg::Linux::IRunLoop* runLoop);
void veltoDetachBridgedWebView(VeltoBridgedWebView* view, velto::BridgeHost* host);
int veltoResizeBridgedWebView(VeltoBridgedWebView* view, int width, int height);
size_t veltoUiRootForImageAddress(const void* address, char* out, size_t size);
const char* veltoPluginUiRootForDiagnostics();

} // extern "C"
