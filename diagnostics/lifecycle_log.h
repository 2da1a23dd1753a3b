#pragma once
// The lifecycle log: what happened to one plug-in instance (creation, editor,
// state, presets, host and transport changes, CC maps, runtime reports), as a
// ring of the newest 256 events with their JSON messages for the editor.
//
// The controller owns one log for its whole life and touches it only on its
// own thread (the host's main thread and the timer and bridge callbacks that
// run there); the log has no lock. Recording never allocates; only the JSON
// writers do.

#include <cstddef>
#include <cstdint>
#include <string>

namespace velto {

// Only the names travel; the numeric values are internal.
enum class DiagnosticLifecycleKind : uint8_t {
    created = 0,
    configured = 1,
    activated = 2,
    deactivated = 3,
    reset = 4,
    destroyed = 5,
    editorOpened = 6,
    editorClosed = 7,
    editorError = 8,
    stateSaved = 9,
    stateRestored = 10,
    presetLoaded = 11,
    presetSaved = 12,
    latencyChanged = 13,
    tailChanged = 14,
    tempoChanged = 15,
    timeSignatureChanged = 16,
    sampleRateChanged = 17,
    blockSizeChanged = 18,
    busLayoutChanged = 19,
    processModeChanged = 20,
    bypassChanged = 21,
    ccMapChanged = 22,
    stimulus = 23,
    runtimeDiagnostic = 24,
};

inline constexpr unsigned kDiagnosticLifecycleKindCount = 25;

// "created" ... "runtimeDiagnostic"; null for a value beyond the table.
const char* diagnosticLifecycleKindName(DiagnosticLifecycleKind kind);

// Exact, case-sensitive lookup of a name of the table. False (with `out`
// untouched) for null or an unknown name.
bool diagnosticLifecycleKindFromName(const char* name, DiagnosticLifecycleKind& out);

// The kind named by the processor's msg::kLifecycle attribute: 1 to 63
// bytes, no NUL needed, read as a C text (so it ends at a NUL inside). False
// for null data, 0 bytes, 64 bytes or more, or an unknown name.
bool diagnosticLifecycleKindFromBytes(const void* data, std::size_t size,
                                      DiagnosticLifecycleKind& out);

enum class DiagnosticDetailType : uint8_t { null = 0, number = 1, string = 2, boolean = 3 };

struct DiagnosticLifecycleDetail {
    char name[24] = {}; // at most 23 bytes
    DiagnosticDetailType type = DiagnosticDetailType::null;
    double number = 0.0;
    bool flag = false;
    char text[64] = {}; // at most 63 bytes
};

// One event: fixed size, no heap memory.
struct DiagnosticLifecycleEvent {
    static constexpr uint32_t kMaxDetails = 6;

    uint32_t seq = 0;     // the log's running number, 1 for the first event
    double timeMs = 0.0;  // milliseconds since the log was constructed
    int64_t atFrame = -1; // audio frame the event belongs to, -1 for none
    DiagnosticLifecycleKind kind = DiagnosticLifecycleKind::created;
    DiagnosticLifecycleDetail details[kMaxDetails] = {};
    uint32_t detailCount = 0;

    // Each appends one detail; a seventh is ignored. Names are cut to 23
    // bytes and string values to 63; a null text stores the empty text.
    void addNumber(const char* name, double value);
    void addString(const char* name, const char* value);
    void addBool(const char* name, bool value);
    void addNull(const char* name);

private:
    DiagnosticLifecycleDetail* appendDetail(const char* name, DiagnosticDetailType type);
};

class DiagnosticLifecycleLog {
public:
    static constexpr unsigned kCapacity = 256;

    // Reads the monotonic clock in nanoseconds; false when it cannot.
    using ClockNs = bool (*)(int64_t& ns);

    // An empty log timed by the platform's monotonic clock.
    DiagnosticLifecycleLog();
    // An empty log timed by `clock` (tests drive time by hand). A null clock
    // gives the platform's.
    explicit DiagnosticLifecycleLog(ClockNs clock);

    // Milliseconds since construction; 0 when the clock reads no later than
    // the origin or cannot be read.
    double nowMs() const;

    // Appends an event (overwriting the oldest when the log is full) and
    // returns it for details to be added. The slot is reused once 256 more
    // events have been recorded.
    DiagnosticLifecycleEvent& record(DiagnosticLifecycleKind kind, int64_t atFrame);

    // The event `index` places after the oldest held one; an index not below
    // count() gives the oldest slot.
    const DiagnosticLifecycleEvent& at(unsigned index) const;

    // The newest event, or null for an empty log.
    const DiagnosticLifecycleEvent* newest() const;

    uint8_t head() const { return head_; }
    uint32_t count() const { return count_; }
    uint32_t dropped() const { return dropped_; }
    uint32_t nextSeq() const { return nextSeq_; }
    int64_t originNs() const { return originNs_; }
    bool empty() const { return count_ == 0; }

private:
    ClockNs clock_;
    DiagnosticLifecycleEvent events_[kCapacity];
    uint8_t head_ = 0;     // slot of the oldest held event
    uint32_t count_ = 0;   // events held, 0 to 256
    uint32_t dropped_ = 0; // events overwritten because the log was full
    uint32_t nextSeq_ = 0; // last sequence number given out
    int64_t originNs_ = 0; // clock at construction, 0 if it could not be read
};

// Appends one event object: {"seq":..,"timeMs":..[,"atFrame":..],"kind":..
// [,"detail":{..}]}. Every number is written as a double (1e+05).
void writeDiagnosticLifecycleEventJson(std::string& out, const DiagnosticLifecycleEvent& event);

// Appends {"type":"velto.lifecycle","events":[..][,"dropped":n]} with the
// first `n` events of the array (at most 256); "dropped" only when not 0.
// Writes nothing and returns false for a null array or n of 0.
bool writeDiagnosticLifecycleJson(std::string& out, const DiagnosticLifecycleEvent* events,
                                  unsigned n, unsigned dropped);

// The same message with every held event, oldest first, and the log's dropped
// count. Writes nothing and returns false for an empty log.
bool writeDiagnosticLifecycleReplayJson(std::string& out, const DiagnosticLifecycleLog& log);

} // namespace velto
