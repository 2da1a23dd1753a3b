#pragma once
// KernelEngine: the processor's adapter to the product kernel.
//
// It validates the host's processing setup and creates the kernel instance for
// it, keeps the product's three plain parameter values and a shadow of what
// the kernel has been told, queues one block's host events, runs the kernel
// over the block in chunks of at most 128 frames delivering each event at its
// frame, turns the kernel's output events into MIDI records and records what
// goes wrong as runtime diagnostics.
//
// It is a facade over its parts, each in a file of its own:
// - EventQueue (event_queue.h): what a block queues for the kernel, sorted
//   by frame;
// - the chunk planner (chunk_planner.h): how a block is cut into kernel calls
//   of at most 128 frames and 64 events, and where a cut moves events;
// - KernelCaller (kernel_call.h): one kernel call through the kernel's table,
//   in the form of that table (one by one, batched, one entry), picked once;
// - ProductParameters (product_parameters.h): the values and the kernel's
//   shadow of them; MidiOutputBuffer (midi_output.h): the block's records;
// - SamplerHooks (sampler_hooks.h) and the audio path (audio_path.cpp): what
//   only a product that plays samples uses.
//
// Threads: `setup`, `setParamValue`, `paramValue`, `setVariation`,
// `variation`, `resetParams` and `drainRuntimeDiagnostics` run on the host's
// main thread; the push operations and `processBlock` on the audio thread.
// The host never runs setup while processing runs. The audio-thread
// operations allocate nothing, take no blocking lock and do bounded work.

#include "banks/runtime_bank_loader.h"
#include "engine/chunk_planner.h"
#include "engine/event_queue.h"
#include "engine/kernel_call.h"
#include "engine/kernel_module.h"
#include "engine/midi_output.h"
#include "engine/pad_publication.h"
#include "engine/product_parameters.h"
#include "engine/rate_adapter.h"
#include "engine/runtime_diagnostics.h"
#include "engine/sampler_hooks.h"
#include "product/capabilities.h"
#include "product/declaration.h"
#include "product/params.h"

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <span>
#include <utility>

namespace velto {

class KernelEngine {
public:
    static constexpr int32_t kMaxQueuedEvents = EventQueue::kCapacity;
    static constexpr int32_t kMaxMidiOutputs = MidiOutputBuffer::kCapacity;
    static constexpr int32_t kMaxBlockFrames = 16384;
    static constexpr int32_t kChunkFrames = velto::kChunkFrames;
    static constexpr int kVariationDefault = 16;

    // An engine on the transposer built into this product.
    KernelEngine();
    // An engine on a given kernel module (null: no kernel). The module must
    // outlive the engine.
    explicit KernelEngine(KernelModule* module);
    // Destroys the kernel instance, if any.
    ~KernelEngine();
    KernelEngine(const KernelEngine&) = delete;
    KernelEngine& operator=(const KernelEngine&) = delete;

    // ---- main thread, processing stopped ----

    // Validates the rate and block size and the rate adapter's size,
    // initialises the kernel module once and (re)creates the kernel
    // instance; builds the rate adapter (its FIFOs and the rate's shared
    // filter tables) only when that instance has audio channels. False, with
    // diagnostics and a standard-error line, when the setup is refused.
    bool setup(double sampleRate, int32_t maxBlockFrames);

    // Parameters 1, 0, 0, variation 16, queue and output emptied, the kernel
    // instance reset.
    void resetParams();

    // Moves the audio thread's diagnostics into the ring.
    void drainRuntimeDiagnostics();

    // Records one diagnostic in the ring.
    void recordDiagnostic(uint32_t code, uint8_t severity, uint8_t phase, const char* message,
                          const char* detail);

    // ---- main thread, also while processing runs ----

    // Stores a plain value (index 0..2; others are ignored); it reaches the
    // kernel by republishing at the next chunk.
    void setParamValue(uint32_t index, double value);
    // Plain value, 0 for an index above 2.
    double paramValue(uint32_t index) const;
    // Normalized value, 0 for an index above 2.
    double paramNormalized(uint32_t index) const;
    // Stored clamped to [0, 19].
    void setVariation(int value);
    int variation() const { return variation_; }

    // Publishes a copy of a pad-override set for the audio thread and rebuilds
    // the velocity sensitivity table; false, changing nothing, for more than
    // 256 overrides or one with an empty id, an id over 160 bytes or no field.
    bool publishSamplerPadOverrides(const SamplerPadOverrides& pads);
    // Rebuilds the velocity sensitivity table from a set and a bank's zones.
    void refreshSamplerPadVelocitySensitivity(const SamplerPadOverrides* pads,
                                              std::span<const SamplerPadZoneKey> zones) {
        sampler_.refreshPadVelocitySensitivity(pads, zones);
    }
    // The published set; null before the first publication.
    std::shared_ptr<const SamplerPadOverrides> publishedSamplerPadOverrides() const {
        return sampler_.publishedPadOverrides();
    }
    const SamplerPadPublication& samplerPadPublication() const { return sampler_.padPublication(); }
    // Processing stopped: the product parameters that steer sampler velocity.
    void setSamplerParameterSlots(const SamplerParameterSlots& slots) {
        sampler_.setParameterSlots(slots);
    }

    // What the product on this engine supports (the product's declaration
    // unless its creator gave another). Main thread, processing stopped.
    void setCapabilities(const product::ProductCapabilities& capabilities) {
        capabilities_ = capabilities;
    }
    const product::ProductCapabilities& capabilities() const { return capabilities_; }
    bool playsSamples() const { return capabilities_.playsSamples; }

    // Runtime banks. A sampler kernel would take the staged bank here; this
    // product's kernel plays no samples, so the offer is refused (false) and
    // the bank dropped, and there are no built-in banks to select or unload.
    // A product that declares no sample playback never loads a bank to offer.
    bool publishRuntimeBank(std::shared_ptr<const StagedBank> bank) {
        return sampler_.publishRuntimeBank(std::move(bank));
    }
    // Drops whatever bank was published.
    void publishEmptyRuntimeBank() { sampler_.publishEmptyRuntimeBank(); }
    // The published bank; null in this build.
    std::shared_ptr<const StagedBank> publishedRuntimeBank() const {
        return sampler_.publishedRuntimeBank();
    }
    bool requestSampleBankIndex(uint32_t index) { return sampler_.requestSampleBankIndex(index); }
    void unloadSampleBankContent() { sampler_.unloadSampleBankContent(); }

    const velto_runtime_diagnostic_ring& diagnosticRing() const { return ring_; }
    // Audio-thread diagnostics not drained yet, or lost since the last drain.
    bool realtimeDiagnosticsPending() const { return realtimeQueue_.pending(); }

    // ---- audio thread ----

    // Queues a parameter change as its plain value; false for an index above
    // 2, a non-finite value or a full queue.
    bool pushParamNormalized(uint32_t index, double normalized, int32_t frame);
    // Queue a note; false only when the queue is full. The channel keeps its
    // low 4 bits; a note-off's release velocity and a pressure are clamped to
    // [0, 1] (NaN: 0). Inline: a processor queues every note of a block
    // through these.
    bool pushNoteOn(int32_t pitch, double velocity, int32_t frame, uint32_t route,
                    uint32_t channel) noexcept {
        return queueNote(kQueuedNoteOn, pitch, velocity, frame, route, channel);
    }
    bool pushNoteOff(int32_t pitch, double velocity, int32_t frame, uint32_t route,
                     uint32_t channel) noexcept {
        return queueNote(kQueuedNoteOff, pitch, unitLevel(velocity), frame, route, channel);
    }
    // A note-off without a release velocity (0).
    bool pushNoteOff(int32_t pitch, int32_t frame, uint32_t route, uint32_t channel) noexcept {
        return queueNote(kQueuedNoteOff, pitch, 0.0, frame, route, channel);
    }
    // Polyphonic key pressure on the note of `pitch` and `channel`: it comes
    // back moved to the note that key's note-on produced, or not at all.
    bool pushPolyPressure(int32_t pitch, double pressure, int32_t frame, uint32_t route,
                          uint32_t channel) noexcept {
        return queueNote(kQueuedPolyPressure, pitch, unitLevel(pressure), frame, route, channel);
    }
    // Also false for a controller number or value above 127.
    bool pushController(uint32_t controller, uint32_t value, int32_t frame, uint32_t route,
                        uint32_t channel);

    // Runs one block. Inputs are ignored; output channels are refused (this
    // product has none) and zeroed. Afterwards the queue is empty and the MIDI
    // output holds this block's records. A push refused for a full queue is
    // reported once per block (code 22).
    void processBlock(const float* const* inputs, int32_t inputCount, float* const* outputs,
                      int32_t outputCount, int32_t frames);

    // ---- audio thread: the audio path (kernels with audio channels) ----
    // Defined in engine/audio_path.cpp. This event-only product never calls
    // them; kernels of later products with audio channels run through them.

    // One block through the sample-rate adapter: host-rate input resampled to
    // the 48 000 Hz kernel, the kernel run in chunks of at most 128 frames with
    // each queued event at its kernel frame, its output resampled back, 16
    // host frames plus 20 kernel frames behind. Events the kernel has not yet
    // reached stay queued for the next block. False, touching nothing, unless
    // frames is 1..maxBlockFrames, output channels exist and the kernel
    // instance's views hold at least one 128-frame channel (refused channels
    // are reported once on standard error); false after a failed chunk too.
    bool processHandleV2RateConverted(const float* const* inputs, int32_t inputCount,
                                      float* const* outputs, int32_t outputCount,
                                      int32_t frames) noexcept;
    // Zeroes frames samples of every non-null channel (nothing for null
    // channels or a count or frame count below 1).
    static void clearOutputs(float* const* channels, int32_t count, int32_t frames) noexcept;
    // Copies frames samples unless source and destination are one buffer (or
    // either is null, or frames is below 1).
    static void renderChannel(const float* source, float* destination, int32_t frames) noexcept;
    // Zeroes the channels as clearOutputs does and counts the frames.
    void renderInstrumentBlock(float* const* channels, int32_t count, int32_t frames) noexcept;
    // This build keeps no history of delivered events: nothing to append.
    void appendEventsToHistory() noexcept {}

    int32_t midiOutputCount() const { return output_.count(); }
    const MidiOutputEvent* midiOutput() const { return output_.data(); }

    // The published pad overrides, valid until the next call; null when none.
    const SamplerPadOverrides* acquireSamplerPadOverrides() noexcept {
        return sampler_.acquirePadOverrides();
    }
    // The velocity a sampler voice of `key` should use: the input unchanged
    // unless all three sampler parameter slots are set.
    double resolveSamplerVelocity(int32_t key, double velocity) noexcept {
        return sampler_.resolveVelocity(key, velocity,
                                        [this](uint32_t index) { return paramValue(index); });
    }

    // Appends one entry to the realtime diagnostic queue.
    void recordRealtimeDiagnostic(uint32_t code, uint8_t severity, uint8_t phase) noexcept;

    // ---- any thread ----

    int32_t eventInputCount() const { return 1; }
    int32_t eventOutputCount() const { return 1; }
    uint32_t eventRouteForInput(int32_t /*busIndex*/) const { return 0; }
    bool hasKernel() const { return module_ != nullptr && module_->api() != nullptr; }
    bool hasChannelEntries() const {
        return hasKernel() && module_->api()->push_channel_event != nullptr &&
               module_->api()->event_output_channel != nullptr;
    }
    bool kernelTrapped() const { return kernelTrappedInProcess(); }
    uint32_t instanceToken() const { return instanceToken_; }
    bool kernelReady() const { return kernelReady_; }
    bool rateConverted() const { return rateConverted_; }
    double hostRate() const { return hostRate_; }
    uint64_t rateNumerator() const { return rateNumerator_; }
    uint64_t rateDenominator() const { return rateDenominator_; }
    int32_t maxBlockFrames() const { return maxBlockFrames_; }
    int32_t eventCount() const { return queue_.count(); }
    const RateAdapter& rateAdapter() const { return rateAdapter_; }
    // Frames the output trails the input by: 0 unless the kernel runs at
    // 48 000 Hz for a host at another rate.
    int32_t latencyFrames() const;

private:
    // ---- setup (main thread) ----
    bool validateFormat(double sampleRate, int32_t maxFrames, uint64_t& numerator,
                        uint64_t& denominator) const;
    void rejectFormat(double sampleRate, int32_t maxFrames);
    // Validates the format and keeps it; the rate adapter's FIFO capacity for
    // it. False, with diagnostics, for a format refused.
    bool adoptFormat(double sampleRate, int32_t maxFrames, uint64_t& capacity);
    void traceSetup();
    void refuseInstance();
    void openKernelViews();
    void destroyInstance();
    bool createInstance();
    uint32_t createAt(double rate);

    // ---- intake (audio thread) ----
    bool queueEvent(const QueuedEvent& event) noexcept;
    static double unitLevel(double x) noexcept {
        return x > 0.0 ? (x < 1.0 ? x : 1.0) : 0.0; // NaN gives 0
    }
    bool queueNote(uint32_t type, int32_t pitch, double value, int32_t frame, uint32_t route,
                   uint32_t channel) noexcept {
        QueuedEvent* slot = queue_.slot(frame);
        if (slot == nullptr) [[unlikely]] {
            refuseQueuedEvent();
            return false;
        }
        // Not `stamp`: the converted path sets it before it reads it, as
        // `stamped` says.
        slot->value = value;
        slot->frame = frame;
        slot->pitch = pitch;
        slot->index = 0;
        slot->route = route;
        slot->type = type;
        slot->channel = static_cast<uint8_t>(channel & 0xFu);
        slot->stamped = 0;
        return true;
    }
    // A push the full queue refuses: the event is lost, said once per block.
    [[gnu::cold]] void refuseQueuedEvent() noexcept;

    // ---- the steps of a block (audio thread) ----
    // A block that cannot run: refused, or (with no frames) only its
    // parameter values taken.
    [[gnu::cold]] void refuseOrTakeParameters(float* const* outputs, int32_t outputCount,
                                              int32_t frames) noexcept;
    void refuseBlock(float* const* outputs, int32_t outputCount, int32_t frames,
                     uint8_t severity) noexcept;
    // Stores the queued parameter values and raises republishing; empties
    // the queue. Nothing reaches the kernel.
    void processZeroFrameBlock() noexcept;
    // The chunks processBlock runs under one hold of the module's call lock:
    // 512 frames' work at most before other engines get their turn.
    static constexpr int32_t kChunksPerHold = 4;
    // Runs the block's chunks, taking the call lock over runs of them.
    void runChunks(int32_t frames) noexcept;
    // Runs one chunk of at most 128 frames as one kernel call, or as several
    // when it holds more events than the kernel takes in one; the queue index
    // past its events. The call lock is held.
    int32_t runChunk(int32_t offset, int32_t chunk, int32_t frames, int32_t cursor,
                     const ParamFlags& skip, bool traced) noexcept;
    int32_t runPlannedChunk(int32_t offset, int32_t chunk, int32_t frames, int32_t cursor,
                            const ParamFlags& skip) noexcept;
    // One planned kernel call from `start`; the next call's start.
    int32_t runPlannedCall(int32_t start, int32_t chunkEnd, int32_t frames, int32_t& cursor,
                           const ParamFlags& skip) noexcept;

    // ---- the audio path (engine/audio_path.cpp) ----
    bool convertedBlockAccepted(float* const* outputs, int32_t outputCount,
                                int32_t frames) const noexcept;
    uint64_t eventKernelFrame(const QueuedEvent& event, uint64_t firstKernelFrame) const noexcept;
    bool runConvertedChunks(uint64_t produced, int32_t frames) noexcept;
    bool runConvertedChunk(uint64_t first, uint64_t offset, uint32_t chunk, int32_t frames,
                           int32_t& cursor, const ParamFlags& skip) noexcept;
    void pushConvertedEvents(uint64_t first, uint64_t chunkStart, uint32_t chunk,
                             int32_t& cursor) noexcept;
    void exchangeKernelAudio(uint64_t offset, uint32_t chunk) noexcept;
    void collectConvertedOutput(uint64_t chunkStart, uint32_t chunk, int32_t frames) noexcept;

    KernelModule* module_;
    double hostRate_ = 48000.0;
    int32_t maxBlockFrames_ = 0;
    bool kernelReady_ = false;
    bool rateConverted_ = false;
    velto_runtime_diagnostic_ring ring_;
    RealtimeDiagnosticQueue realtimeQueue_;
    RateAdapter rateAdapter_;
    uint64_t rateNumerator_ = 48000;
    uint64_t rateDenominator_ = 1;
    EventQueue queue_;
    MidiOutputBuffer output_;
    ProductParameters parameters_;
    KernelCaller caller_;
    int variation_ = kVariationDefault;
    uint32_t instanceToken_ = 0;
    float* inputView_ = nullptr;
    size_t inputViewCount_ = 0;
    float* outputView_ = nullptr;
    size_t outputViewCount_ = 0;
    double kernelRate_ = 0.0; // rate the current instance was created at
    SamplerHooks sampler_;
    product::ProductCapabilities capabilities_ = product::thisProduct().capabilities; // main thread
};

} // namespace velto
