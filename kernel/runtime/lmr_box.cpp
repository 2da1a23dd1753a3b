// Boxes (captured variables) and closures: both cycle-collectable.

#include "kernel/runtime/lmr_internal.h"

namespace {

bool holdsCollectable(const lmr_box* box) {
    if (!box->value) return false;
    switch (box->kind) {
    case LMR_BOX_CLOSURE:
        return true;
    case LMR_BOX_ARRAY:
        return ((const lmr_arr*)box->value)->collectable;
    case LMR_BOX_OTHER:
        return box->collectable;
    default:
        return false;
    }
}

void releaseValue(int kind, void* value, lmr_release_fn release) {
    if (!value) return;
    switch (kind) {
    case LMR_BOX_STRING:
        lmr_str_release((lmr_str*)value);
        break;
    case LMR_BOX_ARRAY:
        lmr_arr_release((lmr_arr*)value);
        break;
    case LMR_BOX_CLOSURE:
        lmr_closure_release((lmr_closure*)value);
        break;
    default:
        if (release) release(value);
        break;
    }
}

void traceBox(void* value, lmr_visit_fn visit, void* context) {
    const lmr_box* box = (const lmr_box*)value;
    if (holdsCollectable(box)) visit(box->value, context);
}

void freeBox(void* value) {
    lmr_box* box = (lmr_box*)value;
    releaseValue(box->kind, box->value, box->release);
    lmr_cyc_free(box);
}

void traceClosure(void* value, lmr_visit_fn visit, void* context) {
    const lmr_closure* closure = (const lmr_closure*)value;
    if (closure->env) visit(closure->env, context);
    for (size_t i = 0; i < closure->nboxes; ++i) {
        if (closure->boxes[i]) visit(closure->boxes[i], context);
    }
}

void freeClosure(void* value) {
    lmr_closure* closure = (lmr_closure*)value;
    for (size_t i = 0; i < closure->nboxes; ++i)
        lmr_box_release(closure->boxes[i]);
    lmr_box_release(closure->env);
    lmr_cyc_free(closure);
}

} // namespace

extern "C" {

lmr_box* lmr_box_new(int kind, void* value, lmr_release_fn release, bool collectable) {
    lmr_box* box = (lmr_box*)lmr_cyc_alloc(sizeof(lmr_box), traceBox, freeBox);
    box->count = 1;
    box->kind = kind;
    box->collectable = collectable;
    box->value = value;
    box->release = release;
    return box;
}

void lmr_box_set(lmr_box* box, void* value) {
    // Store first: the release may run a collection that looks at the box.
    void* old = box->value;
    box->value = value;
    releaseValue(box->kind, old, box->release);
}

void lmr_box_retain_v(void* box) {
    lmr_cyc_retain(box);
}

void lmr_box_release(lmr_box* box) {
    lmr_cyc_release(box);
}

void lmr_box_release_v(void* box) {
    lmr_cyc_release(box);
}

lmr_closure* lmr_closure_new(lmr_box* env, lmr_box* const* boxes, size_t nboxes) {
    if (nboxes > (SIZE_MAX - sizeof(lmr_closure)) / sizeof(lmr_box*)) {
        lmr_trap("lumac: out of memory\n");
    }
    lmr_closure* closure = (lmr_closure*)lmr_cyc_alloc(
        sizeof(lmr_closure) + nboxes * sizeof(lmr_box*), traceClosure, freeClosure);
    closure->count = 1;
    closure->nboxes = nboxes;
    closure->env = env;
    lmr_cyc_retain(env);
    for (size_t i = 0; i < nboxes; ++i) {
        closure->boxes[i] = boxes[i];
        lmr_cyc_retain(boxes[i]);
    }
    return closure;
}

void lmr_closure_retain_v(void* closure) {
    lmr_cyc_retain(closure);
}

void lmr_closure_release(lmr_closure* closure) {
    lmr_cyc_release(closure);
}

void lmr_closure_release_v(void* closure) {
    lmr_cyc_release(closure);
}

} // extern "C"
