// Errors and the pending-exception cell.

#include <cstring>

#include "kernel/runtime/lmr_internal.h"

extern "C" {
lmr_exc lmr_main_exc = {};
lmr_exc* lmr_cur = &lmr_main_exc;
}

namespace {

constexpr uint32_t kErrorTag = 0x45524d4cu; // "LMRE"

LMR_STR_LITERAL(kErrorName, "Error");
LMR_STR_LITERAL(kTypeErrorName, "TypeError");
LMR_STR_LITERAL(kRangeErrorName, "RangeError");
LMR_STR_LITERAL(kSyntaxErrorName, "SyntaxError");
LMR_STR_LITERAL(kEmpty, "");

lmr_str* className(int errorClass) {
    switch (errorClass) {
    case LMR_TYPE_ERROR:
        return kTypeErrorName;
    case LMR_RANGE_ERROR:
        return kRangeErrorName;
    case LMR_SYNTAX_ERROR:
        return kSyntaxErrorName;
    default:
        return kErrorName;
    }
}

bool hasErrCode(const lmr_error* error) {
    return error->code && error->code->length >= 4 &&
           std::memcmp(error->code->bytes, "ERR_", 4) == 0;
}

struct Appender {
    char* out;
    size_t capacity;
    size_t need = 0;
    void add(const char* text, size_t length) {
        if (need < capacity) {
            size_t room = capacity - need;
            std::memcpy(out + need, text, length < room ? length : room);
        }
        need += length;
    }
    void add(const lmr_str* s) { add(s->bytes, s->length); }
};

void releasePending(lmr_exc& cell) {
    switch (cell.kind) {
    case LMR_EXC_STRING:
        lmr_str_release((lmr_str*)cell.value);
        break;
    case LMR_EXC_OBJECT:
    case LMR_EXC_OBJECT_OPS:
        if (cell.release && cell.value) cell.release(cell.value);
        break;
    default:
        break;
    }
    cell = lmr_exc{};
}

} // namespace

namespace lmr_detail {

size_t describeError(const lmr_error* error, char* out, size_t capacity) {
    Appender text{out, capacity};
    text.add(error->name);
    if (error->message->length == 0) return text.need;
    if (hasErrCode(error)) {
        text.add(" [", 2);
        text.add(error->code);
        text.add("]", 1);
    }
    text.add(": ", 2);
    text.add(error->message);
    return text.need;
}

} // namespace lmr_detail

extern "C" {

lmr_error* lmr_error_new(int errorClass, lmr_str* message) {
    lmr_error* error = (lmr_error*)lmr_mem_alloc0(sizeof(lmr_error));
    error->count = 1;
    error->tag = kErrorTag;
    error->error_class =
        (errorClass >= LMR_ERROR && errorClass <= LMR_DOM_EXCEPTION) ? errorClass : LMR_ERROR;
    error->name = className(error->error_class);
    error->message = message ? message : kEmpty;
    lmr_str_retain_v(error->message);
    return error;
}

void lmr_error_set_code(lmr_error* error, lmr_str* code) {
    lmr_str_retain_v(code);
    lmr_str_release(error->code);
    error->code = code;
}

bool lmr_error_is(const void* value) {
    const lmr_error* error = (const lmr_error*)value;
    return error && error->tag == kErrorTag && error->error_class >= LMR_ERROR &&
           error->error_class <= LMR_DOM_EXCEPTION;
}

lmr_str* lmr_error_to_string(const lmr_error* error) {
    char probe[1];
    size_t need = lmr_detail::describeError(error, probe, 0);
    lmr_str* s = lmr_str_new(nullptr, need);
    lmr_detail::describeError(error, s->bytes, need);
    s->bytes[need] = '\0';
    return s;
}

void lmr_error_retain_v(void* value) {
    lmr_error* error = (lmr_error*)value;
    if (error && error->count != LMR_IMMORTAL) ++error->count;
}

void lmr_error_release_v(void* value) {
    lmr_error* error = (lmr_error*)value;
    if (!error || error->count == LMR_IMMORTAL) return;
    if (--error->count != 0) return;
    lmr_str_release(error->name);
    lmr_str_release(error->message);
    lmr_str_release(error->code);
    lmr_mem_free(error);
}

void lmr_error_trace_v(void*, lmr_visit_fn, void*) {
    // An error refers only to strings, which cannot take part in a cycle.
}

void lmr_throw_num(double value) {
    releasePending(*lmr_cur);
    lmr_cur->kind = LMR_EXC_NUMBER;
    lmr_cur->number = value;
}

void lmr_throw_bool(bool value) {
    releasePending(*lmr_cur);
    lmr_cur->kind = LMR_EXC_BOOLEAN;
    lmr_cur->boolean = value;
}

void lmr_throw_str(lmr_str* string) {
    releasePending(*lmr_cur);
    lmr_cur->kind = LMR_EXC_STRING;
    lmr_cur->value = string;
}

void lmr_throw_obj(void* value, lmr_retain_fn retain, lmr_release_fn release, lmr_trace_fn trace) {
    releasePending(*lmr_cur);
    lmr_cur->kind = LMR_EXC_OBJECT_OPS;
    lmr_cur->value = value;
    lmr_cur->retain = retain;
    lmr_cur->release = release;
    lmr_cur->trace = trace;
}

void lmr_throw_error_msg(int errorClass, const char* text, size_t length) {
    lmr_str* message = lmr_str_new(text, length);
    lmr_error* error = lmr_error_new(errorClass, message);
    lmr_str_release(message);
    lmr_throw_obj(error, lmr_error_retain_v, lmr_error_release_v, lmr_error_trace_v);
}

bool lmr_exc_pending(void) {
    return lmr_cur->kind != LMR_EXC_NONE;
}

void lmr_exc_clear(void) {
    releasePending(*lmr_cur);
}

void lmr_exc_reset(void) {
    releasePending(*lmr_cur);
    lmr_cur = &lmr_main_exc;
    releasePending(*lmr_cur);
}

} // extern "C"
