#pragma once
// VeltoProcessor: the product's VST 3 audio processor component, the object a
// host creates from the factory's "Audio Module Class" entry. This event-only
// product has one event input bus, one event output bus and no audio buses,
// and processes 32-bit blocks only.
//
// Per block it hands the host's parameter changes and note events to its
// kernel engine, lets the engine run the kernel and writes the engine's MIDI
// output back to the host as events. Off the audio thread it saves and
// restores one state document, answers the controller's messages and sends
// the controller its runtime-health report and host facts.
//
// Threads: `process` runs on the host's audio thread and neither allocates nor
// locks. Every other operation runs on the host's main thread: setup,
// activation and bus arrangements never while `process` runs; state and
// messages possibly while it runs (they reach the audio thread only through
// the engine's atomics and its realtime queue).

#include "banks/runtime_bank_loader.h"
#include "ccmap/cc_map.h"
#include "component/bank_recall.h"
#include "component/bank_staging.h"
#include "component/midi_passthrough.h"
#include "diagnostics/host_facts.h"
#include "diagnostics/transport_facts.h"
#include "engine/kernel_engine.h"
#include "persistence/state_document.h"
#include "product/descriptor_watch.h"

#include "pluginterfaces/base/ibstream.h"
#include "pluginterfaces/vst/ivstevents.h"
#include "pluginterfaces/vst/ivstmessage.h"
#include "pluginterfaces/vst/ivstparameterchanges.h"
#include "public.sdk/source/vst/vstaudioeffect.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>

namespace velto {

class VeltoProcessor : public Steinberg::Vst::AudioEffect {
public:
    // A processor on the transposer built into this product.
    VeltoProcessor();
    // A processor whose engine runs a given kernel module (which must outlive
    // it); for tests that need a kernel that behaves otherwise.
    explicit VeltoProcessor(KernelModule* module);
    ~VeltoProcessor() override;

    // The factory's creation function: a new processor as its IAudioProcessor
    // interface, with one reference; null if it cannot be built.
    static Steinberg::FUnknown* createInstance(void* context);

    // Main thread. Each processor (its engine with it) lies at an offset of its
    // own (engine/staggered_storage.h), so that the hot state of processors
    // created in a row is not at one regular distance that a thread playing
    // some of them would prefetch across into another thread's.
    static void* operator new(std::size_t size);
    static void operator delete(void* storage) noexcept;

    // Main thread, before any setup: the SDK's Component::initialize, then one
    // event bus per engine event input and output.
    Steinberg::tresult PLUGIN_API initialize(Steinberg::FUnknown* context) override;
    // Main thread: drops a bank load still running (no reply follows).
    Steinberg::tresult PLUGIN_API terminate() override;
    // Main thread, also while processing: the controller's messages (each
    // one first takes up a bank load that has finished).
    Steinberg::tresult PLUGIN_API notify(Steinberg::Vst::IMessage* message) override;
    // Main thread, not while processing. Activating sets the engine up again
    // from the stored setup; a refusal sends the runtime-health report and
    // returns kResultFalse without activating.
    Steinberg::tresult PLUGIN_API setActive(Steinberg::TBool state) override;
    // Main thread, also while processing: restores one state document. A null
    // stream or a document that does not parse changes nothing (kResultFalse).
    Steinberg::tresult PLUGIN_API setState(Steinberg::IBStream* state) override;
    // Main thread, also while processing: saves the state document in one write.
    Steinberg::tresult PLUGIN_API getState(Steinberg::IBStream* state) override;
    // Main thread, inactive: accepts only "no audio buses".
    Steinberg::tresult PLUGIN_API setBusArrangements(Steinberg::Vst::SpeakerArrangement* inputs,
                                                     Steinberg::int32 numIns,
                                                     Steinberg::Vst::SpeakerArrangement* outputs,
                                                     Steinberg::int32 numOuts) override;
    // Any time: 32-bit samples only.
    Steinberg::tresult PLUGIN_API
    canProcessSampleSize(Steinberg::int32 symbolicSampleSize) override;
    // Main thread: 0 unless the kernel runs at 48 000 Hz for a host at another rate.
    Steinberg::uint32 PLUGIN_API getLatencySamples() override;
    // Main thread, inactive: stores the setup (refusing a 64-bit one) and sets
    // the engine up; a refusal sends the runtime-health report (kResultFalse).
    Steinberg::tresult PLUGIN_API setupProcessing(Steinberg::Vst::ProcessSetup& setup) override;
    // Audio thread: refuses a 64-bit block; never allocates or locks.
    Steinberg::tresult PLUGIN_API process(Steinberg::Vst::ProcessData& data) override;

    // Main thread: drains the audio thread's diagnostics into the engine's
    // ring and sends the runtime-health report as msg::kRuntimeDiagnostics.
    void sendRuntimeDiagnostics(bool lifecycleFailed);

    // Main thread: loads a runtime bank folder and offers it to the engine;
    // a refusal (the loader's, or the engine's as TooLarge) is recorded and
    // reported. `error` is the refusal's message, empty on Ok.
    RuntimeBankOutcome loadRuntimeBankFromPath(const std::string& path, const std::string& source,
                                               const std::string& instrument, std::string& error);

    // Main thread: the processing facts of the current setup (rate, block
    // size, process mode, sample size, latency, audio buses); the identity,
    // the last block size and the bypass fields are left as they are.
    void captureHostFacts(HostFacts& facts) const;
    // Main thread: captures a new record (keeping the stored identity), stores
    // it and sends its 1312 bytes as msg::kHostFacts.
    void refreshHostFacts();

    OBJ_METHODS(VeltoProcessor, AudioEffect)

private:
    // ---- audio thread ----
    void queueParameterChanges(Steinberg::Vst::IParameterChanges* changes);
    void queueNoteEvents(Steinberg::Vst::IEventList* events);
    // The engine's notes and the passed-through controller messages, merged
    // in time order.
    void drainMidiOutput(Steinberg::Vst::IEventList* output);
    // The host's transport at the start of the block, pushed to the
    // transport ring when anything but the time moved on, when the main
    // thread asked for a new baseline, and, when it only moved on in time,
    // at most 60 times a second of frames; nothing without a process context.
    void captureTransport(const Steinberg::Vst::ProcessContext* context,
                          Steinberg::int32 numSamples);
    // Publishes this block's note counts for the main thread: one relaxed
    // store, and only in a block that counted any.
    void publishNoteCounts();

    // ---- main thread ----
    bool engineSetUp();
    // Sends `id` with the binary attribute "json" holding `size` bytes (JSON
    // text, or a raw record such as the host facts); false (nothing sent) when
    // the host allocates no message or no attribute list.
    bool sendAttributeMessage(const char* id, const void* data, std::size_t size);
    void receiveCcMap(Steinberg::Vst::IAttributeList* attributes);
    // Adopts a CC map: kept for the state, published for the audio thread.
    void adoptCcMap(const CcMap& map);
    // Sends the controllers seen since the last drain (msg::kMidiCcActivity)
    // and frees the CC maps the audio thread no longer reads.
    void drainControllerActivity();
    // The answer to the controller's transport poll: the newest fact the
    // audio thread pushed, sent as msg::kTransport. A poll with a non-zero
    // "reset" asks the audio thread for a fresh baseline and sends the fact
    // held so far again, since the controller has just forgotten it.
    void answerTransportPoll(Steinberg::Vst::IAttributeList* attributes);
    // Sends the note counts since the last reset as msg::kNoteCounters.
    void sendNoteCounters();
    // Zeroes the counts the controller sees (the audio thread keeps counting).
    void resetNoteCounters();
    // Publishes a "pads" value to the engine; one that does not parse is ignored.
    void receivePadOverrides(Steinberg::Vst::IAttributeList* attributes);
    void receivePresetLoaded(Steinberg::Vst::IAttributeList* attributes);
    // Loads the requested bank on a worker (runtime bank staging) and answers
    // with msg::kRuntimeBankResult once it has been taken up; a request that
    // comes while one loads waits (only the newest).
    void receiveRuntimeBankRequest(Steinberg::Vst::IAttributeList* attributes);
    void startRuntimeBankLoad(const RuntimeBankRequest& request);
    // A product that plays no samples: answered, recorded as information and
    // reported at once, with nothing read.
    void refuseRuntimeBankRequest(const RuntimeBankRequest& request);
    // A finished load: published, recorded, reported and answered; then the
    // waiting request, if any. Called from notify and the run loop's watch.
    void takeFinishedBankLoad();
    void answerRuntimeBankRequest(const RuntimeBankRequest& request, RuntimeBankLoad&& load);
    void watchBankStaging();
    void unwatchBankStaging();
    // The bank part of a restore: a runtime recall when the reference names
    // one, then the built-in bank it names. Never fails the restore.
    // A product that plays no samples follows no reference: it records that
    // the state named a bank and keeps the parameters.
    void recallBank(const StateChunk& chunk);
    void forgetBankReference();

    KernelEngine engine_;
    MidiPassthrough midi_; // controllers, pressure, pitch bend, program changes
    CcMap ccMap_;          // main thread; saved only once one has been received
    bool hasCcMap_ = false;
    // Main thread: where the current runtime bank came from, for the saved
    // bank reference, and the preset id of that reference.
    std::string bankSource_;
    std::string bankLocator_;
    std::string bankSha256_;
    std::string bankInstrument_;
    std::string lastPresetId_;
    HostFacts hostFacts_; // main thread; the last record sent
    // Main thread: the bank load in progress, the request waiting for it, and
    // the run loop's watch over the worker (component/bank_staging_watch.cpp).
    RuntimeBankStaging staging_;
    bool hasPendingBankRequest_ = false;
    RuntimeBankRequest pendingBankRequest_;
    DescriptorWatch stagingWatch_; // while a load runs

    // Transport facts. The ring and the reset request are shared between the
    // audio thread (producer, reader of the request) and the main thread.
    DiagnosticTransportRing transportRing_;
    std::atomic<bool> transportResetRequested_{false};
    // Audio thread (and setActive, which never runs during process): the
    // last fact pushed, the frames processed since activation and since the
    // last push, and the context the fact pushed last was read from.
    TransportFact transportBaseline_;
    bool hasTransportBaseline_ = false;
    Steinberg::Vst::ProcessContext transportContext_{};
    uint64_t transportFrames_ = 0;
    uint64_t framesSinceTransportPush_ = 0;
    // Main thread: the newest fact drained from the ring.
    TransportFact heldTransport_;
    bool hasHeldTransport_ = false;

    // Note counts. The audio thread counts in plain members and publishes
    // both in one word (in: low half, out: high half); each half wraps on its
    // own, and the main thread's reset is a baseline subtracted per half.
    uint32_t notesIn_ = 0;
    uint32_t notesOut_ = 0;
    std::atomic<uint64_t> noteCounts_{0};
    uint64_t noteCountsBaseline_ = 0; // main thread
};

} // namespace velto
