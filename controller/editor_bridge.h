#pragma once
// EditorBridge: the editor-facing half of the edit controller. It is the
// BridgeHost the editor (or a tool, through the exported diagnostic bridge
// functions) talks to: it decodes and dispatches the editor's messages, sends
// the hello, keeps the editor's diagnostic subscription and the one sink
// through which every answer leaves, and holds the echo guard that keeps the
// editor's own parameter changes from coming back to it.
//
// It reaches its controller only through EditorBridgeHost, which the
// controller implements (VeltoController::EditorBridgeLink) and a test can
// fake; the controller tells it what the editor must hear. Main thread only,
// like the controller.

#include "controller/bridge_host.h"
#include "controller/bridge_message.h"
#include "controller/malformed_message_log.h"
#include "diagnostics/hello_blocks.h"
#include "diagnostics/lifecycle_log.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace velto {

class BankControl;
namespace product {
struct ProductCapabilities;
}

// What the editor bridge reads and drives in its controller. A parameter
// index is always one of the product's table, never a MIDI proxy. Every call
// comes from the bridge, on the main thread, while it handles one editor
// message or callback.
class EditorBridgeHost {
public:
    virtual ~EditorBridgeHost() = default;

    //--- the product's parameters ---
    virtual double normalizedValue(uint32_t index) = 0;
    virtual double plainValue(uint32_t index) = 0;
    // The steps of an edit as the host sees them. setParamNormalized is the
    // controller's own, so the editor hears of the change unless the echo
    // guard (consumeEcho) holds it.
    virtual void beginEdit(uint32_t index) = 0;
    virtual void setParamNormalized(uint32_t index, double normalized) = 0;
    virtual void performEdit(uint32_t index, double normalized) = 0;
    virtual void endEdit(uint32_t index) = 0;

    //--- the CC map ---
    // The current map; null until one has been adopted.
    virtual const CcMap* ccMap() = 0;
    // Adopts a map from the editor: the host's mapping, the processor, the
    // "ccMapChanged" event and the editor's "velto.ccMapChanged".
    virtual void adoptCcMap(const CcMap& map) = 0;

    //--- what the hello reports ---
    // The processor's last runtime report (JSON); empty when none came.
    virtual const std::string& runtimeReport() = 0;
    virtual const HostFacts& hostFacts() = 0;
    // The preset-state facts, brought up to date first.
    virtual const PresetStateFacts& refreshedPresetFacts() = 0;
    // The size of the state document last written for the editor.
    virtual void setLastStateBytes(int64_t bytes) = 0;
    virtual const product::ProductCapabilities& capabilities() = 0;

    //--- diagnostics ---
    // The instance's lifecycle log; the bridge records editor and state
    // events in it and publishes them to a subscribed editor.
    virtual DiagnosticLifecycleLog& lifecycleLog() = 0;
    // The editor subscribed (its new subscription already in place): the held
    // transport fact to it, then the processor asked to start its transport
    // feed afresh.
    virtual void restartTransportFeed() = 0;

    //--- the processor and the banks ---
    // Pad overrides to the processor; true when sent.
    virtual bool sendPadOverridesToProcessor(const SamplerPadOverrides& pads) = 0;
    virtual BankControl& bankControl() = 0;
};

class EditorBridge final : public BridgeHost {
public:
    using Sink = std::function<void(const std::string&)>;

    explicit EditorBridge(EditorBridgeHost& host) : host_(host) {}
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
    // Decodes one message and hands it to its handler; false when malformed,
    // with `error` saying where and why.
    bool route(const char* data, std::size_t length, json::ReadError& error);
    // The handlers of the dispatch table, one per message type.
    void onReady(const BridgeNoMembers&, const BridgeInput&);
    void onSetParam(const BridgeParamMessage& message, const BridgeInput&);
    void onBeginEdit(const BridgeParamMessage& message, const BridgeInput&);
    void onEndEdit(const BridgeParamMessage& message, const BridgeInput&);
    void onGetState(const BridgeNoMembers&, const BridgeInput&);
    void onSetState(const BridgeStateMessage& message, const BridgeInput& input);
    void onSetCcMap(const BridgeCcMapMessage& message, const BridgeInput&);
    void onNote(const BridgeNoteMessage& message, const BridgeInput& input);
    void onLoadBank(const BridgeLoadBankMessage& message, const BridgeInput&);
    void onLoadBankPreset(const BridgeIdMessage& message, const BridgeInput&);
    void onGetBankState(const BridgeNoMembers&, const BridgeInput&);
    void onPickFolder(const BridgeNoMembers&, const BridgeInput&);
    void onSetPadOverrides(const BridgePadsMessage& message, const BridgeInput&);
    void onCancelBankLoad(const BridgeNoMembers&, const BridgeInput&);
    void onSubscribe(const BridgeSubscribeMessage& message, const BridgeInput&);
    void onUnsubscribe(const BridgeNoMembers&, const BridgeInput&);
    // A valid message of a type the controller does nothing with.
    template <class Record> void onIgnored(const Record&, const BridgeInput&) {}

    void handleGetState();
    void handleSetState(const StateChunk& state, std::size_t length);
    // The lifecycle log's steps, as the controller takes them.
    DiagnosticLifecycleEvent& recordLifecycle(DiagnosticLifecycleKind kind);
    void emitLifecycle(DiagnosticLifecycleKind kind);
    void publishLastLifecycle();

    EditorBridgeHost& host_;
    std::shared_ptr<const Sink> sink_;
    DiagnosticSubscription subscription_; // feedMask, feedRateHz, helloSent
    int32_t echoParamId_ = -1;
    double echoNormalized_ = -1.0;
    MalformedMessageLog malformedLog_;
};

} // namespace velto
