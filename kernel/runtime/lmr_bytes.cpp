// Typed arrays: owner-less arrays own their storage, views share an owner's.

#include <cmath>
#include <cstring>

#include "kernel/runtime/lmr_internal.h"

namespace {

constexpr double kMaxLength = 9007199254740991.0; // 2^53 - 1

size_t elementSize(int kind) {
    switch (kind) {
    case LMR_BYTES_U8:
        return 1;
    case LMR_BYTES_U32:
    case LMR_BYTES_F32:
    case LMR_BYTES_I32:
        return 4;
    case LMR_BYTES_F64:
        return 8;
    default:
        lmr_trap_fmt("lumac: internal error: unknown typed array kind %d\n", kind);
    }
}

// ECMAScript relative index: truncate, NaN is 0, negative counts from the
// end, clamp to [0, length].
double relativeIndex(double value, double length) {
    double t = std::isnan(value) ? 0.0 : std::trunc(value);
    if (t < 0) return t + length > 0 ? t + length : 0.0;
    return t < length ? t : length;
}

void throwInvalidLength(double length) {
    static const char kPrefix[] = "Invalid typed array length: ";
    char text[sizeof kPrefix + LMR_F64_STR_MAX];
    std::memcpy(text, kPrefix, sizeof kPrefix - 1);
    size_t n = sizeof kPrefix - 1;
    n += lmr_f64_to_str(text + n, length);
    lmr_throw_error_msg(LMR_RANGE_ERROR, text, n);
}

} // namespace

extern "C" {

lmr_bytes* lmr_bytes_new(int kind, double length) {
    double n = std::isnan(length) ? 0.0 : std::trunc(length);
    if (n < 0 || n > kMaxLength) {
        throwInvalidLength(n);
        return nullptr;
    }
    size_t size = elementSize(kind);
    size_t count = n > 0 ? (size_t)n : 1;
    if (count > SIZE_MAX / size) lmr_trap("lumac: out of memory\n");
    lmr_bytes* array = (lmr_bytes*)lmr_mem_alloc0(sizeof(lmr_bytes));
    array->data = lmr_mem_alloc0(count * size);
    array->count = 1;
    array->length = (size_t)n;
    array->kind = kind;
    return array;
}

lmr_bytes* lmr_bytes_subarray(lmr_bytes* array, double begin, double end) {
    double length = (double)array->length;
    double from = relativeIndex(begin, length);
    double to = relativeIndex(end, length);
    lmr_bytes* owner = array->owner ? array->owner : array;
    lmr_bytes* view = (lmr_bytes*)lmr_mem_alloc0(sizeof(lmr_bytes));
    view->count = 1;
    view->length = to > from ? (size_t)(to - from) : 0;
    view->kind = array->kind;
    view->data = (uint8_t*)array->data + (size_t)from * elementSize(array->kind);
    view->owner = owner;
    lmr_bytes_retain_v(owner);
    return view;
}

void lmr_bytes_retain_v(void* value) {
    lmr_bytes* array = (lmr_bytes*)value;
    if (array && array->count != LMR_IMMORTAL) ++array->count;
}

void lmr_bytes_release(lmr_bytes* array) {
    if (!array || array->count == LMR_IMMORTAL) return;
    if (--array->count != 0) return;
    if (array->owner) {
        lmr_bytes_release(array->owner);
    } else {
        lmr_mem_free(array->data);
    }
    lmr_mem_free(array);
}

__attribute__((noinline)) void lmr_bytes_index_trap(const lmr_bytes* array, double index) {
    char text[LMR_F64_STR_MAX];
    lmr_f64_to_str(text, index);
    lmr_detail::trapFmtAt(LMR_CALLER_SITE(),
                          "lumac: RangeError: typed array index %s out of bounds (length %zu)\n",
                          text, array->length);
}

} // extern "C"
