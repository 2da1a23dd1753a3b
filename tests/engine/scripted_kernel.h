#pragma once
// A scripted kernel behind the kernel's entry-point table, for engine tests.
//
// It behaves like a small transposer (parameters 0 on, 1 semitones, 2 octave;
// note events come back shifted at the frame where they were delivered, with
// the real kernel's validation, 64-event limit and ordering rule), and a test
// can script it to refuse creation, fail a process call, trap, emit fixed
// outputs (kind 4, velocities above 1, odd frames) or report a wrong output
// count. It records the calls it gets into preallocated storage, so recording
// never allocates.
//
// Entries never overlap in a correct caller; every entry checks that with an
// atomic in-call counter, so a caller that forgets to serialise is caught
// (and ThreadSanitizer sees the unsynchronised state as well).
//
// There is one scripted kernel per process (a C table has no context); reset
// it at the start of each test.

#include "kernel/kernel_api.h"

#include <atomic>
#include <cstdint>
#include <optional>
#include <vector>

namespace velto::test {

enum class KernelEntry {
    RuntimeInit,
    SetPanicSink,
    Create,
    InputView,
    OutputView,
    PushEvent,
    Process,
    OutputCount,
    OutputKind,
    OutputFrame,
    OutputA,
    OutputB,
    OutputChannel,
    Reset,
    Destroy,
    PushEvents,  // the batched push (a = count); its events are recorded as PushEvent
    ReadOutputs, // the batched read (a = capacity); its reads are recorded one by one
};

// One recorded call. Create: a = maximum block size, kind = input channels,
// frame = output channels, value = sample rate. Process: frame = frame count.
struct KernelCall {
    KernelEntry entry;
    uint32_t handle;
    uint32_t kind;
    uint32_t frame;
    uint32_t a;
    double value;
    double result;
};

struct ScriptedOutput {
    double kind;
    double frame;
    double a;
    double b;
    double channel = 0;
};

struct KernelScript {
    enum class Creation { Accept, Refuse, RefuseUnless48k };
    Creation creation = Creation::Accept;
    // Process calls (counted from 0 over the whole kernel) that fail with status 2.
    std::vector<int> failingProcessCalls;
    // When set, every process call reports these outputs instead of the
    // transposed notes.
    std::vector<ScriptedOutput> fixedOutputs;
    // When set, the output count the kernel reports.
    std::optional<double> reportedOutputCount;
    // When set, the next process call hands this text to the panic sink and
    // then ends the process, as the runtime does.
    const char* trapText = nullptr;
    // Runs after the panic sink returns, just before the process ends.
    void (*afterTrap)() = nullptr;
    // Busy work inside each process call, to widen the window in which an
    // overlapping call would be seen.
    int processSpin = 0;
    bool record = true;
};

class ScriptedKernel {
public:
    static ScriptedKernel& get();

    const velto_kernel_api* api() const;
    // The table above has no channel entries (every note it hears is on
    // channel 0, and so is every output). The same kernel with the batched
    // entries, written on top of the one-by-one entries, and the channel
    // entries.
    const velto_kernel_api* batchedApi() const;
    // The batched table with the one-entry call too, written on top of the
    // batched entries (a call without events records no push, as the engine
    // would make none).
    const velto_kernel_api* oneEntryApi() const;
    // The three tables, in that order, with a name for each.
    static constexpr int kTables = 3;
    // Instances the scripted kernel holds at once (handles 1 to 32).
    static constexpr uint32_t kMaxInstances = 32;
    const velto_kernel_api* table(int which) const;
    static const char* tableName(int which);

    // Main thread, no engine running: a fresh kernel with this script.
    void reset(KernelScript script = {});
    KernelScript& script() { return script_; }

    const std::vector<KernelCall>& calls() const { return calls_; }
    std::vector<KernelCall> callsOf(KernelEntry entry) const;
    void clearCalls() { calls_.clear(); }
    int overlappingCalls() const { return overlaps_.load(); }
    int liveInstances() const;
    velto_kernel_panic_sink panicSink() const { return sink_; }
    void* panicSinkContext() const { return sinkContext_; }

    // ---- the entries (called through the table) ----
    void runtimeInit();
    void setPanicSink(velto_kernel_panic_sink sink, void* context);
    double create(uint32_t maxBlock, uint32_t in, uint32_t out, double rate);
    void view(KernelEntry entry, uint32_t handle, float** data, size_t* count);
    double pushEvent(uint32_t handle, uint32_t kind, uint32_t frame, uint32_t a, double value,
                     uint32_t channel = 0);
    double process(uint32_t handle, uint32_t frames);
    double outputCount(uint32_t handle);
    double output(KernelEntry entry, uint32_t handle, uint32_t index);
    double resetInstance(uint32_t handle);
    double destroy(uint32_t handle);
    void pushEvents(uint32_t handle, const velto_kernel_event* events, uint32_t count,
                    double* statuses);
    double readOutputs(uint32_t handle, velto_kernel_output* outputs, uint32_t capacity);

    // Marks one entry as running; counts an overlap if another one is.
    class Entry {
    public:
        explicit Entry(ScriptedKernel& kernel);
        ~Entry();

    private:
        ScriptedKernel& kernel_;
    };

private:
    struct Event {
        uint32_t kind;
        uint32_t frame;
        uint32_t a;
        float value;
        uint32_t channel;
    };
    struct Instance {
        bool live = false;
        uint32_t maxBlock = 0;
        double on = 1, semitones = 0, octave = 0;
        Event queue[VELTO_KERNEL_MAX_EVENTS] = {};
        int queued = 0;
        ScriptedOutput out[VELTO_KERNEL_MAX_EVENT_OUTPUTS] = {};
        int outCount = 0;
    };

    ScriptedKernel();
    Instance* instanceFor(uint32_t handle);
    bool applyParameter(Instance& inst, uint32_t index, double value);
    bool handleNote(Instance& inst, const Event& event);
    void record(KernelEntry entry, uint32_t handle, uint32_t kind, uint32_t frame, uint32_t a,
                double value, double result);

    KernelScript script_;
    Instance instances_[kMaxInstances];
    std::vector<KernelCall> calls_;
    int processCalls_ = 0;
    float emptyView_[1] = {0};
    velto_kernel_panic_sink sink_ = nullptr;
    void* sinkContext_ = nullptr;
    std::atomic<int> inCall_{0};
    std::atomic<int> overlaps_{0};
};

} // namespace velto::test
