// Dynara's velocity-curve kernel: the instance table and the curve behind the
// kernel's C entries. Statuses and the push rules are those every kernel of
// the shell follows (kernel/kernel_api.h), so the engine drives it as it
// drives any other.
//
// Shared between instances is the handle directory alone, written only by
// creation, destruction and module initialisation, which the caller keeps
// from overlapping each other; an instance's own calls only read its entry.

#include "products/dynara/dynara_kernel.h"

#include "kernel/module_prefix.h"

#include <cmath>
#include <cstring>
#include <new>
#include <type_traits>

namespace velto::dynara {
namespace {

constexpr uint32_t kSlots = VELTO_KERNEL_MAX_INSTANCES; // the handles' N
constexpr uint32_t kMaxFrames = VELTO_KERNEL_MAX_FRAMES;
constexpr uint32_t kMaxEvents = VELTO_KERNEL_MAX_EVENTS;
constexpr uint32_t kChannelCount = 16;
constexpr uint32_t kMaxHandle = 4294967295u;

// Every input event yields at most one output, so the output queue can never
// overflow: a processing call delivers at most kMaxEvents events.
static_assert(VELTO_KERNEL_MAX_EVENT_OUTPUTS >= VELTO_KERNEL_MAX_EVENTS);

// Status values: 1 unknown handle or frame outside the block; 2 refused by
// validation; 3 queue full or value not finite; 4 frame out of order.
enum Status { kOk = 0, kUnknown = 1, kRefused = 2, kFull = 3, kOutOfOrder = 4 };

// The curve's reach: at +100 % the exponent is 2^-2, at -100 % 2^2.
constexpr double kCurveOctaves = 2.0;

struct QueuedEvent {
    uint32_t kind;
    uint32_t frame;
    uint32_t a;
    uint32_t channel;
    double value;
};

// What the parameters mean for a note-on, kept ready so that a note-on costs
// one pow and two comparisons.
struct Curve {
    bool enabled;
    double curvePercent; // [-100, 100]
    int32_t floor;       // [1, 127]
    int32_t ceiling;     // [1, 127]
    double exponent;     // 2^(-kCurveOctaves * curvePercent / 100)
    double low;          // floor / 127
    double high;         // max(floor, ceiling) / 127
};

struct Instance {
    uint32_t maximumBlockSize;
    uint32_t queueCount;
    uint32_t egressCount; // outputs of the last processing call
    Curve curve;
    QueuedEvent queue[kMaxEvents];
    velto_kernel_output outputs[kMaxEvents];
};

struct Entry {
    uint32_t key; // the live handle, or freeKey(slot)
    Instance* storage;
};

// A key no handle of this slot can equal (it is a handle of the next slot),
// so one comparison checks a handle even before initialisation.
constexpr uint32_t freeKey(uint32_t slot) {
    return slot + 2;
}

struct Module {
    bool initialised;
    uint32_t created; // storages placed since module initialisation
    uint32_t generations[kSlots];
    Entry directory[kSlots];
};

constexpr Module freeModule() {
    Module m{};
    for (uint32_t slot = 0; slot < kSlots; ++slot)
        m.directory[slot] = {freeKey(slot), nullptr};
    return m;
}

constinit Module module = freeModule();

float emptyView[1];

// The largest generation whose handle still fits 32 bits: a slot that has
// reached it serves no more, so no handle is ever given out twice.
constexpr uint32_t lastGeneration(uint32_t slot) {
    return (kMaxHandle - 1 - slot) / kSlots + 1;
}

Instance* instanceFor(uint32_t handle) {
    const Entry& entry = module.directory[(handle - 1) % kSlots];
    return entry.key == handle ? entry.storage : nullptr;
}

// Instances created one after another would otherwise get storage from the
// allocator at one regular distance from each other, and a thread that
// processes some of them in turn would have the processor's stride
// prefetcher read ahead, at that distance, into the next instance's storage,
// which another thread may be writing: each such read takes the line away
// from that thread. The n-th storage's block is therefore longer by a number
// of lines of its own (23 n modulo 64), so that the distance from one storage
// to the next changes with every instance. The storage stays at the start of
// its block, aligned to a line.
constexpr size_t kLine = 64;
constexpr uint32_t kLengthenings = 64;

constexpr size_t storageSlack(uint32_t n) {
    return (23u * (n % kLengthenings) % kLengthenings) * kLine;
}

// Zero-filled storage for one instance, at the start of a block lengthened as
// above; null when there is no memory.
Instance* placeStorage() {
    void* block = ::operator new (sizeof(Instance) + storageSlack(module.created++),
                                  std::align_val_t{kLine}, std::nothrow);
    return block ? new (block) Instance() : nullptr;
}

void freeStorage(Instance* s) {
    static_assert(std::is_trivially_destructible_v<Instance>);
    if (s) ::operator delete (s, std::align_val_t{kLine});
}

// --- the curve -------------------------------------------------------------------

// Halves go up, as every shell kernel rounds an integer parameter.
int32_t clampRound(double x, double low, double high) {
    const double c = x < low ? low : (x > high ? high : x);
    const double f = std::floor(c);
    return (int32_t)(c - f < 0.5 ? f : f + 1);
}

void refreshRange(Curve& c) {
    c.low = c.floor / 127.0;
    c.high = (c.ceiling > c.floor ? c.ceiling : c.floor) / 127.0;
}

void setCurvePercent(Curve& c, double x) {
    c.curvePercent = x < -100 ? -100 : (x > 100 ? 100 : x);
    c.exponent = std::exp2(-kCurveOctaves * c.curvePercent / 100.0);
}

// x is finite or infinite, never NaN (the push refuses that); the index is
// below VELTO_DYNARA_PARAM_COUNT (the push checks it).
void applyParameter(Curve& c, uint32_t index, double x) {
    switch (index) {
    case VELTO_DYNARA_PARAM_ON:
        c.enabled = x >= 0.5;
        break;
    case VELTO_DYNARA_PARAM_CURVE:
        setCurvePercent(c, x);
        break;
    case VELTO_DYNARA_PARAM_FLOOR:
        c.floor = clampRound(x, 1, 127);
        refreshRange(c);
        break;
    default:
        c.ceiling = clampRound(x, 1, 127);
        refreshRange(c);
        break;
    }
}

void applyDefaults(Curve& c) {
    applyParameter(c, VELTO_DYNARA_PARAM_ON, 1);
    applyParameter(c, VELTO_DYNARA_PARAM_CURVE, 0);
    applyParameter(c, VELTO_DYNARA_PARAM_FLOOR, 1);
    applyParameter(c, VELTO_DYNARA_PARAM_CEILING, 127);
}

// A note-on's value is its velocity in [0, 1], or the velocity plus 2 (the
// engine's form for a value it carries above 1).
double curved(const Curve& c, double value) {
    const double v = value > 1 ? value - 2 : value;
    const double shaped = v > 0 ? std::pow(v, c.exponent) : 0.0;
    return shaped < c.low ? c.low : (shaped > c.high ? c.high : shaped);
}

double outputValue(const Curve& c, const QueuedEvent& e) {
    if (!c.enabled || e.kind != VELTO_KERNEL_EVENT_NOTE_ON) return e.value;
    return curved(c, e.value);
}

// --- the instance table ------------------------------------------------------------

bool eventIsValid(uint32_t kind, uint32_t a, uint32_t channel, double value) {
    switch (kind) {
    case VELTO_KERNEL_EVENT_PARAMETER:
        return a < VELTO_DYNARA_PARAM_COUNT;
    case VELTO_KERNEL_EVENT_NOTE_ON:
        return a <= 127 && channel < kChannelCount &&
               ((value >= 0 && value <= 1) || (value >= 2 && value <= 3));
    case VELTO_KERNEL_EVENT_NOTE_OFF:
    case VELTO_KERNEL_EVENT_CONTROL_CHANGE:
    case VELTO_KERNEL_EVENT_POLY_PRESSURE:
        return a <= 127 && channel < kChannelCount && value >= 0 && value <= 1;
    default:
        return false;
    }
}

double pushChannelEvent(uint32_t handle, uint32_t kind, uint32_t frame, uint32_t a,
                        uint32_t channel, double value) {
    Instance* s = instanceFor(handle);
    if (!s || frame >= s->maximumBlockSize) return kUnknown;
    if (!eventIsValid(kind, a, channel, value)) return kRefused;
    if (!std::isfinite(value)) return kFull; // only a parameter's can be infinite here
    if (s->queueCount >= kMaxEvents) return kFull;
    if (s->queueCount > 0 && s->queue[s->queueCount - 1].frame > frame) return kOutOfOrder;
    const uint32_t noteChannel = kind == VELTO_KERNEL_EVENT_PARAMETER ? 0 : channel;
    s->queue[s->queueCount++] = {kind, frame, a, noteChannel, value};
    return kOk;
}

double pushEvent(uint32_t handle, uint32_t kind, uint32_t frame, uint32_t a, double value) {
    return pushChannelEvent(handle, kind, frame, a, 0, value);
}

void pushEvents(uint32_t handle, const velto_kernel_event* events, uint32_t count,
                double* statuses) {
    if (!events || !statuses) return;
    for (uint32_t i = 0; i < count; ++i) {
        const velto_kernel_event& e = events[i];
        statuses[i] = pushChannelEvent(handle, e.kind, e.frame, e.a, e.channel, e.value);
    }
}

void emit(Instance& s, uint32_t& out, const QueuedEvent& e) {
    s.outputs[out++] = {(double)e.frame, (double)e.kind, (double)e.a, outputValue(s.curve, e),
                        (double)e.channel};
}

// The queued events [first, end) of one frame: parameter changes first, then
// the others in queue order.
void deliverGroup(Instance& s, uint32_t first, uint32_t end, uint32_t& out) {
    for (uint32_t j = first; j < end; ++j)
        if (s.queue[j].kind == VELTO_KERNEL_EVENT_PARAMETER)
            applyParameter(s.curve, s.queue[j].a, s.queue[j].value);
    for (uint32_t j = first; j < end; ++j)
        if (s.queue[j].kind != VELTO_KERNEL_EVENT_PARAMETER) emit(s, out, s.queue[j]);
}

// Events at or past `frames` are not delivered and go with the rest of the
// queue.
double processBlock(uint32_t handle, uint32_t frames) {
    Instance* s = instanceFor(handle);
    if (!s || frames > s->maximumBlockSize) return kUnknown;
    uint32_t out = 0;
    const uint32_t n = s->queueCount;
    for (uint32_t h = 0; h < n && s->queue[h].frame < frames;) {
        uint32_t end = h + 1;
        while (end < n && s->queue[end].frame == s->queue[h].frame)
            ++end;
        deliverGroup(*s, h, end, out);
        h = end;
    }
    s->egressCount = out;
    s->queueCount = 0;
    return kOk;
}

double outputCount(uint32_t handle) {
    const Instance* s = instanceFor(handle);
    return s ? s->egressCount : 0;
}

double outputField(double velto_kernel_output::*field, uint32_t handle, uint32_t index) {
    const Instance* s = instanceFor(handle);
    return s && index < s->egressCount ? s->outputs[index].*field : 0;
}

double readOutputs(uint32_t handle, velto_kernel_output* outputs, uint32_t capacity) {
    const Instance* s = instanceFor(handle);
    if (!s) return 0;
    const uint32_t n = outputs ? (s->egressCount < capacity ? s->egressCount : capacity) : 0;
    for (uint32_t i = 0; i < n; ++i)
        outputs[i] = s->outputs[i];
    return s->egressCount;
}

double runCall(uint32_t handle, const velto_kernel_event* events, uint32_t count, double* statuses,
               uint32_t frames, velto_kernel_output* outputs, uint32_t capacity,
               double* outputCountOut) {
    pushEvents(handle, events, count, statuses);
    const double status = processBlock(handle, frames);
    const double read = status == 0 ? readOutputs(handle, outputs, capacity) : 0;
    if (outputCountOut) *outputCountOut = read;
    return status;
}

// The lowest slot that is free and has a generation left, or -1.
int freeSlot() {
    for (uint32_t slot = 0; slot < kSlots; ++slot)
        if (!module.directory[slot].storage && module.generations[slot] != lastGeneration(slot))
            return (int)slot;
    return -1;
}

double create(uint32_t maxBlock, uint32_t inChannels, uint32_t outChannels, double rate) {
    if (!module.initialised || !(rate > 0 && std::isfinite(rate)) || maxBlock == 0 ||
        maxBlock > kMaxFrames || inChannels != 0 || outChannels != 0)
        return 0;
    const int slot = freeSlot();
    if (slot < 0) return 0;
    Instance* s = placeStorage();
    if (!s) return 0;
    const uint32_t generation = ++module.generations[slot];
    const uint32_t handle = (uint32_t)slot + kSlots * (generation - 1) + 1;
    s->maximumBlockSize = maxBlock;
    applyDefaults(s->curve);
    module.directory[slot] = {handle, s};
    return (double)handle;
}

double resetInstance(uint32_t handle) {
    Instance* s = instanceFor(handle);
    if (!s) return kUnknown;
    applyDefaults(s->curve);
    s->queueCount = 0;
    s->egressCount = 0;
    return kOk;
}

double destroyInstance(uint32_t handle) {
    Instance* s = instanceFor(handle);
    if (!s) return kUnknown;
    const uint32_t slot = (handle - 1) % kSlots;
    module.directory[slot] = {freeKey(slot), nullptr};
    freeStorage(s);
    return kOk;
}

void releaseModule() {
    for (uint32_t slot = 0; slot < kSlots; ++slot) {
        freeStorage(module.directory[slot].storage);
        module.directory[slot] = {freeKey(slot), nullptr};
        module.generations[slot] = 0;
    }
    module.created = 0;
    module.initialised = false;
}

// Every view is the empty sample buffer; before initialisation, null.
void view(float** data, size_t* count) {
    if (!data || !count) return;
    *data = module.initialised ? emptyView : nullptr;
    *count = 0;
}

} // namespace
} // namespace velto::dynara

// --- exported entries ----------------------------------------------------------------

#define LMP_CAT2(a, b) a##b
#define LMP_CAT(a, b) LMP_CAT2(a, b)
#define LMP(suffix) LMP_CAT(VELTO_KERNEL_MODULE_PREFIX, suffix)

namespace d = velto::dynara;

extern "C" {

// This kernel raises no traps, so it has no use for the sink.
void LMP(_set_panic_sink)(velto_kernel_panic_sink, void*) {}

void LMP(_runtime_init)(void) {
    d::releaseModule();
    d::module.initialised = true;
}

void LMP(_collect)(void) {}

double LMP(_abi_version)(void) {
    return 2;
}

double LMP(_create)(uint32_t maxBlock, uint32_t inChannels, uint32_t outChannels, double rate) {
    return d::create(maxBlock, inChannels, outChannels, rate);
}

void LMP(_input_view)(uint32_t, float** data, size_t* count) {
    d::view(data, count);
}

void LMP(_output_view)(uint32_t, float** data, size_t* count) {
    d::view(data, count);
}

double LMP(_push_event)(uint32_t handle, uint32_t kind, uint32_t frame, uint32_t a, double value) {
    return d::pushEvent(handle, kind, frame, a, value);
}

double LMP(_push_channel_event)(uint32_t handle, uint32_t kind, uint32_t frame, uint32_t a,
                                uint32_t channel, double value) {
    return d::pushChannelEvent(handle, kind, frame, a, channel, value);
}

void LMP(_push_events)(uint32_t handle, const velto_kernel_event* events, uint32_t count,
                       double* statuses) {
    d::pushEvents(handle, events, count, statuses);
}

double LMP(_process)(uint32_t handle, uint32_t frames) {
    return d::processBlock(handle, frames);
}

double LMP(_event_output_count)(uint32_t handle) {
    return d::outputCount(handle);
}

double LMP(_event_output_frame)(uint32_t handle, uint32_t index) {
    return d::outputField(&velto_kernel_output::frame, handle, index);
}

double LMP(_event_output_kind)(uint32_t handle, uint32_t index) {
    return d::outputField(&velto_kernel_output::kind, handle, index);
}

double LMP(_event_output_a)(uint32_t handle, uint32_t index) {
    return d::outputField(&velto_kernel_output::a, handle, index);
}

double LMP(_event_output_b)(uint32_t handle, uint32_t index) {
    return d::outputField(&velto_kernel_output::b, handle, index);
}

double LMP(_event_output_channel)(uint32_t handle, uint32_t index) {
    return d::outputField(&velto_kernel_output::channel, handle, index);
}

double LMP(_read_outputs)(uint32_t handle, velto_kernel_output* outputs, uint32_t capacity) {
    return d::readOutputs(handle, outputs, capacity);
}

double LMP(_run_call)(uint32_t handle, const velto_kernel_event* events, uint32_t count,
                      double* statuses, uint32_t frames, velto_kernel_output* outputs,
                      uint32_t capacity, double* outputCount) {
    return d::runCall(handle, events, count, statuses, frames, outputs, capacity, outputCount);
}

double LMP(_reset)(uint32_t handle) {
    return d::resetInstance(handle);
}

double LMP(_destroy)(uint32_t handle) {
    return d::destroyInstance(handle);
}

const velto_kernel_api* velto_dynara_kernel(void) {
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
        LMP(_run_call),
        LMP(_push_channel_event),
        LMP(_event_output_channel),
        VELTO_KERNEL_INSTANCE_STATE,
    };
    return &api;
}

void velto_dynara_kernel_release(void) {
    d::releaseModule();
}

} // extern "C"
