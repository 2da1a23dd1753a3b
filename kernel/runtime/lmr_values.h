#pragma once
// lumac runtime library: the cycle-collectable value model (reference arrays,
// boxes, closures) and the cycle collector that frees their cycles.
//
// Included by lmr.h; single-threaded like the rest of the library.
//
// Contract for every collectable value (the runtime's own and a compiled
// module's records alike):
//   - it is allocated with lmr_cyc_alloc and begins with its 64-bit count;
//   - its trace function visits each child that is itself collectable (or
//     immortal); strings, typed arrays and plain arrays are never visited;
//   - its free function releases every child through the child's own release
//     and ends with lmr_cyc_free; the same function serves an ordinary death
//     and the collector;
//   - its release goes through lmr_cyc_release (or does what it does).

#include "kernel/runtime/lmr.h"

#ifdef __cplusplus
extern "C" {
#endif

// ---------------------------------------------------------------------------
// Cycle-collectable values
// ---------------------------------------------------------------------------

enum {
    LMR_CYC_BLACK = 0,
    LMR_CYC_PURPLE = 1, // possible cycle root
    LMR_CYC_GRAY = 2,
    LMR_CYC_WHITE = 3,
    LMR_CYC_COLLECTED = 4,
};

enum {
    LMR_CYC_YOUNG = 0,
    LMR_CYC_MATURE = 1,
};

// The 32 bytes in front of every collectable value.
typedef struct lmr_cyc_header {
    lmr_trace_fn trace;  // may be null: no children
    lmr_release_fn free; // releases the children and the storage
    uint32_t colour;
    uint16_t buffered; // the value sits in its generation's root buffer
    uint16_t generation;
    uint64_t index; // position in that root buffer
} lmr_cyc_header;

static inline lmr_cyc_header* lmr_cyc_header_of(void* value) {
    return (lmr_cyc_header*)value - 1;
}

// A growable list of value pointers (64 entries at first, doubled when full).
typedef struct lmr_cyc_list {
    void** items;
    size_t count;
    size_t capacity;
} lmr_cyc_list;

// Collector state, for inspection; only the library writes it.
extern size_t lmr_cyc_live;                 // collectable values allocated and not freed
extern lmr_cyc_list lmr_roots[2];           // root buffers: young, mature
extern size_t lmr_cyc_nbuffered;            // values in the root buffers
extern size_t lmr_cyc_trigger;              // a pass runs when nbuffered reaches it
extern bool lmr_collecting;                 // a pass is running
extern size_t lmr_cyc_live_after_full;      // live count after the last full pass
extern size_t lmr_cyc_scheduled_mature_age; // scheduled rounds with mature roots pending

// The threshold: "LMR_CYCLE_THRESHOLD" as a positive decimal integer, read once
// per process at first use; absent or malformed gives 256.
size_t lmr_cyc_threshold(void);

// A zero-filled value of `size` bytes behind a filled header (black, young,
// unbuffered), counted as live. The count is the caller's to set. Allocation
// failure is the out-of-memory trap.
void* lmr_cyc_alloc(size_t size, lmr_trace_fn trace, lmr_release_fn free);
// Uncounts the value and frees its block. Inside a collection the blocks of
// the values being collected are freed only after every free function ran,
// so that a free function may still look at a sibling it releases.
void lmr_cyc_free(void* value);
// For a count that dropped but not to zero: colour purple, buffer, and run a
// pass when the trigger is reached (never inside a pass).
void lmr_cyc_on_release(void* value);
// For a count that reached zero: leave the root buffer.
void lmr_cyc_on_dead(void* value);
// Retain (colours the value black) and release of any collectable value.
// Release ignores null, immortal values and values being collected; a death
// inside another death's release is queued, so long chains do not recurse.
void lmr_cyc_retain(void* value);
void lmr_cyc_release(void* value);

// One pass over the generations up to `max_generation` (LMR_CYC_YOUNG or
// LMR_CYC_MATURE); nothing when a pass is running. Returns the values freed.
size_t lmr_cyc_pass(int max_generation);
// A round of scheduled collection (idle time): a young pass, or a full pass
// once mature roots have been pending for threshold consecutive rounds.
size_t lmr_cyc_collect_scheduled(void);
// lmr_collect_cycles() (declared in lmr.h): full passes until one frees
// nothing or both root buffers are empty.

// Allocation-accounting hooks; they do nothing in this build.
void lmr_obj_alloc_note(const void* value, size_t size);
void lmr_obj_free_note(const void* value);

// ---------------------------------------------------------------------------
// Arrays of references
// ---------------------------------------------------------------------------

enum {
    LMR_ARR_STRINGS = 2,
    LMR_ARR_ARRAYS = 3,
    LMR_ARR_BYTES = 4,
    LMR_ARR_REFS = 5, // handled by the array's retain and release functions
};

// A collectable array visits its kind-5 elements (which must then be
// collectable or immortal values) and its collectable array elements.
typedef struct lmr_arr {
    uint64_t count;
    size_t length;
    size_t capacity;
    int32_t kind;
    bool collectable;
    lmr_retain_fn retain;
    lmr_release_fn release;
    void** items;
} lmr_arr;

// Empty array of kind 5 (collectable ones through lmr_cyc_alloc) with room
// for the smallest power of two, at least 4, not below `initial_length` (0:
// no storage yet). Allocates.
lmr_arr* lmr_arr_new_ref(lmr_retain_fn retain, lmr_release_fn release, bool collectable,
                         size_t initial_length);
// Element `index` with one more reference. An index that is not an integer
// in [0, length) is "lumac: RangeError: array index %s out of bounds (length
// %zu)\n".
void* lmr_arr_get_ref(lmr_arr* array, double index);
// Takes over the caller's reference: index == length appends (the storage
// doubles, from 4), a smaller index replaces and releases the old element,
// anything else is the range trap.
void lmr_arr_set_slot(lmr_arr* array, void* value, double index);
void lmr_arr_set_ref(lmr_arr* array, void* value, double index);
// Retain colours a collectable array black.
void lmr_arr_retain_v(void* array);
void lmr_arr_release(lmr_arr* array);
void lmr_arr_release_v(void* array);
// "lumac: out of memory\n".
LMR_NORETURN void lmr_arr_oom(void);

// ---------------------------------------------------------------------------
// Boxes (captured variables) and closures
// ---------------------------------------------------------------------------

enum {
    LMR_BOX_STRING = 2,
    LMR_BOX_ARRAY = 3,
    LMR_BOX_CLOSURE = 4,
    LMR_BOX_OTHER = 5, // released by the box's release function
};

typedef struct lmr_box {
    uint64_t count;
    int32_t kind;
    bool collectable; // kind 5: the value is a collectable value
    void* value;
    lmr_release_fn release;
} lmr_box;

typedef struct lmr_closure {
    uint64_t count;
    size_t nboxes;
    lmr_box* env; // may be null
    lmr_box* boxes[];
} lmr_closure;

// A box of count 1 holding `value` (the caller's reference is taken over;
// null is allowed). `release` is used for kind 5 only. Allocates.
lmr_box* lmr_box_new(int kind, void* value, lmr_release_fn release, bool collectable);
// Stores a new value (taking over the reference) and releases the old one.
void lmr_box_set(lmr_box* box, void* value);
void lmr_box_retain_v(void* box);
void lmr_box_release(lmr_box* box);
void lmr_box_release_v(void* box);

// A closure of count 1 over `nboxes` captured boxes and an environment box;
// each is retained (null entries are allowed). Allocates.
lmr_closure* lmr_closure_new(lmr_box* env, lmr_box* const* boxes, size_t nboxes);
void lmr_closure_retain_v(void* closure);
void lmr_closure_release(lmr_closure* closure);
void lmr_closure_release_v(void* closure);

#ifdef __cplusplus
} // extern "C"
#endif
