// Strings: reference-counted UTF-8 byte strings with one spare kept for reuse.

#include <cstring>

#include "kernel/runtime/lmr_internal.h"

namespace {

lmr_str* spare = nullptr;

lmr_str* allocate(size_t length) {
    if (spare && length >= LMR_STR_SPARE_MIN && length <= spare->capacity) {
        lmr_str* s = spare;
        spare = nullptr;
        return s;
    }
    // Header + bytes + NUL, checked so a huge length cannot wrap the size.
    if (length > SIZE_MAX - sizeof(lmr_str) - 1) lmr_trap("lumac: out of memory\n");
    lmr_str* s = (lmr_str*)lmr_mem_alloc0(sizeof(lmr_str) + length + 1);
    s->capacity = length;
    return s;
}

} // namespace

extern "C" {

lmr_str* lmr_str_new(const char* data, size_t length) {
    lmr_str* s = allocate(length);
    s->count = 1;
    s->length = length;
    if (data) {
        std::memcpy(s->bytes, data, length);
    } else {
        std::memset(s->bytes, 0, length);
    }
    s->bytes[length] = '\0';
    return s;
}

bool lmr_str_eq(const lmr_str* a, const lmr_str* b) {
    if (a == b) return true;
    if (!a || !b || a->length != b->length) return false;
    return std::memcmp(a->bytes, b->bytes, a->length) == 0;
}

void lmr_str_retain_v(void* value) {
    lmr_str* s = (lmr_str*)value;
    if (s && s->count != LMR_IMMORTAL) ++s->count;
}

void lmr_str_release(lmr_str* s) {
    if (!s || s->count == LMR_IMMORTAL) return;
    if (--s->count != 0) return;
    if (s->capacity >= LMR_STR_SPARE_MIN) {
        lmr_mem_free(spare);
        spare = s;
        return;
    }
    lmr_mem_free(s);
}

const lmr_str* lmr_str_spare(void) {
    return spare;
}

} // extern "C"
