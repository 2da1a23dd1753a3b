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
// - Sizes: 320 to 1100 wide and 240 to 800 high, inclusive, at content
//   scale 1; resizable. Sizes are in the screen's pixels, so a content scale
//   factor (IPlugViewContentScaleSupport) scales the limits with the page:
//   at 2 the view is 640 to 2200 wide. The helper fills the host's window
//   whatever its size, beyond the limits as well (a maximised window).
// - setContentScaleFactor (0.25 to 8, any time): the page is drawn at that
//   scale; the view's size scales with it, and an attached view asks its
//   frame for the new size (resizeView), as the interface's contract says.
//
// The view holds a reference to its controller, so the controller outlives
// every view the host still holds. Main thread: every call comes from the
// host's UI thread, which owns the run loop.

#include "controller/cadence_clock.h"
#include "controller/controller.h"
#include "editor/editor_api.h"

#include "base/source/fobject.h"
#include "pluginterfaces/gui/iplugviewcontentscalesupport.h"
#include "public.sdk/source/common/pluginview.h"

#include <string>

namespace velto {

inline constexpr Steinberg::int32 kEditorMinWidth = 320;
inline constexpr Steinberg::int32 kEditorMaxWidth = 1100;
inline constexpr Steinberg::int32 kEditorMinHeight = 240;
inline constexpr Steinberg::int32 kEditorMaxHeight = 800;
inline constexpr Steinberg::int32 kEditorWidth = 640;
inline constexpr Steinberg::int32 kEditorHeight = 420;

// The size limits at content scale `scale` (the screen's pixels), and
// `rect` moved within them (its right and bottom edges).
struct EditorSizeLimits {
    Steinberg::int32 minWidth, maxWidth, minHeight, maxHeight;
};
EditorSizeLimits editorSizeLimits(double scale);
void clampEditorSize(Steinberg::ViewRect& rect, double scale);

class WebViewPlugView final : public Steinberg::CPluginView,
                              public Steinberg::IPlugViewContentScaleSupport {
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

    // Main thread. kResultTrue for a factor from 0.25 to 8, else kResultFalse.
    Steinberg::tresult PLUGIN_API setContentScaleFactor(ScaleFactor factor) override;

    const std::string& root() const { return root_; }

    OBJ_METHODS(WebViewPlugView, CPluginView)
    DEFINE_INTERFACES
    DEF_INTERFACE(Steinberg::IPlugViewContentScaleSupport)
    END_DEFINE_INTERFACES(CPluginView)
    REFCOUNT_METHODS(CPluginView)

private:
    Steinberg::IPtr<Steinberg::Linux::IRunLoop> findRunLoop() const;
    void detach();

    Steinberg::IPtr<VeltoController> controller_;
    std::string root_;
    VeltoBridgedWebView* webView_ = nullptr;
    CadenceClock* cadence_ = nullptr;
    double scale_ = 1.0; // the host's content scale factor
};

// The editor for `controller`, serving `uiRoot` (null: this bundle's UI root).
// Null, with a line on the standard error stream and the controller's
// onEditorError("no ui bundle in plugin"), when there is no root; null for a
// null controller. The caller owns the one reference.
Steinberg::IPlugView* createWebViewEditor(VeltoController* controller, const char* uiRoot);

} // namespace velto
