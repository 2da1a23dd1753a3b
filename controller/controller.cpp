#include "controller/controller.h"

#include "ccmap/cc_map_json.h"
#include "controller/editor_hooks.h"
#include "diagnostics/host_facts_json.h"
#include "persistence/state_document.h"
#include "platform/utf16.h"
#include "product/bridge_message_ids.h"
#include "product/entry_guard.h"
#include "product/message_ids.h"
#include "product/message_text.h"
#include "product/parameter.h"
#include "product/params.h"
#include "product/stream_text.h"

#include "pluginterfaces/base/ibstream.h"
#include "pluginterfaces/vst/ivsthostapplication.h"
#include "pluginterfaces/vst/ivstmessage.h"

#include <algorithm>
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

// A plain value from a state document onto the parameter's range, clamped.
// A value that is not finite gives NaN, which the callers refuse: an infinity
// would otherwise become the end of the range.
double rangeNormalized(const velto_param_desc& desc, double plain) {
    if (!std::isfinite(plain)) return std::nan("");
    if (desc.max == desc.min) return 0.0;
    const double n = (plain - desc.min) / (desc.max - desc.min);
    return std::isnan(n) ? n : std::clamp(n, 0.0, 1.0);
}

void cadenceTick(void* controller) {
    static_cast<VeltoController*>(controller)->tickCadence();
}

} // namespace

//------------------------------------------------------------------------
// creation and identity
//------------------------------------------------------------------------

VeltoController::VeltoController() {
    for (uint32 i = 0; i < kMidiProxyCount; ++i)
        proxyValues_[i] = midiProxyDefaultNormalized(midiProxyAt(i));
}

VeltoController::~VeltoController() {
    // A host that releases the controller without terminating it must not
    // leave a timer behind that calls into freed memory.
    stopCadenceClock();
}

FUnknown* VeltoController::createInstance(void* context) {
    return guardedEntry("create controller", static_cast<FUnknown*>(nullptr), [context] {
        auto* controller = new VeltoController();
        // The factory registers the class with the bundle's capabilities.
        if (context != nullptr) {
            controller->capabilities_ = *static_cast<const product::ProductCapabilities*>(context);
            controller->bankControl_.setCapabilities(controller->capabilities_);
        }
        return static_cast<FUnknown*>(static_cast<IEditController*>(controller));
    });
}

VeltoController* VeltoController::fromUnknown(FUnknown* object) {
    if (object == nullptr) return nullptr;
    FUnknownPtr<IEditController> edit(object);
    if (!edit) return nullptr;
    // FObject's interface ID is generated afresh in every binary, so only an
    // object of this bundle answers it; FCast then checks the class.
    return FCast<VeltoController>(edit.get());
}

//------------------------------------------------------------------------
// IPluginBase
//------------------------------------------------------------------------

tresult PLUGIN_API VeltoController::initialize(FUnknown* context) {
    return guardedEntry("IEditController::initialize", kResultFalse, [&]() -> tresult {
        const tresult result = EditController::initialize(context);
        if (result != kResultOk) return result;
        captureHostIdentity(context);
        for (uint32 i = 0; i < paramCount(); ++i)
            parameters.addParameter(new VeltoParameter(paramTable()[i]));
        refreshPresetState();
        emitLifecycle(DiagnosticLifecycleKind::created);
        startCadenceClock();
        return kResultOk;
    });
}

tresult PLUGIN_API VeltoController::terminate() {
    return guardedEntry("IEditController::terminate", kResultFalse, [&]() -> tresult {
        emitLifecycle(DiagnosticLifecycleKind::destroyed);
        stopCadenceClock();
        bankControl_.cancelHostedLoad(nullptr); // no helper outlives the instance
        return EditControllerEx1::terminate();
    });
}

//------------------------------------------------------------------------
// parameters
//------------------------------------------------------------------------

double VeltoController::normalizedValue(uint32 index) const {
    if (const Parameter* p = parameters.getParameter(index)) return p->getNormalized();
    return paramTable()[index].default_normalized;
}

double VeltoController::plainValue(uint32 index) const {
    return toPlain(paramTable()[index], normalizedValue(index));
}

tresult PLUGIN_API VeltoController::setParamNormalized(ParamID id, ParamValue value) {
    return guardedEntry("IEditController::setParamNormalized", kResultFalse, [&]() -> tresult {
        // The SDK's parameter would keep a NaN (and turn an infinity into an end of
        // the range); the processor refuses both, so the controller does too.
        if (!std::isfinite(value)) return kResultFalse;
        if (MidiProxy proxy; midiProxyFromId(id, proxy)) {
            proxyValues_[id - kMidiProxyFirstId] = std::clamp(value, 0.0, 1.0);
            return kResultOk;
        }
        const tresult result = EditController::setParamNormalized(id, value);
        if (result != kResultOk) return result;
        if (!bridge_.consumeEcho(id, value)) bridge_.sendParamChanged(id, value);
        return result;
    });
}

int32 PLUGIN_API VeltoController::getParameterCount() {
    return parameters.getParameterCount() + static_cast<int32>(kMidiProxyCount);
}

tresult PLUGIN_API VeltoController::getParameterInfo(int32 paramIndex, ParameterInfo& info) {
    if (paramIndex < 0 || paramIndex >= getParameterCount()) return kInvalidArgument;
    const int32 products = parameters.getParameterCount();
    if (paramIndex < products) return EditControllerEx1::getParameterInfo(paramIndex, info);
    midiProxyInfo(midiProxyAt(uint32(paramIndex - products)), info);
    return kResultOk;
}

ParamValue PLUGIN_API VeltoController::getParamNormalized(ParamID id) {
    if (MidiProxy proxy; midiProxyFromId(id, proxy)) return proxyValues_[id - kMidiProxyFirstId];
    return EditControllerEx1::getParamNormalized(id);
}

tresult PLUGIN_API VeltoController::getParamStringByValue(ParamID id, ParamValue normalized,
                                                          String128 string) {
    if (MidiProxy proxy; midiProxyFromId(id, proxy)) {
        midiProxyText(proxy, normalized, string);
        return kResultOk;
    }
    return EditControllerEx1::getParamStringByValue(id, normalized, string);
}

tresult PLUGIN_API VeltoController::getParamValueByString(ParamID id, TChar* string,
                                                          ParamValue& normalized) {
    if (MidiProxy proxy; midiProxyFromId(id, proxy))
        return midiProxyParse(proxy, string, normalized) ? kResultOk : kResultFalse;
    return EditControllerEx1::getParamValueByString(id, string, normalized);
}

ParamValue PLUGIN_API VeltoController::normalizedParamToPlain(ParamID id, ParamValue normalized) {
    if (MidiProxy proxy; midiProxyFromId(id, proxy)) return midiProxyToPlain(proxy, normalized);
    return EditControllerEx1::normalizedParamToPlain(id, normalized);
}

ParamValue PLUGIN_API VeltoController::plainParamToNormalized(ParamID id, ParamValue plain) {
    if (MidiProxy proxy; midiProxyFromId(id, proxy)) return midiProxyToNormalized(proxy, plain);
    return EditControllerEx1::plainParamToNormalized(id, plain);
}

tresult PLUGIN_API VeltoController::getUnitInfo(int32 unitIndex, UnitInfo& info) {
    if (unitIndex < 0 || unitIndex >= getUnitCount()) return kInvalidArgument;
    return EditControllerEx1::getUnitInfo(unitIndex, info);
}

IPlugView* PLUGIN_API VeltoController::createView(FIDString name) {
    return guardedEntry("IEditController::createView", static_cast<IPlugView*>(nullptr),
                        [&]() -> IPlugView* {
                            if (name == nullptr || std::strcmp(name, ViewType::kEditor) != 0)
                                return nullptr;
                            const EditorHooks& hooks = editorHooks();
                            return hooks.createEditor ? hooks.createEditor(this) : nullptr;
                        });
}

//------------------------------------------------------------------------
// state
//------------------------------------------------------------------------

void VeltoController::applyComponentParams(const StateChunk& chunk) {
    for (uint32 i = 0; i < paramCount(); ++i) {
        if (!chunk.hasValue[i]) continue;
        const double normalized = rangeNormalized(paramTable()[i], chunk.values[i]);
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
    return guardedEntry("IEditController::setComponentState", kResultFalse, [&]() -> tresult {
        if (state == nullptr) return kResultFalse;
        const std::string text = readWholeStream(*state, FailedReadBytes::dropped);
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
    });
}

tresult PLUGIN_API VeltoController::setState(IBStream* state) {
    return guardedEntry("IEditController::setState", kResultFalse, [&]() -> tresult {
        if (state == nullptr) return kResultFalse;
        const std::string text = readWholeStream(*state, FailedReadBytes::dropped);
        if (text.empty()) return kResultOk;
        auto chunk = std::make_unique<StateChunk>();
        if (!parseStateJson(text.data(), text.size(), *chunk)) return kResultFalse;
        // Parameters belong to the processor's state: any in this text are ignored.
        if (chunk->hasCcMap) adoptCcMap(chunk->ccMap, true);
        restorePadOverrides(*chunk);
        return kResultOk;
    });
}

tresult PLUGIN_API VeltoController::getState(IBStream* state) {
    return guardedEntry("IEditController::getState", kResultFalse, [&]() -> tresult {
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
        const auto size = static_cast<int32>(out.size());
        int32 written = 0;
        const tresult result = state->write(out.data(), size, &written);
        // A stream that took only part of the document has not saved the state.
        if (result == kResultOk && written != size) return kResultFalse;
        return result;
    });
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
    if (notifyUi && bridge_.connected()) {
        std::string out;
        writeCcMapChangedJson(out, ccMap_);
        bridge_.send(out);
    }
}

void VeltoController::sendCcMapToProcessor() {
    IPtr<IMessage> message = newMessage(msg::kCcMap);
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
    // Everything the host would otherwise drop goes to the processor through
    // a proxy, a controller the CC map binds included: the processor routes
    // that one through the map (range, curve, encoding, takeover), which the
    // host could not do if the controller were mapped onto the parameter.
    if (busIndex != 0 || channel < 0 || channel >= int16(kMidiProxyChannels) ||
        midiControllerNumber < 0 || midiControllerNumber >= CtrlNumber(kMidiProxyControllers))
        return kResultFalse;
    id = midiProxyId(uint32(channel), uint32(midiControllerNumber));
    return kResultOk;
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
        if (idIs(id, msg::kRuntimeBankResult)) {
            if (jsonAttribute(message, data, size))
                bankControl_.adoptRuntimeBankReply(
                    std::string(static_cast<const char*>(data), size));
            return kResultOk;
        }
        if (idIs(id, msg::kLifecycle)) {
            if (jsonAttribute(message, data, size)) adoptLifecycleMessage(data, size);
            return kResultOk;
        }
        if (idIs(id, msg::kHostFacts)) {
            HostFacts facts;
            if (jsonAttribute(message, data, size) && hostFactsFromBytes(data, size, facts))
                adoptHostFacts(facts);
            return kResultOk;
        }
        if (idIs(id, msg::kRuntimeDiagnostics)) {
            if (jsonAttribute(message, data, size)) adoptRuntimeReport(data, size);
            return kResultOk;
        }
        if (idIs(id, msg::kTransport)) {
            TransportFact fact;
            if (jsonAttribute(message, data, size) && transportFactFromBytes(data, size, fact))
                adoptTransportFact(fact);
            return kResultOk;
        }
        if (idIs(id, msg::kMidiCcActivity)) {
            if (jsonAttribute(message, data, size)) adoptControllerActivity(data, size);
            return kResultOk;
        }
        if (idIs(id, msg::kNoteCounters)) {
            NoteCounters counters;
            if (jsonAttribute(message, data, size) && noteCountersFromBytes(data, size, counters))
                adoptNoteCounters(counters);
            return kResultOk;
        }
        // Signal data: the processor of this build sends none; read and dropped.
        if (idIs(id, msg::kSignal)) {
            jsonAttribute(message, data, size);
            return kResultOk;
        }
    } catch (const std::exception&) {
        // A refusal the host can see, never a silent success.
        reportRefusedEntry("IConnectionPoint::notify", "out of memory, processor message dropped");
        return kResultFalse;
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
    if (!bridge_.connected()) return;
    std::string out;
    bridge::appendTypeOpening(out, bridge::kRuntimeDiagnostics);
    out += ",\"report\":";
    out += lastRuntimeReport_;
    out += '}';
    bridge_.send(out);
}

void VeltoController::adoptNoteCounters(const NoteCounters& counters) {
    // A page that subscribes (again) hears the counts once, then only changes.
    if (!bridge_.connected() || !bridge_.subscription().has(kDiagnosticFeedCounters)) {
        countersForwarded_ = false;
        return;
    }
    if (countersForwarded_ && counters == forwardedCounters_) return;
    std::string out;
    writeNoteCountersJson(out, counters);
    bridge_.send(out);
    forwardedCounters_ = counters;
    countersForwarded_ = true;
}

void VeltoController::adoptControllerActivity(const void* data, uint32 size) {
    constexpr uint32 kRecord = sizeof(CcActivityRecord);
    if (data == nullptr || size == 0 || size % kRecord != 0 || size > 128 * kRecord) return;
    if (!bridge_.connected()) return;
    const auto* bytes = static_cast<const unsigned char*>(data);
    for (uint32 at = 0; at < size; at += kRecord) {
        CcActivityRecord record;
        std::memcpy(&record, bytes + at, kRecord);
        std::string out;
        writeMidiCcJson(out, record);
        bridge_.send(out);
    }
}

bool VeltoController::sendPadOverridesToProcessor(const SamplerPadOverrides& pads) {
    IPtr<IMessage> message = newMessage(msg::kPadOverrides);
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
    // Cut without splitting a character; a lone surrogate becomes U+FFFD.
    const std::string text = platform::utf8FromUtf16(name, 128, sizeof hostFacts_.hostName - 1);
    setHostIdentity(hostFacts_, text.c_str());
}

void VeltoController::adoptHostFacts(const HostFacts& incoming) {
    const HostFacts previous = hostFacts_;
    hostFacts_ = adoptedHostFacts(previous, incoming);
    if (recordHostFactsChange(lifecycle_, previous, hostFacts_) != nullptr) publishLastLifecycle();
    if (!bridge_.subscription().helloSent || !bridge_.connected()) return;
    ++hostChangeCounter_;
    std::string out;
    if (writeDiagnosticHostChangedJson(out, previous, hostFacts_, hostChangeCounter_, 0.0))
        bridge_.send(out);
    else
        --hostChangeCounter_; // nothing the editor sees changed
}

//------------------------------------------------------------------------
// presets (this product has none)
//------------------------------------------------------------------------

bool VeltoController::presetDirty() const {
    if (!presetSnapshotValid_) return false;
    for (uint32 i = 0; i < paramCount(); ++i)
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

void VeltoController::sendPresetLoadedToProcessor(const std::string& json) {
    IPtr<IMessage> message = newMessage(msg::kPresetLoaded);
    if (!message) return;
    if (IAttributeList* attributes = message->getAttributes())
        attributes->setBinary("json", json.data(), uint32(json.size()));
    sendMessage(message);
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
    bridge_.publishNewestLifecycle(lifecycle_);
}

//------------------------------------------------------------------------
// cadence
//------------------------------------------------------------------------

void VeltoController::pollTransport() {
    IPtr<IMessage> message = newMessage(msg::kTransportPoll);
    if (!message) return; // the reset stays pending for the next poll
    if (IAttributeList* attributes = message->getAttributes())
        attributes->setInt("reset", pendingTransportReset_ ? 1 : 0);
    sendMessage(message);
    pendingTransportReset_ = false;
}

void VeltoController::adoptTransportFact(const TransportFact& fact) {
    transport_.adopt(fact, lifecycle_, transportOutlet());
}

TransportOutlet VeltoController::transportOutlet() {
    return TransportOutlet{bridge_.connected(), bridge_.subscription(),
                           [this] { publishLastLifecycle(); },
                           [this](const std::string& text) { bridge_.send(text); }};
}

void VeltoController::requestTransportReset() {
    pendingTransportReset_ = true;
    pollTransport();
}

void VeltoController::drainProcessorFeeds() {
    if (IPtr<IMessage> message = newMessage(msg::kFeedDrain)) sendMessage(message);
}

void VeltoController::tickCadence() {
    pollTransport();
    drainProcessorFeeds();
    // Where the host offers no run loop to watch the fetch helper with.
    bankControl_.pollHostedFetch();
}

double VeltoController::cadenceIntervalSeconds() const {
    return 1.0 / bridge_.subscription().effectiveRateHz();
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
