#include "controller/controller.h"

#include "ccmap/cc_map_json.h"
#include "component/message_text.h"
#include "component/parameter.h"
#include "component/params.h"
#include "component/product.h"
#include "controller/bridge_message.h"
#include "diagnostics/host_facts_json.h"
#include "persistence/json_writer.h"
#include "persistence/state_document.h"

#include "pluginterfaces/base/ibstream.h"
#include "pluginterfaces/vst/ivsthostapplication.h"
#include "pluginterfaces/vst/ivstmessage.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <exception>
#include <new>
#include <utility>

namespace velto {

using namespace Steinberg;
using namespace Steinberg::Vst;

namespace {

// The largest runtime report the processor may hand over.
constexpr uint32 kMaxRuntimeReportBytes = 65536;

// Stream reads are made in pieces of this size.
constexpr int32 kStreamPiece = 4096;

// Reads a state stream to its end: pieces are appended until a read fails,
// delivers nothing, or delivers a short piece.
std::string readWholeStream(IBStream& stream) {
    std::string text;
    char buffer[kStreamPiece];
    for (;;) {
        int32 got = 0;
        if (stream.read(buffer, kStreamPiece, &got) != kResultOk || got < 1) break;
        got = std::min(got, kStreamPiece);
        text.append(buffer, static_cast<std::size_t>(got));
        if (got < kStreamPiece) break;
    }
    return text;
}

// A plain value from a state document onto the parameter's range, clamped.
// A value that is not finite gives NaN, which the callers refuse: an infinity
// would otherwise become the end of the range.
double rangeNormalized(const velto_param_desc& desc, double plain) {
    if (!std::isfinite(plain)) return std::nan("");
    if (desc.max == desc.min) return 0.0;
    const double n = (plain - desc.min) / (desc.max - desc.min);
    return std::isnan(n) ? n : std::clamp(n, 0.0, 1.0);
}

// A note number for the log line: truncated toward zero, NaN as 0, and kept
// within int (a plain conversion of a larger double is undefined).
int truncatedNote(double note) {
    if (std::isnan(note)) return 0;
    if (note >= double(INT_MAX)) return INT_MAX;
    if (note <= double(INT_MIN)) return INT_MIN;
    return static_cast<int>(note);
}

// UTF-8 of a host's UTF-16 name, cut to at most `maxBytes` bytes without
// splitting a character. A lone surrogate becomes U+FFFD.
std::string utf8Name(const TChar* text, std::size_t units, std::size_t maxBytes) {
    std::string out;
    for (std::size_t i = 0; i < units && text[i] != 0; ++i) {
        uint32_t c = static_cast<uint16_t>(text[i]);
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < units) {
            const uint32_t low = static_cast<uint16_t>(text[i + 1]);
            if (low >= 0xDC00 && low <= 0xDFFF) {
                c = 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
                ++i;
            }
        }
        if (c >= 0xD800 && c <= 0xDFFF) c = 0xFFFD;
        char bytes[4];
        std::size_t n = 0;
        if (c < 0x80) {
            bytes[n++] = char(c);
        } else if (c < 0x800) {
            bytes[n++] = char(0xC0 | (c >> 6));
            bytes[n++] = char(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            bytes[n++] = char(0xE0 | (c >> 12));
            bytes[n++] = char(0x80 | ((c >> 6) & 0x3F));
            bytes[n++] = char(0x80 | (c & 0x3F));
        } else {
            bytes[n++] = char(0xF0 | (c >> 18));
            bytes[n++] = char(0x80 | ((c >> 12) & 0x3F));
            bytes[n++] = char(0x80 | ((c >> 6) & 0x3F));
            bytes[n++] = char(0x80 | (c & 0x3F));
        }
        if (out.size() + n > maxBytes) break;
        out.append(bytes, n);
    }
    return out;
}

void cadenceTick(void* controller) {
    static_cast<VeltoController*>(controller)->tickCadence();
}

} // namespace

//------------------------------------------------------------------------
// creation and identity
//------------------------------------------------------------------------

VeltoController::VeltoController() = default;

VeltoController::~VeltoController() {
    // A host that releases the controller without terminating it must not
    // leave a timer behind that calls into freed memory.
    stopCadenceClock();
}

FUnknown* VeltoController::createInstance(void* /*context*/) {
    auto* controller = new (std::nothrow) VeltoController();
    return controller ? static_cast<IEditController*>(controller) : nullptr;
}

VeltoController* VeltoController::fromUnknown(FUnknown* object) {
    if (object == nullptr) return nullptr;
    FUnknownPtr<IEditController> edit(object);
    if (!edit) return nullptr;
    // FObject's interface ID is generated afresh in every binary, so only an
    // object of this bundle answers it; FCast then checks the class.
    return FCast<VeltoController>(edit.get());
}

tresult PLUGIN_API VeltoController::queryInterface(const TUID iid, void** obj) {
    QUERY_INTERFACE(iid, obj, IMidiMapping::iid, IMidiMapping)
    return EditControllerEx1::queryInterface(iid, obj);
}

//------------------------------------------------------------------------
// IPluginBase
//------------------------------------------------------------------------

tresult PLUGIN_API VeltoController::initialize(FUnknown* context) {
    const tresult result = EditController::initialize(context);
    if (result != kResultOk) return result;
    captureHostIdentity(context);
    for (const velto_param_desc& desc : VELTO_PARAMS)
        parameters.addParameter(new VeltoParameter(desc));
    refreshPresetState();
    emitLifecycle(DiagnosticLifecycleKind::created);
    startCadenceClock();
    return kResultOk;
}

tresult PLUGIN_API VeltoController::terminate() {
    emitLifecycle(DiagnosticLifecycleKind::destroyed);
    stopCadenceClock();
    return EditControllerEx1::terminate();
}

//------------------------------------------------------------------------
// parameters
//------------------------------------------------------------------------

int VeltoController::paramIdForPath(const std::string& path) {
    for (uint32 i = 0; i < kParamCount; ++i)
        if (path == VELTO_PARAMS[i].path) return int(i);
    return -1;
}

double VeltoController::normalizedValue(uint32 index) const {
    if (const Parameter* p = parameters.getParameter(index)) return p->getNormalized();
    return VELTO_PARAMS[index].default_normalized;
}

double VeltoController::plainValue(uint32 index) const {
    return toPlain(VELTO_PARAMS[index], normalizedValue(index));
}

tresult PLUGIN_API VeltoController::setParamNormalized(ParamID id, ParamValue value) {
    // The SDK's parameter would keep a NaN (and turn an infinity into an end of
    // the range); the processor refuses both, so the controller does too.
    if (!std::isfinite(value)) return kResultFalse;
    const tresult result = EditController::setParamNormalized(id, value);
    if (result != kResultOk) return result;
    if (echoParamId_ >= 0 && ParamID(echoParamId_) == id && value == echoNormalized_) {
        echoParamId_ = -1; // the editor's own change: used up, not echoed
        return result;
    }
    sendParamChanged(id, value);
    return result;
}

void VeltoController::sendParamChanged(uint32 index, double normalized) {
    if (index >= kParamCount || !bridgeSink_) return;
    const velto_param_desc& desc = VELTO_PARAMS[index];
    std::string out = "{\"type\":\"velto.paramChanged\",\"path\":";
    jsonAppendQuoted(out, desc.path);
    out += ",\"value\":";
    jsonAppendNumber(out, toPlain(desc, normalized));
    out += ",\"normalized\":";
    jsonAppendNumber(out, normalized);
    out += '}';
    sendToUi(out);
}

tresult PLUGIN_API VeltoController::getParameterInfo(int32 paramIndex, ParameterInfo& info) {
    if (paramIndex < 0 || paramIndex >= getParameterCount()) return kInvalidArgument;
    return EditControllerEx1::getParameterInfo(paramIndex, info);
}

tresult PLUGIN_API VeltoController::getUnitInfo(int32 unitIndex, UnitInfo& info) {
    if (unitIndex < 0 || unitIndex >= getUnitCount()) return kInvalidArgument;
    return EditControllerEx1::getUnitInfo(unitIndex, info);
}

IPlugView* PLUGIN_API VeltoController::createView(FIDString /*name*/) {
    // The web-view editor ("editor") joins with the editor unit; until then
    // the host gets no view for any name.
    return nullptr;
}

//------------------------------------------------------------------------
// state
//------------------------------------------------------------------------

void VeltoController::applyComponentParams(const StateChunk& chunk) {
    for (uint32 i = 0; i < kParamCount; ++i) {
        if (!chunk.hasValue[i]) continue;
        const double normalized = rangeNormalized(VELTO_PARAMS[i], chunk.values[i]);
        if (std::isnan(normalized)) continue; // "nan" or "inf" in the text changes nothing
        setParamNormalized(i, normalized);
    }
}

void VeltoController::restorePadOverrides(const StateChunk& chunk) {
    bankControl_.adoptRestoredPadOverrides(chunk.hasPadOverrides ? chunk.padOverrides
                                                                 : SamplerPadOverrides{});
    bankControl_.sendBankState("restore", nullptr, nullptr);
}

tresult PLUGIN_API VeltoController::setComponentState(IBStream* state) {
    if (state == nullptr) return kResultFalse;
    const std::string text = readWholeStream(*state);
    auto chunk = std::make_unique<StateChunk>();
    if (!parseStateJson(text.data(), text.size(), *chunk)) return kResultFalse;
    presetFacts_.lastStateBytes = int64_t(text.size());
    applyComponentParams(*chunk);
    if (chunk->hasCcMap) adoptCcMap(chunk->ccMap, true);
    restorePadOverrides(*chunk);
    DiagnosticLifecycleEvent& event = recordLifecycle(DiagnosticLifecycleKind::stateRestored);
    event.addNumber("stateBytes", double(text.size()));
    event.addString("source", "component");
    publishLastLifecycle();
    return kResultOk;
}

tresult PLUGIN_API VeltoController::setState(IBStream* state) {
    if (state == nullptr) return kResultFalse;
    const std::string text = readWholeStream(*state);
    if (text.empty()) return kResultOk;
    auto chunk = std::make_unique<StateChunk>();
    if (!parseStateJson(text.data(), text.size(), *chunk)) return kResultFalse;
    // Parameters belong to the processor's state: any in this text are ignored.
    if (chunk->hasCcMap) adoptCcMap(chunk->ccMap, true);
    restorePadOverrides(*chunk);
    return kResultOk;
}

tresult PLUGIN_API VeltoController::getState(IBStream* state) {
    if (state == nullptr) return kResultFalse;
    std::string out = "{";
    if (hasCcMap_) {
        out += "\"ccMap\":";
        writeCcMapJson(out, ccMap_);
    }
    const SamplerPadOverrides& pads = bankControl_.padOverrides();
    if (!pads.empty()) {
        if (hasCcMap_) out += ',';
        out += "\"sampler\":{\"v\":1,\"pads\":";
        writeSamplerPadOverridesJson(out, pads);
        out += '}';
    }
    out += '}';
    int32 written = 0;
    return state->write(out.data(), int32(out.size()), &written);
}

//------------------------------------------------------------------------
// CC map and MIDI mapping
//------------------------------------------------------------------------

void VeltoController::adoptCcMap(const CcMap& map, bool notifyUi) {
    ccMap_ = map;
    hasCcMap_ = true;
    if (componentHandler) componentHandler->restartComponent(kMidiCCAssignmentChanged);
    sendCcMapToProcessor();
    DiagnosticLifecycleEvent& event = recordLifecycle(DiagnosticLifecycleKind::ccMapChanged);
    event.addNumber("bindings", double(ccMap_.count));
    publishLastLifecycle();
    if (notifyUi && bridgeSink_) {
        std::string out;
        writeCcMapChangedJson(out, ccMap_);
        sendToUi(out);
    }
}

void VeltoController::sendCcMapToProcessor() {
    IPtr<IMessage> message = newMessage("velto.ccMap");
    if (!message) return;
    IAttributeList* attributes = message->getAttributes();
    if (attributes == nullptr) return;
    std::string text;
    writeCcMapJson(text, ccMap_);
    attributes->setBinary("json", text.data(), uint32(text.size()));
    sendMessage(message);
}

tresult PLUGIN_API VeltoController::getMidiControllerAssignment(int32 busIndex, int16 channel,
                                                                CtrlNumber midiControllerNumber,
                                                                ParamID& id) {
    // Only real controllers on the one event bus: the pseudo-controllers from
    // 128 on (aftertouch, pitch bend, ...) are never mapped.
    if (busIndex != 0 || midiControllerNumber < 0 || midiControllerNumber > 127)
        return kResultFalse;
    const uint32 count = std::min(ccMap_.count, kCcMapCapacity);
    for (uint32 i = 0; i < count; ++i) {
        const CcBinding& b = ccMap_.bindings[i];
        if (!b.enabled || b.cc != midiControllerNumber || b.param >= kParamCount) continue;
        // The host counts channels from 0, the map from 1 (0: any channel).
        if (b.channel != 0 && int(b.channel) != int(channel) + 1) continue;
        id = b.param;
        return kResultOk;
    }
    return kResultFalse;
}

//------------------------------------------------------------------------
// the processor's messages
//------------------------------------------------------------------------

IPtr<IMessage> VeltoController::newMessage(const char* id) const {
    IPtr<IMessage> message = owned(allocateMessage());
    if (message) message->setMessageID(id);
    return message;
}

tresult PLUGIN_API VeltoController::notify(IMessage* message) {
    if (message == nullptr) return EditControllerEx1::notify(message);
    const FIDString id = message->getMessageID();
    const void* data = nullptr;
    uint32 size = 0;
    try {
        if (idIs(id, "velto.runtimeBankResult")) {
            if (jsonAttribute(message, data, size))
                bankControl_.adoptRuntimeBankReply(
                    std::string(static_cast<const char*>(data), size));
            return kResultOk;
        }
        if (idIs(id, "velto.diag.lifecycle")) {
            if (jsonAttribute(message, data, size)) adoptLifecycleMessage(data, size);
            return kResultOk;
        }
        if (idIs(id, "velto.diag.hostFacts")) {
            HostFacts facts;
            if (jsonAttribute(message, data, size) && hostFactsFromBytes(data, size, facts))
                adoptHostFacts(facts);
            return kResultOk;
        }
        if (idIs(id, "velto.runtimeDiagnostics")) {
            if (jsonAttribute(message, data, size)) adoptRuntimeReport(data, size);
            return kResultOk;
        }
        // Transport facts and signal data: the processor of this build sends
        // neither; they are read and dropped.
        if (idIs(id, "velto.diag.transport") || idIs(id, "velto.diag.signal")) {
            jsonAttribute(message, data, size);
            return kResultOk;
        }
    } catch (const std::exception&) {
        std::fputs("velto-plugin-shell: processor message dropped: out of memory\n", stderr);
        return kResultOk;
    }
    // The SDK's own handling (its text message) reads the attribute list
    // without checking that there is one; without one it has nothing to do.
    if (message->getAttributes() == nullptr) return kResultFalse;
    return EditControllerEx1::notify(message);
}

void VeltoController::adoptLifecycleMessage(const void* data, uint32 size) {
    DiagnosticLifecycleKind kind{};
    if (diagnosticLifecycleKindFromBytes(data, size, kind)) emitLifecycle(kind);
}

void VeltoController::adoptRuntimeReport(const void* data, uint32 size) {
    if (size < 1 || size > kMaxRuntimeReportBytes || data == nullptr) return;
    lastRuntimeReport_.assign(static_cast<const char*>(data), size);
    DiagnosticLifecycleEvent& event = recordLifecycle(DiagnosticLifecycleKind::runtimeDiagnostic);
    event.addNumber("reportBytes", double(size));
    publishLastLifecycle();
    if (!bridgeSink_) return;
    std::string out = "{\"type\":\"velto.runtimeDiagnostics\",\"report\":";
    out += lastRuntimeReport_;
    out += '}';
    sendToUi(out);
}

bool VeltoController::sendPadOverridesToProcessor(const SamplerPadOverrides& pads) {
    IPtr<IMessage> message = newMessage("velto.padOverrides");
    if (!message) return false;
    IAttributeList* attributes = message->getAttributes();
    if (attributes == nullptr) return false;
    std::string text;
    writeSamplerPadOverridesJson(text, pads);
    attributes->setBinary("json", text.data(), uint32(text.size()));
    return sendMessage(message) == kResultOk;
}

//------------------------------------------------------------------------
// host facts
//------------------------------------------------------------------------

void VeltoController::captureHostIdentity(FUnknown* hostContext) {
    FUnknownPtr<IHostApplication> application(hostContext);
    if (!application) return;
    String128 name = {};
    if (application->getName(name) != kResultOk) return;
    name[127] = 0;
    const std::string text = utf8Name(name, 128, sizeof hostFacts_.hostName - 1);
    setHostIdentity(hostFacts_, text.c_str());
}

void VeltoController::adoptHostFacts(const HostFacts& incoming) {
    const HostFacts previous = hostFacts_;
    hostFacts_ = adoptedHostFacts(previous, incoming);
    if (recordHostFactsChange(lifecycle_, previous, hostFacts_) != nullptr) publishLastLifecycle();
    if (!subscription_.helloSent || !bridgeSink_) return;
    ++hostChangeCounter_;
    std::string out;
    if (writeDiagnosticHostChangedJson(out, previous, hostFacts_, hostChangeCounter_, 0.0))
        sendToUi(out);
    else
        --hostChangeCounter_; // nothing the editor sees changed
}

//------------------------------------------------------------------------
// presets (this product has none)
//------------------------------------------------------------------------

bool VeltoController::presetDirty() const {
    if (!presetSnapshotValid_) return false;
    for (uint32 i = 0; i < kParamCount; ++i)
        if (normalizedValue(i) != presetSnapshot_[i]) return true;
    return false;
}

void VeltoController::refreshPresetState() {
    presetFacts_.factoryCount = 0;
    presetFacts_.dirty = presetDirty();
    presetFacts_.userPresetsSupported = false;
    presetFacts_.bank = BankFacts{};
    if (compiledBankCount() > 0) describeCompiledBank(0, presetFacts_.bank);
}

void VeltoController::applyFactoryPreset(uint32 /*index*/) {}

void VeltoController::sendPresetLoadedToProcessor(const std::string& json) {
    IPtr<IMessage> message = newMessage("velto.diag.presetLoaded");
    if (!message) return;
    if (IAttributeList* attributes = message->getAttributes())
        attributes->setBinary("json", json.data(), uint32(json.size()));
    sendMessage(message);
}

void VeltoController::sendBankState(const char* reason, const char* errorCode,
                                    const char* requestedId) {
    bankControl_.sendBankState(reason, errorCode, requestedId);
}

//------------------------------------------------------------------------
// lifecycle log
//------------------------------------------------------------------------

DiagnosticLifecycleEvent& VeltoController::recordLifecycle(DiagnosticLifecycleKind kind,
                                                           int64_t atFrame) {
    return lifecycle_.record(kind, atFrame);
}

void VeltoController::emitLifecycle(DiagnosticLifecycleKind kind, int64_t atFrame) {
    recordLifecycle(kind, atFrame);
    publishLastLifecycle();
}

void VeltoController::publishLastLifecycle() {
    if (!bridgeSink_ || !subscription_.has(kDiagnosticFeedLifecycle)) return;
    const DiagnosticLifecycleEvent* newest = lifecycle_.newest();
    if (newest == nullptr) return;
    std::string out;
    if (writeDiagnosticLifecycleJson(out, newest, 1, 0)) sendToUi(out);
}

void VeltoController::replayLifecycle() {
    if (!bridgeSink_ || !subscription_.has(kDiagnosticFeedLifecycle)) return;
    std::string out;
    if (writeDiagnosticLifecycleReplayJson(out, lifecycle_)) sendToUi(out);
}

//------------------------------------------------------------------------
// the editor
//------------------------------------------------------------------------

void VeltoController::setBridgeSink(Sink sink) {
    bridgeSink_.reset();
    if (sink) bridgeSink_ = std::make_shared<const Sink>(std::move(sink));
}

void VeltoController::sendToUi(const std::string& text) {
    // The local reference keeps the function alive should it replace itself.
    if (const std::shared_ptr<const Sink> sink = bridgeSink_) (*sink)(text);
}

void VeltoController::onEditorOpened() {
    emitLifecycle(DiagnosticLifecycleKind::editorOpened);
}

void VeltoController::onEditorClosed() {
    emitLifecycle(DiagnosticLifecycleKind::editorClosed);
    subscription_.editorClosed();
}

void VeltoController::onEditorError(const char* reason) {
    recordLifecycle(DiagnosticLifecycleKind::editorError)
        .addString("reason", reason ? reason : "unknown");
    publishLastLifecycle();
}

void VeltoController::sendHello() {
    std::string out;
    out.reserve(2048);
    out += "{\"type\":\"velto.hello\",\"plugin\":{\"id\":";
    jsonAppendQuoted(out, product::kModuleId);
    out += ",\"name\":";
    jsonAppendQuoted(out, product::kName);
    out += ",\"vendor\":";
    jsonAppendQuoted(out, product::kVendor);
    out += ",\"version\":";
    jsonAppendQuoted(out, product::kVersion);
    out += "},\"params\":[";
    for (uint32 i = 0; i < kParamCount; ++i) {
        if (i > 0) out += ',';
        out += "{\"path\":";
        jsonAppendQuoted(out, VELTO_PARAMS[i].path);
        out += ",\"value\":";
        jsonAppendNumber(out, plainValue(i));
        out += ",\"normalized\":";
        jsonAppendNumber(out, normalizedValue(i));
        out += '}';
    }
    out += "],\"factoryPresets\":[]";
    if (hasCcMap_) {
        out += ",\"ccMap\":";
        writeCcMapJson(out, ccMap_);
    }
    if (!lastRuntimeReport_.empty()) {
        out += ",\"runtimeHealth\":";
        out += lastRuntimeReport_;
    }
    refreshPresetState();
    appendDiagnosticHelloBlocks(out, DiagnosticTarget::vst3, hostFacts_, presetFacts_, nullptr);
    out += '}';
    sendToUi(out);
    subscription_.helloSent = true;
}

//------------------------------------------------------------------------
// bridge messages
//------------------------------------------------------------------------

void VeltoController::handleBridgeMessage(const char* data, std::size_t length) {
    try {
        auto message = std::make_unique<BridgeMessage>();
        if (!parseBridgeMessage(data, length, *message)) {
            std::fprintf(stderr, "velto-plugin-shell: malformed bridge message (%zu bytes)\n",
                         length);
            return;
        }
        dispatchBridgeMessage(*message, length);
    } catch (const std::exception&) {
        // Nothing is thrown back into the editor's callback.
        std::fprintf(stderr,
                     "velto-plugin-shell: bridge message dropped: out of memory (%zu bytes)\n",
                     length);
    }
}

void VeltoController::dispatchBridgeMessage(const BridgeMessage& message, std::size_t length) {
    const std::string& type = message.type;
    if (type == "velto.ready") {
        sendHello();
        return;
    }
    switch (message.diagnosticKind) {
    case BridgeDiagnosticKind::stimulus:
        return; // decoded, then dropped: this build applies no stimulus
    case BridgeDiagnosticKind::unsubscribe:
        subscription_.unsubscribe();
        return;
    case BridgeDiagnosticKind::subscribe:
        handleSubscribe(message);
        return;
    case BridgeDiagnosticKind::none:
        break;
    }
    if (type == "velto.loadFactoryPreset" && !message.id.empty()) return; // no factory presets
    if (bankControl_.handleMessage(message)) return;
    if (type == "velto.setParam") {
        if (message.hasValue) handleSetParam(message);
    } else if (type == "velto.beginEdit") {
        handleEdit(message, true);
    } else if (type == "velto.endEdit") {
        handleEdit(message, false);
    } else if (type == "velto.getState") {
        handleGetState();
    } else if (type == "velto.setCcMap") {
        if (message.hasMap) adoptCcMap(message.map, true);
    } else if (type == "velto.setState") {
        if (message.hasState) handleSetState(message, length);
    } else if (type == "velto.noteOn" || type == "velto.noteOff") {
        std::fprintf(stderr, "velto-plugin-shell: bridge %s note=%d\n", type.c_str(),
                     truncatedNote(message.note));
    }
}

void VeltoController::handleSetParam(const BridgeMessage& message) {
    const int id = paramIdForPath(message.path);
    if (id < 0) return;
    if (!std::isfinite(message.value)) return; // "nan" and "inf" are no values
    const double normalized = velto_param_normalize(&VELTO_PARAMS[id], message.value);
    // The editor knows its own change: the guard keeps it from an echo.
    echoParamId_ = id;
    echoNormalized_ = normalized;
    setParamNormalized(ParamID(id), normalized);
    performEdit(ParamID(id), normalized);
}

void VeltoController::handleEdit(const BridgeMessage& message, bool begin) {
    const int id = paramIdForPath(message.path);
    if (id < 0) return;
    if (begin)
        beginEdit(ParamID(id));
    else
        endEdit(ParamID(id));
}

void VeltoController::handleGetState() {
    double values[kParamCount];
    for (uint32 i = 0; i < kParamCount; ++i)
        values[i] = plainValue(i);
    const std::string document = writeStateJson(
        values, -1, hasCcMap_ ? &ccMap_ : nullptr, SamplerAssetDiagnostic::none,
        SamplerZoneProgram::legacySingleZone, nullptr, &bankControl_.padOverrides(), nullptr);
    presetFacts_.lastStateBytes = int64_t(document.size());
    DiagnosticLifecycleEvent& event = recordLifecycle(DiagnosticLifecycleKind::stateSaved);
    event.addNumber("stateBytes", double(document.size()));
    event.addString("source", "ui");
    publishLastLifecycle();
    if (!bridgeSink_) return;
    std::string out = "{\"type\":\"velto.state\",\"state\":";
    out += document;
    out += '}';
    sendToUi(out);
}

void VeltoController::handleSetState(const BridgeMessage& message, std::size_t length) {
    const StateChunk& state = message.state;
    for (uint32 i = 0; i < kParamCount; ++i) {
        if (!state.hasValue[i] || !std::isfinite(state.values[i])) continue;
        const double normalized = velto_param_normalize(&VELTO_PARAMS[i], state.values[i]);
        beginEdit(i);
        setParamNormalized(i, normalized);
        performEdit(i, normalized);
        endEdit(i);
    }
    if (state.hasCcMap) adoptCcMap(state.ccMap, true);
    SamplerPadOverrides pads = state.hasPadOverrides ? state.padOverrides : SamplerPadOverrides{};
    if (sendPadOverridesToProcessor(pads)) bankControl_.adoptRestoredPadOverrides(std::move(pads));
    bankControl_.sendBankState("restore", nullptr, nullptr);
    DiagnosticLifecycleEvent& event = recordLifecycle(DiagnosticLifecycleKind::stateRestored);
    event.addNumber("stateBytes", double(length));
    event.addString("source", "ui");
    publishLastLifecycle();
}

void VeltoController::handleSubscribe(const BridgeMessage& message) {
    subscription_.subscribe(message.feeds, message.hz);
    replayLifecycle();
    // This build holds no transport fact to replay; the processor is asked to
    // start its transport feed afresh.
    pendingTransportReset_ = true;
    pollTransport();
}

//------------------------------------------------------------------------
// cadence
//------------------------------------------------------------------------

void VeltoController::pollTransport() {
    IPtr<IMessage> message = newMessage("velto.diag.transportPoll");
    if (!message) return; // the reset stays pending for the next poll
    if (IAttributeList* attributes = message->getAttributes())
        attributes->setInt("reset", pendingTransportReset_ ? 1 : 0);
    sendMessage(message);
    pendingTransportReset_ = false;
}

void VeltoController::drainProcessorFeeds() {
    if (IPtr<IMessage> message = newMessage("velto.diag.feedDrain")) sendMessage(message);
}

void VeltoController::sendResetCounters() {
    if (IPtr<IMessage> message = newMessage("velto.diag.resetCounters")) sendMessage(message);
}

void VeltoController::tickCadence() {
    pollTransport();
    drainProcessorFeeds();
}

double VeltoController::cadenceIntervalSeconds() const {
    return 1.0 / subscription_.effectiveRateHz();
}

void VeltoController::startCadenceClock() {
    if (cadenceClock_ != nullptr) return;
    IPtr<Linux::IRunLoop> runLoop = hostRunLoop(getHostContext());
    if (!runLoop) runLoop = factoryRunLoop();
    cadenceClock_ = velto::startCadenceClock(runLoop, &cadenceTick, this, kCadenceIntervalSeconds);
}

void VeltoController::stopCadenceClock() {
    CadenceClock* clock = std::exchange(cadenceClock_, nullptr);
    velto::stopCadenceClock(clock);
}

} // namespace velto
