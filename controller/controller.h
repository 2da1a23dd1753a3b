#pragma once
// VeltoController: the product's VST 3 edit controller and the one endpoint of
// the editor's JSON bridge.
//
// - To the host it publishes the product's three parameters (each a
//   VeltoParameter built from the product table), keeps its own state (the CC
//   map and the sampler pad overrides), takes the processor's state, and
//   answers MIDI-controller mapping queries from the CC map.
// - To the editor it is a BridgeHost: messages arrive through
//   handleBridgeMessage and answers leave through the one sink the editor (or
//   a tool, through the exported diagnostic bridge functions) installs.
// - With the processor it talks only through VST 3 messages over the
//   connection point; it never calls the processor.
// - It keeps the instance's lifecycle log, the latest host facts and runtime
//   report, the editor's diagnostic subscription and a cadence clock on the
//   host's run loop that polls the processor 30 times a second.
//
// Threads: no locks and no threads of its own. Every entry point (the VST 3
// calls, the processor's messages, the bridge, the editor callbacks and the
// cadence ticks) runs on the host's main thread, one at a time, and the sink is
// called synchronously on that thread.
//
// The packaged SDK's EditController::getParameterInfo and
// EditControllerEx1::getUnitInfo index their lists with std::vector::at, so
// a host asking for an index out of range would get a C++ exception thrown
// through the VST 3 boundary. The two are checked here first and refuse such
// an index with kInvalidArgument.

#include "ccmap/cc_map.h"
#include "controller/bank_control.h"
#include "controller/bridge_host.h"
#include "controller/cadence_clock.h"
#include "diagnostics/hello_blocks.h"
#include "diagnostics/host_facts.h"
#include "diagnostics/lifecycle_log.h"
#include "diagnostics/transport_adoption.h"

#include "pluginterfaces/vst/ivsteditcontroller.h"
#include "public.sdk/source/vst/vsteditcontroller.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace velto {

struct BridgeMessage;
struct StateChunk;

class VeltoController : public Steinberg::Vst::EditControllerEx1,
                        public Steinberg::Vst::IMidiMapping,
                        public BridgeHost {
public:
    using Sink = std::function<void(const std::string&)>;

    VeltoController();
    ~VeltoController() override;

    // The factory's creation function: a new controller as its IEditController
    // interface, with one reference; null if it cannot be built.
    static Steinberg::FUnknown* createInstance(void* context);

    // The controller behind an object a tool holds, or null when the object is
    // not an edit controller of this plug-in. Adds no reference.
    static VeltoController* fromUnknown(Steinberg::FUnknown* object);

    //--- IPluginBase ---
    // The host identity, the parameters, the "created" event and the cadence clock.
    Steinberg::tresult PLUGIN_API initialize(Steinberg::FUnknown* context) override;
    // The "destroyed" event; stops the clock.
    Steinberg::tresult PLUGIN_API terminate() override;

    //--- IEditController ---
    // The processor's state document: parameters, CC map, pad overrides.
    Steinberg::tresult PLUGIN_API setComponentState(Steinberg::IBStream* state) override;
    // The controller's own (reduced) state document: CC map and pad overrides.
    Steinberg::tresult PLUGIN_API setState(Steinberg::IBStream* state) override;
    Steinberg::tresult PLUGIN_API getState(Steinberg::IBStream* state) override;
    // The SDK's, then "velto.paramChanged" to the editor unless the echo guard
    // holds exactly this id and value (which uses the guard up).
    Steinberg::tresult PLUGIN_API setParamNormalized(Steinberg::Vst::ParamID id,
                                                     Steinberg::Vst::ParamValue value) override;
    // No view yet: the web-view editor comes with its own unit.
    Steinberg::IPlugView* PLUGIN_API createView(Steinberg::FIDString name) override;
    Steinberg::tresult PLUGIN_API getParameterInfo(Steinberg::int32 paramIndex,
                                                   Steinberg::Vst::ParameterInfo& info) override;
    Steinberg::tresult PLUGIN_API getUnitInfo(Steinberg::int32 unitIndex,
                                              Steinberg::Vst::UnitInfo& info) override;

    //--- IConnectionPoint: the processor's messages ---
    Steinberg::tresult PLUGIN_API notify(Steinberg::Vst::IMessage* message) override;

    //--- IMidiMapping: bus 0, controllers 0 to 127, the first matching binding ---
    Steinberg::tresult PLUGIN_API getMidiControllerAssignment(
        Steinberg::int32 busIndex, Steinberg::int16 channel,
        Steinberg::Vst::CtrlNumber midiControllerNumber, Steinberg::Vst::ParamID& id) override;

    //--- BridgeHost ---
    void handleBridgeMessage(const char* data, std::size_t length) override;
    void setBridgeSink(Sink sink) override;
    void onEditorOpened() override;
    void onEditorClosed() override;
    void onEditorError(const char* reason) override;

    //--- the editor channel ---
    // Delivers one text through the sink, if one is installed.
    void sendToUi(const std::string& text);
    // {"type":"velto.paramChanged",...}; nothing for an index above 2.
    void sendParamChanged(Steinberg::uint32 index, double normalized);
    // The hello message; sets helloSent even without a sink.
    void sendHello();

    //--- CC map ---
    // Copies the map, asks the host to query the MIDI mapping again, sends the
    // map to the processor, records "ccMapChanged" and (with notifyUi) tells
    // the editor.
    void adoptCcMap(const CcMap& map, bool notifyUi);
    void sendCcMapToProcessor();

    //--- presets (this product has none) ---
    void refreshPresetState();
    bool presetDirty() const;
    void applyFactoryPreset(Steinberg::uint32 index);
    void sendPresetLoadedToProcessor(const std::string& json);
    void sendBankState(const char* reason, const char* errorCode, const char* requestedId);

    //--- lifecycle log ---
    DiagnosticLifecycleEvent& recordLifecycle(DiagnosticLifecycleKind kind, int64_t atFrame = -1);
    void emitLifecycle(DiagnosticLifecycleKind kind, int64_t atFrame = -1);
    // The newest event to the editor, when it subscribed to "lifecycle".
    void publishLastLifecycle();
    // The whole log to the editor, when it subscribed to "lifecycle".
    void replayLifecycle();

    //--- host facts ---
    void captureHostIdentity(Steinberg::FUnknown* hostContext);
    void adoptHostFacts(const HostFacts& incoming);
    // "velto.diag.transportPoll" with "reset" 1 when a reset is pending.
    void pollTransport();
    // A transport fact from the processor: tempo and metre events, and the
    // "velto.transport" message to a subscribed editor.
    void adoptTransportFact(const TransportFact& fact);

    //--- cadence ---
    // On the host's run loop, at 1/30 s; no clock when the host offers none.
    void startCadenceClock();
    void stopCadenceClock();
    bool cadenceClockRunning() const { return cadenceClock_ != nullptr; }
    double cadenceIntervalSeconds() const;
    // One tick: the transport poll, then the feed drain.
    void tickCadence();
    void drainProcessorFeeds();
    void sendResetCounters();

    //--- FUnknown ---
    Steinberg::tresult PLUGIN_API queryInterface(const Steinberg::TUID iid, void** obj) override;
    REFCOUNT_METHODS(EditControllerEx1)
    OBJ_METHODS(VeltoController, EditControllerEx1)

private:
    // Parameter lookup by the whole path text; -1 when none.
    static int paramIdForPath(const std::string& path);
    double normalizedValue(Steinberg::uint32 index) const;
    double plainValue(Steinberg::uint32 index) const;

    void applyComponentParams(const StateChunk& chunk);
    void restorePadOverrides(const StateChunk& chunk);

    // Bridge message handlers.
    void handleSetParam(const BridgeMessage& message);
    void handleEdit(const BridgeMessage& message, bool begin);
    void handleGetState();
    void handleSetState(const BridgeMessage& message, std::size_t length);
    void handleSubscribe(const BridgeMessage& message);
    void dispatchBridgeMessage(const BridgeMessage& message, std::size_t length);

    // The processor's messages.
    void adoptLifecycleMessage(const void* data, Steinberg::uint32 size);
    void adoptRuntimeReport(const void* data, Steinberg::uint32 size);
    // This controller's editor side, lent to the transport adoption.
    TransportOutlet transportOutlet();

    // Sends pad overrides to the processor ("velto.padOverrides"); true when sent.
    bool sendPadOverridesToProcessor(const SamplerPadOverrides& pads);
    // A message with this id, or null when the host allocates none.
    Steinberg::IPtr<Steinberg::Vst::IMessage> newMessage(const char* id) const;

    BankControl bankControl_;
    std::shared_ptr<const Sink> bridgeSink_;
    int32_t echoParamId_ = -1;
    double echoNormalized_ = -1.0;
    CcMap ccMap_;
    bool hasCcMap_ = false;
    std::string lastRuntimeReport_;
    HostFacts hostFacts_;
    uint32_t hostChangeCounter_ = 0;
    PresetStateFacts presetFacts_;
    double presetSnapshot_[3] = {0.0, 0.0, 0.0};
    bool presetSnapshotValid_ = false;
    DiagnosticSubscription subscription_; // feedMask, feedRateHz, helloSent
    DiagnosticLifecycleLog lifecycle_;
    TransportAdoption transport_;
    bool pendingTransportReset_ = false;
    CadenceClock* cadenceClock_ = nullptr;
};

} // namespace velto
