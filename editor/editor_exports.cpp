// The editor's exported C functions (see editor_api.h). Compiled into the
// bundle itself, not into a static library: nothing in the bundle calls
// veltoUiRootForImageAddress or veltoPluginUiRootForDiagnostics, so an
// archive member holding them would never be linked in.

#include "editor/bridged_web_view.h"
#include "editor/editor_api.h"
#include "editor/ui_bundle.h"
#include "platform/module_path.h"
#include "product/entry_guard.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <string>

#define VELTO_EXPORT extern "C" __attribute__((visibility("default")))

VELTO_EXPORT VeltoBridgedWebView*
veltoCreateBridgedWebView(velto::BridgeHost* host, const char* rootPath, unsigned long parentWindow,
                          int width, int height, Steinberg::Linux::IRunLoop* runLoop) {
    return velto::guardedEntry("veltoCreateBridgedWebView",
                               static_cast<VeltoBridgedWebView*>(nullptr), [&] {
                                   return velto::editor::createBridgedWebView(
                                       host, rootPath, parentWindow, width, height, runLoop);
                               });
}

VELTO_EXPORT void veltoDetachBridgedWebView(VeltoBridgedWebView* view, velto::BridgeHost* host) {
    velto::guardedEntry("veltoDetachBridgedWebView",
                        [&] { velto::editor::detachBridgedWebView(view, host); });
}

VELTO_EXPORT int veltoResizeBridgedWebView(VeltoBridgedWebView* view, int width, int height) {
    return velto::guardedEntry("veltoResizeBridgedWebView", 0, [&] {
        return velto::editor::resizeBridgedWebView(view, width, height) ? 1 : 0;
    });
}

VELTO_EXPORT size_t veltoUiRootForImageAddress(const void* address, char* out, size_t size) {
    if (out != nullptr && size > 0) out[0] = '\0';
    if (address == nullptr) return 0;
    return velto::guardedEntry("veltoUiRootForImageAddress", size_t(0), [&] {
        const std::string root =
            velto::editor::uiRootForImagePath(velto::platform::imagePathContaining(address));
        if (out != nullptr && size > 0) {
            const size_t n = std::min(root.size(), size - 1);
            std::memcpy(out, root.data(), n);
            out[n] = '\0';
        }
        return root.size();
    });
}

VELTO_EXPORT const char* veltoPluginUiRootForDiagnostics() {
    // Created once and never destroyed: a tool may still hold the text while
    // the process exits.
    static std::mutex* const lock = new std::mutex;
    static std::string* const root = new std::string;
    const std::lock_guard<std::mutex> hold(*lock);
    return velto::guardedEntry("veltoPluginUiRootForDiagnostics", "", [&] {
        *root = velto::editor::pluginUiRoot();
        return root->c_str();
    });
}
