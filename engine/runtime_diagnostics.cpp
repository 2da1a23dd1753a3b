#include "engine/runtime_diagnostics.h"

#include <cstdio>
#include <cstring>

namespace velto {
namespace {

// Copies at most size - 1 bytes and always terminates.
void copyCut(char* field, std::size_t size, const char* text) {
    std::size_t n = 0;
    if (text != nullptr)
        while (n + 1 < size && text[n] != '\0')
            ++n;
    if (n > 0) std::memcpy(field, text, n);
    std::memset(field + n, 0, size - n);
}

} // namespace

velto_runtime_diagnostic_ring makeRuntimeDiagnosticRing() {
    velto_runtime_diagnostic_ring ring;
    std::memset(&ring, 0, sizeof ring);
    ring.reserved = 1;
    ring.nextSequence = 1;
    return ring;
}

void recordDiagnostic(velto_runtime_diagnostic_ring& ring, uint32_t code, uint8_t severity,
                      uint8_t phase, const char* message, const char* detail) {
    const uint32_t sequence = ring.nextSequence++;
    if (ring.count >= VELTO_DIAGNOSTIC_RING_CAPACITY) {
        ++ring.dropped;
        return;
    }
    velto_runtime_diagnostic& record = ring.records[ring.count++];
    record.sequence = sequence;
    record.code = code;
    record.severity = severity;
    record.phase = phase;
    record.reserved = 0;
    copyCut(record.message, sizeof record.message, message);
    copyCut(record.detail, sizeof record.detail, detail);
    if (severity >= VELTO_SEVERITY_ERROR && ring.firstErrorSequence == 0)
        ring.firstErrorSequence = sequence;
}

const char* realtimeDiagnosticMessage(uint32_t code) {
    switch (code) {
    case VELTO_DIAG_PROCESS_FAILED:
        return "audio process callback failed; output was cleared";
    case VELTO_DIAG_RATE_ADAPTER_INIT_FAILED:
        return "sample-rate adapter failed; output was cleared";
    default:
        return "runtime diagnostic observed on the audio callback";
    }
}

void RealtimeDiagnosticQueue::record(uint32_t code, uint8_t severity, uint8_t phase) noexcept {
    const uint32_t w = writeIndex_.load(std::memory_order_relaxed); // only this thread writes it
    const uint32_t r = readIndex_.load(std::memory_order_acquire);
    if (w - r < kCapacity) {
        entries_[w % kCapacity] = Entry{code, severity, phase, 0};
        writeIndex_.store(w + 1, std::memory_order_release);
    } else {
        // Release: a drain that sees this loss also sees the entries that
        // filled the queue before it.
        lost_.fetch_add(1, std::memory_order_release);
    }
}

void RealtimeDiagnosticQueue::drainInto(velto_runtime_diagnostic_ring& ring) {
    // The lost count first: an entry is lost only while the queue is full, so
    // every entry recorded before the losses taken here is then in view, and
    // the overflow warning follows them. Read after the entries, a loss could
    // be reported ahead of the entries that came before it.
    const uint32_t lost = lost_.exchange(0, std::memory_order_acquire);
    const uint32_t r = readIndex_.load(std::memory_order_relaxed); // only this thread writes it
    const uint32_t w = writeIndex_.load(std::memory_order_acquire);
    for (uint32_t i = r; i != w; ++i) {
        const Entry entry = entries_[i % kCapacity];
        recordDiagnostic(ring, entry.code, entry.severity, entry.phase,
                         realtimeDiagnosticMessage(entry.code), "audio callback");
    }
    readIndex_.store(w, std::memory_order_release);
    if (lost > 0) recordRealtimeOverflow(ring, lost);
}

void recordRealtimeOverflow(velto_runtime_diagnostic_ring& ring, uint32_t lost) {
    char detail[VELTO_DIAGNOSTIC_DETAIL_BYTES];
    std::snprintf(detail, sizeof detail, "dropped=%u; source=audio callback", lost);
    recordDiagnostic(ring, VELTO_DIAG_DIAGNOSTICS_OVERFLOW, VELTO_SEVERITY_WARNING,
                     VELTO_PHASE_PROCESS, "audio diagnostic queue overflowed", detail);
}

bool RealtimeDiagnosticQueue::pending() const noexcept {
    return readIndex_.load(std::memory_order_acquire) !=
               writeIndex_.load(std::memory_order_acquire) ||
           lost_.load(std::memory_order_relaxed) != 0;
}

} // namespace velto
