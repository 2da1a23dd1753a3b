#pragma once
// The engine's two diagnostic stores.
//
// The diagnostic ring holds full records (with text) and is written only on
// the main thread. The realtime queue is a lock-free single-producer,
// single-consumer queue of 8-byte entries: the audio thread fills it without
// allocating, locking or formatting, and the main thread drains it into the
// ring, where the text is chosen by code.

#include <atomic>
#include <cstddef>
#include <cstdint>

extern "C" {

enum {
    VELTO_DIAGNOSTIC_RING_CAPACITY = 32,
    VELTO_DIAGNOSTIC_MESSAGE_BYTES = 192,
    VELTO_DIAGNOSTIC_DETAIL_BYTES = 128,
};

// Diagnostic codes this build records (names in diagnostics/diagnostic_names.h).
enum {
    VELTO_DIAG_KERNEL_CREATE_FAILED = 1,
    VELTO_DIAG_RATE_ADAPTER_INIT_FAILED = 2,
    VELTO_DIAG_PROCESS_FAILED = 4,
    VELTO_DIAG_INVALID_CONFIGURATION = 14,
    VELTO_DIAG_ENGINE_UNAVAILABLE = 15,
    VELTO_DIAG_EVENT_REJECTED = 22,
    VELTO_DIAG_DIAGNOSTICS_OVERFLOW = 25,
    VELTO_DIAG_BANK_MISSING = 27,
    VELTO_DIAG_BANK_HASH_MISMATCH = 28,
};

enum {
    VELTO_SEVERITY_INFO = 0,
    VELTO_SEVERITY_WARNING = 1,
    VELTO_SEVERITY_ERROR = 2,
    VELTO_SEVERITY_FATAL = 3,
};

enum {
    VELTO_PHASE_BUILD = 0,
    VELTO_PHASE_PACKAGE = 1,
    VELTO_PHASE_INSTALL = 2,
    VELTO_PHASE_SCAN = 3,
    VELTO_PHASE_LOAD = 4,
    VELTO_PHASE_CONFIGURE = 5,
    VELTO_PHASE_ACTIVATE = 6,
    VELTO_PHASE_PROCESS = 7,
    VELTO_PHASE_PRESET = 8,
    VELTO_PHASE_STATE = 9,
    VELTO_PHASE_EDITOR = 10,
    VELTO_PHASE_SHUTDOWN = 11,
};

// One diagnostic record.
typedef struct velto_runtime_diagnostic {
    uint32_t sequence;
    uint32_t code;
    uint8_t severity;
    uint8_t phase;
    uint16_t reserved;
    char message[VELTO_DIAGNOSTIC_MESSAGE_BYTES];
    char detail[VELTO_DIAGNOSTIC_DETAIL_BYTES];
} velto_runtime_diagnostic;

// The first 32 diagnostics of an engine's life. It never wraps and nothing
// empties it: once full, further diagnostics only count in `dropped`.
typedef struct velto_runtime_diagnostic_ring {
    uint32_t reserved;
    uint32_t nextSequence;
    uint32_t dropped;
    uint32_t firstErrorSequence;
    uint32_t count;
    velto_runtime_diagnostic records[VELTO_DIAGNOSTIC_RING_CAPACITY];
} velto_runtime_diagnostic_ring;

} // extern "C"

namespace velto {

// An empty ring: no records, next sequence 1.
velto_runtime_diagnostic_ring makeRuntimeDiagnosticRing();

// Main thread. Appends one record; texts longer than their fields are cut,
// null texts are stored empty. The sequence number is consumed even when the
// ring is full and the record is dropped.
void recordDiagnostic(velto_runtime_diagnostic_ring& ring, uint32_t code, uint8_t severity,
                      uint8_t phase, const char* message, const char* detail);

// The audio thread's diagnostic queue (one producer, one consumer).
class RealtimeDiagnosticQueue {
public:
    static constexpr uint32_t kCapacity = 32;

    // Audio thread: stores one entry, or counts it as lost when 32 entries are
    // waiting. No allocation, no lock, no system call.
    void record(uint32_t code, uint8_t severity, uint8_t phase) noexcept;

    // Draining thread: moves every waiting entry into the ring, in order, then
    // turns the lost count (if any) into one overflow warning.
    void drainInto(velto_runtime_diagnostic_ring& ring);

    // Any thread: entries waiting to be drained, or entries lost since the
    // last drain.
    bool pending() const noexcept;

private:
    struct Entry {
        uint32_t code;
        uint8_t severity;
        uint8_t phase;
        uint16_t reserved;
    };

    Entry entries_[kCapacity] = {};
    std::atomic<uint32_t> writeIndex_{0};
    std::atomic<uint32_t> readIndex_{0};
    std::atomic<uint32_t> lost_{0};
};

// The ring text of an entry drained from the audio thread, chosen by code.
const char* realtimeDiagnosticMessage(uint32_t code);

// Records the warning for `lost` audio-thread entries ("dropped=%u; source=audio
// callback"); the drain's last step.
void recordRealtimeOverflow(velto_runtime_diagnostic_ring& ring, uint32_t lost);

} // namespace velto
