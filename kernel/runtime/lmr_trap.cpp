// Traps: the code table, the packet format and the delivery to the host sink.
//
// A trap is fatal by contract. Delivery marks the library poisoned first, so
// that whatever the sink does (even jumping out instead of returning) any later
// entry ends the process at once; the process then ends with abort().

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "kernel/runtime/lmr_internal.h"

namespace {

struct CodeRule {
    const char* prefix;
    const char* code;
};

// First match wins; no match (or an empty text) is LM4019.
constexpr CodeRule kCodeRules[] = {
    {"Uncaught ", "LM4013"},
    {"lumac: RangeError: ", "LM4014"},
    {"lumac: TypeError: ", "LM4015"},
    {"lumac: SyntaxError: ", "LM4016"},
    {"lumac: out of memory", "LM4017"},
    {"lumac: internal error: ", "LM4018"},
    {"lumac: library callback ", "LM4025"},
    {"lumac: library entry ", "LM4026"},
};
constexpr const char* kFallbackCode = "LM4019";
constexpr size_t kCodeLength = 6;

char formatBuffer[512];
uint8_t packetBuffer[LMR_PACKET_MAX];

lmr_library_sink_fn sink = nullptr;
void* sinkContext = nullptr;
const lmr_diagnostic* diagnostics = nullptr;
size_t diagnosticCount = 0;

bool startsWith(const char* text, size_t length, const char* prefix) {
    size_t n = std::strlen(prefix);
    return length >= n && std::memcmp(text, prefix, n) == 0;
}

const char* codeFor(const char* text, size_t length) {
    for (const CodeRule& rule : kCodeRules) {
        if (startsWith(text, length, rule.prefix)) return rule.code;
    }
    return kFallbackCode;
}

const lmr_diagnostic* diagnosticFor(const char* code) {
    for (size_t i = 0; i < diagnosticCount; ++i) {
        if (diagnostics[i].code && std::strcmp(diagnostics[i].code, code) == 0) {
            return &diagnostics[i];
        }
    }
    return nullptr;
}

[[noreturn]] void send(const uint8_t* packet, size_t length, uint64_t site) {
    if (sink) sink(sinkContext, packet, length, site);
    std::abort();
}

// 0x01, message (control bytes of the framing replaced by spaces, cut to fit),
// 0x1F, code, 0x1F, entry symbol, and a hint as fourth field when it fits.
size_t buildPacket(const char* message, size_t messageLength, const char* code, const char* hint) {
    const char* symbol = lmr_library_entry_symbol ? lmr_library_entry_symbol : "";
    const size_t framing = 3 + kCodeLength;
    size_t symbolLength = std::strlen(symbol);
    if (symbolLength > LMR_PACKET_MAX - framing) symbolLength = LMR_PACKET_MAX - framing;
    size_t room = LMR_PACKET_MAX - framing - symbolLength;
    if (messageLength > room) messageLength = room;

    size_t n = 0;
    packetBuffer[n++] = LMR_PACKET_START;
    for (size_t i = 0; i < messageLength; ++i) {
        uint8_t byte = (uint8_t)message[i];
        packetBuffer[n++] = (byte == LMR_PACKET_START || byte == LMR_PACKET_FIELD) ? ' ' : byte;
    }
    packetBuffer[n++] = LMR_PACKET_FIELD;
    std::memcpy(packetBuffer + n, code, kCodeLength);
    n += kCodeLength;
    packetBuffer[n++] = LMR_PACKET_FIELD;
    std::memcpy(packetBuffer + n, symbol, symbolLength);
    n += symbolLength;
    if (hint) {
        size_t hintLength = std::strlen(hint);
        if (n + 1 + hintLength <= LMR_PACKET_MAX) {
            packetBuffer[n++] = LMR_PACKET_FIELD;
            std::memcpy(packetBuffer + n, hint, hintLength);
            n += hintLength;
        }
    }
    return n;
}

size_t formatInto(const char* format, va_list args) {
    int n = std::vsnprintf(formatBuffer, sizeof formatBuffer, format, args);
    if (n < 0) {
        formatBuffer[0] = '\0';
        return 0;
    }
    return (size_t)n < sizeof formatBuffer ? (size_t)n : sizeof formatBuffer - 1;
}

} // namespace

namespace lmr_detail {

void trapAt(uint64_t site, const char* text, size_t length) {
    lmr_library_poisoned = true;
    refreshAttention();
    if (!text) length = 0;
    if (length > 0 && (uint8_t)text[0] == LMR_PACKET_START) {
        send((const uint8_t*)text, length, site);
    }
    const char* code = length > 0 ? codeFor(text, length) : kFallbackCode;
    const char* hint = nullptr;
    if (const lmr_diagnostic* d = diagnosticFor(code)) {
        if (d->text) {
            text = d->text;
            length = std::strlen(d->text);
        }
        hint = d->hint;
    }
    size_t n = buildPacket(text ? text : "", length, code, hint);
    send(packetBuffer, n, site);
}

void trapFmtAt(uint64_t site, const char* format, ...) {
    va_list args;
    va_start(args, format);
    size_t n = formatInto(format, args);
    va_end(args);
    trapAt(site, formatBuffer, n);
}

} // namespace lmr_detail

extern "C" {

__attribute__((noinline)) void lmr_trap(const char* text) {
    lmr_detail::trapAt(LMR_CALLER_SITE(), text, text ? std::strlen(text) : 0);
}

__attribute__((noinline)) void lmr_trap_len(const char* text, size_t length) {
    lmr_detail::trapAt(LMR_CALLER_SITE(), text, length);
}

__attribute__((noinline)) void lmr_trap_fmt(const char* format, ...) {
    uint64_t site = LMR_CALLER_SITE();
    va_list args;
    va_start(args, format);
    size_t n = formatInto(format, args);
    va_end(args);
    lmr_detail::trapAt(site, formatBuffer, n);
}

void lmr_library_set_sink(lmr_library_sink_fn newSink, void* context) {
    sink = newSink;
    sinkContext = context;
}

void lmr_library_set_diagnostics(const lmr_diagnostic* table, size_t count) {
    diagnostics = table;
    diagnosticCount = table ? count : 0;
}

} // extern "C"
