#include "editor/webview_plug_view.h"

#include "editor/bridged_web_view.h"
#include "editor/ui_bundle.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <new>
#include <utility>

namespace velto {

using namespace Steinberg;
using Steinberg::Linux::IRunLoop;

namespace {

int32 scaled(int32 side, double scale) {
    return static_cast<int32>(std::lround(side * scale));
}

void cadenceTick(void* controller) {
    static_cast<VeltoController*>(controller)->tickCadence();
}

bool isX11Window(FIDString type) {
    return type != nullptr && std::strcmp(type, kPlatformTypeX11EmbedWindowID) == 0;
}

} // namespace

EditorSizeLimits editorSizeLimits(double scale) {
    return {scaled(kEditorMinWidth, scale), scaled(kEditorMaxWidth, scale),
            scaled(kEditorMinHeight, scale), scaled(kEditorMaxHeight, scale)};
}

void clampEditorSize(ViewRect& rect, double scale) {
    const EditorSizeLimits limits = editorSizeLimits(scale);
    rect.right = rect.left + std::clamp(rect.getWidth(), limits.minWidth, limits.maxWidth);
    rect.bottom = rect.top + std::clamp(rect.getHeight(), limits.minHeight, limits.maxHeight);
}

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
        rect.getWidth(), rect.getHeight(), loop, editor::scaleThousandths(scale_));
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
    clampEditorSize(*newSize, scale_);
    CPluginView::onSize(newSize);
    if (webView_ != nullptr)
        editor::resizeBridgedWebView(webView_, rect.getWidth(), rect.getHeight());
    return kResultOk;
}

tresult PLUGIN_API WebViewPlugView::checkSizeConstraint(ViewRect* rect) {
    if (rect == nullptr) return kInvalidArgument;
    clampEditorSize(*rect, scale_);
    return kResultTrue;
}

tresult PLUGIN_API WebViewPlugView::setContentScaleFactor(ScaleFactor factor) {
    if (!(factor >= 0.25f && factor <= 8.0f)) return kResultFalse;
    const double next = editor::scaleThousandths(factor) / double(editor::kScaleUnit);
    if (next == scale_) return kResultTrue;
    ViewRect wanted(rect.left, rect.top, rect.left + scaled(rect.getWidth(), next / scale_),
                    rect.top + scaled(rect.getHeight(), next / scale_));
    scale_ = next;
    clampEditorSize(wanted, scale_);
    if (webView_ != nullptr)
        editor::scaleBridgedWebView(webView_, editor::scaleThousandths(scale_));
    // Attached: the host resizes its window and calls onSize; otherwise the
    // host reads the new size before attaching.
    if (webView_ == nullptr || plugFrame == nullptr ||
        plugFrame->resizeView(this, &wanted) != kResultTrue)
        setRect(wanted);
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
