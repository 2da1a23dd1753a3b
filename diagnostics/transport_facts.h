#pragma once
// Transport facts: one snapshot of the host's transport as the audio thread
// sees it, the lock-free ring that carries snapshots off the audio thread, and
// the "velto.transport" message for the editor.
//
// TransportFact is a wire format: its 88 bytes travel raw (native
// little-endian, unused bytes zero) in the transport message (msg::kTransport).

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <type_traits>

namespace velto {

enum class TransportSource : uint8_t { none = 0, host = 1, internal = 2 };

struct TransportFact {
    uint64_t atFrame = 0; // audio frame of the snapshot
    uint8_t source = 0;   // TransportSource
    bool playing = false;
    bool recording = false;
    bool looping = false;
    bool hasTempo = false;
    bool hasTimeSignature = false;
    bool hasPosition = false;
    bool hasLoop = false;
    bool canSetTempo = false;
    uint8_t reserved[7] = {};
    double tempo = 120.0; // beats per minute
    int32_t numerator = 4;
    int32_t denominator = 4;
    double ppqPosition = 0.0;    // quarter notes
    double barPositionPpq = 0.0; // quarter notes
    double loopStartPpq = 0.0;
    double loopEndPpq = 0.0;
    double sampleRate = 0.0; // Hz
    int64_t projectTimeSamples = 0;

    // Whether anything but the time moved on: frame, the two musical positions
    // and the project time are not compared.
    bool differsFrom(const TransportFact& other) const;
};

static_assert(std::is_trivially_copyable_v<TransportFact>);
static_assert(std::is_standard_layout_v<TransportFact>);
static_assert(sizeof(TransportFact) == 88);
static_assert(offsetof(TransportFact, atFrame) == 0);
static_assert(offsetof(TransportFact, source) == 8);
static_assert(offsetof(TransportFact, playing) == 9);
static_assert(offsetof(TransportFact, recording) == 10);
static_assert(offsetof(TransportFact, looping) == 11);
static_assert(offsetof(TransportFact, hasTempo) == 12);
static_assert(offsetof(TransportFact, hasTimeSignature) == 13);
static_assert(offsetof(TransportFact, hasPosition) == 14);
static_assert(offsetof(TransportFact, hasLoop) == 15);
static_assert(offsetof(TransportFact, canSetTempo) == 16);
static_assert(offsetof(TransportFact, tempo) == 24);
static_assert(offsetof(TransportFact, numerator) == 32);
static_assert(offsetof(TransportFact, denominator) == 36);
static_assert(offsetof(TransportFact, ppqPosition) == 40);
static_assert(offsetof(TransportFact, barPositionPpq) == 48);
static_assert(offsetof(TransportFact, loopStartPpq) == 56);
static_assert(offsetof(TransportFact, loopEndPpq) == 64);
static_assert(offsetof(TransportFact, sampleRate) == 72);
static_assert(offsetof(TransportFact, projectTimeSamples) == 80);

// The fact carried by the raw bytes of a transport message's attribute (msg::kTransport);
// false (out untouched) unless there are exactly 88 of them.
bool transportFactFromBytes(const void* data, std::size_t size, TransportFact& out);

// Appends the "velto.transport" message for one fact: "frame" holds the frame
// number, the source, "state" (the transport's flags, tempo, metre,
// positions, loop, rate and project time) and "capabilities" (what the host
// supplies), in that order.
void writeDiagnosticTransportJson(std::string& out, const TransportFact& fact);

// Single producer (the audio thread), single consumer: 32 facts, the oldest
// lost when the producer laps the consumer. Neither side blocks or allocates.
//
// The producer never waits, so it may overwrite the very slot the consumer is
// copying. Each slot is therefore kept as atomic words and the consumer
// checks after its copy that the producer has not come round to that slot; a
// torn copy is thrown away and read again, never handed out.
class DiagnosticTransportRing {
public:
    static constexpr uint32_t kCapacity = 32;

    // Every slot holds a default fact.
    DiagnosticTransportRing();

    // Producer. When the ring is full the oldest fact is dropped (counted in
    // overflows()).
    void push(const TransportFact& fact);
    // Consumer. The newest fact since the last drain, discarding the older
    // ones; false when nothing new arrived.
    bool drainLatest(TransportFact& out);

    uint32_t overflows() const { return overflows_.load(std::memory_order_relaxed); }
    uint32_t writeIndex() const { return writeIndex_.load(std::memory_order_acquire); }
    uint32_t readIndex() const { return readIndex_.load(std::memory_order_acquire); }

private:
    static constexpr std::size_t kWords = sizeof(TransportFact) / sizeof(uint64_t);
    static_assert(sizeof(TransportFact) % sizeof(uint64_t) == 0);

    struct Slot {
        std::atomic<uint64_t> words[kWords];
    };

    void store(Slot& slot, const TransportFact& fact);
    void load(const Slot& slot, TransportFact& fact) const;
    void advanceReadIndexTo(uint32_t index);

    Slot slots_[kCapacity];
    std::atomic<uint32_t> writeIndex_{0};
    std::atomic<uint32_t> readIndex_{0};
    std::atomic<uint32_t> overflows_{0};
};

} // namespace velto
