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
// The kernel takes at most 64 events per call. A chunk that holds more is cut
// at event frames into several kernel calls; the events of one frame beyond
// the limit follow one frame later (at the block's last frame they stay there,
// over further one-frame calls), so no event is refused for lack of room. A
// kernel with the batched entries gets one push and one read per call.
//
// Threads: `setup`, `setParamValue`, `paramValue`, `setVariation`,
// `variation`, `resetParams` and `drainRuntimeDiagnostics` run on the host's
// main thread; the push operations and `processBlock` on the audio thread.
// The host never runs setup while processing runs. The audio-thread
// operations allocate nothing, take no blocking lock and do bounded work.

#include "banks/runtime_bank_loader.h"
#include "engine/kernel_module.h"
#include "engine/pad_publication.h"
#include "engine/rate_adapter.h"
#include "engine/runtime_diagnostics.h"
#include "product/capabilities.h"
#include "product/declaration.h"
#include "product/params.h"

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <span>

namespace velto {

// One queued host event, in 40 bytes: every note of a block is written into
// the queue and read from it again.
struct QueuedEvent {
    double value;    // plain parameter value, velocity or pressure 0..1, controller value
                     // 0..127
    uint64_t stamp;  // absolute host frame, used by the rate-converted path
    int32_t frame;   // sample offset within the block
    int32_t pitch;   // note number for notes, else 0
    uint32_t index;  // parameter index or controller number, else 0
    uint32_t route;  // event route of the input bus
    uint32_t type;   // kQueuedParameter, ..., kQueuedPolyPressure
    uint8_t channel; // MIDI channel 0..15
    uint8_t stamped; // whether `stamp` is set
};

enum : uint32_t {
    kQueuedParameter = 0,
    kQueuedNoteOn = 1,
    kQueuedNoteOff = 2,
    kQueuedController = 3,
    kQueuedPolyPressure = 4,
};

// One MIDI output record; the low nibble of `status` is the channel.
struct MidiOutputEvent {
    int32_t frame;
    uint8_t status; // 0x90 note on, 0x80 note off, 0xA0 poly pressure, 0xB0 control change
    uint8_t data1;
    uint8_t data2;
    uint8_t bus;
};

class KernelEngine {
public:
    static constexpr int32_t kMaxQueuedEvents = 2048;
    static constexpr int32_t kMaxMidiOutputs = 2048;
    static constexpr int32_t kMaxBlockFrames = 16384;
    static constexpr int32_t kChunkFrames = 128;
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
        pads_.refreshVelocitySensitivity(pads, zones);
    }
    // The published set; null before the first publication.
    std::shared_ptr<const SamplerPadOverrides> publishedSamplerPadOverrides() const {
        return pads_.current();
    }
    const SamplerPadPublication& samplerPadPublication() const { return pads_; }
    // Processing stopped: the product parameters that steer sampler velocity.
    void setSamplerParameterSlots(const SamplerParameterSlots& slots) {
        pads_.setParameterSlots(slots);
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
        bank.reset();
        return false;
    }
    // Drops whatever bank was published.
    void publishEmptyRuntimeBank() { runtimeBank_.reset(); }
    // The published bank; null in this build.
    std::shared_ptr<const StagedBank> publishedRuntimeBank() const { return runtimeBank_; }
    bool requestSampleBankIndex(uint32_t /*index*/) { return false; }
    void unloadSampleBankContent() {}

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

    int32_t midiOutputCount() const { return midiOutputCount_; }
    const MidiOutputEvent* midiOutput() const { return midiOutput_; }

    // The published pad overrides, valid until the next call; null when none.
    const SamplerPadOverrides* acquireSamplerPadOverrides() noexcept { return pads_.acquire(); }
    // The velocity a sampler voice of `key` should use: the input unchanged
    // unless all three sampler parameter slots are set.
    double resolveSamplerVelocity(int32_t key, double velocity) noexcept {
        return pads_.resolveVelocity(key, velocity,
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
    int32_t eventCount() const { return eventCount_; }
    const RateAdapter& rateAdapter() const { return rateAdapter_; }
    // Frames the output trails the input by: 0 unless the kernel runs at
    // 48 000 Hz for a host at another rate.
    int32_t latencyFrames() const;

private:
    // ---- the steps of a block (audio thread) ----
    // Stores the queued parameter values and raises republishing, without
    // sorting; empties the queue. Nothing reaches the kernel.
    void flushParameterEvents() noexcept;
    // Stable sort of the queue by frame.
    void sortEventsInPlace() noexcept;
    // Republishes the parameters whose kernel shadow differs from their value,
    // at frame 0, except the skipped ones.
    void publishDirtyProductParameters(const ParamFlags& skip) noexcept;
    // Hands the kernel one parameter event; true when it accepted it.
    bool pushProductParameter(uint32_t index, uint32_t frame, double value,
                              const char* source) noexcept;
    void resetProductParameterShadow() noexcept;

    bool validateFormat(double sampleRate, int32_t maxFrames, uint64_t& numerator,
                        uint64_t& denominator) const;
    void rejectFormat(double sampleRate, int32_t maxFrames);
    void destroyInstance();
    bool createInstance();
    uint32_t createAt(double rate);

    void refuseBlock(float* const* outputs, int32_t outputCount, int32_t frames,
                     uint8_t severity) noexcept;
    void processZeroFrameBlock() noexcept;
    // The chunks processBlock runs under one hold of the module's call lock:
    // 512 frames' work at most before other engines get their turn.
    static constexpr int32_t kChunksPerHold = 4;
    // Runs one chunk of at most 128 frames as one kernel call, or as several
    // when it holds more events than the kernel takes in one. This and the
    // two below run with the module's call lock held.
    void runChunk(int32_t offset, int32_t chunk, int32_t frames, int32_t& cursor,
                  const ParamFlags& skip) noexcept;
    // The common chunk, untraced with nothing to republish and at most 64
    // events, all at its frames (those from `cursor` before `limit`): one
    // kernel call over it, as runChunk would make it, with none of the
    // planning; the index past its events.
    int32_t runWholeChunkBatched(int32_t offset, int32_t chunk, int32_t cursor,
                                 int32_t limit) noexcept;
    int32_t runWholeChunkOneByOne(int32_t offset, int32_t chunk, int32_t cursor,
                                  int32_t limit) noexcept;
    // The same through the kernel's one-entry call (push, process, read).
    int32_t runWholeChunkInOneEntry(int32_t offset, int32_t chunk, int32_t cursor,
                                    int32_t limit) noexcept;
    // Republishes at frame 0 of the coming kernel call; the call lock is held.
    void publishDirtyLocked(const ParamFlags& skip) noexcept;

    // One kernel call of a block: the frames it renders and the queued events
    // it delivers (from the caller's cursor up to `end`).
    struct KernelCall {
        int32_t start;   // its first block frame
        int32_t frames;  // frames it renders
        int32_t end;     // queue index past its events
        int32_t next;    // first block frame of the following call
        bool cutInFrame; // events of the frame at `end` are also in this call
    };
    // Takes the republish flag; the parameters to republish, at most paramCount().
    int32_t takeRepublish(const ParamFlags& skip, uint32_t indices[kMaxParams],
                          double values[kMaxParams]) noexcept;
    KernelCall planKernelCall(int32_t start, int32_t chunkEnd, int32_t frames, int32_t cursor,
                              int32_t budget) const noexcept;
    // Moves the parameter events of the frame at a cut to the front of that
    // frame; true if one was left out of the call.
    bool parametersFirstAtCut(const KernelCall& call, int32_t cursor) noexcept;
    // Runs one kernel call from `start` within its chunk; the next call's start.
    int32_t runKernelCall(int32_t start, int32_t chunkEnd, int32_t frames, int32_t& cursor,
                          const ParamFlags& skip) noexcept;
    // The parameters a kernel call republishes at its frame 0.
    struct Republish {
        const uint32_t* indices;
        const double* values;
        int32_t count;
    };
    // Push the republished parameters, then the queued events from `cursor`
    // up to `limit` or the first at or past `chunkEnd`, at their frames in a
    // kernel call from block frame `start`, with trace lines when `traced`;
    // the index past the last one pushed. The call lock is held. With
    // `late`, events may lie before `start` (the rest of a frame cut at the
    // end of the chunk before) and go at its frame 0; without, none does.
    int32_t pushOneByOne(int32_t start, int32_t cursor, int32_t limit, int32_t chunkEnd,
                         const Republish& republish, bool traced, bool late) noexcept;
    int32_t pushBatched(int32_t start, int32_t cursor, int32_t limit, int32_t chunkEnd,
                        const Republish& republish, bool traced, bool late) noexcept;
    void pushBatched(int32_t start, int32_t cursor, int32_t end, const Republish& republish,
                     bool traced, bool late) noexcept;
    // After an untraced batched push with a parameter in it or a status
    // other than 0: settles the parameters and reports the refused notes.
    void settleBatch(uint32_t count, int32_t republished) noexcept;
    // What follows a kernel push's status: trace line, shadow, diagnostics.
    void settleParameter(uint32_t index, uint32_t frame, double value, const char* source,
                         double status) noexcept;
    void settleQueued(const QueuedEvent& event, uint32_t frame, double status) noexcept;
    // One queued note or controller at a kernel frame, pushed on its own (the
    // converted path delivers events one by one); the call lock is held.
    void pushNoteEvent(const QueuedEvent& event, uint32_t kernelFrame) noexcept;
    // Reads the outputs of a kernel call of `frames` frames from block frame
    // `start` into MIDI records; the call lock is held.
    void collectOneByOne(int32_t start, int32_t frames) noexcept;
    // A kernel without the channel entries hears every note on channel 0:
    // the engine notes each note event it accepted in the current kernel call
    // and gives each output the channel of the event it came from. A note
    // event yields at most one output, of its own kind and at its own frame,
    // in push order (as the transposer does), so the outputs are matched to
    // the noted events in order by kind and frame. Where a frame holds several
    // events of one kind and some yielded nothing (the transposer dropped a
    // note shifted out of range), the match is the first event whose interval
    // to the output's note explains the frame's outputs of that kind: the
    // events passed over out of range at it, the later ones in range giving
    // the later outputs' notes. Failing that, the first event alike.
    void notePushed(uint32_t kind, uint32_t frame, int32_t pitch, uint8_t channel) noexcept {
        if (pushedCount_ < VELTO_KERNEL_MAX_EVENTS)
            pushedNotes_[pushedCount_++] = {kind, frame, pitch, channel};
    }
    // The channel of the noted event that read output `index` of `count`
    // (in batchOutputs_) came from, from the match cursor on (0 when none is
    // left); moves the cursor past it.
    uint32_t matchedChannel(uint32_t index, uint32_t count) noexcept;
    bool explainsOutputs(uint32_t m, uint32_t index, uint32_t count) const noexcept;
    // Reads a call's outputs one by one into batchOutputs_ (the channel 0);
    // the number read.
    uint32_t readOneByOne(uint32_t handle, uint32_t count) noexcept;
    void startMatching() noexcept {
        pushedCount_ = 0;
        matchCursor_ = 0;
    }
    void collectBatched(int32_t start, int32_t frames) noexcept;
    // The MIDI records of the first `count` read outputs of a call over
    // `frames` block frames from `start`.
    void appendBatchOutputs(int32_t start, int32_t frames, uint32_t count) noexcept;
    // The batch of a call: the republished parameters, then the queued events
    // from `cursor` before `limit` and `chunkEnd` that reach the kernel;
    // `count` and whether a parameter is among them; the index past the
    // events taken.
    int32_t fillBatch(int32_t start, int32_t cursor, int32_t limit, int32_t chunkEnd,
                      const Republish& republish, bool late, uint32_t& count,
                      bool& parameters) noexcept;
    void appendMidiOutput(double kind, int32_t frame, double a, double b, double channel) noexcept;
    bool pushParameterLocked(uint32_t index, uint32_t frame, double value,
                             const char* source) noexcept;
    bool queueEvent(const QueuedEvent& event) noexcept;
    // The queue's next slot, for an event at `frame`; null when the queue is
    // full (reported once per block).
    QueuedEvent* queueSlot(int32_t frame) noexcept {
        const int32_t n = eventCount_;
        if (n >= kMaxQueuedEvents) [[unlikely]] {
            refuseQueuedEvent();
            return nullptr;
        }
        eventCount_ = n + 1;
        queueOutOfOrder_ = queueOutOfOrder_ | (frame < lastQueuedFrame_);
        lastQueuedFrame_ = frame;
        return &events_[n];
    }
    static double unitLevel(double x) noexcept {
        return x > 0.0 ? (x < 1.0 ? x : 1.0) : 0.0; // NaN gives 0
    }
    bool queueNote(uint32_t type, int32_t pitch, double value, int32_t frame, uint32_t route,
                   uint32_t channel) noexcept {
        QueuedEvent* slot = queueSlot(frame);
        if (slot == nullptr) return false;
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
    void clearQueue() noexcept {
        eventCount_ = 0;
        queueOverflowReported_ = false;
        lastQueuedFrame_ = INT32_MIN;
        queueOutOfOrder_ = false;
    }

    // The audio path (engine/audio_path.cpp).
    bool convertedBlockAccepted(float* const* outputs, int32_t outputCount,
                                int32_t frames) const noexcept;
    void stampAndSortQueue() noexcept;
    uint64_t eventKernelFrame(const QueuedEvent& event, uint64_t firstKernelFrame) const noexcept;
    bool runConvertedChunks(uint64_t produced, int32_t frames) noexcept;
    bool runConvertedChunk(uint64_t first, uint64_t offset, uint32_t chunk, int32_t frames,
                           int32_t& cursor, const ParamFlags& skip) noexcept;
    void exchangeKernelAudio(uint64_t offset, uint32_t chunk) noexcept;
    void collectConvertedOutput(uint64_t chunkStart, uint32_t chunk, int32_t frames) noexcept;

    KernelModule* module_;
    // The module has the batched entries: one push and one read per call.
    bool batched_;
    // The module has the channel entries; without them the engine matches
    // outputs to the channels of the note events (notePushed).
    bool channelled_;
    bool inOneEntry_; // batched, and the kernel has its one-entry call
    double hostRate_ = 48000.0;
    int32_t maxBlockFrames_ = 0;
    bool kernelReady_ = false;
    bool rateConverted_ = false;
    velto_runtime_diagnostic_ring ring_;
    RealtimeDiagnosticQueue realtimeQueue_;
    RateAdapter rateAdapter_;
    uint64_t rateNumerator_ = 48000;
    uint64_t rateDenominator_ = 1;
    // Zeroed once: a queued note leaves a slot's stamp as it was, so every
    // slot's stamp is a value from the start.
    QueuedEvent events_[kMaxQueuedEvents]{};
    QueuedEvent sortScratch_[kMaxQueuedEvents]{};
    int32_t eventCount_ = 0;
    // Hosts queue events in frame order: noting an event earlier than the one
    // before it as it arrives spares the sort its check. While false, the
    // queue is in frame order. (The flag sits between the count and the last
    // frame, which the compiler would otherwise store as one through a
    // vector register.)
    bool queueOutOfOrder_ = false;
    int32_t lastQueuedFrame_ = INT32_MIN;
    MidiOutputEvent midiOutput_[kMaxMidiOutputs];
    int32_t midiOutputCount_ = 0;
    ParamArray<std::atomic<double>> paramValues_ = paramDefaults<std::atomic<double>>();
    std::atomic<bool> republishPending_{true};
    int variation_ = kVariationDefault;
    uint32_t instanceToken_ = 0;
    ParamArray<double> kernelShadow_ = paramDefaults();
    float* inputView_ = nullptr;
    size_t inputViewCount_ = 0;
    float* outputView_ = nullptr;
    size_t outputViewCount_ = 0;
    double kernelRate_ = 0.0;            // rate the current instance was created at
    unsigned long long traceBlock_ = 0;  // this engine's current traced block number
    std::FILE* trace_ = nullptr;         // the trace file, read once per block
    bool queueOverflowReported_ = false; // a full queue was reported in this block
    velto_kernel_event batchEvents_[VELTO_KERNEL_MAX_EVENTS];
    double batchStatuses_[VELTO_KERNEL_MAX_EVENTS];
    velto_kernel_output batchOutputs_[VELTO_KERNEL_MAX_EVENT_OUTPUTS];
    struct PushedNote {
        uint32_t kind;
        uint32_t frame;
        int32_t pitch;
        uint8_t channel;
    };
    PushedNote pushedNotes_[VELTO_KERNEL_MAX_EVENTS];
    uint32_t pushedCount_ = 0;
    uint32_t matchCursor_ = 0;
    SamplerPadPublication pads_; // the published pad overrides and velocity table
    std::shared_ptr<const StagedBank> runtimeBank_; // main thread; the published runtime bank
    product::ProductCapabilities capabilities_ = product::thisProduct().capabilities; // main thread
};

} // namespace velto
