#include "editor/bridged_web_view.h"

#include "editor/editor_protocol.h"
#include "editor/ui_bundle.h"
#include "platform/helper_process.h"

#include "pluginterfaces/base/smartpointer.h"

#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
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
// while the helper is busy, before a send has to wait.
constexpr int kSocketBufferBytes = 1 << 20;

} // namespace

// One helper process and its conversation. Reference-counted: the plug-in's
// handle, the host's sink and the run loop (while it calls) each hold one.
struct VeltoBridgedWebView final : public IEventHandler {
    VeltoBridgedWebView(velto::BridgeHost* host, IRunLoop* runLoop)
        : host_(host), runLoop_(runLoop) {}

    bool start(const std::string& program, const std::vector<std::string>& arguments,
               std::string& error) {
        if (!velto::platform::spawnHelper(program, arguments, helper_, error)) return false;
        ::setsockopt(helper_.socket, SOL_SOCKET, SO_SNDBUF, &kSocketBufferBytes,
                     sizeof kSocketBufferBytes);
        if (runLoop_->registerEventHandler(this, helper_.socket) != kResultOk) {
            error = "the host's run loop refused to watch the editor helper";
            velto::platform::endHelper(helper_, 0);
            return false;
        }
        return true;
    }

    bool open() const { return helper_.socket >= 0; }

    // The host's sink: one bridge message for the page.
    void deliver(const std::string& text) {
        if (!open() || broken_) return;
        std::string frame;
        velto::editor::appendFrame(frame, velto::editor::FrameKind::deliver, text);
        send(frame);
    }

    bool resize(int width, int height) {
        if (!open() || broken_) return false;
        std::string frame;
        velto::editor::appendResizeFrame(frame, std::uint32_t(width), std::uint32_t(height));
        return send(frame);
    }

    // Asks the helper to close and ends it. Sends without waiting: a helper
    // that cannot take the frame now is ended after the grace all the same.
    void close() {
        if (!open()) return;
        runLoop_->unregisterEventHandler(this);
        std::string frame;
        velto::editor::appendFrame(frame, velto::editor::FrameKind::close, nullptr, 0);
        ::send(helper_.socket, frame.data(), frame.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        velto::platform::endHelper(helper_, velto::editor::kHelperGraceMs);
        host_ = nullptr;
    }

    //--- IEventHandler: the helper wrote, hung up or failed ---
    void PLUGIN_API onFDIsSet(FileDescriptor fd) override {
        if (!open() || fd != helper_.socket) return;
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
        if (reader_.failed())
            end("editor helper sent a malformed frame");
        else if (ended || broken_)
            end("editor helper ended");
    }

    tresult PLUGIN_API queryInterface(const TUID iid, void** obj) override {
        QUERY_INTERFACE(iid, obj, FUnknown::iid, IEventHandler)
        QUERY_INTERFACE(iid, obj, IEventHandler::iid, IEventHandler)
        *obj = nullptr;
        return kNoInterface;
    }
    uint32 PLUGIN_API addRef() override { return ++refs_; }
    uint32 PLUGIN_API release() override {
        const uint32 left = --refs_;
        if (left == 0) delete this;
        return left;
    }

private:
    // Reached with the helper still running only when the handle was never
    // detached and the host let the sink go.
    ~VeltoBridgedWebView() {
        if (open()) runLoop_->unregisterEventHandler(this);
        velto::platform::endHelper(helper_, 0);
    }

    // False (and the link marked broken) when the helper does not take the
    // bytes: a frame cut in the middle would spoil every later one, so the
    // socket is shut, and the run loop's next callback ends the helper.
    bool send(const std::string& frame) {
        if (velto::editor::sendAll(helper_.socket, frame)) return true;
        broken_ = true;
        ::shutdown(helper_.socket, SHUT_RDWR);
        return false;
    }

    void takeFrames() {
        velto::editor::Frame frame;
        while (open() && reader_.next(frame))
            take(frame);
    }

    void take(const velto::editor::Frame& frame) {
        using velto::editor::FrameKind;
        switch (frame.kind) {
        case FrameKind::post:
            if (host_) host_->handleBridgeMessage(frame.payload.data(), frame.payload.size());
            return;
        case FrameKind::ready:
            windowId_ = std::strtoul(frame.payload.c_str(), nullptr, 10);
            return;
        case FrameKind::error:
            helperReportedError_ = true;
            std::fprintf(stderr, "velto-plugin-shell: editor helper: %s\n", frame.payload.c_str());
            if (host_) host_->onEditorError(frame.payload.c_str());
            return;
        default:
            return; // frames for the helper are not ours to take
        }
    }

    // The helper is gone or of no more use while the view is still attached:
    // the host hears why (unless the helper said so itself), loses the sink,
    // and keeps running; the helper is reaped.
    void end(const char* reason) {
        runLoop_->unregisterEventHandler(this);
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
    velto::editor::FrameReader reader_;
    unsigned long windowId_ = 0; // the helper's window, once it said it is embedded
    bool broken_ = false;
    bool helperReportedError_ = false;
    std::atomic<uint32> refs_{1};
};

namespace velto::editor {

std::vector<std::string> helperArguments(const std::string& root, unsigned long parentWindow,
                                         int width, int height) {
    return {"--parent",    std::to_string(parentWindow),
            "--width",     std::to_string(width),
            "--height",    std::to_string(height),
            "--root",      root,
            "--socket-fd", "3"};
}

VeltoBridgedWebView* createBridgedWebView(BridgeHost* host, const char* rootPath,
                                          unsigned long parentWindow, int width, int height,
                                          IRunLoop* runLoop) {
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
        !view->start(
            program,
            helperArguments(rootPath, parentWindow, std::max(width, 1), std::max(height, 1)),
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

} // namespace velto::editor
