#include "editor/webview_plug_view.h"

#include "editor/bridged_web_view.h"
#include "editor/ui_bundle.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <new>
#include <utility>

namespace velto {

using namespace Steinberg;
using Steinberg::Linux::IRunLoop;

namespace {

void clampSize(ViewRect& rect) {
    rect.right = rect.left + std::clamp(rect.getWidth(), kEditorMinWidth, kEditorMaxWidth);
    rect.bottom = rect.top + std::clamp(rect.getHeight(), kEditorMinHeight, kEditorMaxHeight);
}

void cadenceTick(void* controller) {
    static_cast<VeltoController*>(controller)->tickCadence();
}

bool isX11Window(FIDString type) {
    return type != nullptr && std::strcmp(type, kPlatformTypeX11EmbedWindowID) == 0;
}

} // namespace

WebViewPlugView::WebViewPlugView(VeltoController* controller, std::string root)
    : controller_(controller), root_(std::move(root)) {
    const ViewRect initial(0, 0, kEditorWidth, kEditorHeight);
    setRect(initial);
}

WebViewPlugView::~WebViewPlugView() {
    detach();
}

tresult PLUGIN_API WebViewPlugView::isPlatformTypeSupported(FIDString type) {
    return isX11Window(type) ? kResultTrue : kResultFalse;
}

IPtr<IRunLoop> WebViewPlugView::findRunLoop() const {
    if (plugFrame != nullptr) {
        if (IPtr<IRunLoop> loop = FUnknownPtr<IRunLoop>(plugFrame)) return loop;
    }
    return controller_ ? hostRunLoop(controller_->getHostContext()) : nullptr;
}

tresult PLUGIN_API WebViewPlugView::attached(void* parent, FIDString type) {
    if (!isX11Window(type) || parent == nullptr || !controller_) return kResultFalse;
    detach(); // a host that attaches twice gets one helper
    BridgeHost& host = controller_->bridge();
    const IPtr<IRunLoop> loop = findRunLoop();
    if (!loop) {
        host.onEditorError("no run loop from the host");
        return kResultFalse;
    }
    webView_ = editor::createBridgedWebView(
        &host, root_.c_str(), static_cast<unsigned long>(reinterpret_cast<std::uintptr_t>(parent)),
        rect.getWidth(), rect.getHeight(), loop);
    if (webView_ == nullptr) return kResultFalse;
    cadence_ = startCadenceClock(loop, &cadenceTick, controller_.get(), kCadenceIntervalSeconds);
    return CPluginView::attached(parent, type);
}

void WebViewPlugView::detach() {
    stopCadenceClock(cadence_);
    cadence_ = nullptr;
    if (webView_ == nullptr) return;
    editor::detachBridgedWebView(webView_, controller_ ? &controller_->bridge() : nullptr);
    webView_ = nullptr;
}

tresult PLUGIN_API WebViewPlugView::removed() {
    detach();
    return CPluginView::removed();
}

tresult PLUGIN_API WebViewPlugView::onSize(ViewRect* newSize) {
    if (newSize == nullptr) return kResultFalse;
    clampSize(*newSize);
    CPluginView::onSize(newSize);
    if (webView_ != nullptr)
        editor::resizeBridgedWebView(webView_, rect.getWidth(), rect.getHeight());
    return kResultOk;
}

tresult PLUGIN_API WebViewPlugView::checkSizeConstraint(ViewRect* rect) {
    if (rect == nullptr) return kInvalidArgument;
    clampSize(*rect);
    return kResultTrue;
}

IPlugView* createWebViewEditor(VeltoController* controller, const char* uiRoot) {
    const std::string root = uiRoot != nullptr ? std::string(uiRoot) : editor::pluginUiRoot();
    if (controller != nullptr && !root.empty())
        return new (std::nothrow) WebViewPlugView(controller, root);
    std::fputs("velto-plugin-shell: no UI bundle found; editor disabled\n", stderr);
    if (controller != nullptr) controller->bridge().onEditorError("no ui bundle in plugin");
    return nullptr;
}

} // namespace velto
