// The script-style reference kernel (reference_kernel.h): every number a
// double, every array a runtime typed array, as a script compiler emits it.
//
// The instance table: the generic layer behind the kernel's C entries. It
// owns up to 4096 instances with generation-checked handles, validates and
// queues their input events, cuts each processing call into segments at event
// frames and collects each instance's output events. Its arrays start with
// room for 32 instances and double whenever a creation finds every slot
// taken.
//
// All state is process-wide and unsynchronised; the caller (the kernel engine)
// serialises every call. Storage is allocated by module initialisation and
// instance creation only: pushing, processing, the output accessors, reset and
// destroy allocate nothing and are bounded by 64 events per call.

#include <cmath>

#include "kernel/kernel_api.h"
#include "kernel/module_prefix.h" // the reference's own prefix (products/tonara/CMakeLists.txt)
#include "kernel/runtime/lmr.h"
#include "products/tonara/kernel/reference_kernel.h"
#include "products/tonara/kernel/transposer.h"

namespace velto::kernel {
namespace {

// The product module takes parameters by these names, while the C entries and the event queue use
// indices. applyParameter ties the two together: index 0 is tonara.on, 1 is tonara.semitones and 2
// is tonara.octave.
LMR_STR_LITERAL(kOn, "tonara.on");
LMR_STR_LITERAL(kSemitones, "tonara.semitones");
LMR_STR_LITERAL(kOctave, "tonara.octave");

// Module variables; all zero until module initialisation.
bool initialised = false;
// Set before anything else in initialiseModule, so a non-null value tells releaseModule that
// transposerInit has run, even if creating the arrays failed afterwards.
const ProductModule* product = nullptr;

double MAX_INSTANCES = 0;
double INITIAL_SLOTS = 0;
double slotCount = 0; // slots the arrays hold now
double MAX_FRAMES = 0;
double MAX_EVENTS = 0;
double PARAMETER_COUNT = 0;
double EVENT_PARAMETER = 0;
double EVENT_NOTE_ON = 0;
double EVENT_NOTE_OFF = 0;
double EVENT_CONTROL_CHANGE = 0;
double EVENT_POLY_PRESSURE = 0;
double CHANNEL_COUNT = 0;
double MAX_EVENT_OUTPUTS = 0;

// Zero-length sample buffer shared by all block records and handed out as every audio view. Each
// holder takes a reference of its own.
lmr_bytes* emptyView = nullptr;
// 1 only for a slot whose creation ran to its end. slotFor and freeSlot both decide by it.
lmr_bytes* active = nullptr;
// How often each slot has been given out. Destruction leaves the number alone, which is what makes
// an old handle differ from the slot's next one.
lmr_bytes* generations = nullptr;
lmr_bytes* maximumBlockSizes = nullptr;
// The event arrays run in parallel: event i of a slot sits at the same index, eventAt(slot, i), in
// each of them, and only the first eventCounts[slot] entries mean anything.
lmr_bytes* eventFrames = nullptr;
lmr_bytes* eventParameters = nullptr;
lmr_bytes* eventKinds = nullptr;
lmr_bytes* eventA = nullptr;
lmr_bytes* eventChannels = nullptr;
lmr_bytes* eventValues = nullptr;
lmr_bytes* eventCounts = nullptr;
// Output entries, 64 per slot. The product module writes them through the slot's EgressView, and
// outputEntry reads them back from the whole arrays.
lmr_bytes* egressKinds = nullptr;
lmr_bytes* egressA = nullptr;
lmr_bytes* egressB = nullptr;
lmr_bytes* egressFrames = nullptr;
lmr_bytes* egressChannels = nullptr;
// How many entries the accessors may read. Only a successful processBlock raises it; a refused
// call, reset, destroy and a new creation set it to 0.
lmr_bytes* egressCounts = nullptr;

constexpr int kSlots = VELTO_KERNEL_MAX_INSTANCES; // at most, once grown
// Sized for the maximum from the start, so growSlots never moves these pointers. A destroyed slot
// keeps its three records until the slot is used again or the module is released.
ProductState* states[kSlots];
BlockInfo* blocks[kSlots];
EgressView* egressViews[kSlots];

// Status values of the entries. 1: unknown handle or a frame outside the
// block; 2: refused by validation or by the product module; 3: queue full,
// value not finite, or output not collected; 4: frame out of order.
enum Status { kOk = 0, kUnknown = 1, kRefused = 2, kFull = 3, kOutOfOrder = 4 };

// --- records ---------------------------------------------------------------

void releaseBlock(BlockInfo* block) {
    // Drops one reference; the record and the two buffer references it holds go only with the last
    // one.
    if (!block || --block->refs != 0) return;
    lmr_bytes_release(block->input);
    lmr_bytes_release(block->output);
    lmr_mem_free(block);
}

BlockInfo* newBlock() {
    BlockInfo* block = (BlockInfo*)lmr_mem_alloc0(sizeof(BlockInfo));
    block->refs = 1;
    block->capacity = MAX_FRAMES;
    block->input = emptyView;
    block->output = emptyView;
    // One reference for input and one for output, although both are the same buffer: releaseBlock
    // gives back each field separately.
    lmr_bytes_retain_v(emptyView);
    lmr_bytes_retain_v(emptyView);
    return block;
}

void releaseEgressView(EgressView* view) {
    if (!view || --view->refs != 0) return;
    lmr_bytes_release(view->a);
    lmr_bytes_release(view->b);
    lmr_bytes_release(view->channels);
    lmr_bytes_release(view->frames);
    lmr_bytes_release(view->kinds);
    lmr_mem_free(view);
}

EgressView* newEgressView(double slot) {
    // The slot's range in the output arrays, end exclusive: slot 2 gets entries 128 to 191.
    double begin = slot * MAX_EVENT_OUTPUTS;
    double end = begin + MAX_EVENT_OUTPUTS;
    EgressView* view = (EgressView*)lmr_mem_alloc0(sizeof(EgressView));
    view->refs = 1;
    // The windows share the storage of the output arrays, so what the product writes at index i of
    // a window is what outputEntry finds at slot * 64 + i.
    view->a = lmr_bytes_subarray(egressA, begin, end);
    view->b = lmr_bytes_subarray(egressB, begin, end);
    view->capacity = MAX_EVENT_OUTPUTS;
    view->channels = lmr_bytes_subarray(egressChannels, begin, end);
    view->frames = lmr_bytes_subarray(egressFrames, begin, end);
    view->kinds = lmr_bytes_subarray(egressKinds, begin, end);
    return view;
}

// --- module lifetime -------------------------------------------------------

void releaseModule() {
    // Covers all 4096 places, not just active slots, because destroyInstance leaves its records
    // behind for this loop or for the next creation in that slot.
    for (int i = 0; i < kSlots; ++i) {
        // States belong to the product module and can only be freed through it, so this has to
        // come before transposerRelease and before product is cleared.
        if (product && states[i]) product->releaseState(states[i]);
        releaseBlock(blocks[i]);
        releaseEgressView(egressViews[i]);
        states[i] = nullptr;
        blocks[i] = nullptr;
        egressViews[i] = nullptr;
    }
    // Addresses rather than values, so that the loop can also null the module variables. An array
    // added to the module has to be listed here, in initialiseModule and, if it is per slot, in
    // growSlots.
    lmr_bytes** arrays[] = {
        &emptyView,  &active,  &generations,   &maximumBlockSizes, &eventFrames, &eventParameters,
        &eventKinds, &eventA,  &eventChannels, &eventValues,       &eventCounts, &egressKinds,
        &egressA,    &egressB, &egressFrames,  &egressChannels,    &egressCounts};
    for (lmr_bytes** array : arrays) {
        lmr_bytes_release(*array);
        *array = nullptr;
    }
    if (product) transposerRelease();
    product = nullptr;
    initialised = false;
    MAX_INSTANCES = INITIAL_SLOTS = slotCount = MAX_FRAMES = MAX_EVENTS = PARAMETER_COUNT = 0;
    EVENT_PARAMETER = EVENT_NOTE_ON = EVENT_NOTE_OFF = EVENT_CONTROL_CHANGE = 0;
    EVENT_POLY_PRESSURE = CHANNEL_COUNT = MAX_EVENT_OUTPUTS = 0;
}

// Creates one array; false (with the exception pending) stops initialisation.
bool createArray(lmr_bytes** out, int kind, double length) {
    *out = lmr_bytes_new(kind, length);
    return *out != nullptr;
}

void initialiseModule() {
    // Comes first because creations need the product, and releaseModule uses it to tell whether
    // there is a product to release.
    product = transposerInit();
    MAX_INSTANCES = 4096;
    INITIAL_SLOTS = 32;
    MAX_FRAMES = 128;
    MAX_EVENTS = 64;
    PARAMETER_COUNT = 3;
    EVENT_PARAMETER = 1;
    EVENT_NOTE_ON = 2;
    EVENT_NOTE_OFF = 3;
    EVENT_CONTROL_CHANGE = 4;
    EVENT_POLY_PRESSURE = 5;
    CHANNEL_COUNT = 16;
    MAX_EVENT_OUTPUTS = 64;
    // 32 slots of 64 events make 2048 elements per event array.
    const double perEvent = INITIAL_SLOTS * MAX_EVENTS;
    const double perOutput = INITIAL_SLOTS * MAX_EVENT_OUTPUTS;
    // The chain stops at the first array that cannot be made. initialised then stays false, so
    // slotFor and create turn down every call, and the arrays made so far wait for the next
    // releaseModule.
    if (!createArray(&emptyView, LMR_BYTES_F32, 0) ||
        !createArray(&active, LMR_BYTES_U8, INITIAL_SLOTS) ||
        !createArray(&generations, LMR_BYTES_U32, INITIAL_SLOTS) ||
        !createArray(&maximumBlockSizes, LMR_BYTES_U32, INITIAL_SLOTS) ||
        !createArray(&eventFrames, LMR_BYTES_U32, perEvent) ||
        !createArray(&eventParameters, LMR_BYTES_U32, perEvent) ||
        !createArray(&eventKinds, LMR_BYTES_U32, perEvent) ||
        !createArray(&eventA, LMR_BYTES_I32, perEvent) ||
        !createArray(&eventChannels, LMR_BYTES_U32, perEvent) ||
        !createArray(&eventValues, LMR_BYTES_F32, perEvent) ||
        !createArray(&eventCounts, LMR_BYTES_U32, INITIAL_SLOTS) ||
        !createArray(&egressKinds, LMR_BYTES_I32, perOutput) ||
        !createArray(&egressA, LMR_BYTES_I32, perOutput) ||
        !createArray(&egressB, LMR_BYTES_F32, perOutput) ||
        !createArray(&egressFrames, LMR_BYTES_I32, perOutput) ||
        !createArray(&egressChannels, LMR_BYTES_I32, perOutput) ||
        !createArray(&egressCounts, LMR_BYTES_I32, INITIAL_SLOTS)) {
        return;
    }
    slotCount = INITIAL_SLOTS;
    // Set last: every entry that reaches the per-slot arrays checks this first.
    initialised = true;
}

// Replaces the array by one of `length` elements that begins with its
// elements; false (with the exception pending) leaves it as it was.
bool growArray(lmr_bytes** array, int kind, double length) {
    // Made before the old array is touched, so a failure loses nothing.
    lmr_bytes* grown = lmr_bytes_new(kind, length);
    if (!grown) return false;
    lmr_bytes* old = *array;
    // A plain copy from the front is enough, since an element's index (slot, or slot * 64 + i)
    // does not depend on how many slots there are. Elements past the old length are not written
    // here; freeSlot relies on them reading 0 in active and generations.
    for (double i = 0; i < (double)old->length; ++i)
        lmr_bytes_set(grown, i, lmr_bytes_get(old, i));
    lmr_bytes_release(old);
    *array = grown;
    return true;
}

// Doubles the slots the arrays hold; false when they hold MAX_INSTANCES
// already or an array could not be made. The output windows of the slots in
// use move to the new output arrays.
bool growSlots() {
    if (slotCount >= MAX_INSTANCES) return false;
    // Seven doublings lead from 32 to exactly 4096, so the count never steps over MAX_INSTANCES.
    const double count = slotCount * 2;
    const double perEvent = count * MAX_EVENTS;
    const double perOutput = count * MAX_EVENT_OUTPUTS;
    if (!growArray(&active, LMR_BYTES_U8, count) ||
        !growArray(&generations, LMR_BYTES_U32, count) ||
        !growArray(&maximumBlockSizes, LMR_BYTES_U32, count) ||
        !growArray(&eventFrames, LMR_BYTES_U32, perEvent) ||
        !growArray(&eventParameters, LMR_BYTES_U32, perEvent) ||
        !growArray(&eventKinds, LMR_BYTES_U32, perEvent) ||
        !growArray(&eventA, LMR_BYTES_I32, perEvent) ||
        !growArray(&eventChannels, LMR_BYTES_U32, perEvent) ||
        !growArray(&eventValues, LMR_BYTES_F32, perEvent) ||
        !growArray(&eventCounts, LMR_BYTES_U32, count) ||
        !growArray(&egressKinds, LMR_BYTES_I32, perOutput) ||
        !growArray(&egressA, LMR_BYTES_I32, perOutput) ||
        !growArray(&egressB, LMR_BYTES_F32, perOutput) ||
        !growArray(&egressFrames, LMR_BYTES_I32, perOutput) ||
        !growArray(&egressChannels, LMR_BYTES_I32, perOutput) ||
        !growArray(&egressCounts, LMR_BYTES_I32, count)) {
        return false;
    }
    // The existing windows still refer to the replaced output arrays. Without new ones the product
    // would go on writing there while outputEntry reads the grown arrays. slotCount is still the
    // old count here, and no slot beyond it has a view yet.
    for (int s = 0; s < (int)slotCount; ++s) {
        if (!egressViews[s]) continue;
        releaseEgressView(egressViews[s]);
        egressViews[s] = newEgressView(s);
    }
    // Raised only once every array is long enough, because slotFor and freeSlot take it as the
    // bound for their reads.
    slotCount = count;
    return true;
}

// --- instance table operations ----------------------------------------------

bool applyParameter(ProductState* state, double index, double value) {
    // An index outside 0 to 2 gives false, which processBlock reports as kRefused. Queued events
    // never get that far, since eventIsValid admits only indices below PARAMETER_COUNT.
    if (index == 0) return product->setParameter(state, kOn, value);
    if (index == 1) return product->setParameter(state, kSemitones, value);
    if (index == 2) return product->setParameter(state, kOctave, value);
    return false;
}

// Turns a handle back into its slot, or -1 if it names no live instance. With handle 8198 the
// index is 8197, the generation part 2 and the slot 5, so it is accepted only while slot 5 is
// active and its generation is 3.
double slotFor(double handle) {
    if (!initialised) return -1;
    // Written as a negated range so that NaN fails too; the second test turns down fractions.
    // Handle 0, which create returns on failure, ends here.
    if (!(handle >= 1 && handle <= 4294967295.0) || handle != std::floor(handle)) return -1;
    double index = handle - 1;
    double generation = std::floor(index / MAX_INSTANCES);
    double slot = index - MAX_INSTANCES * generation; // index modulo 4096, exact here
    // The bound is tested first, so active is never read past the slots it holds.
    if (slot >= slotCount || lmr_bytes_get(active, slot) == 0) return -1;
    // A handle from before the slot was given out again carries a lower generation and is turned
    // down here.
    if (generation + 1 == lmr_bytes_get(generations, slot)) return slot;
    return -1;
}

double eventAt(double slot, double i) {
    // Slot 3, event 5 is element 197.
    return slot * MAX_EVENTS + i;
}

// The last generation a slot can be given out in: the largest whose handle
// still fits the 32-bit handle arguments. A slot that has reached it serves no
// more (until module initialisation), so no handle is ever given out twice.
double lastGeneration(double slot) {
    // Slots 0 to 4094 reach generation 1048576. Slot 4095 stops at 1048575, because its next
    // handle would be 4294967296, one more than 32 bits hold.
    return std::floor((4294967294.0 - slot) / MAX_INSTANCES) + 1;
}

// The lowest slot that is free and has a generation left, growing the arrays
// when every slot they hold is taken; -1 when none is left.
double freeSlot() {
    // Scanning from the bottom means a destroyed slot is soon used again, under a new generation.
    // The search grows linearly with the slots held, which only creation pays for.
    for (double slot = 0; slot < slotCount; ++slot) {
        if (lmr_bytes_get(active, slot) == 0 &&
            lmr_bytes_get(generations, slot) != lastGeneration(slot)) {
            return slot;
        }
    }
    // Taken before growing: the old count is the index of the first new slot, for example 32 when
    // 32 slots become 64.
    double first = slotCount;
    return growSlots() ? first : -1;
}

double create(double maxBlock, double inChannels, double outChannels, double rate) {
    if (!initialised) return 0;
    // The comparison rate > 0 fails for NaN and the finite test keeps infinity out. Block sizes 1
    // to 128 pass, and any audio channel at all is refused.
    if (!(rate > 0 && lmr_num_is_finite(rate)) || maxBlock == 0 || maxBlock > MAX_FRAMES ||
        inChannels != 0 || outChannels != 0) {
        return 0;
    }
    double slot = freeSlot();
    if (slot < 0) return 0;
    // The generation is consumed even if creation fails below.
    lmr_bytes_set(generations, slot, lmr_bytes_get(generations, slot) + 1);
    double generation = lmr_bytes_get(generations, slot);
    // The reverse of slotFor: slot 5 in generation 3 gives 5 + 4096 * 2 + 1 = 8198. The final + 1
    // keeps 0 free to mean failure.
    double handle = slot + MAX_INSTANCES * (generation - 1) + 1;

    ProductState* state = product->createState();
    // The slot is still inactive, so it stays available to later creations; only this generation
    // is spent.
    if (!state) return 0;
    // The rate passes through single precision on its way to the product, so a tiny positive rate
    // such as 1e-60 arrives as 0.
    PrepareInfo info = {0, maxBlock, 0, (double)(float)rate};
    if (!product->prepare(state, &info)) {
        // The state is not in states yet, so nothing else would free it.
        product->releaseState(state);
        return 0;
    }
    int s = (int)slot;
    // The state of the slot's previous, destroyed instance is freed here, not in destroyInstance.
    if (states[s]) product->releaseState(states[s]);
    states[s] = state;
    lmr_bytes_set(maximumBlockSizes, slot, maxBlock);
    lmr_bytes_set(eventCounts, slot, 0);
    lmr_bytes_set(egressCounts, slot, 0);
    releaseEgressView(egressViews[s]);
    egressViews[s] = newEgressView(slot);
    releaseBlock(blocks[s]);
    blocks[s] = newBlock();

    // The defaults, on with no transposition, go through the product's own setter; resetInstance
    // restores the same three values.
    if (!product->setParameter(state, kOn, 1) || !product->setParameter(state, kSemitones, 0) ||
        !applyParameter(state, 2, 0)) {
        // The new state stays in states[s] although creation failed. The slot is inactive, and the
        // next creation here or releaseModule frees the state.
        lmr_bytes_set(maximumBlockSizes, slot, 0);
        return 0;
    }
    // Last step: until now slotFor would have turned the new handle down, so a half-built instance
    // can never be reached.
    lmr_bytes_set(active, slot, 1);
    return handle;
}

bool eventIsValid(double kind, double a, double channel, double value) {
    // Only the index is judged for a parameter. A value that is not finite is left to pushEvent,
    // which answers kFull for it.
    if (kind == EVENT_PARAMETER) return a < PARAMETER_COUNT;
    if (!(a <= 127 && channel < CHANNEL_COUNT)) return false;
    // Two separate ranges are valid for a note-on, 0 to 1 and 2 to 3, ends included; 1.5 is
    // refused. NaN fails every comparison and is refused as well.
    if (kind == EVENT_NOTE_ON) return (value >= 0 && value <= 1) || (value >= 2 && value <= 3);
    if (kind == EVENT_NOTE_OFF || kind == EVENT_CONTROL_CHANGE || kind == EVENT_POLY_PRESSURE)
        return value >= 0 && value <= 1;
    return false;
}

// Queues one event after checks whose order decides the status when several apply: a bad value
// pushed onto a full queue gives kRefused, not kFull. A push that fails changes nothing.
double pushEvent(double handle, double kind, double frame, double a, double channel, double value) {
    double slot = slotFor(handle);
    if (slot < 0) return kUnknown;
    // The limit is the block size given at creation, as the length of the coming processing call
    // is not known yet. With a maximum of 64, frames 0 to 63 pass.
    if (frame >= lmr_bytes_get(maximumBlockSizes, slot)) return kUnknown;
    if (!eventIsValid(kind, a, channel, value)) return kRefused;
    if (!lmr_num_is_finite(value)) return kFull;
    double count = lmr_bytes_get(eventCounts, slot);
    if (count >= MAX_EVENTS) return kFull;
    // Keeps the queue in frame order, which processBlock and deliverGroup depend on. Equal frames
    // are fine: after an event at frame 10, another at 10 is accepted and one at 9 is not.
    if (count > 0 && lmr_bytes_get(eventFrames, eventAt(slot, count - 1)) > frame) {
        return kOutOfOrder;
    }
    double at = eventAt(slot, count);
    bool parameter = kind == EVENT_PARAMETER;
    lmr_bytes_set(eventFrames, at, frame);
    lmr_bytes_set(eventKinds, at, kind);
    // The argument goes into eventParameters or eventA by kind, and the other gets 0, so nothing
    // from an earlier event at this index stays behind.
    lmr_bytes_set(eventParameters, at, parameter ? a : 0);
    lmr_bytes_set(eventA, at, parameter ? 0 : a);
    lmr_bytes_set(eventChannels, at, parameter ? 0 : channel);
    // The array holds single-precision floats, so the value is rounded here: 0.1 is read back as
    // about 0.100000001.
    lmr_bytes_set(eventValues, at, value);
    lmr_bytes_set(eventCounts, slot, count + 1);
    return kOk;
}

// Renders frames [from, to) of the call as one segment.
bool renderSegment(double slot, double from, double to) {
    // The slot's one block record is rewritten for each segment, which keeps processing free of
    // allocation.
    BlockInfo* block = blocks[(int)slot];
    block->frameOffset = from;
    block->frameCount = to - from;
    return product->process(states[(int)slot], block);
}

// Delivers the group of events at the frame of event `first`: every parameter
// change first, then the other events in queue order.
bool deliverGroup(double slot, double first, double count) {
    ProductState* state = states[(int)slot];
    double frame = lmr_bytes_get(eventFrames, eventAt(slot, first));
    // Finds the end of the run of equal frames. With queued frames 0, 0, 16 and first = 0, end
    // becomes 2.
    double end = first;
    while (end < count && end < MAX_EVENTS &&
           lmr_bytes_get(eventFrames, eventAt(slot, end)) == frame) {
        ++end;
    }
    // Because parameters have a pass of their own, a note-on queued before a parameter change of
    // the same frame already plays with the new value.
    for (double j = first; j < end; ++j) {
        double at = eventAt(slot, j);
        if (lmr_bytes_get(eventKinds, at) != EVENT_PARAMETER) continue;
        if (!applyParameter(state, lmr_bytes_get(eventParameters, at),
                            lmr_bytes_get(eventValues, at))) {
            // Changes applied earlier in the group stay applied; the product's state is not rolled
            // back.
            return false;
        }
    }
    for (double j = first; j < end; ++j) {
        double at = eventAt(slot, j);
        double kind = lmr_bytes_get(eventKinds, at);
        if (kind == EVENT_PARAMETER) continue;
        // The output is not read here: whatever the product produces is collected once per call,
        // by emitEvents in processBlock.
        if (!product->handleEvent(state, kind, lmr_bytes_get(eventA, at),
                                  lmr_bytes_get(eventChannels, at),
                                  lmr_bytes_get(eventValues, at))) {
            return false;
        }
    }
    return true;
}

double refuse(double slot, double status) {
    // A failed call leaves the input queue as it was; its output is void.
    lmr_bytes_set(egressCounts, slot, 0);
    return status;
}

// Alternates between rendering up to an event frame and delivering that frame's group. With 64
// frames and events at 0, 16 and 16 it delivers the first, renders 0 to 16, delivers the other two
// together and renders 16 to 64.
double processBlock(double handle, double frames) {
    double slot = slotFor(handle);
    if (slot < 0 || frames > lmr_bytes_get(maximumBlockSizes, slot)) return kUnknown;
    double n = lmr_bytes_get(eventCounts, slot);
    double t = 0;
    for (double h = 0; h < n && h < MAX_EVENTS; ++h) {
        double f = lmr_bytes_get(eventFrames, eventAt(slot, h));
        // The queue is in frame order, so every later event lies outside this call too. A
        // successful call still empties the whole queue: with a maximum of 128 and a call of 64
        // frames, an event at frame 100 is dropped undelivered.
        if (f >= frames) break;
        // Nothing is rendered before an event at frame 0, so the product never sees an empty
        // segment.
        if (t < f) {
            if (!renderSegment(slot, t, f)) return refuse(slot, kRefused);
            t = f;
        }
        // deliverGroup has already handled all events of this frame when h stood on the first of
        // them.
        if (h > 0 && lmr_bytes_get(eventFrames, eventAt(slot, h - 1)) == f) continue;
        if (!deliverGroup(slot, h, n)) return refuse(slot, kRefused);
    }
    // The rest of the block after the last event, or the whole block if there was none. A call of
    // 0 frames renders nothing.
    if (t < frames && !renderSegment(slot, t, frames)) return refuse(slot, kRefused);

    EgressView* view = egressViews[(int)slot];
    // The product reports its number of outputs through this field, so it must not start with the
    // count of the previous call.
    view->count = 0;
    bool emitted = product->emitEvents(states[(int)slot], view);
    double count = view->count;
    // The count is a double written by the product, so it is checked to be a whole number from 0
    // to 64 before it bounds any read. NaN fails the comparison with its own floor.
    if (!emitted || count < 0 || count > MAX_EVENT_OUTPUTS || count != std::floor(count)) {
        return refuse(slot, kFull);
    }
    // Only now do the new entries become readable. They stay so until the next processing call, a
    // reset or a destroy; pushing events does not disturb them.
    lmr_bytes_set(egressCounts, slot, count);
    lmr_bytes_set(eventCounts, slot, 0);
    return kOk;
}

double outputEntry(const lmr_bytes* egress, double handle, double index) {
    double slot = slotFor(handle);
    // An index past the count gives 0, the same as an unknown handle. Since 0 can also be a real
    // frame, note or channel, callers need the count to tell them apart.
    if (slot < 0 || !(index < lmr_bytes_get(egressCounts, slot))) return 0;
    return lmr_bytes_get(egress, slot * MAX_EVENT_OUTPUTS + index);
}

double outputCount(double handle) {
    double slot = slotFor(handle);
    // An unknown handle and a call without output both give 0.
    return slot < 0 ? 0 : lmr_bytes_get(egressCounts, slot);
}

double resetInstance(double handle) {
    double slot = slotFor(handle);
    if (slot < 0) return kUnknown;
    ProductState* state = states[(int)slot];
    // The handle, its generation and the block size stay as they are. The product resets first,
    // then the parameters go back to what create set.
    product->reset(state);
    if (!product->setParameter(state, kOn, 1) || !product->setParameter(state, kSemitones, 0) ||
        !product->setParameter(state, kOctave, 0)) {
        // Leaves before the counts are cleared, so queued events and readable outputs survive a
        // refused reset.
        return kRefused;
    }
    lmr_bytes_set(eventCounts, slot, 0);
    lmr_bytes_set(egressCounts, slot, 0);
    return kOk;
}

double destroyInstance(double handle) {
    double slot = slotFor(handle);
    if (slot < 0) return kUnknown;
    // This alone makes the handle invalid. Nothing is freed: the state, block and view stay until
    // the slot is used again or the module is released.
    lmr_bytes_set(active, slot, 0);
    lmr_bytes_set(maximumBlockSizes, slot, 0);
    lmr_bytes_set(eventCounts, slot, 0);
    lmr_bytes_set(egressCounts, slot, 0);
    return kOk;
}

// Every view is the empty sample buffer, whatever the handle. Before module
// initialisation there is no buffer to hand out: null and 0.
void handOutEmptyView(float** data, size_t* count) {
    if (!data || !count) return;
    // Tests the buffer itself and not initialised, as the buffer is what gets handed out.
    if (!emptyView) {
        *data = nullptr;
        *count = 0;
        return;
    }
    // Each hand-out takes a further reference, on top of the module's own and the two in every
    // block record.
    lmr_bytes_retain_v(emptyView);
    lmr_library_f32_out(emptyView, data, count);
}

} // namespace
} // namespace velto::kernel

// --- exported entries ----------------------------------------------------------

#define LMP_CAT2(a, b) a##b
// The extra step lets VELTO_KERNEL_MODULE_PREFIX expand first; used directly, ## would paste the
// macro's name instead of its value.
#define LMP_CAT(a, b) LMP_CAT2(a, b)
#define LMP(suffix) LMP_CAT(VELTO_KERNEL_MODULE_PREFIX, suffix)
// The entry's name as text: the prefix string joined with the suffix, as adjacent literals are. It
// has to name the entry it is used in.
#define LMP_NAME(suffix) VELTO_KERNEL_MODULE_PREFIX_STR #suffix

namespace k = velto::kernel;

extern "C" {

void LMP(_runtime_init)(void) {
    lmr_library_entry(1, LMP_NAME(_runtime_init));
    // The order matters: the old instances and arrays go first, then the runtime is reset, and
    // only then are new arrays made. All earlier handles end here, and since generations restart,
    // the same numbers are given out again, beginning with 1.
    k::releaseModule();
    lmr_library_reset();
    k::initialiseModule();
    // An array that could not be made leaves its exception pending, and it is dealt with here.
    lmr_library_check_exc();
}

void LMP(_set_panic_sink)(velto_kernel_panic_sink sink, void* context) {
    lmr_library_callback_entry_guard(LMP_NAME(_set_panic_sink));
    lmr_library_set_sink(sink, context);
}

void LMP(_collect)(void) {
    lmr_library_entry(0, LMP_NAME(_collect));
    lmr_library_collect();
}

double LMP(_abi_version)(void) {
    lmr_library_entry(1, LMP_NAME(_abi_version));
    double version = 2;
    lmr_library_check_exc();
    return version;
}

double LMP(_create)(uint32_t maxBlock, uint32_t inChannels, uint32_t outChannels, double rate) {
    lmr_library_entry(1, LMP_NAME(_create));
    // The 32-bit arguments widen to double without loss, and the result is a handle of at least 1,
    // or 0 when nothing was created.
    double handle = k::create(maxBlock, inChannels, outChannels, rate);
    lmr_library_check_exc();
    return handle;
}

void LMP(_input_view)(uint32_t, float** data, size_t* count) {
    lmr_library_entry(1, LMP_NAME(_input_view));
    // The handle is ignored, so an unknown one gets the same empty view.
    k::handOutEmptyView(data, count);
    lmr_library_check_exc();
}

void LMP(_output_view)(uint32_t, float** data, size_t* count) {
    lmr_library_entry(1, LMP_NAME(_output_view));
    k::handOutEmptyView(data, count);
    lmr_library_check_exc();
}

double LMP(_push_event)(uint32_t handle, uint32_t kind, uint32_t frame, uint32_t a, double value) {
    lmr_library_entry(1, LMP_NAME(_push_event));
    // The entry without a channel queues on channel 0; otherwise it follows the same rules as
    // _push_channel_event.
    double status = k::pushEvent(handle, kind, frame, a, 0, value);
    lmr_library_check_exc();
    return status;
}

double LMP(_push_channel_event)(uint32_t handle, uint32_t kind, uint32_t frame, uint32_t a,
                                uint32_t channel, double value) {
    lmr_library_entry(1, LMP_NAME(_push_channel_event));
    double status = k::pushEvent(handle, kind, frame, a, channel, value);
    lmr_library_check_exc();
    return status;
}

double LMP(_process)(uint32_t handle, uint32_t frames) {
    lmr_library_entry(1, LMP_NAME(_process));
    // The value returned is a Status: 0 when the block was processed and its outputs can be read.
    double status = k::processBlock(handle, frames);
    lmr_library_check_exc();
    return status;
}

double LMP(_event_output_count)(uint32_t handle) {
    lmr_library_entry(1, LMP_NAME(_event_output_count));
    double count = k::outputCount(handle);
    lmr_library_check_exc();
    return count;
}

double LMP(_event_output_frame)(uint32_t handle, uint32_t index) {
    lmr_library_entry(1, LMP_NAME(_event_output_frame));
    // This and the four accessors after it differ only in the array they read. The result is kept
    // until the exception check has run.
    double frame = k::outputEntry(k::egressFrames, handle, index);
    lmr_library_check_exc();
    return frame;
}

double LMP(_event_output_kind)(uint32_t handle, uint32_t index) {
    lmr_library_entry(1, LMP_NAME(_event_output_kind));
    double kind = k::outputEntry(k::egressKinds, handle, index);
    lmr_library_check_exc();
    return kind;
}

double LMP(_event_output_a)(uint32_t handle, uint32_t index) {
    lmr_library_entry(1, LMP_NAME(_event_output_a));
    double a = k::outputEntry(k::egressA, handle, index);
    lmr_library_check_exc();
    return a;
}

double LMP(_event_output_b)(uint32_t handle, uint32_t index) {
    lmr_library_entry(1, LMP_NAME(_event_output_b));
    double b = k::outputEntry(k::egressB, handle, index);
    lmr_library_check_exc();
    return b;
}

double LMP(_event_output_channel)(uint32_t handle, uint32_t index) {
    lmr_library_entry(1, LMP_NAME(_event_output_channel));
    double channel = k::outputEntry(k::egressChannels, handle, index);
    lmr_library_check_exc();
    return channel;
}

double LMP(_reset)(uint32_t handle) {
    lmr_library_entry(1, LMP_NAME(_reset));
    double status = k::resetInstance(handle);
    lmr_library_check_exc();
    return status;
}

double LMP(_destroy)(uint32_t handle) {
    lmr_library_entry(1, LMP_NAME(_destroy));
    double status = k::destroyInstance(handle);
    lmr_library_check_exc();
    return status;
}

const velto_kernel_api* velto_transpose_reference_kernel(void) {
    // The initialisers are positional, so their order has to follow the members of
    // velto_kernel_api; the two channel entries therefore stand after the three batched ones,
    // which are null here.
    static const velto_kernel_api table = {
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
        nullptr, // push_events
        nullptr, // read_outputs
        nullptr, // run_call
        LMP(_push_channel_event),
        LMP(_event_output_channel),
        0, // process-wide state: calls must never overlap
    };
    return &table;
}

} // extern "C"
