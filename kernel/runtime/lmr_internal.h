#pragma once
// Internal helpers shared by the runtime's translation units.

#include "kernel/runtime/lmr.h"

// The return address of the calling function, as a trap site.
#define LMR_CALLER_SITE()                                                                          \
    ((uint64_t)(uintptr_t)__builtin_extract_return_addr(__builtin_return_address(0)))

namespace lmr_detail {

// Delivers a counted trap text raised at `site`.
[[noreturn]] void trapAt(uint64_t site, const char* text, size_t length);
// Formats like lmr_trap_fmt and delivers the result.
[[noreturn]] void trapFmtAt(uint64_t site, const char* format, ...)
    __attribute__((format(printf, 2, 3)));

// Writes the error's to-string text into `out` (at most `capacity` bytes, no
// NUL); returns the number of bytes the whole text needs.
size_t describeError(const lmr_error* error, char* out, size_t capacity);

// Releases every handed-out buffer and empties the list.
void releaseHandedOut();

// Recomputes lmr_library_attention; called after every change of the
// callback depth, the poisoned flag or the handed-out count.
inline void refreshAttention() {
    lmr_library_attention =
        lmr_library_callback_depth != 0 || lmr_library_poisoned || lmr_library_arena_n != 0;
}

// Appends to a growable value list (64 entries at first, then doubled);
// failure to grow is the out-of-memory trap.
void listPush(lmr_cyc_list& list, void* value);

// Runs `destroy(value)` for a value whose count reached zero. Inside another
// destruction the value is queued and destroyed by the outermost one, so a
// long chain of values is freed without deep recursion.
void destroyDead(void* value, void (*destroy)(void*));

} // namespace lmr_detail
