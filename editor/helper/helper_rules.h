#pragma once
// What the helper program decides, apart from GTK and WebKit: what a frame
// from the plug-in asks for, what the page may navigate to, which posted
// messages go to the plug-in, and how a page request is answered. The GTK
// layer (helper_main.cpp) only carries these decisions out.

#include "editor/editor_protocol.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace velto::editor {

// The error code a refused page request carries, the "file does not exist"
// code the page sees for a missing, unreadable or outside file.
inline constexpr int kPageFileMissingCode = -1100;

// What one frame from the plug-in asks the helper to do.
struct FrameAction {
    enum class Kind { nothing, evaluate, resize, scale, quit };
    Kind kind = Kind::nothing;
    std::string script; // evaluate: the script for the page's main frame
    int width = 0;      // resize: the new size, each side 1 .. kMaxHelperSide
    int height = 0;
    double scale = 1.0; // scale: the host's content scale factor
};

// deliver -> evaluate the deliver script (nothing when the text is empty or
// not UTF-8); resize -> resize (nothing for a bad payload or a side out of
// range); scale -> scale (nothing for a bad payload or a factor out of
// range); close -> quit. Frames meant for the plug-in are ignored.
FrameAction actionForFrame(const Frame& frame);

// The size of the plug window inside the host's window, in the screen's
// pixels. The page fills the host's window: a window the host made larger
// than the view (a maximised one, whose size the view's limits cannot hold)
// is filled all the same, and a window the host resized without telling the
// view (onSize) is followed. A size the view was given that is larger than
// the window holds until the window follows (the host resizes after onSize).
class PlugPlacement {
public:
    PlugPlacement(int viewWidth, int viewHeight) : viewWidth_(viewWidth), viewHeight_(viewHeight) {}
    // The view's size, from a resize frame.
    void setView(int width, int height);
    // The host's window's size, from X (0 while unknown).
    void setParent(int width, int height);
    int width() const { return width_; }
    int height() const { return height_; }

private:
    void place(int width, int height);
    int viewWidth_;
    int viewHeight_;
    int parentWidth_ = 0;
    int parentHeight_ = 0;
    int width_ = viewWidth_;
    int height_ = viewHeight_;
};

// The page's largest size in CSS pixels at scale 1; beyond it the page is
// scaled up to fill the window rather than spread thin.
inline constexpr int kPageMaxWidth = 1100;
inline constexpr int kPageMaxHeight = 800;

// The web view's zoom level that shows the page at the host's content scale
// `contentScale` in a window of `width` × `height` screen pixels, drawn by
// a toolkit that already scales everything by `windowScale` (GDK's integer
// scale, GDK_SCALE). Text stays crisp: the page is laid out at that zoom
// and drawn at the screen's resolution, never an enlarged picture. Beyond
// the page's largest size (scaled) the zoom grows with the window's
// shorter way.
double pageZoom(double contentScale, int windowScale, int width, int height);

// True when the page may go to `uri`: only an HTML document (or the folder's
// index) of the page's own scheme and host (`pageAddress`, as from
// pageAddress(root)). Everything else is refused: other schemes, other
// velto-ui hosts, and the page's other files, which would be downloads or
// shown bare (and only deciding before the load keeps the web engine from
// asking its media framework about the type, which writes a registry into
// the home folder).
bool mayNavigate(std::string_view uri, std::string_view pageAddress);

// True for the MIME type of a document the main frame may show: HTML, the
// type the page is served as.
bool isPageDocumentType(std::string_view mimeType);

// The post frame for a message the page posted, appended to `out`; false
// (nothing appended) unless the message came from the page itself (the web
// view shows `currentUri`, which mayNavigate allows) and is valid UTF-8.
bool appendPostFrame(std::string& out, std::string_view currentUri, std::string_view pageAddress,
                     std::string_view message);

// The answer to one request of the page's scheme.
struct PageAnswer {
    bool found = false;
    std::string bytes;
    const char* mimeType = "application/octet-stream";
};

// Serves `urlPath` (the request's path, percent-encoded) from `root` by the
// page rules; not found for anything missing, unreadable or outside.
PageAnswer answerPageRequest(std::string_view root, std::string_view urlPath);

// Closes every descriptor above 2 except `keep`, and marks `keep`
// close-on-exec so that the web engine's own processes do not hold the
// plug-in's socket open after the helper has gone.
void closeInheritedDescriptors(int keep);

// Asks the kernel to send SIGTERM when the parent goes; false when the parent
// had already gone (the helper was handed to a reaper) before the request
// took effect.
bool followParentLife();

} // namespace velto::editor
