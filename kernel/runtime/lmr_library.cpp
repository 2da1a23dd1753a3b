// The library interface a compiled module's entries call: entry bookkeeping,
// the re-entry guard, handed-out buffers, reset and collection, and the
// pending-exception check that ends every entry.

#include <cstdlib>
#include <cstring>

#include "kernel/runtime/lmr_internal.h"

extern "C" {
const char* lmr_library_entry_symbol = nullptr;
int lmr_library_callback_depth = 0;
bool lmr_library_poisoned = false;
size_t lmr_library_arena_n = 0;
uint32_t lmr_library_attention = 0;
}

namespace {

// Each handed-out buffer with its kind (0: typed array; strings, kind 1, are
// never handed out by this build).
enum : uint8_t { kHandedOutTypedArray = 0 };

struct HandedOut {
    void* value;
    uint8_t kind;
};

HandedOut* handedOut = nullptr;
size_t& handedOutCount = lmr_library_arena_n; // read by lmr_library_entry_inline
size_t handedOutCapacity = 0;

constexpr size_t kMaxResetHooks = 32;
void (*resetHooks[kMaxResetHooks])(void);
size_t resetHookCount = 0;

// Texts of uncaught exceptions: "Uncaught " + description (at most 1013
// bytes) + "\n", or a packet raised inside a callback (at most 1024 bytes).
constexpr size_t kUncaughtMax = 1024;
constexpr size_t kDescriptionMax = kUncaughtMax - 9 - 2;
char uncaughtBuffer[kUncaughtMax];

[[noreturn]] void reentryTrap(uint64_t site, const char* name) {
    lmr_library_entry_symbol = name;
    lmr_library_callback_depth = 0;
    lmr_detail::refreshAttention();
    lmr_detail::trapFmtAt(site, "lumac: library entry '%s' invoked from a host callback\n",
                          name ? name : "");
}

void growHandedOut() {
    size_t capacity = handedOutCapacity ? handedOutCapacity * 2 : 16;
    void* grown = std::realloc(handedOut, capacity * sizeof(HandedOut));
    if (!grown) lmr_trap("lumac: out of memory\n");
    handedOut = (HandedOut*)grown;
    handedOutCapacity = capacity;
}

size_t copyCut(char* out, size_t at, const char* text, size_t length, size_t limit) {
    size_t n = length < limit ? length : limit;
    std::memcpy(out + at, text, n);
    return at + n;
}

// The text of a pending value that is a string or an error, or null.
const lmr_str* pendingText(const lmr_exc& cell) {
    if (cell.kind == LMR_EXC_STRING) return (const lmr_str*)cell.value;
    if (cell.kind == LMR_EXC_OBJECT_OPS && cell.release == lmr_error_release_v &&
        lmr_error_is(cell.value)) {
        return ((const lmr_error*)cell.value)->message;
    }
    return nullptr;
}

size_t describePending(const lmr_exc& cell, char* out, size_t at) {
    switch (cell.kind) {
    case LMR_EXC_NUMBER: {
        char number[LMR_F64_STR_MAX];
        size_t n = lmr_f64_to_str(number, cell.number);
        return copyCut(out, at, number, n, kDescriptionMax);
    }
    case LMR_EXC_BOOLEAN:
        return copyCut(out, at, cell.boolean ? "true" : "false", cell.boolean ? 4 : 5,
                       kDescriptionMax);
    case LMR_EXC_STRING: {
        const lmr_str* s = (const lmr_str*)cell.value;
        return s ? copyCut(out, at, s->bytes, s->length, kDescriptionMax) : at;
    }
    case LMR_EXC_OBJECT_OPS:
        if (cell.release == lmr_error_release_v && lmr_error_is(cell.value)) {
            size_t need =
                lmr_detail::describeError((const lmr_error*)cell.value, out + at, kDescriptionMax);
            return at + (need < kDescriptionMax ? need : kDescriptionMax);
        }
        return copyCut(out, at, "[object]", 8, kDescriptionMax);
    case LMR_EXC_OBJECT:
        return copyCut(out, at, "[object]", 8, kDescriptionMax);
    default:
        return copyCut(out, at, "(no exception)", 14, kDescriptionMax);
    }
}

} // namespace

namespace lmr_detail {

void releaseHandedOut() {
    // Releasing can end a value's life but never hands out more buffers, so
    // the list is stable while it is walked.
    for (size_t i = 0; i < handedOutCount; ++i) {
        lmr_bytes_release((lmr_bytes*)handedOut[i].value);
    }
    handedOutCount = 0;
    refreshAttention();
}

} // namespace lmr_detail

extern "C" {

void* lmr_mem_alloc0(size_t size) {
    void* block = std::calloc(1, size ? size : 1);
    if (!block) lmr_trap("lumac: out of memory\n");
    return block;
}

void lmr_mem_free(void* block) {
    std::free(block);
}

__attribute__((noinline)) void lmr_library_entry(int flag, const char* name) {
    lmr_library_entry_symbol = name;
    if (lmr_library_callback_depth != 0) reentryTrap(LMR_CALLER_SITE(), name);
    if (lmr_library_poisoned) std::abort();
    if (flag != 0) lmr_detail::releaseHandedOut();
}

__attribute__((noinline)) void lmr_library_callback_entry_guard(const char* name) {
    if (lmr_library_callback_depth != 0) reentryTrap(LMR_CALLER_SITE(), name);
}

void lmr_library_call_host(void (*callback)(void*), void* context) {
    ++lmr_library_callback_depth;
    lmr_detail::refreshAttention();
    callback(context);
    if (lmr_library_callback_depth > 0) --lmr_library_callback_depth;
    lmr_detail::refreshAttention();
}

void lmr_library_f32_out(lmr_bytes* array, float** data, size_t* count) {
    if (handedOutCount == handedOutCapacity) growHandedOut();
    handedOut[handedOutCount++] = HandedOut{array, kHandedOutTypedArray};
    lmr_detail::refreshAttention();
    *data = (float*)array->data;
    *count = array->length;
}

void lmr_library_collect(void) {
    lmr_detail::releaseHandedOut();
    lmr_collect_cycles();
}

void lmr_library_register_reset(void (*hook)(void)) {
    for (size_t i = 0; i < resetHookCount; ++i) {
        if (resetHooks[i] == hook) return;
    }
    if (resetHookCount == kMaxResetHooks) {
        lmr_trap("lumac: internal error: library reset registry overflow\n");
    }
    resetHooks[resetHookCount++] = hook;
}

void lmr_library_reset(void) {
    lmr_exc_reset();
    lmr_detail::releaseHandedOut();
    for (size_t i = 0; i < resetHookCount; ++i)
        resetHooks[i]();
    // This build caches no process information (argument list, platform,
    // paths, versions), so there is nothing further to release.
    lmr_collect_cycles();
}

__attribute__((noinline)) void lmr_library_check_exc(void) {
    const lmr_exc& cell = *lmr_cur;
    if (cell.kind == LMR_EXC_NONE) return;
    uint64_t site = LMR_CALLER_SITE();

    const lmr_str* text = pendingText(cell);
    if (text && text->length > 0 && (uint8_t)text->bytes[0] == LMR_PACKET_START) {
        // A trap packet raised inside a callback: pass it on unchanged.
        size_t n = copyCut(uncaughtBuffer, 0, text->bytes, text->length, kUncaughtMax);
        lmr_exc_clear();
        lmr_detail::trapAt(site, uncaughtBuffer, n);
    }
    size_t n = copyCut(uncaughtBuffer, 0, "Uncaught ", 9, 9);
    n = describePending(cell, uncaughtBuffer, n);
    uncaughtBuffer[n++] = '\n';
    lmr_exc_clear();
    lmr_detail::trapAt(site, uncaughtBuffer, n);
}

} // extern "C"
