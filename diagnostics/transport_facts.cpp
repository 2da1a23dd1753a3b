#include "diagnostics/transport_facts.h"

#include "product/bridge_message_ids.h"
#include "json/json_writer.h"

#include <cmath>
#include <cstring>

namespace velto {
namespace {

const char* sourceWord(uint8_t source) {
    switch (TransportSource(source)) {
    case TransportSource::host:
        return "host";
    case TransportSource::internal:
        return "internal";
    case TransportSource::none:
        break;
    }
    return "none";
}

void appendBool(std::string& out, bool value) {
    out += value ? "true" : "false";
}

// A number, or null when it is not finite (jsonAppendNumber writes null for
// NaN and infinities).
void appendFinite(std::string& out, double value) {
    jsonAppendNumber(out, value);
}

void appendLoopEnd(std::string& out, const TransportFact& fact, double value) {
    if (fact.hasLoop && std::isfinite(value))
        jsonAppendNumber(out, value);
    else
        out += "null";
}

// After the consumer copied slot `index` (publication `index` + 1 loaded as
// `loaded`), the producer has not started on that slot again while fewer than
// 31 further publications happened.
bool mayBeOverwritten(uint32_t loaded, uint32_t now) {
    return now - loaded >= DiagnosticTransportRing::kCapacity - 1;
}

constexpr int kDrainAttempts = 8;

} // namespace

bool TransportFact::differsFrom(const TransportFact& other) const {
    return source != other.source || playing != other.playing || recording != other.recording ||
           looping != other.looping || hasTempo != other.hasTempo ||
           hasTimeSignature != other.hasTimeSignature || hasPosition != other.hasPosition ||
           hasLoop != other.hasLoop || canSetTempo != other.canSetTempo || tempo != other.tempo ||
           numerator != other.numerator || denominator != other.denominator ||
           loopStartPpq != other.loopStartPpq || loopEndPpq != other.loopEndPpq ||
           sampleRate != other.sampleRate;
}

bool transportFactFromBytes(const void* data, std::size_t size, TransportFact& out) {
    if (data == nullptr || size != sizeof(TransportFact)) return false;
    std::memcpy(&out, data, sizeof out);
    return true;
}

void writeDiagnosticTransportJson(std::string& out, const TransportFact& fact) {
    bridge::appendTypeOpening(out, bridge::kTransport);
    out += ",\"frame\":{\"atFrame\":";
    jsonAppendNumber(out, double(fact.atFrame));
    out += ",\"source\":";
    jsonAppendQuoted(out, sourceWord(fact.source));
    out += ",\"state\":{\"playing\":";
    appendBool(out, fact.playing);
    out += ",\"recording\":";
    appendBool(out, fact.recording);
    out += ",\"looping\":";
    appendBool(out, fact.looping);
    out += ",\"tempo\":";
    appendFinite(out, fact.tempo);
    out += ",\"timeSignature\":{\"numerator\":";
    jsonAppendNumber(out, double(fact.numerator));
    out += ",\"denominator\":";
    jsonAppendNumber(out, double(fact.denominator));
    out += "},\"ppqPosition\":";
    appendFinite(out, fact.ppqPosition);
    out += ",\"barPositionPpq\":";
    appendFinite(out, fact.barPositionPpq);
    out += ",\"loopStartPpq\":";
    appendLoopEnd(out, fact, fact.loopStartPpq);
    out += ",\"loopEndPpq\":";
    appendLoopEnd(out, fact, fact.loopEndPpq);
    out += ",\"sampleRate\":";
    if (fact.sampleRate > 0.0 && std::isfinite(fact.sampleRate))
        jsonAppendNumber(out, fact.sampleRate);
    else
        out += "null";
    out += ",\"projectTimeSamples\":";
    jsonAppendNumber(out, double(fact.projectTimeSamples));
    out += "},\"capabilities\":{\"tempo\":";
    appendBool(out, fact.hasTempo);
    out += ",\"timeSignature\":";
    appendBool(out, fact.hasTimeSignature);
    out += ",\"position\":";
    appendBool(out, fact.hasPosition);
    out += ",\"loop\":";
    appendBool(out, fact.hasLoop);
    out += ",\"canSetTempo\":";
    appendBool(out, fact.canSetTempo);
    out += "}}}";
}

DiagnosticTransportRing::DiagnosticTransportRing() {
    const TransportFact fact;
    for (Slot& slot : slots_)
        store(slot, fact);
}

void DiagnosticTransportRing::store(Slot& slot, const TransportFact& fact) {
    uint64_t words[kWords];
    std::memcpy(words, &fact, sizeof words);
    for (std::size_t i = 0; i < kWords; ++i)
        slot.words[i].store(words[i], std::memory_order_release);
}

void DiagnosticTransportRing::load(const Slot& slot, TransportFact& fact) const {
    uint64_t words[kWords];
    for (std::size_t i = 0; i < kWords; ++i)
        words[i] = slot.words[i].load(std::memory_order_acquire);
    std::memcpy(&fact, words, sizeof words);
}

void DiagnosticTransportRing::push(const TransportFact& fact) {
    const uint32_t write = writeIndex_.load(std::memory_order_relaxed);
    uint32_t read = readIndex_.load(std::memory_order_acquire);
    if (write - read >= kCapacity) {
        // The consumer may move the read index at the same time; only a move
        // made here counts as a lost fact.
        if (readIndex_.compare_exchange_strong(read, read + 1, std::memory_order_release,
                                               std::memory_order_acquire))
            overflows_.fetch_add(1, std::memory_order_relaxed);
    }
    // Each word is stored with release ordering: a consumer that loads any of
    // them (acquire) also sees every index this producer published before.
    store(slots_[write % kCapacity], fact);
    writeIndex_.store(write + 1, std::memory_order_release);
}

bool DiagnosticTransportRing::drainLatest(TransportFact& out) {
    for (int attempt = 0; attempt < kDrainAttempts; ++attempt) {
        const uint32_t write = writeIndex_.load(std::memory_order_acquire);
        if (write == readIndex_.load(std::memory_order_acquire)) return false;
        TransportFact copy;
        load(slots_[(write - 1) % kCapacity], copy);
        if (mayBeOverwritten(write, writeIndex_.load(std::memory_order_acquire))) continue;
        out = copy;
        advanceReadIndexTo(write);
        return true;
    }
    return false; // the producer kept lapping this reader; the next drain tries again
}

void DiagnosticTransportRing::advanceReadIndexTo(uint32_t index) {
    uint32_t read = readIndex_.load(std::memory_order_acquire);
    // Only forward: the producer may have moved it past `index` meanwhile.
    while (int32_t(index - read) > 0 &&
           !readIndex_.compare_exchange_weak(read, index, std::memory_order_release,
                                             std::memory_order_acquire)) {
    }
}

} // namespace velto
