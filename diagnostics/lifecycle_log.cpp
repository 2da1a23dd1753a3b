#include "diagnostics/lifecycle_log.h"

#include "diagnostics/fixed_text.h"
#include "platform/monotonic_clock.h"
#include "product/bridge_message_ids.h"
#include "json/json_writer.h"

#include <algorithm>
#include <cstring>

namespace velto {
namespace {

constexpr const char* kKindNames[kDiagnosticLifecycleKindCount] = {
    "created",
    "configured",
    "activated",
    "deactivated",
    "reset",
    "destroyed",
    "editorOpened",
    "editorClosed",
    "editorError",
    "stateSaved",
    "stateRestored",
    "presetLoaded",
    "presetSaved",
    "latencyChanged",
    "tailChanged",
    "tempoChanged",
    "timeSignatureChanged",
    "sampleRateChanged",
    "blockSizeChanged",
    "busLayoutChanged",
    "processModeChanged",
    "bypassChanged",
    "ccMapChanged",
    "stimulus",
    "runtimeDiagnostic",
};

void appendDetailValue(std::string& out, const DiagnosticLifecycleDetail& d) {
    switch (d.type) {
    case DiagnosticDetailType::number:
        jsonAppendNumber(out, d.number);
        return;
    case DiagnosticDetailType::string:
        jsonAppendQuoted(out, fixedText(d.text));
        return;
    case DiagnosticDetailType::boolean:
        out += d.flag ? "true" : "false";
        return;
    case DiagnosticDetailType::null:
        break;
    }
    out += "null";
}

// Writes the message around `n` events taken from `eventAt(i)`.
template <class EventAt>
void writeLifecycleMessage(std::string& out, unsigned n, unsigned dropped, EventAt&& eventAt) {
    bridge::appendTypeOpening(out, bridge::kLifecycle);
    out += ",\"events\":[";
    for (unsigned i = 0; i < n; ++i) {
        if (i) out += ',';
        writeDiagnosticLifecycleEventJson(out, eventAt(i));
    }
    out += ']';
    if (dropped != 0) {
        out += ",\"dropped\":";
        jsonAppendNumber(out, dropped);
    }
    out += '}';
}

} // namespace

const char* diagnosticLifecycleKindName(DiagnosticLifecycleKind kind) {
    const auto index = static_cast<unsigned>(kind);
    return index < kDiagnosticLifecycleKindCount ? kKindNames[index] : nullptr;
}

bool diagnosticLifecycleKindFromName(const char* name, DiagnosticLifecycleKind& out) {
    if (!name) return false;
    for (unsigned i = 0; i < kDiagnosticLifecycleKindCount; ++i) {
        if (std::strcmp(name, kKindNames[i]) == 0) {
            out = static_cast<DiagnosticLifecycleKind>(i);
            return true;
        }
    }
    return false;
}

bool diagnosticLifecycleKindFromBytes(const void* data, std::size_t size,
                                      DiagnosticLifecycleKind& out) {
    if (!data || size == 0 || size >= 64) return false;
    char name[64] = {};
    std::memcpy(name, data, size);
    return diagnosticLifecycleKindFromName(name, out);
}

DiagnosticLifecycleDetail* DiagnosticLifecycleEvent::appendDetail(const char* name,
                                                                  DiagnosticDetailType type) {
    if (detailCount >= kMaxDetails) return nullptr;
    DiagnosticLifecycleDetail& d = details[detailCount++];
    d = DiagnosticLifecycleDetail{};
    setFixedText(d.name, name);
    d.type = type;
    return &d;
}

void DiagnosticLifecycleEvent::addNumber(const char* name, double value) {
    if (auto* d = appendDetail(name, DiagnosticDetailType::number)) d->number = value;
}

void DiagnosticLifecycleEvent::addString(const char* name, const char* value) {
    if (auto* d = appendDetail(name, DiagnosticDetailType::string)) setFixedText(d->text, value);
}

void DiagnosticLifecycleEvent::addBool(const char* name, bool value) {
    if (auto* d = appendDetail(name, DiagnosticDetailType::boolean)) d->flag = value;
}

void DiagnosticLifecycleEvent::addNull(const char* name) {
    appendDetail(name, DiagnosticDetailType::null);
}

DiagnosticLifecycleLog::DiagnosticLifecycleLog() : DiagnosticLifecycleLog(nullptr) {}

DiagnosticLifecycleLog::DiagnosticLifecycleLog(ClockNs clock)
    : clock_(clock ? clock : &platform::readMonotonicClockNs) {
    int64_t now = 0;
    originNs_ = clock_(now) ? now : 0;
}

double DiagnosticLifecycleLog::nowMs() const {
    int64_t now = 0;
    if (!clock_(now) || now <= originNs_) return 0.0;
    return static_cast<double>(now - originNs_) / 1'000'000.0;
}

DiagnosticLifecycleEvent& DiagnosticLifecycleLog::record(DiagnosticLifecycleKind kind,
                                                         int64_t atFrame) {
    if (count_ == kCapacity) {
        ++head_; // 8 bits: wraps at 256
        count_ = kCapacity - 1;
        ++dropped_;
    }
    DiagnosticLifecycleEvent& event = events_[(head_ + count_) % kCapacity];
    event = DiagnosticLifecycleEvent{};
    event.seq = ++nextSeq_;
    event.timeMs = nowMs();
    event.atFrame = atFrame;
    event.kind = kind;
    ++count_;
    return event;
}

const DiagnosticLifecycleEvent& DiagnosticLifecycleLog::at(unsigned index) const {
    if (index >= count_) return events_[head_];
    return events_[(head_ + index) % kCapacity];
}

const DiagnosticLifecycleEvent* DiagnosticLifecycleLog::newest() const {
    return count_ ? &at(count_ - 1) : nullptr;
}

void writeDiagnosticLifecycleEventJson(std::string& out, const DiagnosticLifecycleEvent& event) {
    out += "{\"seq\":";
    jsonAppendNumber(out, event.seq);
    out += ",\"timeMs\":";
    jsonAppendNumber(out, event.timeMs);
    if (event.atFrame >= 0) {
        out += ",\"atFrame\":";
        jsonAppendNumber(out, static_cast<double>(event.atFrame));
    }
    out += ",\"kind\":";
    const char* kind = diagnosticLifecycleKindName(event.kind);
    jsonAppendQuoted(out, kind ? kind : "runtimeDiagnostic");
    const uint32_t details = std::min(event.detailCount, DiagnosticLifecycleEvent::kMaxDetails);
    if (details > 0) {
        out += ",\"detail\":{";
        for (uint32_t i = 0; i < details; ++i) {
            if (i) out += ',';
            jsonAppendQuoted(out, fixedText(event.details[i].name));
            out += ':';
            appendDetailValue(out, event.details[i]);
        }
        out += '}';
    }
    out += '}';
}

bool writeDiagnosticLifecycleJson(std::string& out, const DiagnosticLifecycleEvent* events,
                                  unsigned n, unsigned dropped) {
    if (!events || n == 0) return false;
    writeLifecycleMessage(out, std::min(n, DiagnosticLifecycleLog::kCapacity), dropped,
                          [&](unsigned i) -> const DiagnosticLifecycleEvent& { return events[i]; });
    return true;
}

bool writeDiagnosticLifecycleReplayJson(std::string& out, const DiagnosticLifecycleLog& log) {
    if (log.empty()) return false;
    writeLifecycleMessage(out, log.count(), log.dropped(),
                          [&](unsigned i) -> const DiagnosticLifecycleEvent& { return log.at(i); });
    return true;
}

} // namespace velto
