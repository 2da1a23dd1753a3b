#include "editor/bridged_web_view.h"

#include "editor/editor_protocol.h"
#include "editor/log_limit.h"
#include "editor/ui_bundle.h"
#include "platform/helper_process.h"

#include "pluginterfaces/base/smartpointer.h"

#include <fcntl.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

using namespace Steinberg;
using Steinberg::Linux::FileDescriptor;
using Steinberg::Linux::IEventHandler;
using Steinberg::Linux::IRunLoop;

namespace {

// Bytes read from the helper in one run-loop callback at most, so a chatty
// page cannot hold the host's main thread; the rest comes on the next one.
constexpr std::size_t kReadPiece = 65536;
constexpr int kReadPiecesPerCall = 16;
// Room in the socket for bursts of messages (a hello, a lifecycle replay)
// before frames wait in the send queue.
constexpr int kSocketBufferBytes = 1 << 20;

constexpr std::uint32_t kWatchRead = EPOLLIN | EPOLLRDHUP;

} // namespace

// One helper process and its conversation. Reference-counted: the plug-in's
// handle, the host's sink and the run loop (while it calls) each hold one.
//
// Nothing here waits for the helper on the host's main thread: frames for it
// go into a bounded queue that is sent as the socket takes it. A host's run
// loop watches descriptors for reading only, so the loop watches an epoll
// descriptor instead of the socket: it is readable when the socket is
// readable or hung up, and, while frames wait, when the socket is writable.
struct VeltoBridgedWebView final : public IEventHandler {
    VeltoBridgedWebView(velto::BridgeHost* host, IRunLoop* runLoop)
        : host_(host), runLoop_(runLoop) {
        FUNKNOWN_CTOR
    }

    bool start(const std::string& program, const std::vector<std::string>& arguments,
               std::string& error) {
        if (!velto::platform::spawnHelper(program, arguments, helper_, error)) return false;
        ::setsockopt(helper_.socket, SOL_SOCKET, SO_SNDBUF, &kSocketBufferBytes,
                     sizeof kSocketBufferBytes);
        ::fcntl(helper_.socket, F_SETFL, ::fcntl(helper_.socket, F_GETFL) | O_NONBLOCK);
        if (!watchSocket(error) || runLoop_->registerEventHandler(this, watch_) != kResultOk) {
            if (error.empty()) error = "the host's run loop refused to watch the editor helper";
            closeWatch();
            velto::platform::endHelper(helper_, 0);
            return false;
        }
        return true;
    }

    bool open() const { return helper_.socket >= 0; }

    // The host's sink: one bridge message for the page. A page whose helper
    // has not taken what came before loses the message and hears so.
    void deliver(const std::string& text) {
        if (!open() || broken_) return;
        if (queue_.push(velto::editor::FrameKind::deliver, text)) {
            queueFull_ = false;
        } else {
            dropped(text.size());
        }
        flushQueue();
    }

    bool resize(int width, int height) {
        if (!open() || broken_) return false;
        std::string frame;
        velto::editor::appendResizeFrame(frame, std::uint32_t(width), std::uint32_t(height));
        return sendNotice(std::move(frame));
    }

    bool scale(std::uint32_t thousandths) {
        if (!open() || broken_) return false;
        std::string frame;
        velto::editor::appendScaleFrame(frame, thousandths);
        return sendNotice(std::move(frame));
    }

    // A frame of the view's own (a size, a scale): room beyond the bound.
    bool sendNotice(std::string frame) {
        const bool queued = queue_.pushFrame(std::move(frame), velto::editor::kNoticeRoom);
        flushQueue();
        return queued && !broken_;
    }

    // Asks the helper to close and ends it. Sends without waiting: a helper
    // that cannot take the frame now is ended after the grace all the same
    // (and a frame half sent is left so, since the helper is ended).
    void close() {
        if (!open()) return;
        runLoop_->unregisterEventHandler(this);
        closeWatch();
        if (!broken_) {
            queue_.push(velto::editor::FrameKind::close, std::string(), velto::editor::kNoticeRoom);
            queue_.flush(helper_.socket);
        }
        log_.flush();
        velto::platform::endHelper(helper_, velto::editor::kHelperGraceMs);
        host_ = nullptr;
    }

    //--- IEventHandler: the helper wrote, hung up or failed, or took bytes ---
    void PLUGIN_API onFDIsSet(FileDescriptor fd) override {
        if (!open() || fd != watch_) return;
        IPtr<VeltoBridgedWebView> keep(this); // a message may lead to our detaching
        bool ended = false;
        for (int i = 0; i < kReadPiecesPerCall && open(); ++i) {
            char piece[kReadPiece];
            const ssize_t n = ::recv(helper_.socket, piece, sizeof piece, MSG_DONTWAIT);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
            if (n <= 0) {
                ended = true;
                break;
            }
            reader_.feed(piece, std::size_t(n));
            takeFrames();
        }
        if (!open()) return;
        if (!broken_) flushQueue();
        if (reader_.failed())
            end("editor helper sent a malformed frame");
        else if (ended || broken_)
            end("editor helper ended");
    }

    // One reference at construction, counted atomically.
    DECLARE_FUNKNOWN_METHODS

private:
    // Reached with the helper still running only when the handle was never
    // detached and the host let the sink go.
    ~VeltoBridgedWebView() {
        if (open()) runLoop_->unregisterEventHandler(this);
        closeWatch();
        velto::platform::endHelper(helper_, 0);
    }

    bool watchSocket(std::string& error) {
        watch_ = ::epoll_create1(EPOLL_CLOEXEC);
        epoll_event event{};
        event.events = kWatchRead;
        event.data.fd = helper_.socket;
        if (watch_ < 0 || ::epoll_ctl(watch_, EPOLL_CTL_ADD, helper_.socket, &event) != 0) {
            error = std::string("cannot watch the editor helper's socket: ") + std::strerror(errno);
            return false;
        }
        return true;
    }

    void closeWatch() {
        if (watch_ >= 0) ::close(watch_);
        watch_ = -1;
    }

    void watchWritable(bool on) {
        if (on == watchingWritable_ || watch_ < 0) return;
        epoll_event event{};
        event.events = kWatchRead | (on ? std::uint32_t(EPOLLOUT) : 0u);
        event.data.fd = helper_.socket;
        if (::epoll_ctl(watch_, EPOLL_CTL_MOD, helper_.socket, &event) == 0) watchingWritable_ = on;
    }

    // Sends what the socket takes now. A helper that is gone leaves the link
    // broken: the socket is shut, and the run loop's next callback ends the
    // helper (a frame cut in the middle would spoil every later one).
    void flushQueue() {
        switch (queue_.flush(helper_.socket)) {
        case velto::editor::SendQueue::Flush::empty:
            watchWritable(false);
            return;
        case velto::editor::SendQueue::Flush::pending:
            watchWritable(true);
            return;
        case velto::editor::SendQueue::Flush::failed:
            broken_ = true;
            ::shutdown(helper_.socket, SHUT_RDWR);
            return;
        }
    }

    // A message for the page did not fit: the page is told (the notice has
    // room of its own beyond the bound), and the log says so once for each
    // run of drops.
    void dropped(std::size_t bytes) {
        queue_.push(velto::editor::FrameKind::deliver,
                    velto::editor::queueFullNotice("page", bytes), velto::editor::kNoticeRoom);
        if (queueFull_) return;
        queueFull_ = true;
        log_.write("", "editor queue full: a message of " + std::to_string(bytes) +
                           " bytes for the page was dropped (the editor helper has " +
                           std::to_string(queue_.bytes()) + " bytes waiting)");
    }

    void takeFrames() {
        velto::editor::Frame frame;
        while (open() && reader_.next(frame))
            take(frame);
    }

    void take(const velto::editor::Frame& frame) {
        using Kind = velto::editor::HelperFrameUse::Kind;
        const velto::editor::HelperFrameUse use = velto::editor::useOfHelperFrame(frame);
        switch (use.kind) {
        case Kind::post:
            if (host_) host_->handleBridgeMessage(frame.payload.data(), frame.payload.size());
            return;
        case Kind::ready:
            windowId_ = use.windowId;
            return;
        case Kind::error:
            helperReportedError_ = true;
            // Only what reaches the log reaches the host: a helper that sends
            // errors without end fills neither.
            if (log_.write("editor helper: ", frame.payload) && host_)
                host_->onEditorError(frame.payload.c_str());
            return;
        case Kind::ignore:
            return; // frames for the helper are not ours to take
        }
    }

    // The helper is gone or of no more use while the view is still attached:
    // the host hears why (unless the helper said so itself), loses the sink,
    // and keeps running; the helper is reaped.
    void end(const char* reason) {
        runLoop_->unregisterEventHandler(this);
        closeWatch();
        log_.flush();
        std::fprintf(stderr, "velto-plugin-shell: %s%s\n", reason,
                     windowId_ == 0 ? " before its window was up" : "");
        if (host_ && !helperReportedError_) host_->onEditorError(reason);
        if (host_) host_->setBridgeSink({});
        host_ = nullptr;
        velto::platform::endHelper(helper_, velto::editor::kHelperGraceMs);
    }

    velto::BridgeHost* host_;
    IPtr<IRunLoop> runLoop_;
    velto::platform::HelperProcess helper_;
    int watch_ = -1; // the epoll descriptor the run loop watches
    velto::editor::FrameReader reader_;
    velto::editor::SendQueue queue_;
    velto::editor::LogLimit log_{"velto-plugin-shell: "};
    unsigned long windowId_ = 0; // the helper's window, once it said it is embedded
    bool broken_ = false;
    bool watchingWritable_ = false;
    bool queueFull_ = false; // the last message for the page was dropped
    bool helperReportedError_ = false;
};

// The SDK's macro returns its int32 count as uint32: never negative while
// the object lives, so the conversion it warns about loses nothing.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wsign-conversion"
IMPLEMENT_FUNKNOWN_METHODS(VeltoBridgedWebView, IEventHandler, IEventHandler::iid)
#pragma GCC diagnostic pop

namespace velto::editor {

std::vector<std::string> helperArguments(const std::string& root, unsigned long parentWindow,
                                         int width, int height, std::uint32_t scaleThousandths) {
    std::vector<std::string> arguments = {"--parent",    std::to_string(parentWindow),
                                          "--width",     std::to_string(width),
                                          "--height",    std::to_string(height),
                                          "--root",      root,
                                          "--socket-fd", "3"};
    if (scaleThousandths != kScaleUnit)
        arguments.insert(arguments.end(), {"--scale", std::to_string(scaleThousandths)});
    return arguments;
}

VeltoBridgedWebView* createBridgedWebView(BridgeHost* host, const char* rootPath,
                                          unsigned long parentWindow, int width, int height,
                                          IRunLoop* runLoop, std::uint32_t scaleThousandths) {
    if (host == nullptr) return nullptr;
    const char* refusal = rootPath == nullptr || *rootPath == '\0' ? "no ui root"
                          : parentWindow == 0                      ? "no parent window"
                          : runLoop == nullptr                     ? "no run loop from the host"
                                                                   : nullptr;
    if (refusal != nullptr) {
        host->onEditorError(refusal);
        return nullptr;
    }
    const std::string program = helperPathForImagePath(pluginImagePath());
    auto* view = new (std::nothrow) VeltoBridgedWebView(host, runLoop);
    std::string error = "out of memory";
    if (view == nullptr || program.empty() ||
        !view->start(program,
                     helperArguments(rootPath, parentWindow, std::max(width, 1),
                                     std::max(height, 1), scaleThousandths),
                     error)) {
        std::fprintf(stderr, "velto-plugin-shell: editor helper %s could not be started: %s\n",
                     program.c_str(), error.c_str());
        if (view) view->release();
        host->onEditorError("webview allocation failed");
        return nullptr;
    }
    host->setBridgeSink(
        [keep = IPtr<VeltoBridgedWebView>(view)](const std::string& text) { keep->deliver(text); });
    host->onEditorOpened();
    return view;
}

void detachBridgedWebView(VeltoBridgedWebView* view, BridgeHost* host) {
    if (host != nullptr) {
        host->onEditorClosed();
        host->setBridgeSink({});
    }
    if (view != nullptr) {
        view->close();
        view->release();
    }
}

bool resizeBridgedWebView(VeltoBridgedWebView* view, int width, int height) {
    return view != nullptr && width > 0 && height > 0 && view->resize(width, height);
}

bool scaleBridgedWebView(VeltoBridgedWebView* view, std::uint32_t scaleThousandths) {
    return view != nullptr && scaleThousandths >= kMinScaleThousandths &&
           scaleThousandths <= kMaxScaleThousandths && view->scale(scaleThousandths);
}

} // namespace velto::editor
