#pragma once
// WebViewPlugView: the product's editor view (IPlugView), the page of the
// bundle's UI root shown by the bridged web view inside the host's X11 window.
//
// - attached: an X11 window id (kPlatformTypeX11EmbedWindowID) only. Needs the
//   host's run loop, from the view's IPlugFrame or else from the controller's
//   host context: without one the view reports "no run loop from the host"
//   and refuses. Starts the helper (editor/bridged_web_view.h), and a cadence
//   timer of its own on the run loop that ticks the controller at 1/30 s
//   beside the controller's own clock.
// - removed (and destruction while attached): the timer stops, the helper is
//   ended, the controller hears onEditorClosed. Attach and remove any number
//   of times; each attachment starts a fresh helper.
// - Sizes: 320 to 1100 wide and 240 to 800 high, inclusive; resizable.
//
// The view holds a reference to its controller, so the controller outlives
// every view the host still holds. Main thread: every call comes from the
// host's UI thread, which owns the run loop.

#include "controller/cadence_clock.h"
#include "controller/controller.h"
#include "editor/editor_api.h"

#include "base/source/fobject.h"
#include "public.sdk/source/common/pluginview.h"

#include <string>

namespace velto {

inline constexpr Steinberg::int32 kEditorMinWidth = 320;
inline constexpr Steinberg::int32 kEditorMaxWidth = 1100;
inline constexpr Steinberg::int32 kEditorMinHeight = 240;
inline constexpr Steinberg::int32 kEditorMaxHeight = 800;
inline constexpr Steinberg::int32 kEditorWidth = 640;
inline constexpr Steinberg::int32 kEditorHeight = 420;

class WebViewPlugView final : public Steinberg::CPluginView {
public:
    // `controller` may be null (the view then never attaches).
    WebViewPlugView(VeltoController* controller, std::string root);
    ~WebViewPlugView() override;

    Steinberg::tresult PLUGIN_API isPlatformTypeSupported(Steinberg::FIDString type) override;
    Steinberg::tresult PLUGIN_API attached(void* parent, Steinberg::FIDString type) override;
    Steinberg::tresult PLUGIN_API removed() override;
    // Clamps `newSize` in place (right and bottom edges move), keeps it and
    // resizes the page. kResultFalse for null.
    Steinberg::tresult PLUGIN_API onSize(Steinberg::ViewRect* newSize) override;
    Steinberg::tresult PLUGIN_API canResize() override { return Steinberg::kResultTrue; }
    // Clamps `rect` in place; kInvalidArgument for null.
    Steinberg::tresult PLUGIN_API checkSizeConstraint(Steinberg::ViewRect* rect) override;

    const std::string& root() const { return root_; }

private:
    Steinberg::IPtr<Steinberg::Linux::IRunLoop> findRunLoop() const;
    void detach();

    Steinberg::IPtr<VeltoController> controller_;
    std::string root_;
    VeltoBridgedWebView* webView_ = nullptr;
    CadenceClock* cadence_ = nullptr;
};

// The editor for `controller`, serving `uiRoot` (null: this bundle's UI root).
// Null, with a line on the standard error stream and the controller's
// onEditorError("no ui bundle in plugin"), when there is no root; null for a
// null controller. The caller owns the one reference.
Steinberg::IPlugView* createWebViewEditor(VeltoController* controller, const char* uiRoot);

} // namespace velto
