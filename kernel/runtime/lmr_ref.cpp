// Arrays of references: elements released by their kind, collectable arrays
// visited by the cycle collector.

#include <cstdlib>

#include "kernel/runtime/lmr_internal.h"

namespace {

void retainElement(const lmr_arr* array, void* element) {
    if (!element) return;
    switch (array->kind) {
    case LMR_ARR_STRINGS:
        lmr_str_retain_v(element);
        break;
    case LMR_ARR_ARRAYS:
        lmr_arr_retain_v(element);
        break;
    case LMR_ARR_BYTES:
        lmr_bytes_retain_v(element);
        break;
    default:
        if (array->retain) array->retain(element);
        break;
    }
}

void releaseElement(const lmr_arr* array, void* element) {
    if (!element) return;
    switch (array->kind) {
    case LMR_ARR_STRINGS:
        lmr_str_release((lmr_str*)element);
        break;
    case LMR_ARR_ARRAYS:
        lmr_arr_release((lmr_arr*)element);
        break;
    case LMR_ARR_BYTES:
        lmr_bytes_release((lmr_bytes*)element);
        break;
    default:
        if (array->release) array->release(element);
        break;
    }
}

void traceArray(void* value, lmr_visit_fn visit, void* context) {
    const lmr_arr* array = (const lmr_arr*)value;
    if (array->kind == LMR_ARR_REFS) {
        for (size_t i = 0; i < array->length; ++i) {
            if (array->items[i]) visit(array->items[i], context);
        }
    } else if (array->kind == LMR_ARR_ARRAYS) {
        for (size_t i = 0; i < array->length; ++i) {
            const lmr_arr* child = (const lmr_arr*)array->items[i];
            if (child && child->collectable) visit(array->items[i], context);
        }
    }
}

void releaseContents(lmr_arr* array) {
    for (size_t i = 0; i < array->length; ++i)
        releaseElement(array, array->items[i]);
    std::free(array->items);
    array->items = nullptr;
    array->length = 0;
}

void freeCollectable(void* value) {
    releaseContents((lmr_arr*)value);
    lmr_cyc_free(value);
}

void destroyPlain(void* value) {
    releaseContents((lmr_arr*)value);
    lmr_mem_free(value);
}

void reserve(lmr_arr* array, size_t capacity) {
    if (capacity > SIZE_MAX / sizeof(void*)) lmr_arr_oom();
    void* grown = std::realloc(array->items, capacity * sizeof(void*));
    if (!grown) lmr_arr_oom();
    array->items = (void**)grown;
    array->capacity = capacity;
}

bool isIndex(double index, size_t limit) {
    return index >= 0.0 && index <= (double)limit && (double)(uint64_t)index == index;
}

[[noreturn]] void indexTrap(uint64_t site, const lmr_arr* array, double index) {
    char text[LMR_F64_STR_MAX];
    lmr_f64_to_str(text, index);
    lmr_detail::trapFmtAt(site, "lumac: RangeError: array index %s out of bounds (length %zu)\n",
                          text, array->length);
}

void setSlot(uint64_t site, lmr_arr* array, void* value, double index) {
    if (!isIndex(index, array->length)) indexTrap(site, array, index);
    size_t i = (size_t)index;
    if (i == array->length) {
        if (array->length == array->capacity) {
            if (array->capacity > SIZE_MAX / 2) lmr_arr_oom();
            reserve(array, array->capacity ? array->capacity * 2 : 4);
        }
        array->items[array->length++] = value;
        return;
    }
    // Store first: the release may run a collection that looks at the array.
    void* old = array->items[i];
    array->items[i] = value;
    releaseElement(array, old);
}

} // namespace

extern "C" {

lmr_arr* lmr_arr_new_ref(lmr_retain_fn retain, lmr_release_fn release, bool collectable,
                         size_t initialLength) {
    lmr_arr* array = collectable
                         ? (lmr_arr*)lmr_cyc_alloc(sizeof(lmr_arr), traceArray, freeCollectable)
                         : (lmr_arr*)lmr_mem_alloc0(sizeof(lmr_arr));
    array->count = 1;
    array->kind = LMR_ARR_REFS;
    array->collectable = collectable;
    array->retain = retain;
    array->release = release;
    if (initialLength > 0) {
        size_t capacity = 4;
        while (capacity < initialLength) {
            if (capacity > SIZE_MAX / 2) lmr_arr_oom();
            capacity *= 2;
        }
        reserve(array, capacity);
    }
    return array;
}

__attribute__((noinline)) void* lmr_arr_get_ref(lmr_arr* array, double index) {
    if (!isIndex(index, array->length) || (size_t)index == array->length) {
        indexTrap(LMR_CALLER_SITE(), array, index);
    }
    void* element = array->items[(size_t)index];
    retainElement(array, element);
    return element;
}

__attribute__((noinline)) void lmr_arr_set_slot(lmr_arr* array, void* value, double index) {
    setSlot(LMR_CALLER_SITE(), array, value, index);
}

__attribute__((noinline)) void lmr_arr_set_ref(lmr_arr* array, void* value, double index) {
    setSlot(LMR_CALLER_SITE(), array, value, index);
}

void lmr_arr_retain_v(void* value) {
    lmr_arr* array = (lmr_arr*)value;
    if (!array) return;
    if (array->collectable) {
        lmr_cyc_retain(array);
    } else if (array->count != LMR_IMMORTAL) {
        ++array->count;
    }
}

void lmr_arr_release(lmr_arr* array) {
    if (!array) return;
    if (array->collectable) {
        lmr_cyc_release(array);
        return;
    }
    if (array->count == LMR_IMMORTAL || --array->count != 0) return;
    lmr_detail::destroyDead(array, destroyPlain);
}

void lmr_arr_release_v(void* array) {
    lmr_arr_release((lmr_arr*)array);
}

__attribute__((noinline)) void lmr_arr_oom(void) {
    lmr_detail::trapAt(LMR_CALLER_SITE(), "lumac: out of memory\n", 21);
}

} // extern "C"
