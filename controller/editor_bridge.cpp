#include "controller/editor_bridge.h"

#include "ccmap/cc_map_json.h"
#include "controller/bridge_message.h"
#include "controller/capabilities_json.h"
#include "controller/controller.h"
#include "controller/editor_hooks.h"
#include "controller/param_descriptors_json.h"
#include "diagnostics/host_facts_json.h"
#include "diagnostics/lifecycle_log.h"
#include "persistence/state_document.h"
#include "product/bridge_message_ids.h"
#include "product/params.h"
#include "json/json_writer.h"

#include <climits>
#include <cmath>
#include <cstdio>
#include <exception>
#include <string_view>
#include <utility>

namespace velto {

namespace {

// A note number for the log line: truncated toward zero, NaN as 0, and kept
// within int (a plain conversion of a larger double is undefined).
int truncatedNote(double note) {
    if (std::isnan(note)) return 0;
    if (note >= double(INT_MAX)) return INT_MAX;
    if (note <= double(INT_MIN)) return INT_MIN;
    return static_cast<int>(note);
}

// Parameter lookup by the whole path text; -1 when none.
int paramIdForPath(std::string_view path) {
    for (uint32_t i = 0; i < paramCount(); ++i)
        if (path == paramTable()[i].path) return int(i);
    return -1;
}

} // namespace

//------------------------------------------------------------------------
// the sink and the editor's callbacks
//------------------------------------------------------------------------

void EditorBridge::setBridgeSink(Sink sink) {
    sink_.reset();
    if (sink) sink_ = std::make_shared<const Sink>(std::move(sink));
}

void EditorBridge::send(const std::string& text) {
    // The local reference keeps the function alive should it replace itself.
    if (const std::shared_ptr<const Sink> sink = sink_) (*sink)(text);
}

void EditorBridge::onEditorOpened() {
    controller_.emitLifecycle(DiagnosticLifecycleKind::editorOpened);
}

void EditorBridge::onEditorClosed() {
    controller_.emitLifecycle(DiagnosticLifecycleKind::editorClosed);
    // Nobody is left to see the download or cancel it, and the run loop it
    // was watched on may have been the closed view's.
    controller_.bankControl_.cancelHostedLoad(nullptr);
    subscription_.editorClosed();
}

void EditorBridge::onEditorError(const char* reason) {
    controller_.recordLifecycle(DiagnosticLifecycleKind::editorError)
        .addString("reason", reason ? reason : "unknown");
    controller_.publishLastLifecycle();
}

//------------------------------------------------------------------------
// what the controller tells the editor
//------------------------------------------------------------------------

bool EditorBridge::consumeEcho(uint32_t id, double normalized) {
    if (echoParamId_ < 0 || uint32_t(echoParamId_) != id || normalized != echoNormalized_)
        return false;
    echoParamId_ = -1; // the editor's own change: used up, not echoed
    return true;
}

void EditorBridge::sendParamChanged(uint32_t index, double normalized) {
    if (index >= paramCount() || !sink_) return;
    const velto_param_desc& desc = paramTable()[index];
    std::string out;
    bridge::appendTypeOpening(out, bridge::kParamChanged);
    out += ",\"path\":";
    jsonAppendQuoted(out, desc.path);
    out += ",\"value\":";
    jsonAppendNumber(out, toPlain(desc, normalized));
    out += ",\"normalized\":";
    jsonAppendNumber(out, normalized);
    out += '}';
    send(out);
}

void EditorBridge::publishNewestLifecycle(const DiagnosticLifecycleLog& log) {
    if (!sink_ || !subscription_.has(kDiagnosticFeedLifecycle)) return;
    const DiagnosticLifecycleEvent* newest = log.newest();
    if (newest == nullptr) return;
    std::string out;
    if (writeDiagnosticLifecycleJson(out, newest, 1, 0)) send(out);
}

void EditorBridge::replayLifecycle(const DiagnosticLifecycleLog& log) {
    if (!sink_ || !subscription_.has(kDiagnosticFeedLifecycle)) return;
    std::string out;
    if (writeDiagnosticLifecycleReplayJson(out, log)) send(out);
}

void EditorBridge::sendHello() {
    VeltoController& c = controller_;
    std::string out;
    out.reserve(4096);
    bridge::appendTypeOpening(out, bridge::kHello);
    out += ",\"plugin\":{";
    appendProductIdentityMembers(out, "id");
    out += "},\"params\":[";
    for (uint32_t i = 0; i < paramCount(); ++i) {
        if (i > 0) out += ',';
        out += "{\"path\":";
        jsonAppendQuoted(out, paramTable()[i].path);
        out += ",\"value\":";
        jsonAppendNumber(out, c.plainValue(i));
        out += ",\"normalized\":";
        jsonAppendNumber(out, c.normalizedValue(i));
        out += '}';
    }
    out += "],\"factoryPresets\":[]";
    if (c.hasCcMap_) {
        out += ",\"ccMap\":";
        writeCcMapJson(out, c.ccMap_);
    }
    if (!c.lastRuntimeReport_.empty()) {
        out += ",\"runtimeHealth\":";
        out += c.lastRuntimeReport_;
    }
    c.refreshPresetState();
    const EditorHooks& hooks = editorHooks();
    appendDiagnosticHelloBlocks(out, DiagnosticTarget::vst3, c.hostFacts_, c.presetFacts_,
                                hooks.uiBundleFacts ? hooks.uiBundleFacts() : nullptr);
    // Last, so that every member before it keeps its bytes and its place.
    out += ",\"paramDescriptors\":";
    writeParamDescriptorsJson(out, paramTable(), paramCount());
    // After the descriptors, for the same reason: what the product supports.
    out += ",\"capabilities\":";
    writeCapabilitiesJson(out, c.capabilities_);
    out += '}';
    send(out);
    subscription_.helloSent = true;
}

//------------------------------------------------------------------------
// the editor's messages
//------------------------------------------------------------------------

void EditorBridge::handleBridgeMessage(const char* data, std::size_t length) {
    try {
        if (!route(data, length))
            std::fprintf(stderr, "velto-plugin-shell: malformed bridge message (%zu bytes)\n",
                         length);
    } catch (const std::exception&) {
        // Nothing is thrown back into the editor's callback.
        std::fprintf(stderr,
                     "velto-plugin-shell: bridge message dropped: out of memory (%zu bytes)\n",
                     length);
    }
}

bool EditorBridge::route(const char* data, std::size_t length) {
    using Route = BridgeRoute<EditorBridge>;
    using Bridge = EditorBridge;
    // One entry per type the controller acts on; every other type is decoded
    // (a malformed one is still logged) and ignored.
    static constexpr Route kRoutes[] = {
        {bridge::kSetParam, decodeThen<BridgeParamMessage, &Bridge::onSetParam>},
        {bridge::kBeginEdit, decodeThen<BridgeParamMessage, &Bridge::onBeginEdit>},
        {bridge::kEndEdit, decodeThen<BridgeParamMessage, &Bridge::onEndEdit>},
        {bridge::kReady, decodeThen<BridgeNoMembers, &Bridge::onReady>},
        {bridge::kGetState, decodeThen<BridgeNoMembers, &Bridge::onGetState>},
        {bridge::kSetState, decodeThen<BridgeStateMessage, &Bridge::onSetState>},
        {bridge::kSetCcMap, decodeThen<BridgeCcMapMessage, &Bridge::onSetCcMap>},
        {bridge::kNoteOn, decodeThen<BridgeNoteMessage, &Bridge::onNote>},
        {bridge::kNoteOff, decodeThen<BridgeNoteMessage, &Bridge::onNote>},
        // The product has no factory presets: no effect, whatever the id.
        {bridge::kLoadFactoryPreset,
         decodeThen<BridgeIdMessage, &Bridge::onIgnored<BridgeIdMessage>>},
        {bridge::kLoadBank, decodeThen<BridgeLoadBankMessage, &Bridge::onLoadBank>},
        {bridge::kLoadBankPreset, decodeThen<BridgeIdMessage, &Bridge::onLoadBankPreset>},
        {bridge::kGetBankState, decodeThen<BridgeNoMembers, &Bridge::onGetBankState>},
        {bridge::kPickFolder, decodeThen<BridgeNoMembers, &Bridge::onPickFolder>},
        {bridge::kSetPadOverrides, decodeThen<BridgePadsMessage, &Bridge::onSetPadOverrides>},
        {bridge::kCancelBankLoad, decodeThen<BridgeNoMembers, &Bridge::onCancelBankLoad>},
        {bridge::kDiagSubscribe, decodeThen<BridgeSubscribeMessage, &Bridge::onSubscribe>},
        {bridge::kDiagUnsubscribe, decodeThen<BridgeNoMembers, &Bridge::onUnsubscribe>},
        // Decoded, then dropped: this build applies no stimulus.
        {bridge::kDiagStimulus,
         decodeThen<BridgeStimulusMessage, &Bridge::onIgnored<BridgeStimulusMessage>>},
    };
    static constexpr Route kOther{{},
                                  decodeThen<BridgeNoMembers, &Bridge::onIgnored<BridgeNoMembers>>};
    return routeBridgeMessage(*this, kRoutes, kOther, data, length);
}

void EditorBridge::onReady(const BridgeNoMembers&, const BridgeInput&) {
    sendHello();
}

void EditorBridge::onSetParam(const BridgeParamMessage& message, const BridgeInput&) {
    if (!message.hasValue) return; // nothing to set
    const int id = paramIdForPath(message.path.view());
    if (id < 0) return;
    if (!std::isfinite(message.value)) return; // "nan" and "inf" are no values
    const double normalized = velto_param_normalize(&paramTable()[id], message.value);
    // The editor knows its own change: the guard keeps it from an echo.
    echoParamId_ = id;
    echoNormalized_ = normalized;
    controller_.setParamNormalized(Steinberg::Vst::ParamID(id), normalized);
    controller_.performEdit(Steinberg::Vst::ParamID(id), normalized);
}

void EditorBridge::onBeginEdit(const BridgeParamMessage& message, const BridgeInput&) {
    const int id = paramIdForPath(message.path.view());
    if (id >= 0) controller_.beginEdit(Steinberg::Vst::ParamID(id));
}

void EditorBridge::onEndEdit(const BridgeParamMessage& message, const BridgeInput&) {
    const int id = paramIdForPath(message.path.view());
    if (id >= 0) controller_.endEdit(Steinberg::Vst::ParamID(id));
}

void EditorBridge::onGetState(const BridgeNoMembers&, const BridgeInput&) {
    handleGetState();
}

void EditorBridge::onSetState(const BridgeStateMessage& message, const BridgeInput& input) {
    if (message.hasState) handleSetState(message.state, input.length);
}

void EditorBridge::onSetCcMap(const BridgeCcMapMessage& message, const BridgeInput&) {
    if (message.hasMap) controller_.adoptCcMap(message.map, true);
}

void EditorBridge::onNote(const BridgeNoteMessage& message, const BridgeInput& input) {
    std::fprintf(stderr, "velto-plugin-shell: bridge %.*s note=%d\n", int(input.type.size()),
                 input.type.data(), truncatedNote(message.note));
}

void EditorBridge::onLoadBank(const BridgeLoadBankMessage& message, const BridgeInput&) {
    controller_.bankControl_.handleLoadBank(message);
}

void EditorBridge::onLoadBankPreset(const BridgeIdMessage& message, const BridgeInput&) {
    if (!message.id.empty()) controller_.bankControl_.handleBankPreset(message.id.str());
}

void EditorBridge::onGetBankState(const BridgeNoMembers&, const BridgeInput&) {
    controller_.bankControl_.sendBankState("query", nullptr, nullptr);
}

void EditorBridge::onPickFolder(const BridgeNoMembers&, const BridgeInput&) {
    controller_.bankControl_.handlePickFolder();
}

void EditorBridge::onSetPadOverrides(const BridgePadsMessage& message, const BridgeInput&) {
    if (message.hasPads) controller_.bankControl_.setPadOverrides(message.pads);
}

void EditorBridge::onCancelBankLoad(const BridgeNoMembers&, const BridgeInput&) {
    controller_.bankControl_.cancelHostedLoad("cancelBankLoad");
}

void EditorBridge::onSubscribe(const BridgeSubscribeMessage& message, const BridgeInput&) {
    subscription_.subscribe(message.feeds, message.hz);
    replayLifecycle(controller_.lifecycle_);
    // The held transport fact first; then the processor starts its feed afresh.
    controller_.transport_.subscribed(controller_.lifecycle_, controller_.transportOutlet());
    controller_.requestTransportReset();
}

void EditorBridge::onUnsubscribe(const BridgeNoMembers&, const BridgeInput&) {
    subscription_.unsubscribe();
}

void EditorBridge::handleGetState() {
    VeltoController& c = controller_;
    StateDocumentOut state;
    for (uint32_t i = 0; i < paramCount(); ++i)
        state.values[i] = c.plainValue(i);
    state.ccMap = c.hasCcMap_ ? &c.ccMap_ : nullptr;
    state.pads = &c.bankControl_.padOverrides();
    const std::string document = writeStateJson(state);
    c.presetFacts_.lastStateBytes = int64_t(document.size());
    DiagnosticLifecycleEvent& event = c.recordLifecycle(DiagnosticLifecycleKind::stateSaved);
    event.addNumber("stateBytes", double(document.size()));
    event.addString("source", "ui");
    c.publishLastLifecycle();
    if (!sink_) return;
    std::string out;
    bridge::appendTypeOpening(out, bridge::kState);
    out += ",\"state\":";
    out += document;
    out += '}';
    send(out);
}

void EditorBridge::handleSetState(const StateChunk& state, std::size_t length) {
    VeltoController& c = controller_;
    for (uint32_t i = 0; i < paramCount(); ++i) {
        if (!state.hasValue[i] || !std::isfinite(state.values[i])) continue;
        const double normalized = velto_param_normalize(&paramTable()[i], state.values[i]);
        c.beginEdit(i);
        c.setParamNormalized(i, normalized);
        c.performEdit(i, normalized);
        c.endEdit(i);
    }
    if (state.hasCcMap) c.adoptCcMap(state.ccMap, true);
    SamplerPadOverrides pads = state.hasPadOverrides ? state.padOverrides : SamplerPadOverrides{};
    if (c.sendPadOverridesToProcessor(pads))
        c.bankControl_.adoptRestoredPadOverrides(std::move(pads));
    c.bankControl_.sendBankState("restore", nullptr, nullptr);
    DiagnosticLifecycleEvent& event = c.recordLifecycle(DiagnosticLifecycleKind::stateRestored);
    event.addNumber("stateBytes", double(length));
    event.addString("source", "ui");
    c.publishLastLifecycle();
}

} // namespace velto
