// The transpose kernel written directly: the instance table and the
// transposer behind the kernel's C entries, on native integers and fixed
// arrays. Its numbers, statuses and traps are those of the script-style form
// (kept as the test reference, instance_table.cpp and transposer.cpp): values
// are rounded to single precision exactly where that form stores them in a
// float array, and everything else is a small integer.
//
// Each instance keeps its state in storage of its own, allocated when it is
// created and freed when it is destroyed; pushing, processing, the output
// accessors, the views and reset touch that storage alone, allocate nothing
// and are bounded by 64 events per call. Calls naming different instances may
// therefore run at once on different threads (the table declares
// VELTO_KERNEL_INSTANCE_STATE). What is shared is the handle directory, which
// maps a handle to its instance's storage: only creation, destruction and
// module initialisation write it, and the caller keeps those from
// overlapping each other (an instance's own calls only read its entry).
//
// The hot entries (push, process, the outputs) run a few hundred times per
// audio block, so each slot keeps what they touch in one record, the handle
// check is one comparison, and every rare case (a refused push, a parameter
// among the queued events) leaves the common path through a cold function
// that applies the full rules.

#include <bit>
#include <cstddef>
#include <cstring>
#include <new>
#include <type_traits>
#if defined(__x86_64__)
#include <emmintrin.h>
#endif

#include "kernel/kernel_api.h"
#include "kernel/module_prefix.h"
#include "kernel/runtime/lmr.h"
#include "products/tonara/kernel/transpose_kernel.h"

namespace velto::kernel {
namespace {

constexpr uint32_t kSlots = VELTO_KERNEL_MAX_INSTANCES; // the handles' N
constexpr uint32_t kMaxFrames = VELTO_KERNEL_MAX_FRAMES;
constexpr uint32_t kMaxEvents = VELTO_KERNEL_MAX_EVENTS;
constexpr uint32_t kMaxOutputs = VELTO_KERNEL_MAX_EVENT_OUTPUTS;
constexpr uint32_t kParameterCount = 3;
constexpr uint32_t kMaxHandle = 4294967295u;

// The transposer's constants.
constexpr uint32_t kCapacity = 64;
constexpr int kNoteCount = 128;
constexpr uint32_t kChannelCount = 16;
constexpr int kHeldDepth = 8;
constexpr int32_t kDropped = -1;

// Status values of the entries. 1: unknown handle or a frame outside the
// block; 2: refused by validation or by the product module; 3: queue full,
// value not finite, or output not collected; 4: frame out of order.
enum Status { kOk = 0, kUnknown = 1, kRefused = 2, kFull = 3, kOutOfOrder = 4 };

// One queued input event, its first four members as the interface's event
// has them. `a` is the parameter index of a parameter event, the note or
// controller of any other; `channel` is 0 for a parameter event.
struct QueuedEvent {
    uint32_t kind;
    uint32_t frame;
    uint32_t a;
    uint32_t channel;
    float value; // the pushed value, rounded to single precision
};

// Everything of one instance. The output queue holds its entries as the
// accessors return them: the conversion to double is exact, so doing it once
// when an entry is appended gives the same bits as doing it on every read.
//
// The input queue is in push order (and so in frame order: a push out of
// order is refused); lastFrame is the frame of its last entry, 0 while it is
// empty. (queueCount and lastFrame are kept apart so that the compiler does
// not pair them in a vector register.) Each instance's record starts a cache
// line of its own, so instances on different threads share none.
struct alignas(64) Slot {
    uint32_t queueCount;
    uint32_t maximumBlockSize; // 0 when free
    // Whether the next processing call needs the general pass: a parameter
    // change is queued, or the last call was refused and left its frame and
    // outputs behind.
    bool general;
    // How many of the output queue's entries the last processing call handed
    // out: the accessors read them in place. A failed call hands out none but
    // leaves the queue as it was, so the next call goes on appending to it.
    uint32_t egressCount;
    uint32_t lastFrame;

    // The transposer.
    uint32_t currentFrame; // frame that processing has reached in this call
    uint32_t outputCount;
    bool enabled;
    int32_t semitones; // [-36, 36]
    int32_t octave;    // [-3, 3]
    int32_t shift;     // what a note-on adds to its pitch: semitones + 12 * octave while on, else 0

    QueuedEvent queue[kMaxEvents];
    velto_kernel_output outputs[kCapacity]; // frame, kind, note, velocity, channel
    // What each key's note-ons produced, so that a note-off releases exactly
    // the note its own channel's note-on started whatever the parameters did
    // in between: per key (channel x 128 + pitch) a FIFO of up to kHeldDepth
    // produced notes (kDropped when the note-on fell out of range), oldest
    // first, one byte each from the lowest. heldBits[key] is 8 times the
    // number of entries, the shift that appends the next one; the bits from
    // there on are zero.
    uint64_t heldNotes[kChannelCount * kNoteCount];
    uint8_t heldBits[kChannelCount * kNoteCount];
};

static_assert(sizeof(uint64_t) == kHeldDepth, "a pitch's FIFO is one byte per entry");

static_assert((kSlots & (kSlots - 1)) == 0, "a handle's slot is its low bits");

// The bookkeeping of the slots, which creation and destruction alone read and
// write.
struct Slots {
    bool initialised;
    uint8_t active[kSlots];
    uint32_t generations[kSlots];
    uint32_t created; // storages placed since module initialisation
};

Slots slots;

// Instances created one after another would otherwise get storage at one
// regular distance from each other, and a thread that processes some of them
// in turn would have the processor's stride prefetcher read ahead, at that
// distance, into the next instance's storage, which another thread may be
// writing: each such read takes the line away from that thread. The n-th
// storage's block is therefore longer by a number of lines of its own (23 n
// modulo 64): what follows it, the next instance's storage among it, moves on
// by that much, so the distance from one storage to the next changes with
// every instance. The storage itself stays at the start of its block (placed
// at an offset inside the block instead, it processed a tenth slower on one
// thread).
constexpr size_t kLine = 64;
constexpr uint32_t kLengthenings = 64;

constexpr size_t storageSlack(uint32_t n) {
    return (23u * (n % kLengthenings) % kLengthenings) * kLine;
}

// Zero-filled storage for one instance, at the start of a block lengthened as
// above; null when there is no memory.
Slot* placeStorage() {
    void* block = ::operator new (sizeof(Slot) + storageSlack(slots.created++),
                                  std::align_val_t{alignof(Slot)}, std::nothrow);
    return block ? new (block) Slot() : nullptr;
}

void freeStorage(Slot* s) {
    static_assert(std::is_trivially_destructible_v<Slot>);
    ::operator delete (s, std::align_val_t{alignof(Slot)});
}

// The handle directory: per slot, the handle it answers to and, while that
// handle is live, the instance's storage. A free slot holds freeKey(slot),
// which no handle that maps to that slot can equal, so that one comparison
// checks the handle (0 and unused handles included) even before module
// initialisation.
struct Entry {
    uint32_t key;
    Slot* storage;
};

constexpr uint32_t freeKey(uint32_t slot) {
    return slot + 2; // a handle of the next slot
}

struct Directory {
    Entry of[kSlots];
};

constexpr Directory freeDirectory() {
    Directory directory{};
    for (uint32_t slot = 0; slot < kSlots; ++slot)
        directory.of[slot] = {freeKey(slot), nullptr};
    return directory;
}

constinit Directory directory = freeDirectory();

// The last generation a slot can be given out in: the largest whose handle
// still fits the 32-bit handle arguments. A slot that has reached it serves no
// more (until module initialisation), so no handle is ever given out twice.
constexpr uint32_t lastGeneration(uint32_t slot) {
    return (uint32_t)((kMaxHandle - 1 - slot) / kSlots + 1);
}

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

void updateShift(Slot& s) {
    s.shift = s.enabled ? s.semitones + 12 * s.octave : 0;
}

void setOn(Slot& s, double x) {
    s.enabled = x >= 0.5;
    updateShift(s);
}
void setSemitones(Slot& s, double x) {
    s.semitones = clampRound(x, -36, 36);
    updateShift(s);
}
void setOctave(Slot& s, double x) {
    s.octave = clampRound(x, -3, 3);
    updateShift(s);
}

// The parameter of table index `index`; false for an unknown index or NaN.
bool applyParameter(Slot& s, uint32_t index, double x) {
    if (index >= kParameterCount) return false;
    if (x != x) return false;
    if (index == 0) setOn(s, x);
    if (index == 1) setSemitones(s, x);
    if (index == 2) setOctave(s, x);
    return true;
}

void applyDefaults(Slot& s) {
    setOn(s, 1);
    setSemitones(s, 0);
    setOctave(s, 0);
}

// Notes are unsigned here: a note shifted below 0 wraps far above 127.
bool outOfRange(uint32_t note) {
    return note > 127;
}

// The FIFO of a pitch on a channel (both checked by the push).
inline uint32_t keyOf(uint32_t channel, uint32_t pitch) {
    return channel * kNoteCount + pitch;
}

// Appends to the key's FIFO; a strike beyond kHeldDepth overlapping ones of
// the same key is not remembered (its note-off follows the current shift).
inline void remember(Slot& s, uint32_t key, uint32_t produced) {
    const uint32_t bits = s.heldBits[key];
    if (bits >= 8 * kHeldDepth) return;
    s.heldNotes[key] |= (uint64_t)(uint8_t)produced << bits;
    s.heldBits[key] = (uint8_t)(bits + 8);
}

// The key's oldest entry; its FIFO must not be empty.
inline uint32_t oldest(const Slot& s, uint32_t key) {
    return (uint32_t)(int32_t)(int8_t)(uint8_t)s.heldNotes[key];
}

// The key's newest entry; its FIFO must not be empty.
inline uint32_t newest(const Slot& s, uint32_t key, uint32_t bits) {
    return (uint32_t)(int32_t)(int8_t)(uint8_t)(s.heldNotes[key] >> (bits - 8));
}

// Drops the key's oldest entry; its FIFO must not be empty.
inline void forgetOldest(Slot& s, uint32_t key, uint32_t bits) {
    s.heldNotes[key] >>= 8;
    s.heldBits[key] = (uint8_t)(bits - 8);
}

// The integers 0 to 127 as doubles: frames and produced notes are such
// integers, and a load takes fewer instructions than a conversion.
struct SmallValues {
    double of[128];
};

constexpr SmallValues smallValues() {
    SmallValues values{};
    for (int i = 0; i < 128; ++i)
        values.of[i] = i;
    return values;
}

constexpr SmallValues kSmall = smallValues();
static_assert(kMaxFrames <= 128 && kNoteCount == 128 && kChannelCount <= 128,
              "every frame, note and channel has its value");

// One processing call in progress: where the slot's next output goes, the
// current frame and the shift, held in registers and written back when the
// call ends.
struct Run {
    velto_kernel_output* next;
    uint32_t currentFrame;
    int32_t shift;
};

Run startRun(Slot& s, uint32_t frame) {
    return {s.outputs + s.outputCount, frame, s.shift};
}

uint32_t outputsOf(const Slot& s, const Run& r) {
    return (uint32_t)(r.next - s.outputs);
}

bool full(const Slot& s, const Run& r) {
    return r.next >= s.outputs + kCapacity;
}

// `note` is a produced note, 0 to 127, `channel` 0 to 15, and the current
// frame is below the block's maximum size, at most 128.
inline void enqueue(Run& r, double kind, uint32_t note, double velocity, uint32_t channel) {
#if defined(__x86_64__)
    // In 16-byte stores, so that the copy read_outputs makes right after
    // takes them from the store buffer: a load spanning two smaller stores
    // would wait for both to reach the cache.
    _mm_storeu_pd(&r.next->frame, _mm_set_pd(kind, kSmall.of[r.currentFrame]));
    _mm_storeu_pd(&r.next->a, _mm_set_pd(velocity, kSmall.of[note]));
    r.next->channel = kSmall.of[channel];
#else
    *r.next = {kSmall.of[r.currentFrame], kind, kSmall.of[note], velocity, kSmall.of[channel]};
#endif
    ++r.next;
}

// The event's pitch and channel are checked by the push (0 to 127, 0 to 15),
// so every key has its FIFO.
template <bool kRoomKnown> inline bool noteOn(Slot& s, Run& r, const QueuedEvent& e) {
    const uint32_t key = keyOf(e.channel, e.a);
    const uint32_t out = e.a + (uint32_t)r.shift;
    if (outOfRange(out)) {
        remember(s, key, (uint32_t)kDropped);
        return true;
    }
    if (!kRoomKnown && full(s, r)) return false;
    enqueue(r, VELTO_KERNEL_EVENT_NOTE_ON, out, e.value, e.channel);
    remember(s, key, out);
    return true;
}

// Releases what the key's oldest unreleased note-on produced, with the
// note-off's own velocity; with no recorded note-on the note-off is shifted
// by the current parameters.
template <bool kRoomKnown> inline bool noteOff(Slot& s, Run& r, const QueuedEvent& e) {
    const uint32_t key = keyOf(e.channel, e.a);
    const uint32_t held = s.heldBits[key];
    const uint32_t out = held > 0 ? oldest(s, key) : e.a + (uint32_t)r.shift;
    if constexpr (kRoomKnown) { // then nothing refuses the note-off
        if (held > 0) forgetOldest(s, key, held);
        if (!outOfRange(out)) enqueue(r, VELTO_KERNEL_EVENT_NOTE_OFF, out, e.value, e.channel);
        return true;
    }
    if (outOfRange(out)) {
        if (held > 0) forgetOldest(s, key, held);
        return true;
    }
    if (full(s, r)) return false;
    enqueue(r, VELTO_KERNEL_EVENT_NOTE_OFF, out, e.value, e.channel);
    if (held > 0) forgetOldest(s, key, held);
    return true;
}

// Pressure on the key's newest sounding strike, moved to the note that strike
// produced; nothing when the key is not sounding or its note was dropped.
template <bool kRoomKnown> inline bool polyPressure(Slot& s, Run& r, const QueuedEvent& e) {
    const uint32_t key = keyOf(e.channel, e.a);
    const uint32_t held = s.heldBits[key];
    if (held == 0) return true;
    const uint32_t out = newest(s, key, held);
    if (outOfRange(out)) return true;
    if (!kRoomKnown && full(s, r)) return false;
    enqueue(r, VELTO_KERNEL_EVENT_POLY_PRESSURE, out, e.value, e.channel);
    return true;
}

// A queued event other than a parameter change; false when the transposer
// refuses it (a controller change, or no room for its output). With
// kRoomKnown the output queue is known to have room for it.
template <bool kRoomKnown = false> inline bool handleEvent(Slot& s, Run& r, const QueuedEvent& e) {
    if (e.kind == VELTO_KERNEL_EVENT_NOTE_ON) return noteOn<kRoomKnown>(s, r, e);
    if (e.kind == VELTO_KERNEL_EVENT_NOTE_OFF) return noteOff<kRoomKnown>(s, r, e);
    if (e.kind == VELTO_KERNEL_EVENT_POLY_PRESSURE) return polyPressure<kRoomKnown>(s, r, e);
    return false;
}

// Rendering frames up to `to`: the transposer has nothing to render and only
// moves its frame on. An instance is prepared from its creation on, so
// rendering never fails.
inline void renderTo(Run& r, uint32_t to) {
    r.currentFrame = to;
}

static_assert(kCapacity <= kMaxOutputs, "the output queue fits the interface's outputs");

// --- the instance table --------------------------------------------------------

// The same slot, through an address the compiler cannot see through: it then
// reaches the slot's members from the address instead of deriving each one's
// again from the slot's index (a multiplication each).
inline Slot* opaque(Slot* s) {
    asm("" : "+r"(s));
    return s;
}

// The instance a handle names, or null.
inline Slot* slotFor(uint32_t handle) {
    const Entry& entry = directory.of[(handle - 1) % kSlots];
    return entry.key == handle ? entry.storage : nullptr;
}

// Empties the input queue and starts the next call's output queue and frame.
void startOver(Slot& s) {
    s.queueCount = 0;
    s.lastFrame = 0;
    s.outputCount = 0;
    s.currentFrame = 0;
    s.general = false;
}

// The lowest slot that is free and has a generation left, or -1.
int freeSlot() {
    for (uint32_t slot = 0; slot < kSlots; ++slot) {
        if (slots.active[slot] == 0 && slots.generations[slot] != lastGeneration(slot))
            return (int)slot;
    }
    return -1;
}

double create(uint32_t maxBlock, uint32_t inChannels, uint32_t outChannels, double rate) {
    if (!slots.initialised) return 0;
    if (!(rate > 0 && rate - rate == 0) || maxBlock == 0 || maxBlock > kMaxFrames ||
        inChannels != 0 || outChannels != 0) {
        return 0;
    }
    const int slot = freeSlot();
    if (slot < 0) return 0;
    // The generation is consumed even if creation fails below.
    const uint32_t generation = slots.generations[slot] + 1;
    slots.generations[slot] = generation;
    const uint32_t handle = (uint32_t)slot + kSlots * (generation - 1) + 1;
    // The instance's storage, zero-filled; without it there is no instance.
    Slot* s = placeStorage();
    if (!s) return 0;
    // prepare refuses a sample rate that single precision turns into 0.
    if (!((float)rate > 0)) {
        freeStorage(s);
        return 0;
    }
    applyDefaults(*s);
    s->maximumBlockSize = maxBlock;
    slots.active[slot] = 1;
    directory.of[slot] = {handle, s};
    return (double)handle;
}

bool eventIsValid(uint32_t kind, uint32_t a, uint32_t channel, double value) {
    switch (kind) {
    case VELTO_KERNEL_EVENT_PARAMETER:
        return a < kParameterCount;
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

// Per kind below 6, one above the bit pattern of the largest common value, 0
// for kinds without common values. Note events and controller changes have
// theirs in [+0, 1], and the bit patterns of [+0, x] for a positive x are the
// integers [0, pattern of x]: every negative value, -0 included, and NaN lie
// above them.
constexpr uint64_t kOneBits = std::bit_cast<uint64_t>(1.0);
constexpr uint64_t kCommonLimit[6] = {0, 0, kOneBits + 1, kOneBits + 1, kOneBits + 1, kOneBits + 1};

// Whether a push is one of the common ones that the full rules below accept:
// a note or controller event in order and in the block, on a channel below
// 16, with a value in [+0, 1]. Anything else (a parameter, a note-on velocity
// above 1, -0, NaN) takes the full rules; so does a push onto a full queue.
// `noteBits` holds a in its low and the channel in its high 32 bits, as the
// event stores them: one test checks both.
inline bool commonAccepted(uint32_t bound, uint32_t last, uint64_t kind, uint32_t frame,
                           uint64_t noteBits, uint64_t valueBits) {
    constexpr uint64_t kNoteLimits = ~(uint64_t(0xF) << 32 | 0x7F);
    return frame < bound && frame >= last && (noteBits & kNoteLimits) == 0 && kind < 6 &&
           valueBits < kCommonLimit[kind];
}

inline uint64_t noteBitsOf(uint32_t a, uint32_t channel) {
    return a | uint64_t(channel) << 32;
}

// Queues an accepted event, its kind and frame, and its note and channel,
// each pair copied as it stands (as one integer: copied as two, the compiler
// would pair them in a vector register; copied as one, the load would span
// two of the caller's stores and wait for both to reach the cache).
inline void append(QueuedEvent& q, const velto_kernel_event& e, uint64_t noteBits) {
    static_assert(offsetof(QueuedEvent, a) == offsetof(velto_kernel_event, a) &&
                  offsetof(QueuedEvent, channel) == offsetof(QueuedEvent, a) + 4 &&
                  std::endian::native == std::endian::little);
    std::memcpy(&q, &e, offsetof(QueuedEvent, a));
    std::memcpy(&q.a, &noteBits, sizeof noteBits);
    q.value = (float)e.value;
}

inline void append(Slot& s, uint32_t count, uint32_t kind, uint32_t frame, uint32_t a,
                   uint32_t channel, double value) {
    s.queue[count] = {kind, frame, a, channel, (float)value};
}

// The full rules of a push, in the order their statuses rank.
__attribute__((noinline, cold)) double pushChecked(Slot& s, uint32_t kind, uint32_t frame,
                                                   uint32_t a, uint32_t channel, double value) {
    if (frame >= s.maximumBlockSize) return kUnknown;
    if (!eventIsValid(kind, a, channel, value)) return kRefused;
    const bool parameter = kind == VELTO_KERNEL_EVENT_PARAMETER;
    // A parameter has no channel.
    if (parameter) channel = 0;
    // A valid event of another kind has its value in a closed range, so only
    // a parameter's can be infinite.
    if (parameter && !(value - value == 0)) return kFull;
    const uint32_t count = s.queueCount;
    if (count >= kMaxEvents) return kFull;
    if (count > 0 && s.lastFrame > frame) return kOutOfOrder;
    append(s, count, kind, frame, a, channel, value);
    s.queueCount = count + 1;
    s.lastFrame = frame;
    s.general = s.general || parameter;
    return kOk;
}

inline double pushAt(Slot& s, uint32_t kind, uint32_t frame, uint32_t a, uint32_t channel,
                     double value) {
    const uint32_t count = s.queueCount;
    if (__builtin_expect(count >= kMaxEvents || !commonAccepted(s.maximumBlockSize, s.lastFrame,
                                                                kind, frame, noteBitsOf(a, channel),
                                                                std::bit_cast<uint64_t>(value)),
                         0))
        return pushChecked(s, kind, frame, a, channel, value);
    append(s, count, kind, frame, a, channel, value);
    s.queueCount = count + 1;
    s.lastFrame = frame;
    return kOk;
}

__attribute__((always_inline)) inline double pushChannelEvent(uint32_t handle, uint32_t kind,
                                                              uint32_t frame, uint32_t a,
                                                              uint32_t channel, double value) {
    Slot* s = slotFor(handle);
    if (!s) return kUnknown;
    return pushAt(*opaque(s), kind, frame, a, channel, value);
}

__attribute__((always_inline)) inline double pushEvent(uint32_t handle, uint32_t kind,
                                                       uint32_t frame, uint32_t a, double value) {
    return pushChannelEvent(handle, kind, frame, a, 0, value);
}

// pushAt over a batch, with the slot's bound, queue count and last frame held
// across it: no push changes which handles are valid, and only an accepted
// push moves the count and the last frame on. With kRoomKnown the batch fits
// the queue whatever it accepts, so no push needs to look for room.
template <bool kRoomKnown>
__attribute__((noinline)) void pushBatch(Slot& s, const velto_kernel_event* events, uint32_t count,
                                         double* statuses) {
    const uint32_t bound = s.maximumBlockSize;
    QueuedEvent* end = s.queue + s.queueCount; // where the next accepted event goes
    uint32_t last = s.lastFrame;
    for (uint32_t i = 0; i < count; ++i) {
        const velto_kernel_event& e = events[i];
        const uint64_t kind = e.kind; // 64 bits wide: it indexes a table
        const uint32_t frame = e.frame;
        uint64_t noteBits, valueBits; // as integers, straight from memory
        std::memcpy(&noteBits, &e.a, sizeof noteBits);
        std::memcpy(&valueBits, &e.value, sizeof valueBits);
        if (__builtin_expect((kRoomKnown || end < s.queue + kMaxEvents) &&
                                 commonAccepted(bound, last, kind, frame, noteBits, valueBits),
                             1)) {
            append(*end, e, noteBits);
            ++end;
            last = frame;
            statuses[i] = kOk;
            continue;
        }
        s.queueCount = (uint32_t)(end - s.queue);
        s.lastFrame = last;
        statuses[i] = pushChecked(s, e.kind, frame, e.a, e.channel, e.value);
        end = s.queue + s.queueCount;
        last = s.lastFrame;
    }
    s.queueCount = (uint32_t)(end - s.queue);
    s.lastFrame = last;
}

__attribute__((always_inline)) inline void
pushEvents(uint32_t handle, const velto_kernel_event* events, uint32_t count, double* statuses) {
    if (!events || !statuses) return;
    Slot* s = slotFor(handle);
    if (!s) {
        for (uint32_t i = 0; i < count; ++i)
            statuses[i] = kUnknown;
        return;
    }
    if (count <= kMaxEvents - s->queueCount) return pushBatch<true>(*s, events, count, statuses);
    pushBatch<false>(*s, events, count, statuses);
}

// Ends a processing call that the transposer refused: the input queue stays
// as it was, the output queue keeps what was appended, and nothing is handed
// out.
__attribute__((noinline, cold)) double refuse(Slot& s, Run r) {
    s.outputCount = outputsOf(s, r);
    s.currentFrame = r.currentFrame;
    s.general = true;
    s.egressCount = 0;
    return kRefused;
}

// Hands the output queue out and starts the next call's queue; until that
// call appends, the entries stay where the accessors read them.
inline double emitEvents(Slot& s, Run r) {
    s.egressCount = outputsOf(s, r);
    startOver(s);
    return kOk;
}

// Delivers the events [first, end) of one frame: every parameter change
// first, then the other events in queue order.
bool deliverGroup(Slot& s, Run& r, uint32_t first, uint32_t end) {
    for (uint32_t j = first; j < end; ++j) {
        const QueuedEvent& e = s.queue[j];
        if (e.kind != VELTO_KERNEL_EVENT_PARAMETER) continue;
        if (!applyParameter(s, e.a, e.value)) return false;
        r.shift = s.shift;
    }
    for (uint32_t j = first; j < end; ++j) {
        const QueuedEvent& e = s.queue[j];
        if (e.kind == VELTO_KERNEL_EVENT_PARAMETER) continue;
        if (!handleEvent(s, r, e)) return false;
    }
    return true;
}

// A processing call in general: one pass over the queue, a group of the
// events of one frame at a time.
__attribute__((noinline)) double processGroups(Slot& s, uint32_t frames) {
    Run r = startRun(s, s.currentFrame);
    const uint32_t n = s.queueCount;
    for (uint32_t h = 0; h < n;) {
        const uint32_t f = s.queue[h].frame;
        if (f >= frames) break;
        if (f > 0) renderTo(r, f); // the queue is in frame order
        uint32_t end = h + 1;
        while (end < n && s.queue[end].frame == f)
            ++end;
        if (!deliverGroup(s, r, h, end)) return refuse(s, r);
        h = end;
    }
    return emitEvents(s, r);
}

// The common call, in one straight pass: no parameter change is queued, so
// the events of one frame need no reordering; the last call was not refused,
// so the call's frame is at 0 and every event is rendered up to its own
// frame, and the output queue is empty, with room for an output of every
// event; and every queued event lies in the block.
__attribute__((noinline)) double processQueue(Slot& s) {
    Run r = startRun(s, 0);
    const QueuedEvent* const end = s.queue + s.queueCount;
    for (const QueuedEvent* e = s.queue; e < end; ++e) {
        renderTo(r, e->frame);
        if (!handleEvent<true>(s, r, *e)) return refuse(s, r);
    }
    // The rest of the block renders too, and then the call's frame starts
    // again at 0.
    return emitEvents(s, r);
}

inline double processBlock(uint32_t handle, uint32_t frames) {
    Slot* s = slotFor(handle);
    if (!s || frames > s->maximumBlockSize) return kUnknown;
    if (!s->general && s->lastFrame < frames) return processQueue(*s);
    return processGroups(*s, frames);
}

double outputCount(uint32_t handle) {
    const Slot* s = slotFor(handle);
    return s ? s->egressCount : 0;
}

// Member `field` of output entry `index`, or 0 past the count handed out.
__attribute__((always_inline)) inline double outputEntry(double velto_kernel_output::*field,
                                                         uint32_t handle, uint32_t index) {
    const Slot* s = slotFor(handle);
    if (!s) return 0;
    return index < s->egressCount ? s->outputs[index].*field : 0;
}

__attribute__((always_inline)) inline double
readOutputs(uint32_t handle, velto_kernel_output* outputs, uint32_t capacity) {
    const Slot* found = slotFor(handle);
    if (!found) return 0;
    const Slot& s = *found;
    const uint32_t count = s.egressCount;
    uint32_t n = count < capacity ? count : capacity;
    if (!outputs) n = 0;
    for (uint32_t i = 0; i < n; ++i)
        outputs[i] = s.outputs[i];
    return count;
}

// push_events, process and read_outputs in a row, as one entry: the engine's
// common kernel call. A pending exception after the push ends the process
// before anything else runs, as the push's own entry would.
__attribute__((always_inline)) inline double
runCall(uint32_t handle, const velto_kernel_event* events, uint32_t count, double* statuses,
        uint32_t frames, velto_kernel_output* outputs, uint32_t capacity, double* outputCount) {
    if (count > 0) { // most calls have no event to push
        pushEvents(handle, events, count, statuses);
        lmr_library_check_exc_inline();
    }
    const double status = processBlock(handle, frames);
    lmr_library_check_exc_inline();
    const double read = status == 0 ? readOutputs(handle, outputs, capacity) : 0;
    if (outputCount) *outputCount = read;
    return status;
}

double resetInstance(uint32_t handle) {
    Slot* s = slotFor(handle);
    if (!s) return kUnknown;
    applyDefaults(*s);
    startOver(*s);
    s->egressCount = 0;
    return kOk;
}

double destroyInstance(uint32_t handle) {
    Slot* s = slotFor(handle);
    if (!s) return kUnknown;
    const uint32_t slot = (handle - 1) % kSlots;
    slots.active[slot] = 0;
    directory.of[slot] = {freeKey(slot), nullptr};
    freeStorage(s);
    return kOk;
}

// Every view is the empty sample buffer, whatever the handle. Before module
// initialisation there is no buffer to hand out: null and 0.
void handOutEmptyView(float** data, size_t* count) {
    if (!data || !count) return;
    *data = slots.initialised ? emptyView : nullptr;
    *count = 0;
}

// Forgets every instance and frees its storage.
void releaseModule() {
    for (uint32_t slot = 0; slot < kSlots; ++slot) {
        if (directory.of[slot].storage) freeStorage(directory.of[slot].storage);
        directory.of[slot] = {freeKey(slot), nullptr};
    }
    std::memset(&slots, 0, sizeof slots);
}

void initialiseModule() {
    slots.initialised = true;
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
//
// The common case also writes nothing the runtime shares: entries of
// different instances run at once, and the runtime's current entry name is
// one variable. It is recorded where a trap can follow, before the full entry
// (which traps inside a host callback) and before the exception check; the
// bodies themselves never raise one, so every trap packet of an entry still
// names that entry.
template <auto Body, typename... Args>
__attribute__((noinline, cold)) double fullEntry(const char* name, Args... args) {
    lmr_library_entry(1, name);
    const double result = Body(args...);
    lmr_library_check_exc_inline();
    return result;
}

__attribute__((noinline, cold)) double checkedResult(const char* name, double result) {
    lmr_library_entry_symbol = name;
    lmr_library_check_exc();
    return result;
}

template <auto Body, typename... Args>
__attribute__((always_inline)) inline double entry(const char* name, Args... args) {
    if (__builtin_expect(!lmr_library_entry_is_plain(1), 0)) return fullEntry<Body>(name, args...);
    const double result = Body(args...);
    if (__builtin_expect(lmr_cur->kind != LMR_EXC_NONE, 0)) return checkedResult(name, result);
    return result;
}

// push_events has no result: the same bookkeeping around a call that returns
// nothing.
template <auto Body, typename... Args>
__attribute__((noinline, cold)) void fullEntryVoid(const char* name, Args... args) {
    lmr_library_entry(1, name);
    Body(args...);
    lmr_library_check_exc_inline();
}

__attribute__((noinline, cold)) void checkedVoid(const char* name) {
    lmr_library_entry_symbol = name;
    lmr_library_check_exc();
}

template <auto Body, typename... Args>
__attribute__((always_inline)) inline void entryVoid(const char* name, Args... args) {
    if (__builtin_expect(!lmr_library_entry_is_plain(1), 0))
        return fullEntryVoid<Body>(name, args...);
    Body(args...);
    if (__builtin_expect(lmr_cur->kind != LMR_EXC_NONE, 0)) checkedVoid(name);
}

double outputFrame(uint32_t handle, uint32_t index) {
    return outputEntry(&velto_kernel_output::frame, handle, index);
}
double outputKind(uint32_t handle, uint32_t index) {
    return outputEntry(&velto_kernel_output::kind, handle, index);
}
double outputNote(uint32_t handle, uint32_t index) {
    return outputEntry(&velto_kernel_output::a, handle, index);
}
double outputVelocity(uint32_t handle, uint32_t index) {
    return outputEntry(&velto_kernel_output::b, handle, index);
}
double outputChannel(uint32_t handle, uint32_t index) {
    return outputEntry(&velto_kernel_output::channel, handle, index);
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
    return k::entry<k::create>(LMP_NAME(_create), maxBlock, inChannels, outChannels, rate);
}

void LMP(_input_view)(uint32_t, float** data, size_t* count) {
    k::entryVoid<k::handOutEmptyView>(LMP_NAME(_input_view), data, count);
}

void LMP(_output_view)(uint32_t, float** data, size_t* count) {
    k::entryVoid<k::handOutEmptyView>(LMP_NAME(_output_view), data, count);
}

double LMP(_push_event)(uint32_t handle, uint32_t kind, uint32_t frame, uint32_t a, double value) {
    return k::entry<k::pushEvent>(LMP_NAME(_push_event), handle, kind, frame, a, value);
}

void LMP(_push_events)(uint32_t handle, const velto_kernel_event* events, uint32_t count,
                       double* statuses) {
    k::entryVoid<k::pushEvents>(LMP_NAME(_push_events), handle, events, count, statuses);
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

double LMP(_push_channel_event)(uint32_t handle, uint32_t kind, uint32_t frame, uint32_t a,
                                uint32_t channel, double value) {
    return k::entry<k::pushChannelEvent>(LMP_NAME(_push_channel_event), handle, kind, frame, a,
                                         channel, value);
}

double LMP(_event_output_channel)(uint32_t handle, uint32_t index) {
    return k::entry<k::outputChannel>(LMP_NAME(_event_output_channel), handle, index);
}

double LMP(_read_outputs)(uint32_t handle, velto_kernel_output* outputs, uint32_t capacity) {
    return k::entry<k::readOutputs>(LMP_NAME(_read_outputs), handle, outputs, capacity);
}

double LMP(_run_call)(uint32_t handle, const velto_kernel_event* events, uint32_t count,
                      double* statuses, uint32_t frames, velto_kernel_output* outputs,
                      uint32_t capacity, double* outputCount) {
    return k::entry<k::runCall>(LMP_NAME(_run_call), handle, events, count, statuses, frames,
                                outputs, capacity, outputCount);
}

double LMP(_reset)(uint32_t handle) {
    return k::entry<k::resetInstance>(LMP_NAME(_reset), handle);
}

double LMP(_destroy)(uint32_t handle) {
    return k::entry<k::destroyInstance>(LMP_NAME(_destroy), handle);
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
        LMP(_run_call),
        LMP(_push_channel_event),
        LMP(_event_output_channel),
        VELTO_KERNEL_INSTANCE_STATE,
    };
    return &api;
}

void velto_transpose_kernel_release(void) {
    k::releaseModule();
    lmr_library_reset(); // the runtime's pending exception and handed-out buffers
}

} // extern "C"
