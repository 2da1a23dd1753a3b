// The transpose kernel written directly: the instance table and the
// transposer behind the kernel's C entries, on native integers and fixed
// arrays. Its numbers, statuses and traps are those of the script-style form
// (kept as the test reference, instance_table.cpp and transposer.cpp): values
// are rounded to single precision exactly where that form stores them in a
// float array, and everything else is a small integer.
//
// All state is process-wide and unsynchronised; the caller (the kernel engine)
// serialises every call. Nothing here allocates: the storage is static and
// module initialisation only clears it. Pushing, processing, the output
// accessors, reset and destroy are bounded by 64 events per call.

#include <cstring>

#include "kernel/kernel_api.h"
#include "kernel/kernel_release.h"
#include "kernel/module_prefix.h"
#include "kernel/runtime/lmr.h"

namespace velto::kernel {
namespace {

constexpr uint32_t kSlots = VELTO_KERNEL_MAX_INSTANCES;
constexpr uint32_t kMaxFrames = VELTO_KERNEL_MAX_FRAMES;
constexpr uint32_t kMaxEvents = VELTO_KERNEL_MAX_EVENTS;
constexpr uint32_t kMaxOutputs = VELTO_KERNEL_MAX_EVENT_OUTPUTS;
constexpr uint32_t kParameterCount = 3;
constexpr uint32_t kMaxHandle = 4294967295u;

// The transposer's constants.
constexpr uint32_t kCapacity = 64;
constexpr int32_t kNoteOn = 2;
constexpr int32_t kNoteOff = 3;
constexpr int kNoteCount = 128;
constexpr int kHeldDepth = 8;
constexpr int32_t kDropped = -1;

// Status values of the entries. 1: unknown handle or a frame outside the
// block; 2: refused by validation or by the product module; 3: queue full,
// value not finite, or output not collected; 4: frame out of order.
enum Status { kOk = 0, kUnknown = 1, kRefused = 2, kFull = 3, kOutOfOrder = 4 };

// The transposer's per-instance state.
struct ProductState {
    uint32_t currentFrame; // frame that processing has reached in this call
    bool enabled;
    bool prepared;
    int32_t semitones; // [-36, 36]
    int32_t octave;    // [-3, 3]
    uint32_t outputCount;
    int32_t outputKinds[kCapacity];
    int32_t outputNotes[kCapacity];
    float outputVelocities[kCapacity];
    int32_t outputFrames[kCapacity];
    // What each input pitch's note-ons produced, so that a note-off releases
    // exactly the note its note-on started whatever the parameters did in
    // between: per input pitch a FIFO of up to kHeldDepth produced notes
    // (kDropped when the note-on fell out of range), oldest first.
    int32_t heldNotes[kNoteCount][kHeldDepth];
    uint8_t heldCounts[kNoteCount];
};

// One slot's queued input events, in push order.
struct EventQueue {
    uint32_t frames[kMaxEvents];
    uint32_t kinds[kMaxEvents];
    uint32_t parameters[kMaxEvents]; // parameter index (parameter events; 0 otherwise)
    int32_t a[kMaxEvents];           // note or controller (0 for parameter events)
    float values[kMaxEvents];        // the pushed value, rounded to single precision
    uint32_t count;
};

// How many of the slot's output events the last processing call handed out:
// the first `count` entries of its state's output queue, which the accessors
// read in place. A failed call hands out none but leaves the queue as it was,
// so the next call goes on appending to it.
struct Egress {
    int32_t count;
};

struct Table {
    bool initialised;
    uint8_t active[kSlots];
    uint32_t generations[kSlots];
    // The handle each slot answers to: set with the slot's activation, 0 while
    // it is free (and for every slot before initialisation), so that one
    // comparison checks the handle.
    uint32_t handles[kSlots];
    uint32_t maximumBlockSizes[kSlots]; // 0 when free
    EventQueue queues[kSlots];
    Egress egress[kSlots];
    ProductState states[kSlots];
};

Table table;

// The empty sample buffer handed out as every audio view.
float emptyView[1];

// --- the transposer ------------------------------------------------------------

// Math.round: halves go up. The sign of a zero result does not matter here:
// the result becomes an integer.
int32_t roundToInt(double x) {
    double f = __builtin_floor(x);
    return (int32_t)(x - f < 0.5 ? f : f + 1);
}

int32_t clampRound(double x, double low, double high) {
    return roundToInt(x < low ? low : (x > high ? high : x));
}

void setOn(ProductState& s, double x) {
    s.enabled = x >= 0.5;
}
void setSemitones(ProductState& s, double x) {
    s.semitones = clampRound(x, -36, 36);
}
void setOctave(ProductState& s, double x) {
    s.octave = clampRound(x, -3, 3);
}

// The parameter of table index `index`; false for an unknown index or NaN.
bool applyParameter(ProductState& s, uint32_t index, double x) {
    if (index >= kParameterCount) return false;
    if (x != x) return false;
    if (index == 0) setOn(s, x);
    if (index == 1) setSemitones(s, x);
    if (index == 2) setOctave(s, x);
    return true;
}

void applyDefaults(ProductState& s) {
    setOn(s, 1);
    setSemitones(s, 0);
    setOctave(s, 0);
}

int32_t shifted(const ProductState& s, int32_t note) {
    return s.enabled ? s.semitones + note + 12 * s.octave : note;
}

bool outOfRange(int32_t note) {
    return note < 0 || note > 127;
}

// Appends to the pitch's FIFO; a strike beyond kHeldDepth overlapping ones of
// the same pitch is not remembered (its note-off follows the current shift).
void remember(ProductState& s, int32_t pitch, int32_t produced) {
    uint8_t& n = s.heldCounts[pitch];
    if (n >= kHeldDepth) return;
    s.heldNotes[pitch][n] = produced;
    ++n;
}

// Drops the pitch's oldest entry.
void forgetOldest(ProductState& s, int32_t pitch) {
    uint8_t& n = s.heldCounts[pitch];
    for (int i = 1; i < n; ++i)
        s.heldNotes[pitch][i - 1] = s.heldNotes[pitch][i];
    --n;
}

void enqueue(ProductState& s, int32_t kind, int32_t note, float velocity) {
    uint32_t i = s.outputCount;
    s.outputKinds[i] = kind;
    s.outputNotes[i] = note;
    s.outputVelocities[i] = velocity;
    s.outputFrames[i] = (int32_t)s.currentFrame;
    s.outputCount = i + 1;
}

// `note` is a pushed pitch, 0 to 127 (the table lets no other through), so
// every pitch has its FIFO.
bool noteOn(ProductState& s, int32_t note, float velocity) {
    int32_t out = shifted(s, note);
    if (outOfRange(out)) {
        remember(s, note, kDropped);
        return true;
    }
    if (s.outputCount >= kCapacity) return false;
    enqueue(s, kNoteOn, out, velocity);
    remember(s, note, out);
    return true;
}

// Releases what the pitch's oldest unreleased note-on produced; with no
// recorded note-on the note-off is shifted by the current parameters.
bool noteOff(ProductState& s, int32_t note) {
    bool recalled = s.heldCounts[note] > 0;
    int32_t out = recalled ? s.heldNotes[note][0] : shifted(s, note);
    if (outOfRange(out)) {
        if (recalled) forgetOldest(s, note);
        return true;
    }
    if (s.outputCount >= kCapacity) return false;
    enqueue(s, kNoteOff, out, 0);
    if (recalled) forgetOldest(s, note);
    return true;
}

bool handleEvent(ProductState& s, uint32_t kind, int32_t note, float value) {
    if (kind == VELTO_KERNEL_EVENT_NOTE_ON) return noteOn(s, note, value);
    if (kind == VELTO_KERNEL_EVENT_NOTE_OFF) return noteOff(s, note);
    return false;
}

// Renders frames [from, to) of the call: the transposer has nothing to render
// and only moves its frame on.
bool renderSegment(ProductState& s, uint32_t /*from*/, uint32_t to) {
    if (!s.prepared) return false;
    s.currentFrame = to;
    return true;
}

// Hands the output queue out and starts the next call's queue; until that
// call appends, the entries stay where the accessors read them.
void emitEvents(ProductState& s, Egress& out) {
    out.count = (int32_t)s.outputCount;
    s.outputCount = 0;
    s.currentFrame = 0;
}

static_assert(kCapacity <= kMaxOutputs, "the output queue fits the interface's outputs");

// --- the instance table --------------------------------------------------------

// The slot a handle names, or -1.
int slotFor(uint32_t handle) {
    uint32_t slot = (handle - 1) % kSlots;
    return handle != 0 && table.handles[slot] == handle ? (int)slot : -1;
}

int freeSlot() {
    for (uint32_t slot = 0; slot < kSlots; ++slot) {
        if (table.active[slot] == 0) return (int)slot;
    }
    return -1;
}

double create(uint32_t maxBlock, uint32_t inChannels, uint32_t outChannels, double rate) {
    if (!table.initialised) return 0;
    if (!(rate > 0 && rate - rate == 0) || maxBlock == 0 || maxBlock > kMaxFrames ||
        inChannels != 0 || outChannels != 0) {
        return 0;
    }
    int slot = freeSlot();
    if (slot < 0) return 0;
    uint32_t generation = table.generations[slot] + 1;
    if (generation == 0) generation = 1;
    table.generations[slot] = generation;
    // Past generation 134217728 the handle no longer fits the 32-bit handle
    // arguments: refuse rather than give out a number no call can pass back.
    // The generation stays consumed, so the slot serves again once it wraps.
    uint64_t handle = (uint64_t)slot + (uint64_t)kSlots * (generation - 1) + 1;
    if (handle > kMaxHandle) return 0;
    // prepare refuses a sample rate that single precision turns into 0.
    if (!((float)rate > 0)) return 0;

    ProductState& s = table.states[slot];
    std::memset(&s, 0, sizeof s);
    s.prepared = true;
    applyDefaults(s);
    table.maximumBlockSizes[slot] = maxBlock;
    table.queues[slot].count = 0;
    table.egress[slot].count = 0;
    table.active[slot] = 1;
    table.handles[slot] = (uint32_t)handle;
    return (double)handle;
}

bool eventIsValid(uint32_t kind, uint32_t a, double value) {
    switch (kind) {
    case VELTO_KERNEL_EVENT_PARAMETER:
        return a < kParameterCount;
    case VELTO_KERNEL_EVENT_NOTE_ON:
        return a <= 127 && ((value >= 0 && value <= 1) || (value >= 2 && value <= 3));
    case VELTO_KERNEL_EVENT_NOTE_OFF:
        return a <= 127 && value == 0;
    case VELTO_KERNEL_EVENT_CONTROL_CHANGE:
        return a <= 127 && value >= 0 && value <= 1;
    default:
        return false;
    }
}

double pushAt(int slot, uint32_t kind, uint32_t frame, uint32_t a, double value) {
    if (frame >= table.maximumBlockSizes[slot]) return kUnknown;
    if (!eventIsValid(kind, a, value)) return kRefused;
    const bool parameter = kind == VELTO_KERNEL_EVENT_PARAMETER;
    // A valid event of another kind has its value in a closed range, so only
    // a parameter's can be infinite.
    if (parameter && !(value - value == 0)) return kFull;
    EventQueue& q = table.queues[slot];
    uint32_t count = q.count;
    if (count >= kMaxEvents) return kFull;
    if (count > 0 && q.frames[count - 1] > frame) return kOutOfOrder;
    q.frames[count] = frame;
    q.kinds[count] = kind;
    q.parameters[count] = parameter ? a : 0;
    q.a[count] = parameter ? 0 : (int32_t)a;
    q.values[count] = (float)value;
    q.count = count + 1;
    return kOk;
}

__attribute__((flatten)) double pushEvent(uint32_t handle, uint32_t kind, uint32_t frame,
                                          uint32_t a, double value) {
    int slot = slotFor(handle);
    if (slot < 0) return kUnknown;
    return pushAt(slot, kind, frame, a, value);
}

// pushAt over a batch, with the slot's bound, queue count and last frame held
// across it: no push changes which handles are valid, and only an accepted
// push moves the count and the last frame on.
// Flattened, as processBlock: the per-event checks run inline.
__attribute__((flatten)) void pushEvents(uint32_t handle, const velto_kernel_event* events,
                                         uint32_t count, double* statuses) {
    if (!events || !statuses) return;
    int slot = slotFor(handle);
    if (slot < 0) {
        for (uint32_t i = 0; i < count; ++i)
            statuses[i] = kUnknown;
        return;
    }
    const uint32_t bound = table.maximumBlockSizes[slot];
    EventQueue& q = table.queues[slot];
    uint32_t n = q.count;
    uint32_t last = n > 0 ? q.frames[n - 1] : 0;
    for (uint32_t i = 0; i < count; ++i) {
        const velto_kernel_event& e = events[i];
        const uint32_t kind = e.kind, frame = e.frame, a = e.a;
        const double value = e.value;
        double status = kOk;
        if (frame >= bound) {
            status = kUnknown;
        } else if (!eventIsValid(kind, a, value)) {
            status = kRefused;
        } else if ((kind == VELTO_KERNEL_EVENT_PARAMETER && !(value - value == 0)) ||
                   n >= kMaxEvents) {
            status = kFull; // only a parameter's valid value can be infinite
        } else if (n > 0 && last > frame) {
            status = kOutOfOrder;
        } else {
            const bool parameter = kind == VELTO_KERNEL_EVENT_PARAMETER;
            q.frames[n] = frame;
            q.kinds[n] = kind;
            q.parameters[n] = parameter ? a : 0;
            q.a[n] = parameter ? 0 : (int32_t)a;
            q.values[n] = (float)value;
            ++n;
            last = frame;
        }
        statuses[i] = status;
    }
    q.count = n;
}

// Delivers the events [first, end) of one frame: every parameter change
// first, then the other events in queue order.
bool deliverGroup(ProductState& s, const EventQueue& q, uint32_t first, uint32_t end,
                  bool parameters) {
    if (!parameters) {
        for (uint32_t j = first; j < end; ++j)
            if (!handleEvent(s, q.kinds[j], q.a[j], q.values[j])) return false;
        return true;
    }
    for (uint32_t j = first; j < end; ++j) {
        if (q.kinds[j] != VELTO_KERNEL_EVENT_PARAMETER) continue;
        if (!applyParameter(s, q.parameters[j], q.values[j])) return false;
    }
    for (uint32_t j = first; j < end; ++j) {
        if (q.kinds[j] == VELTO_KERNEL_EVENT_PARAMETER) continue;
        if (!handleEvent(s, q.kinds[j], q.a[j], q.values[j])) return false;
    }
    return true;
}

double refuse(int slot, double status) {
    // A failed call leaves the input queue as it was; its output is void.
    table.egress[slot].count = 0;
    return status;
}

// Flattened: the transposer's per-event handlers run inline in the one pass.
__attribute__((flatten)) double processBlock(uint32_t handle, uint32_t frames) {
    int slot = slotFor(handle);
    if (slot < 0 || frames > table.maximumBlockSizes[slot]) return kUnknown;
    ProductState& s = table.states[slot];
    EventQueue& q = table.queues[slot];
    const uint32_t n = q.count;
    uint32_t t = 0;
    // The queue is in frame order (pushes out of order are refused): one pass
    // over it, a group of the events of one frame at a time.
    for (uint32_t h = 0; h < n;) {
        const uint32_t f = q.frames[h];
        if (f >= frames) break;
        if (t < f) {
            if (!renderSegment(s, t, f)) return refuse(slot, kRefused);
            t = f;
        }
        const bool parameter = q.kinds[h] == VELTO_KERNEL_EVENT_PARAMETER;
        if (h + 1 == n || q.frames[h + 1] != f) {
            // Most frames hold one event: no group to order.
            const bool taken = parameter ? applyParameter(s, q.parameters[h], q.values[h])
                                         : handleEvent(s, q.kinds[h], q.a[h], q.values[h]);
            if (!taken) return refuse(slot, kRefused);
            ++h;
            continue;
        }
        bool parameters = parameter;
        uint32_t end = h + 1;
        for (; end < n && q.frames[end] == f; ++end)
            parameters = parameters || q.kinds[end] == VELTO_KERNEL_EVENT_PARAMETER;
        if (!deliverGroup(s, q, h, end, parameters)) return refuse(slot, kRefused);
        h = end;
    }
    if (t < frames && !renderSegment(s, t, frames)) return refuse(slot, kRefused);
    emitEvents(s, table.egress[slot]);
    q.count = 0;
    return kOk;
}

double outputCount(uint32_t handle) {
    int slot = slotFor(handle);
    return slot < 0 ? 0 : table.egress[slot].count;
}

// Entry `index` of one of the slot's output arrays, or 0 past the count
// handed out.
template <typename T>
double outputEntry(T (ProductState::*field)[kCapacity], uint32_t handle, uint32_t index) {
    int slot = slotFor(handle);
    if (slot < 0) return 0;
    return (int64_t)index < table.egress[slot].count ? (double)(table.states[slot].*field)[index]
                                                     : 0;
}

double readOutputs(uint32_t handle, velto_kernel_output* outputs, uint32_t capacity) {
    int slot = slotFor(handle);
    if (slot < 0) return 0;
    const int32_t count = table.egress[slot].count;
    const ProductState& s = table.states[slot];
    uint32_t n = (uint32_t)count < capacity ? (uint32_t)count : capacity;
    if (!outputs) n = 0;
    for (uint32_t i = 0; i < n; ++i)
        outputs[i] = {(double)s.outputFrames[i], (double)s.outputKinds[i], (double)s.outputNotes[i],
                      (double)s.outputVelocities[i]};
    return count;
}

double resetInstance(uint32_t handle) {
    int slot = slotFor(handle);
    if (slot < 0) return kUnknown;
    ProductState& s = table.states[slot];
    s.currentFrame = 0;
    s.outputCount = 0;
    applyDefaults(s);
    table.queues[slot].count = 0;
    table.egress[slot].count = 0;
    return kOk;
}

double destroyInstance(uint32_t handle) {
    int slot = slotFor(handle);
    if (slot < 0) return kUnknown;
    table.active[slot] = 0;
    table.handles[slot] = 0;
    table.maximumBlockSizes[slot] = 0;
    table.queues[slot].count = 0;
    table.egress[slot].count = 0;
    return kOk;
}

// Every view is the empty sample buffer, whatever the handle. Before module
// initialisation there is no buffer to hand out: null and 0.
void handOutEmptyView(float** data, size_t* count) {
    if (!data || !count) return;
    *data = table.initialised ? emptyView : nullptr;
    *count = 0;
}

// Forgets every instance; storage is static, so nothing is freed.
void releaseModule() {
    std::memset(&table, 0, sizeof table);
}

void initialiseModule() {
    table.initialised = true;
}

} // namespace
} // namespace velto::kernel

// --- exported entries ----------------------------------------------------------

#define LMP_CAT2(a, b) a##b
#define LMP_CAT(a, b) LMP_CAT2(a, b)
#define LMP(suffix) LMP_CAT(VELTO_KERNEL_MODULE_PREFIX, suffix)
#define LMP_NAME(suffix) VELTO_KERNEL_MODULE_PREFIX_STR #suffix

namespace k = velto::kernel;

namespace velto::kernel {
namespace {

// The entry bookkeeping around `Body(args...)`, as lmr_library_entry_inline
// and lmr_library_check_exc_inline do it, shaped so that the common case
// calls nothing: the full entry and the exception check are tail calls off
// it, with the arguments still in their registers. The hot entries (a few
// hundred calls per block) then need no stack frame.
template <auto Body, typename... Args>
__attribute__((noinline, cold)) double fullEntry(const char* name, Args... args) {
    lmr_library_entry(1, name);
    const double result = Body(args...);
    lmr_library_check_exc_inline();
    return result;
}

__attribute__((noinline, cold)) double checkedResult(double result) {
    lmr_library_check_exc();
    return result;
}

template <auto Body, typename... Args>
__attribute__((always_inline)) inline double entry(const char* name, Args... args) {
    if (__builtin_expect(!lmr_library_entry_is_plain(1), 0)) return fullEntry<Body>(name, args...);
    lmr_library_entry_symbol = name;
    const double result = Body(args...);
    if (__builtin_expect(lmr_cur->kind != LMR_EXC_NONE, 0)) return checkedResult(result);
    return result;
}

double outputFrame(uint32_t handle, uint32_t index) {
    return outputEntry(&ProductState::outputFrames, handle, index);
}
double outputKind(uint32_t handle, uint32_t index) {
    return outputEntry(&ProductState::outputKinds, handle, index);
}
double outputNote(uint32_t handle, uint32_t index) {
    return outputEntry(&ProductState::outputNotes, handle, index);
}
double outputVelocity(uint32_t handle, uint32_t index) {
    return outputEntry(&ProductState::outputVelocities, handle, index);
}

} // namespace
} // namespace velto::kernel

extern "C" {

void LMP(_runtime_init)(void) {
    lmr_library_entry_inline(1, LMP_NAME(_runtime_init));
    k::releaseModule();
    lmr_library_reset();
    k::initialiseModule();
    lmr_library_check_exc_inline();
}

void LMP(_set_panic_sink)(velto_kernel_panic_sink sink, void* context) {
    lmr_library_callback_entry_guard(LMP_NAME(_set_panic_sink));
    lmr_library_set_sink(sink, context);
}

void LMP(_collect)(void) {
    lmr_library_entry_inline(0, LMP_NAME(_collect));
    lmr_library_collect();
}

double LMP(_abi_version)(void) {
    lmr_library_entry_inline(1, LMP_NAME(_abi_version));
    double version = 2;
    lmr_library_check_exc_inline();
    return version;
}

double LMP(_create)(uint32_t maxBlock, uint32_t inChannels, uint32_t outChannels, double rate) {
    lmr_library_entry_inline(1, LMP_NAME(_create));
    double handle = k::create(maxBlock, inChannels, outChannels, rate);
    lmr_library_check_exc_inline();
    return handle;
}

void LMP(_input_view)(uint32_t, float** data, size_t* count) {
    lmr_library_entry_inline(1, LMP_NAME(_input_view));
    k::handOutEmptyView(data, count);
    lmr_library_check_exc_inline();
}

void LMP(_output_view)(uint32_t, float** data, size_t* count) {
    lmr_library_entry_inline(1, LMP_NAME(_output_view));
    k::handOutEmptyView(data, count);
    lmr_library_check_exc_inline();
}

double LMP(_push_event)(uint32_t handle, uint32_t kind, uint32_t frame, uint32_t a, double value) {
    return k::entry<k::pushEvent>(LMP_NAME(_push_event), handle, kind, frame, a, value);
}

void LMP(_push_events)(uint32_t handle, const velto_kernel_event* events, uint32_t count,
                       double* statuses) {
    lmr_library_entry_inline(1, LMP_NAME(_push_events));
    k::pushEvents(handle, events, count, statuses);
    lmr_library_check_exc_inline();
}

double LMP(_process)(uint32_t handle, uint32_t frames) {
    return k::entry<k::processBlock>(LMP_NAME(_process), handle, frames);
}

double LMP(_event_output_count)(uint32_t handle) {
    return k::entry<k::outputCount>(LMP_NAME(_event_output_count), handle);
}

double LMP(_event_output_frame)(uint32_t handle, uint32_t index) {
    return k::entry<k::outputFrame>(LMP_NAME(_event_output_frame), handle, index);
}

double LMP(_event_output_kind)(uint32_t handle, uint32_t index) {
    return k::entry<k::outputKind>(LMP_NAME(_event_output_kind), handle, index);
}

double LMP(_event_output_a)(uint32_t handle, uint32_t index) {
    return k::entry<k::outputNote>(LMP_NAME(_event_output_a), handle, index);
}

double LMP(_event_output_b)(uint32_t handle, uint32_t index) {
    return k::entry<k::outputVelocity>(LMP_NAME(_event_output_b), handle, index);
}

double LMP(_read_outputs)(uint32_t handle, velto_kernel_output* outputs, uint32_t capacity) {
    return k::entry<k::readOutputs>(LMP_NAME(_read_outputs), handle, outputs, capacity);
}

double LMP(_reset)(uint32_t handle) {
    lmr_library_entry_inline(1, LMP_NAME(_reset));
    double status = k::resetInstance(handle);
    lmr_library_check_exc_inline();
    return status;
}

double LMP(_destroy)(uint32_t handle) {
    lmr_library_entry_inline(1, LMP_NAME(_destroy));
    double status = k::destroyInstance(handle);
    lmr_library_check_exc_inline();
    return status;
}

const velto_kernel_api* velto_transpose_kernel(void) {
    static const velto_kernel_api api = {
        LMP(_runtime_init),
        LMP(_set_panic_sink),
        LMP(_collect),
        LMP(_abi_version),
        LMP(_create),
        LMP(_input_view),
        LMP(_output_view),
        LMP(_push_event),
        LMP(_process),
        LMP(_event_output_count),
        LMP(_event_output_frame),
        LMP(_event_output_kind),
        LMP(_event_output_a),
        LMP(_event_output_b),
        LMP(_reset),
        LMP(_destroy),
        LMP(_push_events),
        LMP(_read_outputs),
    };
    return &api;
}

void velto_transpose_kernel_release(void) {
    k::releaseModule();
    lmr_library_reset(); // the runtime's pending exception and handed-out buffers
}

} // extern "C"
