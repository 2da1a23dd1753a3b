#pragma once
// KernelCaller: one kernel call of a block (push the events, process, collect
// the outputs) through the kernel's entry-point table.
//
// A kernel's table comes in one of three forms, and the caller picks the
// code for it once, when it is built on its module:
// - one by one: an entry per pushed event and per read output field; a
//   kernel without the channel entries is taken this way, and the channels
//   of its outputs are matched to the notes pushed (OutputChannelMatcher);
// - batched: one push of all the call's events and one read of its outputs;
// - one entry: batched, and the kernel runs push, process and read in one
//   call for the common chunk.
//
// Audio thread, with the module's call lock held (the engine takes it), and
// while the engine has a kernel instance. Nothing here allocates.

#include "engine/chunk_planner.h"
#include "engine/event_queue.h"
#include "engine/kernel_module.h"
#include "engine/kernel_trace.h"
#include "engine/midi_output.h"
#include "engine/output_channels.h"
#include "engine/product_parameters.h"
#include "engine/runtime_diagnostics.h"

#include <cstdint>
#include <cstdio>

namespace velto {

// The parts of its engine a kernel call reads and writes.
struct KernelCallParts {
    EventQueue& queue;
    ProductParameters& parameters;
    MidiOutputBuffer& output;
    RealtimeDiagnosticQueue& diagnostics;
};

class KernelCaller {
public:
    // `module` may be null or have no table: then nothing may be called.
    // `traceOwner` names the engine in trace lines.
    KernelCaller(KernelModule* module, const KernelCallParts& parts, const void* traceOwner);
    KernelCaller(const KernelCaller&) = delete;
    KernelCaller& operator=(const KernelCaller&) = delete;

    // Main thread, processing stopped: the instance the calls name (0: none).
    void setInstance(uint32_t handle) noexcept { handle_ = handle; }

    // The trace for the coming calls: the file (null while tracing is off)
    // and, for a new block, the next block number. True when traced.
    bool startTracedBlock() noexcept {
        trace_ = kernelTraceFile();
        if (trace_ != nullptr) [[unlikely]]
            traceBlock_ = nextKernelTraceBlock();
        return trace_ != nullptr;
    }
    unsigned long long traceBlock() const noexcept { return traceBlock_; }

    // The common chunk, untraced with nothing to republish and at most 64
    // events, all at its frames (those from `cursor` before `limit`): one
    // kernel call over it with none of the planning; the index past its
    // events.
    int32_t runWholeChunk(int32_t offset, int32_t chunk, int32_t cursor, int32_t limit) noexcept {
        return form_->wholeChunk(*this, offset, chunk, cursor, limit);
    }
    // A planned call within the chunk that ends at `chunkEnd` of a block of
    // `blockFrames`: the republished parameters first, then the events from
    // `cursor` (an event the call's start has passed goes at its frame 0);
    // the index past the events delivered.
    int32_t runPlanned(const KernelCallPlan& call, int32_t chunkEnd, int32_t blockFrames,
                       int32_t cursor, const Republish& republish) noexcept;

    // One parameter event; true when the kernel accepted it.
    bool pushParameter(uint32_t index, uint32_t frame, double value, const char* source) noexcept;
    // Republishes at frame 0 of the coming call what differs from the shadow.
    void publishDirty(const ParamFlags& skip) noexcept;

    // ---- one event at a time (the rate-converted path) ----
    // A new kernel call for the channel matching.
    void startCall() noexcept { matcher_.start(); }
    // One queued note at a kernel frame (anything else leaves a trace line
    // only); the caller pushes parameters itself.
    void pushNote(const QueuedEvent& event, uint32_t kernelFrame) noexcept;
    // The outputs of the last call, with their channels: at most 64.
    const velto_kernel_output* readOutputs(uint32_t& count) noexcept;
    // A process call that failed, reported as such.
    void reportProcessFailure() noexcept;

private:
    struct Form {
        int32_t (*wholeChunk)(KernelCaller&, int32_t offset, int32_t chunk, int32_t cursor,
                              int32_t limit) noexcept;
        int32_t (*push)(KernelCaller&, int32_t start, int32_t cursor, int32_t limit,
                        int32_t chunkEnd, const Republish& republish, bool traced) noexcept;
        void (*collect)(KernelCaller&, int32_t start, int32_t frames) noexcept;
    };
    static const Form kOneByOne;
    static const Form kBatched;
    static const Form kOneEntry;
    static const Form& formFor(const velto_kernel_api* api) noexcept;

    int32_t wholeChunkOneByOne(int32_t offset, int32_t chunk, int32_t cursor,
                               int32_t limit) noexcept;
    int32_t wholeChunkBatched(int32_t offset, int32_t chunk, int32_t cursor,
                              int32_t limit) noexcept;
    int32_t wholeChunkInOneEntry(int32_t offset, int32_t chunk, int32_t cursor,
                                 int32_t limit) noexcept;
    bool processed(int32_t frames) noexcept;

    // Push the republished parameters, then the queued events from `cursor`
    // up to `limit` or the first at or past `chunkEnd`, at their frames in a
    // call from block frame `start`, with trace lines when `traced`; the
    // index past the last one pushed. With `late`, events may lie before
    // `start` (the rest of a frame cut at the end of the chunk before) and go
    // at its frame 0; without, none does.
    int32_t pushOneByOne(int32_t start, int32_t cursor, int32_t limit, int32_t chunkEnd,
                         const Republish& republish, bool traced, bool late) noexcept;
    int32_t pushBatched(int32_t start, int32_t cursor, int32_t limit, int32_t chunkEnd,
                        const Republish& republish, bool traced, bool late) noexcept;
    // The batch of a call, as pushBatched takes it: `count` and whether a
    // parameter is among them; the index past the events taken.
    int32_t fillBatch(int32_t start, int32_t cursor, int32_t limit, int32_t chunkEnd,
                      const Republish& republish, bool late, uint32_t& count,
                      bool& parameters) noexcept;
    // After an untraced batched push with a parameter in it or a status
    // other than 0: settles the parameters and reports the refused notes.
    void settleBatch(uint32_t count, int32_t republished) noexcept;
    void settleTracedBatch(int32_t start, int32_t cursor, int32_t end, const Republish& republish,
                           bool late) noexcept;
    // What follows a kernel push's status: trace line, shadow, diagnostics.
    void settleParameter(uint32_t index, uint32_t frame, double value, const char* source,
                         double status) noexcept;
    void settleQueued(const QueuedEvent& event, uint32_t frame, double status) noexcept;
    void reportRefusedEvent() noexcept;

    // Reads the outputs of a call of `frames` frames from block frame
    // `start` into MIDI records.
    void collectOneByOne(int32_t start, int32_t frames) noexcept;
    void collectBatched(int32_t start, int32_t frames) noexcept;
    // Reads a call's outputs one by one into outputs_ (the channel 0); the
    // number read.
    uint32_t readOneByOne(uint32_t count) noexcept;

    const velto_kernel_api* api_;
    const Form* form_;
    bool channelled_;
    uint32_t handle_ = 0;
    EventQueue& queue_;
    ProductParameters& parameters_;
    MidiOutputBuffer& output_;
    RealtimeDiagnosticQueue& diagnostics_;
    const void* traceOwner_;
    std::FILE* trace_ = nullptr;        // the trace file, read once per block
    unsigned long long traceBlock_ = 0; // this engine's current traced block number
    velto_kernel_event events_[VELTO_KERNEL_MAX_EVENTS];
    double statuses_[VELTO_KERNEL_MAX_EVENTS];
    velto_kernel_output outputs_[VELTO_KERNEL_MAX_EVENT_OUTPUTS];
    OutputChannelMatcher matcher_;
};

} // namespace velto
