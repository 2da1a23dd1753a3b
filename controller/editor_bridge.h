#pragma once
// EditorBridge: the editor-facing half of the edit controller. It is the
// BridgeHost the editor (or a tool, through the exported diagnostic bridge
// functions) talks to: it decodes and dispatches the editor's messages, sends
// the hello, keeps the editor's diagnostic subscription and the one sink
// through which every answer leaves, and holds the echo guard that keeps the
// editor's own parameter changes from coming back to it.
//
// It belongs to one VeltoController, which it reads and drives for the
// parameters, the CC map, the state and the lifecycle log; the controller
// tells it what the editor must hear. Main thread only, like the controller.

#include "controller/bridge_host.h"
#include "diagnostics/hello_blocks.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace velto {

struct BridgeMessage;
class DiagnosticLifecycleLog;
class VeltoController;

class EditorBridge final : public BridgeHost {
public:
    using Sink = std::function<void(const std::string&)>;

    explicit EditorBridge(VeltoController& controller) : controller_(controller) {}
    EditorBridge(const EditorBridge&) = delete;
    EditorBridge& operator=(const EditorBridge&) = delete;

    //--- BridgeHost ---
    void handleBridgeMessage(const char* data, std::size_t length) override;
    void setBridgeSink(Sink sink) override;
    void onEditorOpened() override;
    void onEditorClosed() override;
    void onEditorError(const char* reason) override;

    //--- what the controller tells the editor ---
    // True when a sink is installed.
    bool connected() const { return sink_ != nullptr; }
    // Delivers one text through the sink, if one is installed.
    void send(const std::string& text);
    // {"type":"velto.paramChanged",...}; nothing for an index outside the table.
    void sendParamChanged(uint32_t index, double normalized);
    // The newest event of the log, when the editor subscribed to "lifecycle".
    void publishNewestLifecycle(const DiagnosticLifecycleLog& log);
    // True (and the guard used up) when this change is the editor's own,
    // which is not echoed back to it.
    bool consumeEcho(uint32_t id, double normalized);

    const DiagnosticSubscription& subscription() const { return subscription_; }

private:
    void sendHello();
    void replayLifecycle(const DiagnosticLifecycleLog& log);
    void dispatch(const BridgeMessage& message, std::size_t length);
    void handleSetParam(const BridgeMessage& message);
    void handleEdit(const BridgeMessage& message, bool begin);
    void handleGetState();
    void handleSetState(const BridgeMessage& message, std::size_t length);
    void handleSubscribe(const BridgeMessage& message);

    VeltoController& controller_;
    std::shared_ptr<const Sink> sink_;
    DiagnosticSubscription subscription_; // feedMask, feedRateHz, helloSent
    int32_t echoParamId_ = -1;
    double echoNormalized_ = -1.0;
};

} // namespace velto
