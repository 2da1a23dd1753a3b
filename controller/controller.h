#pragma once
// VeltoController: the product's VST 3 edit controller and the one endpoint of
// the editor's JSON bridge.
//
// - To the host it publishes the product's three parameters (each a
//   VeltoParameter built from the product table) and, after them, the hidden
//   MIDI proxies (controller/midi_proxy_params.h) with which it answers every
//   MIDI-controller mapping query, so that the host hands the processor
//   every controller, pressure, pitch bend and program change to pass on or
//   to route through the CC map. It keeps its own state (the CC map and the
//   sampler pad overrides) and takes the processor's state.
// - To the editor it offers its EditorBridge (bridge()), a BridgeHost:
//   messages arrive through handleBridgeMessage and answers leave through the
//   one sink the editor (or a tool, through the exported diagnostic bridge
//   functions) installs.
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
#include "controller/editor_bridge.h"
#include "controller/midi_proxy_params.h"
#include "diagnostics/hello_blocks.h"
#include "diagnostics/host_facts.h"
#include "diagnostics/lifecycle_log.h"
#include "diagnostics/note_counters.h"
#include "diagnostics/transport_adoption.h"
#include "product/declaration.h"
#include "product/descriptor_watch.h"
#include "product/params.h"

#include "pluginterfaces/vst/ivsteditcontroller.h"
#include "public.sdk/source/vst/vsteditcontroller.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace velto {

struct StateChunk;

class VeltoController : public Steinberg::Vst::EditControllerEx1,
                        public Steinberg::Vst::IMidiMapping {
public:
    VeltoController();
    ~VeltoController() override;

    // The factory's creation function: a new controller as its IEditController
    // interface, with one reference; null if it cannot be built.
    static Steinberg::FUnknown* createInstance(void* context);

    // The controller behind an object a tool holds, or null when the object is
    // not an edit controller of this plug-in. Adds no reference.
    static VeltoController* fromUnknown(Steinberg::FUnknown* object);

    // The editor's side of this controller (controller/editor_bridge.h).
    BridgeHost& bridge() { return bridge_; }

    // What the product supports: its declaration, unless the factory
    // registered the class with other capabilities (createInstance's context).
    const product::ProductCapabilities& capabilities() const { return capabilities_; }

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
    // "editor": a new editor view (the bundle's editor, through
    // controller/editor_hooks.h); null for any other name.
    Steinberg::IPlugView* PLUGIN_API createView(Steinberg::FIDString name) override;
    // The product's parameters, then the proxies; a proxy's value is kept
    // here only (it is never saved and never reaches the editor).
    Steinberg::int32 PLUGIN_API getParameterCount() override;
    Steinberg::tresult PLUGIN_API getParameterInfo(Steinberg::int32 paramIndex,
                                                   Steinberg::Vst::ParameterInfo& info) override;
    Steinberg::Vst::ParamValue PLUGIN_API getParamNormalized(Steinberg::Vst::ParamID id) override;
    Steinberg::tresult PLUGIN_API getParamStringByValue(Steinberg::Vst::ParamID id,
                                                        Steinberg::Vst::ParamValue normalized,
                                                        Steinberg::Vst::String128 string) override;
    Steinberg::tresult PLUGIN_API
    getParamValueByString(Steinberg::Vst::ParamID id, Steinberg::Vst::TChar* string,
                          Steinberg::Vst::ParamValue& normalized) override;
    Steinberg::Vst::ParamValue PLUGIN_API normalizedParamToPlain(
        Steinberg::Vst::ParamID id, Steinberg::Vst::ParamValue normalized) override;
    Steinberg::Vst::ParamValue PLUGIN_API
    plainParamToNormalized(Steinberg::Vst::ParamID id, Steinberg::Vst::ParamValue plain) override;
    Steinberg::tresult PLUGIN_API getUnitInfo(Steinberg::int32 unitIndex,
                                              Steinberg::Vst::UnitInfo& info) override;

    //--- IConnectionPoint: the processor's messages ---
    Steinberg::tresult PLUGIN_API notify(Steinberg::Vst::IMessage* message) override;

    //--- IMidiMapping: bus 0, every channel: each controller 0 to 127, channel
    // pressure, pitch bend and program change maps to its proxy ---
    Steinberg::tresult PLUGIN_API getMidiControllerAssignment(
        Steinberg::int32 busIndex, Steinberg::int16 channel,
        Steinberg::Vst::CtrlNumber midiControllerNumber, Steinberg::Vst::ParamID& id) override;

    // Bank state to the editor (BankControl::sendBankState).
    void sendBankState(const char* reason, const char* errorCode, const char* requestedId);

    // The processor's host facts (what notify does with msg::kHostFacts):
    // merged into the held ones, logged, and told to an editor that has its hello.
    void adoptHostFacts(const HostFacts& incoming);

    //--- cadence ---
    // On the host's run loop, at 1/30 s; no clock when the host offers none.
    void startCadenceClock();
    void stopCadenceClock();
    bool cadenceClockRunning() const { return cadenceClock_ != nullptr; }
    double cadenceIntervalSeconds() const;
    // One tick: the transport poll, then the feed drain.
    void tickCadence();

    //--- FUnknown: IMidiMapping, then what EditControllerEx1 answers ---
    DEF_INTERFACES_1(Steinberg::Vst::IMidiMapping, EditControllerEx1)
    REFCOUNT_METHODS(EditControllerEx1)
    OBJ_METHODS(VeltoController, EditControllerEx1)

private:
    // The controller's side of its bank control: the editor channel, the
    // parameters, the processor messages and the lifecycle log
    // (controller/bank_bridge.cpp). Main thread, like the controller.
    class BankBridge final : public BankControlHost {
    public:
        explicit BankBridge(VeltoController& controller) : controller_(controller) {}
        ~BankBridge() override;
        BankBridge(const BankBridge&) = delete;
        BankBridge& operator=(const BankBridge&) = delete;
        void sendBankJson(const std::string& json) override;
        void editParam(uint32_t index, double plainValue) override;
        double readParam(uint32_t index) override;
        void requestRuntimeBank(const std::string& source, const std::string& path,
                                const std::string& sha256, const std::string& instrument) override;
        bool applyPadOverrides(const SamplerPadOverrides& pads) override;
        bool pickFolder(std::string& path, std::string& error) override;
        void notePresetSelected(const std::string& id, const std::string& name) override;
        // On the controller's run loop (controller/bank_fetch_watch.cpp).
        bool watchHostedFetch(int fd) override;
        void unwatchHostedFetch() override;

    private:
        VeltoController& controller_;
        DescriptorWatch fetchWatch_; // while a fetch runs
    };

    // The controller's side of its editor bridge: the parameters, the CC map,
    // the hello's facts, the lifecycle log, the transport feed, the processor
    // and the bank control (controller/editor_bridge_link.cpp). Main thread,
    // like the controller.
    class EditorBridgeLink final : public EditorBridgeHost {
    public:
        explicit EditorBridgeLink(VeltoController& controller) : controller_(controller) {}
        EditorBridgeLink(const EditorBridgeLink&) = delete;
        EditorBridgeLink& operator=(const EditorBridgeLink&) = delete;
        double normalizedValue(uint32_t index) override;
        double plainValue(uint32_t index) override;
        void beginEdit(uint32_t index) override;
        void setParamNormalized(uint32_t index, double normalized) override;
        void performEdit(uint32_t index, double normalized) override;
        void endEdit(uint32_t index) override;
        const CcMap* ccMap() override;
        void adoptCcMap(const CcMap& map) override;
        const std::string& runtimeReport() override;
        const HostFacts& hostFacts() override;
        const PresetStateFacts& refreshedPresetFacts() override;
        void setLastStateBytes(int64_t bytes) override;
        const product::ProductCapabilities& capabilities() override;
        DiagnosticLifecycleLog& lifecycleLog() override;
        void restartTransportFeed() override;
        bool sendPadOverridesToProcessor(const SamplerPadOverrides& pads) override;
        BankControl& bankControl() override;

    private:
        VeltoController& controller_;
    };

    double normalizedValue(Steinberg::uint32 index) const;
    double plainValue(Steinberg::uint32 index) const;

    void applyComponentParams(const StateChunk& chunk);
    void restorePadOverrides(const StateChunk& chunk);

    //--- CC map ---
    // Copies the map, asks the host to query the MIDI mapping again, sends the
    // map to the processor, records "ccMapChanged" and (with notifyUi) tells
    // the editor.
    void adoptCcMap(const CcMap& map, bool notifyUi);
    void sendCcMapToProcessor();

    //--- presets (this product has none) ---
    void refreshPresetState();
    bool presetDirty() const;
    void sendPresetLoadedToProcessor(const std::string& json);

    //--- lifecycle log ---
    DiagnosticLifecycleEvent& recordLifecycle(DiagnosticLifecycleKind kind, int64_t atFrame = -1);
    void emitLifecycle(DiagnosticLifecycleKind kind, int64_t atFrame = -1);
    // The newest event to the editor, when it subscribed to "lifecycle".
    void publishLastLifecycle();

    //--- the processor's messages ---
    void captureHostIdentity(Steinberg::FUnknown* hostContext);
    void adoptLifecycleMessage(const void* data, Steinberg::uint32 size);
    void adoptRuntimeReport(const void* data, Steinberg::uint32 size);
    // The processor's controller activity: one "velto.midiCc" per record to
    // the editor.
    void adoptControllerActivity(const void* data, Steinberg::uint32 size);
    // A transport fact from the processor: tempo and metre events, and the
    // "velto.transport" message to a subscribed editor.
    void adoptTransportFact(const TransportFact& fact);
    // Forwards the processor's note counts to a page subscribed to
    // "counters" when they changed or it has not heard them yet.
    void adoptNoteCounters(const NoteCounters& counters);
    // This controller's editor side, lent to the transport adoption.
    TransportOutlet transportOutlet();
    // Sends pad overrides to the processor (msg::kPadOverrides); true when sent.
    bool sendPadOverridesToProcessor(const SamplerPadOverrides& pads);
    // A message with this id, or null when the host allocates none.
    Steinberg::IPtr<Steinberg::Vst::IMessage> newMessage(const char* id) const;

    //--- cadence ---
    // msg::kTransportPoll with "reset" 1 when a reset is pending.
    void pollTransport();
    // The next poll asks the processor to start its transport feed afresh;
    // it is sent now.
    void requestTransportReset();
    void drainProcessorFeeds();

    product::ProductCapabilities capabilities_ = product::thisProduct().capabilities;
    EditorBridgeLink editorLink_{*this};
    EditorBridge bridge_{editorLink_};
    BankBridge bankBridge_{*this};
    BankControl bankControl_{&bankBridge_, capabilities_};
    CcMap ccMap_;
    bool hasCcMap_ = false;
    std::array<double, kMidiProxyCount> proxyValues_; // normalized, by proxy id order
    std::string lastRuntimeReport_;
    HostFacts hostFacts_;
    uint32_t hostChangeCounter_ = 0;
    PresetStateFacts presetFacts_;
    ParamArray<double> presetSnapshot_{};
    bool presetSnapshotValid_ = false;
    DiagnosticLifecycleLog lifecycle_;
    TransportAdoption transport_;
    bool pendingTransportReset_ = false;
    NoteCounters forwardedCounters_; // the last counts the page was sent
    bool countersForwarded_ = false;
    CadenceClock* cadenceClock_ = nullptr;
};

} // namespace velto
