// <product>-editor (VELTO_TOOL_NAME, given by velto_add_product): the editor's web view, in its own
// process. The plug-in's view starts it when the host attaches the view (see helper_options.h for
// the command line) and talks to it over one socket (editor/editor_protocol.h). A web engine inside
// the host process collides with hosts built on other GTK versions, and an X error there would take
// the whole host down; here it takes only this program.
//
// Everything runs on the GTK main thread. The decisions are in
// helper_rules.h; this file carries them out with GTK, GDK's X11 backend and
// WebKitGTK.

#include "editor/editor_protocol.h"
#include "editor/helper/helper_options.h"
#include "editor/helper/helper_rules.h"
#include "editor/log_limit.h"
#include "editor/page_rules.h"

#include <X11/Xlib.h>
#include <gdk/gdkx.h>
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <gtk/gtkx.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <string_view>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace velto::editor {
namespace {

constexpr const char* kNoX11Display = "no X11 display: the editor needs X11 (XWayland)";

// XEmbed messages (freedesktop XEmbed protocol) the plug sends to itself: the
// host's window is no XEmbed socket, so nobody else tells the plug that it is
// active and has the keyboard.
constexpr long kXEmbedWindowActivate = 1;
constexpr long kXEmbedWindowDeactivate = 2;
constexpr long kXEmbedFocusIn = 4;
constexpr long kXEmbedFocusOut = 5;
constexpr long kXEmbedFocusCurrent = 0;

constexpr int kReadPiecesPerCall = 16;

// How long the helper may spend, when it ends, getting its last frames out.
constexpr int kLastFramesMs = 500;

// The host's standard error stream is ours too: what a page makes us log
// (addresses it tried, messages it lost) is cut and rate-limited.
LogLimit& helperLog() {
    static LogLimit log(VELTO_TOOL_NAME ": ");
    return log;
}

void logLine(const std::string& text) {
    helperLog().write("", text);
}

class Helper {
public:
    explicit Helper(const HelperOptions& options)
        : options_(options), address_(pageAddress(options.root)),
          placement_(options.width, options.height),
          contentScale_(static_cast<double>(options.scaleThousandths) / kScaleUnit) {}

    // Runs until the plug-in closes the conversation; the exit status.
    int run();

private:
    bool sendFrame(FrameKind kind, const std::string& payload);
    bool parentExists();
    void buildWebView();
    WebKitWebContext* buildContext();
    WebKitUserContentManager* buildContent();
    void embed();
    void watchParent();
    void parentChanged(int width, int height);
    void placePlug();
    void applyZoom();
    void repaint();
    void quit(int status);

    void takeFocus(guint32 time);
    void dropFocus();
    void sendXEmbed(long message, long detail, guint32 time);

    void readSocket();
    void carryOut(const FrameAction& action);
    bool queueFrame(std::string frame, std::size_t extra);
    void flushQueue();
    void tellPageOfDrop(std::size_t bytes);
    void drainAtEnd();
    [[noreturn]] void endForGoneHostWindow();

    void serve(WebKitURISchemeRequest* request);
    void receive(WebKitJavascriptResult* result);
    gboolean decide(WebKitPolicyDecision* decision, WebKitPolicyDecisionType type);
    gboolean decideResponse(WebKitResponsePolicyDecision* decision);

    static gboolean onSocket(gint fd, GIOCondition condition, gpointer self);
    static gboolean onWritable(gint fd, GIOCondition condition, gpointer self);
    static void onSchemeRequest(WebKitURISchemeRequest* request, gpointer self);
    static void onScriptMessage(WebKitUserContentManager*, WebKitJavascriptResult* result,
                                gpointer self);
    static gboolean onDecidePolicy(WebKitWebView*, WebKitPolicyDecision* decision,
                                   WebKitPolicyDecisionType type, gpointer self);
    static GtkWidget* onCreate(WebKitWebView*, WebKitNavigationAction*, gpointer self);
    static void onDownload(WebKitWebContext*, WebKitDownload* download, gpointer self);
    static gboolean onButtonPress(GtkWidget*, GdkEventButton* event, gpointer self);
    static gboolean onFocusOut(GtkWidget*, GdkEventFocus* event, gpointer self);
    static void onPlugDestroyed(GtkWidget*, gpointer self);
    static GdkFilterReturn onXEvent(GdkXEvent* xevent, GdkEvent*, gpointer self);
    static int onXError(Display* display, XErrorEvent* error);
    static int ignoreXError(Display*, XErrorEvent*) { return 0; }
    static void onGdkWarning(const gchar* domain, GLogLevelFlags level, const gchar* message,
                             gpointer self);
    static GLogWriterOutput onLogWrite(GLogLevelFlags level, const GLogField* fields, gsize count,
                                       gpointer self);
    static gboolean onWindowErrorIdle(gpointer self);
    static void onWebProcessEnded(WebKitWebView*, WebKitWebProcessTerminationReason reason,
                                  gpointer self);

    HelperOptions options_;
    std::string address_;
    PlugPlacement placement_;
    double contentScale_; // the host's content scale factor
    FrameReader reader_;
    // Frames for the plug-in, sent as the socket takes them: waiting in a
    // write while the plug-in waits in its own would stop both.
    SendQueue queue_;
    guint writeWatch_ = 0;   // the output watch while frames wait
    bool queueFull_ = false; // the page's last message was dropped
    GMainLoop* loop_ = nullptr;
    GtkWidget* plug_ = nullptr;
    WebKitWebView* view_ = nullptr;
    WebKitWebContext* context_ = nullptr;
    bool focused_ = false;
    bool stopping_ = false; // quit asked for: no more frames are carried out
    bool windowCheckQueued_ = false;
    int status_ = 0;

    // GDK's own X error handler, which ends the program on any error it did
    // not trap; and the one helper of this process, for our handler.
    static XErrorHandler gdkXErrorHandler_;
    static Helper* current_;
    // The first error code of the RENDER extension, -1 without it.
    static int renderErrorBase_;
    static constexpr int kRenderBadPicture = 1; // RENDER's error codes, from its base
};

XErrorHandler Helper::gdkXErrorHandler_ = nullptr;
Helper* Helper::current_ = nullptr;
int Helper::renderErrorBase_ = -1;

// The host may destroy its window, and the plug inside it, at any moment;
// requests still on their way for those windows (and for drawables and
// RENDER pictures made from them, which the server frees with the window)
// then fail with BadWindow, BadDrawable, BadPixmap or BadPicture, and GDK
// would end the program with status 1; so would any error while we are
// ending. For these we look instead (once the handler has returned) whether the host's window is
// still there, and end cleanly when it is not. Such an error is then not
// seen by a GDK error trap that is open at the time; GDK's own checks of
// windows that may be gone also look at the reply, so they still fail. Every
// other error goes to GDK as before.
int Helper::onXError(Display* display, XErrorEvent* error) {
    const bool pictureGone =
        renderErrorBase_ >= 0 && error->error_code == renderErrorBase_ + kRenderBadPicture;
    if (error->error_code == BadWindow || error->error_code == BadDrawable ||
        error->error_code == BadPixmap || pictureGone ||
        (current_ != nullptr && current_->stopping_)) {
        if (current_ != nullptr && !current_->stopping_ && !current_->windowCheckQueued_) {
            current_->windowCheckQueued_ = true;
            g_idle_add(&Helper::onWindowErrorIdle, current_);
        }
        return 0;
    }
    return gdkXErrorHandler_ != nullptr ? gdkXErrorHandler_(display, error) : 0;
}

gboolean Helper::onWindowErrorIdle(gpointer self) {
    auto* helper = static_cast<Helper*>(self);
    helper->windowCheckQueued_ = false;
    if (helper->stopping_) return G_SOURCE_REMOVE;
    if (!helper->parentExists()) {
        helper->endForGoneHostWindow();
    } else {
        logLine("an X request for a window or drawable that is gone failed (ignored)");
    }
    return G_SOURCE_REMOVE;
}

// Our own frames (ready, error) have room beyond the bound the page's posts
// are held to.
bool Helper::sendFrame(FrameKind kind, const std::string& payload) {
    std::string bytes;
    appendFrame(bytes, kind, payload);
    return queueFrame(std::move(bytes), kNoticeRoom);
}

bool Helper::queueFrame(std::string frame, std::size_t extra) {
    if (!queue_.pushFrame(std::move(frame), extra)) return false;
    flushQueue();
    return true;
}

void Helper::flushQueue() {
    switch (queue_.flush(options_.socketFd)) {
    case SendQueue::Flush::empty:
        if (writeWatch_ != 0) g_source_remove(writeWatch_);
        writeWatch_ = 0;
        return;
    case SendQueue::Flush::pending:
        if (writeWatch_ == 0 && loop_ != nullptr)
            writeWatch_ = g_unix_fd_add(options_.socketFd, G_IO_OUT, &Helper::onWritable, this);
        return;
    case SendQueue::Flush::failed:
        return quit(0); // the plug-in is gone
    }
}

gboolean Helper::onWritable(gint fd, GIOCondition, gpointer self) {
    auto* helper = static_cast<Helper*>(self);
    const SendQueue::Flush result = helper->queue_.flush(fd);
    if (result == SendQueue::Flush::pending && !helper->stopping_) return G_SOURCE_CONTINUE;
    helper->writeWatch_ = 0; // this source ends with the return
    if (result == SendQueue::Flush::failed) helper->quit(0);
    return G_SOURCE_REMOVE;
}

// A post the plug-in had no room for: the page hears of it at once (through
// its own bridge, not the plug-in), and the log once for each run of drops.
void Helper::tellPageOfDrop(std::size_t bytes) {
    const std::string script = deliverScript(queueFullNotice("plugin", bytes));
    webkit_web_view_evaluate_javascript(view_, script.data(), static_cast<gssize>(script.size()),
                                        nullptr, nullptr, nullptr, nullptr, nullptr);
    if (queueFull_) return;
    queueFull_ = true;
    logLine("queue full: a message of " + std::to_string(bytes) +
            " bytes from the page was dropped (the plug-in has " + std::to_string(queue_.bytes()) +
            " bytes waiting)");
}

// Ending: what is queued (an error frame saying why, say) gets a short while
// to reach the plug-in, which never waits for it.
void Helper::drainAtEnd() {
    if (writeWatch_ != 0) g_source_remove(writeWatch_);
    writeWatch_ = 0;
    queue_.drain(options_.socketFd, kLastFramesMs);
    helperLog().flush();
}

namespace {

// GDK's report of an X error it did not expect, for a window or drawable
// that is gone with the host's window (see Helper::onXError).
bool isGoneWindowWarning(const char* domain, const char* message) {
    if (domain == nullptr || message == nullptr || std::strcmp(domain, "Gdk") != 0) return false;
    const std::string_view text(message);
    return text.find("received an X Window System error") != std::string_view::npos &&
           (text.find("BadWindow") != std::string_view::npos ||
            text.find("BadDrawable") != std::string_view::npos ||
            text.find("BadPixmap") != std::string_view::npos ||
            text.find("BadPicture") != std::string_view::npos);
}

} // namespace

// While one of GDK's own error traps is open, an X error goes to GDK's handler
// rather than ours; one it did not expect, it reports as this warning and
// then ends the program with status 1. For the errors of a window the host
// destroyed (see onXError), the helper ends here instead, as it does when it
// sees the window go. Every other warning is GLib's to print. GDK logs
// through GLib's structured writer (onLogWrite) or, built without it, through
// the handler of its domain (onGdkWarning): both lead here.
void Helper::onGdkWarning(const gchar* domain, GLogLevelFlags level, const gchar* message,
                          gpointer self) {
    g_log_default_handler(domain, level, message, nullptr);
    if (isGoneWindowWarning(domain, message)) static_cast<Helper*>(self)->endForGoneHostWindow();
}

GLogWriterOutput Helper::onLogWrite(GLogLevelFlags level, const GLogField* fields, gsize count,
                                    gpointer self) {
    const GLogWriterOutput written = g_log_writer_default(level, fields, count, nullptr);
    if ((level & G_LOG_LEVEL_WARNING) == 0) return written;
    const char* domain = nullptr;
    const char* message = nullptr;
    for (gsize i = 0; i < count; ++i) {
        // Both are NUL-terminated texts (length -1) as GLib's own macros log them.
        if (fields[i].length >= 0) continue;
        if (std::strcmp(fields[i].key, "GLIB_DOMAIN") == 0)
            domain = static_cast<const char*>(fields[i].value);
        else if (std::strcmp(fields[i].key, "MESSAGE") == 0)
            message = static_cast<const char*>(fields[i].value);
    }
    if (isGoneWindowWarning(domain, message)) static_cast<Helper*>(self)->endForGoneHostWindow();
    return written;
}

// The host's window is gone, and with it every window of ours inside it:
// whatever GTK would still draw, free or tear down there fails, and such an
// error can reach GDK's own handler (while one of GDK's error traps is open),
// which ends the program with status 1. Nothing of the view is worth keeping:
// the helper says why, lets its last frames out and ends at once.
void Helper::endForGoneHostWindow() {
    XSetErrorHandler(&Helper::ignoreXError);
    stopping_ = true;
    logLine("the host's window is gone");
    drainAtEnd();
    std::fflush(nullptr);
    ::_exit(0);
}

int Helper::run() {
    // GtkPlug exists on X11 only; under Wayland it crashes. The X11 backend
    // alone, or no editor (an XWayland server serves as well).
    gdk_set_allowed_backends("x11");
    // The page is scaled by the web view's zoom alone, which lays it out and
    // draws its text at the screen's own resolution. GDK's integer scale
    // (GDK_SCALE=2 on a HiDPI desktop) would double the page inside the
    // host's unchanged window, and a zoom undoing it runs into the web
    // engine's smallest font size; the host's content scale says how large
    // the page is to be.
    g_setenv("GDK_SCALE", "1", TRUE);
    if (!gtk_init_check(nullptr, nullptr) || !GDK_IS_X11_DISPLAY(gdk_display_get_default())) {
        logLine(kNoX11Display);
        sendFrame(FrameKind::error, kNoX11Display);
        drainAtEnd();
        return 1;
    }
    current_ = this;
    int renderOpcode = 0;
    int renderEvents = 0;
    if (!XQueryExtension(GDK_DISPLAY_XDISPLAY(gdk_display_get_default()), "RENDER", &renderOpcode,
                         &renderEvents, &renderErrorBase_))
        renderErrorBase_ = -1;
    gdkXErrorHandler_ = XSetErrorHandler(&Helper::onXError);
    g_log_set_handler("Gdk", G_LOG_LEVEL_WARNING, &Helper::onGdkWarning, this);
    g_log_set_writer_func(&Helper::onLogWrite, this, nullptr);
    if (!parentExists()) {
        const std::string line =
            "the host's window " + std::to_string(options_.parentWindow) + " does not exist";
        logLine(line);
        sendFrame(FrameKind::error, line);
        drainAtEnd();
        return 1;
    }
    loop_ = g_main_loop_new(nullptr, FALSE);
    g_unix_fd_add(options_.socketFd, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR),
                  &Helper::onSocket, this);
    buildWebView();
    embed();
    sendFrame(FrameKind::ready,
              std::to_string(gdk_x11_window_get_xid(gtk_widget_get_window(plug_))));
    webkit_web_view_load_uri(view_, address_.c_str());
    g_main_loop_run(loop_);
    gdk_window_remove_filter(nullptr, &Helper::onXEvent, this);
    drainAtEnd();
    if (plug_ != nullptr) gtk_widget_destroy(plug_);
    if (context_ != nullptr) g_object_unref(context_);
    g_main_loop_unref(loop_);
    return status_;
}

// A plug made for a window that is not there would become a window of its
// own on the desktop.
bool Helper::parentExists() {
    GdkDisplay* display = gdk_display_get_default();
    gdk_x11_display_error_trap_push(display);
    XWindowAttributes attributes;
    const Status found =
        XGetWindowAttributes(GDK_DISPLAY_XDISPLAY(display), options_.parentWindow, &attributes);
    return gdk_x11_display_error_trap_pop(display) == 0 && found != 0;
}

WebKitWebContext* Helper::buildContext() {
    // Ephemeral: no cookies, caches or storage written to the user's home.
    WebKitWebsiteDataManager* data = webkit_website_data_manager_new_ephemeral();
    WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(data);
    g_object_unref(data);
    webkit_web_context_set_cache_model(context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
    webkit_web_context_register_uri_scheme(context, kPageScheme, &Helper::onSchemeRequest, this,
                                           nullptr);
    // Secure and CORS-enabled: module scripts (<script type="module"> and
    // their imports) load only from such a scheme.
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
    webkit_security_manager_register_uri_scheme_as_secure(security, kPageScheme);
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kPageScheme);
    g_signal_connect(context, "download-started", G_CALLBACK(&Helper::onDownload), this);
    return context;
}

WebKitUserContentManager* Helper::buildContent() {
    WebKitUserContentManager* content = webkit_user_content_manager_new();
    WebKitUserScript* script =
        webkit_user_script_new(kBridgeScript, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, script);
    webkit_user_script_unref(script);
    const std::string signal = std::string("script-message-received::") + kMessageHandlerName;
    g_signal_connect(content, signal.c_str(), G_CALLBACK(&Helper::onScriptMessage), this);
    webkit_user_content_manager_register_script_message_handler(content, kMessageHandlerName);
    return content;
}

void Helper::buildWebView() {
    WebKitWebContext* context = buildContext();
    WebKitUserContentManager* content = buildContent();
    WebKitSettings* settings = webkit_settings_new();
    webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
    bool inspector = false;
#ifndef NDEBUG
    inspector = options_.inspector;
#else
    if (options_.inspector) logLine("--inspector is for debug builds only; ignored");
#endif
    webkit_settings_set_enable_developer_extras(settings, inspector ? TRUE : FALSE);
    view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context,
                                         "user-content-manager", content, "settings", settings,
                                         nullptr));
    g_object_unref(settings);
    g_object_unref(content);
    context_ = context; // kept until the view is gone: its scheme handler points at us
    g_signal_connect(view_, "decide-policy", G_CALLBACK(&Helper::onDecidePolicy), this);
    g_signal_connect(view_, "create", G_CALLBACK(&Helper::onCreate), this);
    g_signal_connect(view_, "button-press-event", G_CALLBACK(&Helper::onButtonPress), this);
    g_signal_connect(view_, "web-process-terminated", G_CALLBACK(&Helper::onWebProcessEnded), this);
}

void Helper::embed() {
    plug_ = gtk_plug_new(options_.parentWindow);
    gtk_container_add(GTK_CONTAINER(plug_), GTK_WIDGET(view_));
    g_signal_connect(plug_, "destroy", G_CALLBACK(&Helper::onPlugDestroyed), this);
    g_signal_connect(plug_, "focus-out-event", G_CALLBACK(&Helper::onFocusOut), this);
    gtk_widget_show_all(plug_);
    watchParent();
    // An XEmbed socket would map and size the plug; the host's window does
    // neither.
    placePlug();
    XMapWindow(GDK_DISPLAY_XDISPLAY(gdk_display_get_default()),
               gdk_x11_window_get_xid(gtk_widget_get_window(plug_)));
    // The plug-in may look at the window as soon as it hears of it.
    gdk_display_sync(gdk_display_get_default());
}

// The host's window is not ours, but its configure notices are ours to see
// (X hands them to every client that asks): they tell its new size, which a
// host may change without calling the view's onSize, and its moves, after
// which what was beyond the screen's edge is drawn again.
void Helper::watchParent() {
    GdkDisplay* display = gdk_display_get_default();
    Display* x = GDK_DISPLAY_XDISPLAY(display);
    gdk_window_add_filter(nullptr, &Helper::onXEvent, this);
    gdk_x11_display_error_trap_push(display);
    XWindowAttributes attributes{};
    if (XGetWindowAttributes(x, options_.parentWindow, &attributes) != 0) {
        XSelectInput(x, options_.parentWindow, attributes.your_event_mask | StructureNotifyMask);
        placement_.setParent(attributes.width, attributes.height);
    }
    gdk_x11_display_error_trap_pop_ignored(display);
}

GdkFilterReturn Helper::onXEvent(GdkXEvent* xevent, GdkEvent*, gpointer self) {
    auto* helper = static_cast<Helper*>(self);
    const XEvent* event = static_cast<const XEvent*>(xevent);
    if (helper->stopping_) return GDK_FILTER_CONTINUE;
    // Told at once, before anything more is drawn into the plug the server
    // destroyed with it: a drawing request for it would fail, and its error
    // could reach GDK's own handler, which ends the program with status 1.
    if (event->type == DestroyNotify &&
        event->xdestroywindow.window == helper->options_.parentWindow)
        helper->endForGoneHostWindow();
    if (event->type == ConfigureNotify && event->xconfigure.window == helper->options_.parentWindow)
        helper->parentChanged(event->xconfigure.width, event->xconfigure.height);
    // The last of a run of exposures of any of our windows: what was hidden
    // or beyond the screen's edge is shown again.
    if (event->type == Expose && event->xexpose.count == 0) helper->repaint();
    return GDK_FILTER_CONTINUE;
}

void Helper::parentChanged(int width, int height) {
    const int oldWidth = placement_.width(), oldHeight = placement_.height();
    placement_.setParent(width, height);
    if (placement_.width() != oldWidth || placement_.height() != oldHeight) placePlug();
    repaint();
}

// The plug in the screen's pixels; GTK counts in its own, GDK_SCALE times
// larger.
void Helper::placePlug() {
    const int width = placement_.width(), height = placement_.height();
    const int scale = std::max(1, gtk_widget_get_scale_factor(plug_));
    gtk_window_resize(GTK_WINDOW(plug_), (width + scale - 1) / scale, (height + scale - 1) / scale);
    GdkDisplay* display = gdk_display_get_default();
    gdk_x11_display_error_trap_push(display);
    XMoveResizeWindow(GDK_DISPLAY_XDISPLAY(display),
                      gdk_x11_window_get_xid(gtk_widget_get_window(plug_)), 0, 0,
                      static_cast<unsigned>(width), static_cast<unsigned>(height));
    gdk_x11_display_error_trap_pop_ignored(display);
    applyZoom();
}

void Helper::applyZoom() {
    const double zoom = pageZoom(contentScale_, gtk_widget_get_scale_factor(plug_),
                                 placement_.width(), placement_.height());
    if (webkit_web_view_get_zoom_level(view_) != zoom) webkit_web_view_set_zoom_level(view_, zoom);
}

// GTK redraws only the region X reported exposed, and the web view then
// leaves whatever it did not draw before (beyond the screen's edge when the
// page first drew) as the window's blank background until the page changes
// there. The whole plug is drawn again instead, from the web view's last
// picture, as a native view redraws itself.
void Helper::repaint() {
    if (plug_ != nullptr) gtk_widget_queue_draw(plug_);
}

void Helper::quit(int status) {
    if (stopping_) return;
    stopping_ = true;
    status_ = status;
    if (loop_ != nullptr) g_main_loop_quit(loop_);
}

void Helper::sendXEmbed(long message, long detail, guint32 time) {
    GdkDisplay* display = gdk_display_get_default();
    Display* x = GDK_DISPLAY_XDISPLAY(display);
    const Window window = gdk_x11_window_get_xid(gtk_widget_get_window(plug_));
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = gdk_x11_get_xatom_by_name_for_display(display, "_XEMBED");
    event.xclient.format = 32;
    event.xclient.data.l[0] = time;
    event.xclient.data.l[1] = message;
    event.xclient.data.l[2] = detail;
    gdk_x11_display_error_trap_push(display);
    XSendEvent(x, window, False, NoEventMask, &event);
    gdk_x11_display_error_trap_pop_ignored(display);
}

// Without this, keys reach the page only while the pointer is over it.
void Helper::takeFocus(guint32 time) {
    GdkDisplay* display = gdk_display_get_default();
    gdk_x11_display_error_trap_push(display);
    XSetInputFocus(GDK_DISPLAY_XDISPLAY(display),
                   gdk_x11_window_get_xid(gtk_widget_get_window(plug_)), RevertToParent, time);
    gdk_x11_display_error_trap_pop_ignored(display);
    if (focused_) return;
    focused_ = true;
    sendXEmbed(kXEmbedWindowActivate, 0, time);
    sendXEmbed(kXEmbedFocusIn, kXEmbedFocusCurrent, time);
}

void Helper::dropFocus() {
    if (!focused_) return;
    focused_ = false;
    sendXEmbed(kXEmbedFocusOut, 0, CurrentTime);
    sendXEmbed(kXEmbedWindowDeactivate, 0, CurrentTime);
}

// A bounded share of what the plug-in sent, so that the page's posts and our
// output watch get their turn; the main loop calls again while more waits.
void Helper::readSocket() {
    char chunk[65536];
    for (int piece = 0; piece < kReadPiecesPerCall; ++piece) {
        const ssize_t got = ::recv(options_.socketFd, chunk, sizeof chunk, MSG_DONTWAIT);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
        if (got <= 0) return quit(0); // the plug-in is gone
        reader_.feed(chunk, static_cast<std::size_t>(got));
        Frame frame;
        while (!stopping_ && reader_.next(frame))
            carryOut(actionForFrame(frame));
        if (stopping_) return;
        if (reader_.failed()) {
            sendFrame(FrameKind::error, "bad frame from the plug-in");
            return quit(1);
        }
    }
}

void Helper::carryOut(const FrameAction& action) {
    switch (action.kind) {
    case FrameAction::Kind::nothing:
        break;
    case FrameAction::Kind::evaluate:
        webkit_web_view_evaluate_javascript(view_, action.script.data(),
                                            static_cast<gssize>(action.script.size()), nullptr,
                                            nullptr, nullptr, nullptr, nullptr);
        break;
    case FrameAction::Kind::resize:
        placement_.setView(action.width, action.height);
        placePlug();
        break;
    case FrameAction::Kind::scale:
        contentScale_ = action.scale;
        applyZoom();
        break;
    case FrameAction::Kind::quit:
        quit(0);
        break;
    }
}

void Helper::serve(WebKitURISchemeRequest* request) {
    const char* path = webkit_uri_scheme_request_get_path(request);
    PageAnswer answer = answerPageRequest(options_.root, path != nullptr ? path : "");
    if (!answer.found) {
        // The code of "file does not exist", whatever the reason, so the page
        // cannot tell a missing file from one it may not read.
        GError* error = g_error_new(g_quark_from_static_string("velto-ui-error"),
                                    kPageFileMissingCode, "not found: %s", path ? path : "");
        webkit_uri_scheme_request_finish_error(request, error);
        g_error_free(error);
        return;
    }
    auto* bytes = new std::string(std::move(answer.bytes));
    GBytes* body = g_bytes_new_with_free_func(
        bytes->data(), bytes->size(), [](gpointer b) { delete static_cast<std::string*>(b); },
        bytes);
    GInputStream* stream = g_memory_input_stream_new_from_bytes(body);
    WebKitURISchemeResponse* response =
        webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(body)));
    const std::string type = std::string(answer.mimeType) + "; charset=utf-8";
    webkit_uri_scheme_response_set_content_type(response, type.c_str());
    webkit_uri_scheme_response_set_status(response, 200, "OK");
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Content-Type", type.c_str());
    soup_message_headers_append(headers, "Content-Security-Policy",
                                contentSecurityPolicy().c_str());
    webkit_uri_scheme_response_set_http_headers(response, headers);
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
    g_bytes_unref(body);
}

void Helper::receive(WebKitJavascriptResult* result) {
    JSCValue* value = webkit_javascript_result_get_js_value(result);
    if (!jsc_value_is_string(value)) return; // the bridge script posts strings only
    gchar* text = jsc_value_to_string(value);
    const char* uri = webkit_web_view_get_uri(view_);
    std::string frame;
    if (appendPostFrame(frame, uri != nullptr ? uri : "", address_, text)) {
        const std::size_t bytes = frame.size() - kFrameHeaderBytes;
        if (queueFrame(std::move(frame), 0)) {
            queueFull_ = false;
        } else {
            tellPageOfDrop(bytes);
        }
    }
    g_free(text);
}

gboolean Helper::decide(WebKitPolicyDecision* decision, WebKitPolicyDecisionType type) {
    switch (type) {
    case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION: {
        WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
            WEBKIT_NAVIGATION_POLICY_DECISION(decision));
        const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
        if (uri != nullptr && mayNavigate(uri, address_)) {
            webkit_policy_decision_use(decision);
        } else {
            logLine(std::string("refused navigation to ") + (uri ? uri : "(none)"));
            webkit_policy_decision_ignore(decision);
        }
        return TRUE;
    }
    case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION:
        logLine("refused a new window");
        webkit_policy_decision_ignore(decision);
        return TRUE;
    case WEBKIT_POLICY_DECISION_TYPE_RESPONSE:
        return decideResponse(WEBKIT_RESPONSE_POLICY_DECISION(decision));
    }
    return FALSE;
}

// The page lives in the main frame alone (its policy already forbids frames)
// and is HTML: a frame's document, and anything else (a download, a file
// shown by itself), is refused.
gboolean Helper::decideResponse(WebKitResponsePolicyDecision* decision) {
    WebKitPolicyDecision* base = WEBKIT_POLICY_DECISION(decision);
    const char* uri =
        webkit_uri_request_get_uri(webkit_response_policy_decision_get_request(decision));
    const char* type =
        webkit_uri_response_get_mime_type(webkit_response_policy_decision_get_response(decision));
    if (!webkit_response_policy_decision_is_main_frame_main_resource(decision)) {
        logLine(std::string("refused a frame of ") + (uri ? uri : "(none)"));
        webkit_policy_decision_ignore(base);
    } else if (type == nullptr || !isPageDocumentType(type)) {
        logLine(std::string("refused a download of ") + (uri ? uri : "(none)"));
        webkit_policy_decision_ignore(base);
    } else {
        webkit_policy_decision_use(base);
    }
    return TRUE;
}

gboolean Helper::onSocket(gint, GIOCondition, gpointer self) {
    auto* helper = static_cast<Helper*>(self);
    helper->readSocket();
    return helper->stopping_ ? G_SOURCE_REMOVE : G_SOURCE_CONTINUE;
}

void Helper::onSchemeRequest(WebKitURISchemeRequest* request, gpointer self) {
    static_cast<Helper*>(self)->serve(request);
}

void Helper::onScriptMessage(WebKitUserContentManager*, WebKitJavascriptResult* result,
                             gpointer self) {
    static_cast<Helper*>(self)->receive(result);
}

gboolean Helper::onDecidePolicy(WebKitWebView*, WebKitPolicyDecision* decision,
                                WebKitPolicyDecisionType type, gpointer self) {
    return static_cast<Helper*>(self)->decide(decision, type);
}

GtkWidget* Helper::onCreate(WebKitWebView*, WebKitNavigationAction*, gpointer) {
    logLine("refused a new window");
    return nullptr;
}

void Helper::onDownload(WebKitWebContext*, WebKitDownload* download, gpointer) {
    logLine("refused a download");
    webkit_download_cancel(download);
}

gboolean Helper::onButtonPress(GtkWidget*, GdkEventButton* event, gpointer self) {
    static_cast<Helper*>(self)->takeFocus(event->time);
    return FALSE; // the page gets the click as well
}

gboolean Helper::onFocusOut(GtkWidget*, GdkEventFocus* event, gpointer self) {
    // Only X's own focus change: the plug's answer to our XEmbed focus-out
    // comes back as a synthetic one.
    if (event->send_event == 0) static_cast<Helper*>(self)->dropFocus();
    return FALSE;
}

// The host destroyed its window (and so the plug's) before closing the
// conversation.
void Helper::onPlugDestroyed(GtkWidget*, gpointer self) {
    auto* helper = static_cast<Helper*>(self);
    helper->plug_ = nullptr;
    helper->quit(0);
}

void Helper::onWebProcessEnded(WebKitWebView*, WebKitWebProcessTerminationReason reason,
                               gpointer self) {
    auto* helper = static_cast<Helper*>(self);
    const std::string line = reason == WEBKIT_WEB_PROCESS_CRASHED
                                 ? "the page's web process crashed"
                                 : "the page's web process was ended";
    logLine(line);
    helper->sendFrame(FrameKind::error, line);
    helper->quit(1);
}

bool isSocket(int fd) {
    struct stat info {};
    return ::fstat(fd, &info) == 0 && S_ISSOCK(info.st_mode);
}

} // namespace
} // namespace velto::editor

int main(int argc, char** argv) {
    using namespace velto::editor;
    HelperOptions options;
    std::string error;
    if (!parseHelperOptions(argc, argv, options, error)) {
        logLine(error);
        return 2;
    }
    // Whatever the host left open stays with the host.
    closeInheritedDescriptors(options.socketFd);
    if (!isSocket(options.socketFd)) {
        logLine("--socket-fd " + std::to_string(options.socketFd) + " is not an open socket");
        return 2;
    }
    // Our end of the socket never blocks: frames wait in the send queue.
    ::fcntl(options.socketFd, F_SETFL, ::fcntl(options.socketFd, F_GETFL) | O_NONBLOCK);
    // A dead host never leaves a helper behind: SIGTERM when the parent goes,
    // and the socket's end when the parent went before we could ask.
    if (!followParentLife()) return 0;
    std::signal(SIGPIPE, SIG_IGN);
    Helper helper(options);
    return helper.run();
}
