#pragma once
// lumac runtime library: the part that a compiled kernel module calls.
//
// Compiled modules call these functions the way generated code does: every
// exported entry starts with lmr_library_entry() and ends with
// lmr_library_check_exc(); script numbers are doubles; script exceptions are
// a pending-exception cell that the entry's final check turns into a trap; a
// trap hands a packet to the host's sink and ends the process.
//
// Single-threaded by design: all library state is process-wide and
// unsynchronised, and the caller (the kernel engine) guarantees one call at a
// time. The one exception is a kernel whose entries, on their common path,
// only read library state (the built-in transposer: it records its entry's
// name only where a trap can follow): those entries may run on several
// threads at once, while whatever writes library state still runs alone.
// Nothing here allocates unless its comment says so.
//
// Reference arrays, boxes, closures and the cycle collector are declared in
// lmr_values.h, included at the end of this header.

#include <stddef.h>
#include <stdint.h>

// Library state that every entry reads: hidden, so that a module linked into
// the same binary reads it directly rather than through the symbol table.
#define LMR_HIDDEN __attribute__((visibility("hidden")))

#ifdef __cplusplus
extern "C" {
#define LMR_NORETURN [[noreturn]]
#else
#include <stdbool.h>
#define LMR_NORETURN _Noreturn
#endif

// ---------------------------------------------------------------------------
// Reference counts
// ---------------------------------------------------------------------------

// A count with all bits set marks an immortal value (literal or static):
// retain and release leave it alone and it is never freed.
#define LMR_IMMORTAL UINT64_MAX

// Visitor and trace function of values that may hold references.
typedef void (*lmr_visit_fn)(void* child, void* context);
typedef void (*lmr_trace_fn)(void* value, lmr_visit_fn visit, void* context);
typedef void (*lmr_retain_fn)(void* value);
typedef void (*lmr_release_fn)(void* value);

// ---------------------------------------------------------------------------
// Memory
// ---------------------------------------------------------------------------

// Zero-filled block of `size` bytes (at least one). Failure is the trap
// "lumac: out of memory\n": it never returns null.
void* lmr_mem_alloc0(size_t size);
void lmr_mem_free(void* block);

// ---------------------------------------------------------------------------
// Strings (UTF-8 bytes, NUL-terminated, length in bytes)
// ---------------------------------------------------------------------------

typedef struct lmr_str {
    uint64_t count;
    size_t length;
    size_t capacity;
    char bytes[];
} lmr_str;

// Strings whose capacity is at least this many bytes are kept as the spare
// when they die, and a new string of that size reuses the spare.
#define LMR_STR_SPARE_MIN 512

// A static immortal string for a literal, as generated code declares them:
//   LMR_STR_LITERAL(kName, "product.on");
#define LMR_STR_LITERAL(var, text)                                                                 \
    static struct {                                                                                \
        uint64_t count;                                                                            \
        size_t length;                                                                             \
        size_t capacity;                                                                           \
        char bytes[sizeof(text)];                                                                  \
    } var##_storage = {LMR_IMMORTAL, sizeof(text) - 1, sizeof(text) - 1, text};                    \
    static lmr_str* const var = (lmr_str*)&var##_storage

// Copies `length` bytes (zeros when `data` is null) into a new string of
// count 1 and adds a NUL.
// Capacity equals the length, except that a string of LMR_STR_SPARE_MIN bytes
// or more takes over the spare when it is large enough. Allocates.
lmr_str* lmr_str_new(const char* data, size_t length);
// Same pointer, or same length and same bytes.
bool lmr_str_eq(const lmr_str* a, const lmr_str* b);
void lmr_str_retain_v(void* string);
// Null is ignored. At count zero a string of capacity LMR_STR_SPARE_MIN or
// more becomes the spare (the previous spare is freed); others are freed.
void lmr_str_release(lmr_str* string);
// The spare string, or null (for inspection).
const lmr_str* lmr_str_spare(void);

// Buffer sizes for number formatting.
#define LMR_F64_STR_MAX 32
#define LMR_F64_DIGITS_MAX 17

// Writes `x` as ECMAScript's Number::toString (radix 10) does: "NaN", "0" for
// either zero, "Infinity", "-Infinity", else the shortest round-trip digits in
// plain notation for decimal points from -5 to 21 and exponent notation
// ("1e+21", "1.5e-7") outside. `buffer` holds LMR_F64_STR_MAX bytes; returns
// the length (a NUL is written after it).
size_t lmr_f64_to_str(char* buffer, double x);
// Shortest round-trip decimal digits of |x| for a finite nonzero x: writes
// k digits (no NUL, no trailing zeros) to `digits` (LMR_F64_DIGITS_MAX bytes),
// sets *point to n so that |x| = 0.d1d2...dk * 10^n, and returns k.
int lmr_f64_digits(double x, char* digits, int* point);

// ---------------------------------------------------------------------------
// Typed arrays
// ---------------------------------------------------------------------------

enum {
    LMR_BYTES_U8 = 0,
    LMR_BYTES_U32 = 1,
    LMR_BYTES_F32 = 2,
    LMR_BYTES_I32 = 3,
    LMR_BYTES_F64 = 4,
};

// An owner-less array owns its storage; a view (owner set) shares its owner's
// storage and holds one reference to that owner, never to another view.
typedef struct lmr_bytes {
    uint64_t count;
    size_t length;
    int kind;
    void* data;
    struct lmr_bytes* owner;
} lmr_bytes;

// New zero-filled array of `length` elements (NaN counts as 0, fractions are
// truncated). A negative length or one above 2^53 - 1 throws the RangeError
// "Invalid typed array length: <length>" and returns null. Allocates.
lmr_bytes* lmr_bytes_new(int kind, double length);
// ECMAScript subarray: begin and end are truncated, negative values count from
// the end, NaN counts as 0, both clamp to [0, length]; the view is end - begin
// elements long, or empty. Allocates.
lmr_bytes* lmr_bytes_subarray(lmr_bytes* array, double begin, double end);
void lmr_bytes_retain_v(void* array);
void lmr_bytes_release(lmr_bytes* array);

// Raises "lumac: RangeError: typed array index %s out of bounds (length %zu)\n".
LMR_NORETURN void lmr_bytes_index_trap(const lmr_bytes* array, double index);

// Script number to the low 32 bits of its truncated value; NaN and the
// infinities give 0.
static inline uint32_t lmr_num_to_u32(double x) {
    if (!(x - x == 0.0)) return 0;
    double t = __builtin_trunc(x);
    if (__builtin_fabs(t) <= 9007199254740992.0) return (uint32_t)(int64_t)t;
    double m = __builtin_fmod(t, 4294967296.0);
    if (m < 0) m += 4294967296.0;
    return (uint32_t)m;
}

static inline size_t lmr_bytes_checked_index(const lmr_bytes* array, double index) {
    if (!(index >= 0.0 && index < (double)array->length) || (double)(uint64_t)index != index) {
        lmr_bytes_index_trap(array, index);
    }
    return (size_t)index;
}

// Element `index` as a double; an index that is not an integer in
// [0, length) is the range trap.
static inline double lmr_bytes_get(const lmr_bytes* array, double index) {
    size_t i = lmr_bytes_checked_index(array, index);
    switch (array->kind) {
    case LMR_BYTES_U8:
        return ((const uint8_t*)array->data)[i];
    case LMR_BYTES_U32:
        return ((const uint32_t*)array->data)[i];
    case LMR_BYTES_F32:
        return ((const float*)array->data)[i];
    case LMR_BYTES_I32:
        return ((const int32_t*)array->data)[i];
    default:
        return ((const double*)array->data)[i];
    }
}

// Stores `value` at `index` with the element type's conversion: integers keep
// the low bits of the truncated value (NaN and infinities store 0), float
// elements round to single precision. Same range trap as lmr_bytes_get.
static inline void lmr_bytes_set(lmr_bytes* array, double index, double value) {
    size_t i = lmr_bytes_checked_index(array, index);
    switch (array->kind) {
    case LMR_BYTES_U8:
        ((uint8_t*)array->data)[i] = (uint8_t)lmr_num_to_u32(value);
        break;
    case LMR_BYTES_U32:
        ((uint32_t*)array->data)[i] = lmr_num_to_u32(value);
        break;
    case LMR_BYTES_F32:
        ((float*)array->data)[i] = (float)value;
        break;
    case LMR_BYTES_I32:
        ((int32_t*)array->data)[i] = (int32_t)lmr_num_to_u32(value);
        break;
    default:
        ((double*)array->data)[i] = value;
        break;
    }
}

// ---------------------------------------------------------------------------
// Errors and the pending-exception cell
// ---------------------------------------------------------------------------

enum {
    LMR_ERROR = 0,
    LMR_TYPE_ERROR = 1,
    LMR_RANGE_ERROR = 2,
    LMR_SYNTAX_ERROR = 3,
    LMR_DOM_EXCEPTION = 4, // named "Error", may carry a code
};

typedef struct lmr_error {
    uint64_t count;
    uint32_t tag; // tells an error from other heap values (lmr_error_is)
    int32_t error_class;
    lmr_str* name;
    lmr_str* message;
    lmr_str* code; // null when the error has none
} lmr_error;

// New error of count 1 named after its class; the message is retained (an
// empty string when null). Allocates.
lmr_error* lmr_error_new(int error_class, lmr_str* message);
// Gives the error a code (retained; replaces an earlier one).
void lmr_error_set_code(lmr_error* error, lmr_str* code);
// True for a non-null runtime heap value that is an error of one of the five
// classes.
bool lmr_error_is(const void* value);
// "Name", "Name: message", or with a code beginning "ERR_"
// "Name [CODE]: message". A new string of count 1. Allocates.
lmr_str* lmr_error_to_string(const lmr_error* error);
void lmr_error_retain_v(void* error);
void lmr_error_release_v(void* error);
void lmr_error_trace_v(void* error, lmr_visit_fn visit, void* context);

enum {
    LMR_EXC_NONE = 0,
    LMR_EXC_NUMBER = 1,
    LMR_EXC_BOOLEAN = 2,
    LMR_EXC_STRING = 3,
    LMR_EXC_OBJECT = 4,
    LMR_EXC_OBJECT_OPS = 5,
    LMR_EXC_NONE_VALUE = 6,
};

typedef struct lmr_exc {
    int kind;
    double number;
    bool boolean;
    void* value;
    lmr_retain_fn retain;
    lmr_release_fn release;
    lmr_trace_fn trace;
} lmr_exc;

extern lmr_exc lmr_main_exc;
LMR_HIDDEN extern lmr_exc* lmr_cur;

// Each throw first releases the value that was pending.
void lmr_throw_num(double value);
void lmr_throw_bool(bool value);
// Takes over the caller's reference to `string`.
void lmr_throw_str(lmr_str* string);
// Takes over the caller's reference; stored under kind LMR_EXC_OBJECT_OPS.
void lmr_throw_obj(void* value, lmr_retain_fn retain, lmr_release_fn release, lmr_trace_fn trace);
// Throws a new error of `error_class` with the counted text as its message;
// the caller returns normally and the entry's final check reports it.
void lmr_throw_error_msg(int error_class, const char* text, size_t length);
bool lmr_exc_pending(void);
// Both release the pending value and empty the cell; reset also points
// lmr_cur back at lmr_main_exc.
void lmr_exc_clear(void);
void lmr_exc_reset(void);

// ---------------------------------------------------------------------------
// Numbers
// ---------------------------------------------------------------------------

// ECMAScript Math.round: halves go up, -0 for a zero result of a negative x.
double lmr_math_round(double x);
bool lmr_num_is_finite(double x);

// ---------------------------------------------------------------------------
// Library interface (called by a module's exported entries)
// ---------------------------------------------------------------------------

// Receives a trap packet just before the process ends: context, packet bytes,
// their length, and the return address of the code that raised the trap.
typedef void (*lmr_library_sink_fn)(void* context, const uint8_t* packet, size_t length,
                                    uint64_t site);

// Library state, for inspection; only the library writes it.
LMR_HIDDEN extern const char* lmr_library_entry_symbol;
LMR_HIDDEN extern int lmr_library_callback_depth;
LMR_HIDDEN extern bool lmr_library_poisoned;

// First call of every entry. Records `name` (the entry's full exported name),
// traps when called from inside a host callback, ends the process at once when
// an earlier trap poisoned the library, and with a nonzero flag releases the
// buffers handed out by the previous call.
void lmr_library_entry(int flag, const char* name);
// Last call of every entry: a pending exception becomes a trap.
void lmr_library_check_exc(void);

// Number of buffers handed out and not yet released (for the fast path below;
// only the library writes it).
LMR_HIDDEN extern size_t lmr_library_arena_n;

// Nonzero while the library is inside a host callback, poisoned or holding
// handed-out buffers: the three conditions an entry checks, in one word that
// the library keeps up to date whenever one of them changes.
LMR_HIDDEN extern uint32_t lmr_library_attention;

// Whether lmr_library_entry(flag, name) would only record the name: outside
// any host callback, not poisoned and, with a nonzero flag, nothing handed out.
static inline bool lmr_library_entry_is_plain(int flag) {
    if (flag != 0) return lmr_library_attention == 0;
    return lmr_library_callback_depth == 0 && !lmr_library_poisoned;
}
// lmr_library_entry with its common case inline. Anything else takes the full
// path, which behaves exactly as before.
static inline void lmr_library_entry_inline(int flag, const char* name) {
    if (__builtin_expect(lmr_library_entry_is_plain(flag), 1)) {
        lmr_library_entry_symbol = name;
        return;
    }
    lmr_library_entry(flag, name);
}
// lmr_library_check_exc with its common case inline: nothing pending, nothing
// to do.
static inline void lmr_library_check_exc_inline(void) {
    if (__builtin_expect(lmr_cur->kind != LMR_EXC_NONE, 0)) lmr_library_check_exc();
}
// Traps when called from inside a host callback.
void lmr_library_callback_entry_guard(const char* name);
// Calls a host callback with the callback depth raised, so that the host
// cannot re-enter the library from inside it.
void lmr_library_call_host(void (*callback)(void*), void* context);
// Registers the trap sink (null: none).
void lmr_library_set_sink(lmr_library_sink_fn sink, void* context);
// Hands a typed array's storage to the host, taking over one reference; the
// storage stays valid until the next entry with a nonzero flag, a collect or a
// reset releases it. Allocates when the handed-out list grows.
void lmr_library_f32_out(lmr_bytes* array, float** data, size_t* count);
// Releases the handed-out buffers, then collects cycles.
void lmr_library_collect(void);
// Clears the pending exception, releases the handed-out buffers, runs the
// reset hooks in registration order, then collects cycles.
void lmr_library_reset(void);
// Adds a reset hook; a hook registered twice runs once. A 33rd distinct hook
// is the trap "lumac: internal error: library reset registry overflow\n".
void lmr_library_register_reset(void (*hook)(void));

// A module's table of diagnostics keyed by trap code: a non-null text
// replaces the trap's message, a non-null hint becomes a fourth packet field.
typedef struct lmr_diagnostic {
    const char* code;
    const char* text;
    const char* hint;
} lmr_diagnostic;
// The table stays owned by the caller; null or 0 entries: none.
void lmr_library_set_diagnostics(const lmr_diagnostic* table, size_t count);

// Runs full collection passes until one frees nothing or both root buffers
// are empty; returns the number of values freed.
size_t lmr_collect_cycles(void);

// Traps: build the packet, hand it to the sink, end the process. A text that
// already begins with the byte 0x01 is a packet and is passed on unchanged.
LMR_NORETURN void lmr_trap(const char* text);
LMR_NORETURN void lmr_trap_len(const char* text, size_t length);
// Formats into a 512-byte buffer (longer results are cut to 511 bytes, a
// formatting error gives an empty text).
LMR_NORETURN void lmr_trap_fmt(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Packet framing.
#define LMR_PACKET_START 0x01
#define LMR_PACKET_FIELD 0x1F
#define LMR_PACKET_MAX 2048

#ifdef __cplusplus
} // extern "C"
#endif

#include "kernel/runtime/lmr_values.h"
