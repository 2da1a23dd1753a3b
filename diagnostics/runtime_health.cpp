#include "diagnostics/runtime_health.h"

#include "diagnostics/diagnostic_names.h"
#include "json/json_writer.h"

#include <charconv>
#include <cstring>

namespace velto {
namespace {

template <typename Integer> void appendInteger(std::string& out, Integer value) {
    char buffer[24];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    out.append(buffer, result.ptr);
}

// A fixed-size text field as a string, even if it lacks its terminator.
std::string fieldText(const char* field, std::size_t size) {
    return std::string(field, strnlen(field, size));
}

uint32_t heldRecords(const velto_runtime_diagnostic_ring& ring) {
    return ring.count < VELTO_DIAGNOSTIC_RING_CAPACITY ? ring.count
                                                       : uint32_t(VELTO_DIAGNOSTIC_RING_CAPACITY);
}

const char* reportStatus(const velto_runtime_diagnostic_ring& ring, bool lifecycleFailed) {
    bool error = lifecycleFailed;
    bool warning = ring.dropped != 0;
    for (uint32_t i = 0; i < heldRecords(ring); ++i) {
        error = error || ring.records[i].severity >= 2;
        warning = warning || ring.records[i].severity == 1;
    }
    if (error) return "failed";
    return warning ? "degraded" : "healthy";
}

} // namespace

void appendRuntimeDiagnosticJson(std::string& out, const velto_runtime_diagnostic& d,
                                 const char* moduleId, const char* version, double sampleRate,
                                 int maxBlockFrames) {
    out += "{\"format\":\"velto-plugin-runtime-diagnostic/v1\",\"schemaVersion\":1,\"sequence\":";
    appendInteger(out, d.sequence);
    out += ",\"code\":";
    jsonAppendQuoted(out, diagnosticCodeName(d.code));
    out += ",\"severity\":";
    jsonAppendQuoted(out, diagnosticSeverityName(d.severity));
    out += ",\"phase\":";
    jsonAppendQuoted(out, diagnosticPhaseName(d.phase));
    out += ",\"component\":\"shell\",\"message\":";
    jsonAppendQuoted(out, fieldText(d.message, sizeof d.message).c_str());
    out += ",\"recoverable\":";
    out += diagnosticSeverityRecoverable(d.severity) ? "true" : "false";
    out += ",\"identity\":{\"moduleId\":";
    jsonAppendQuoted(out, moduleId != nullptr ? moduleId : "unknown");
    out += ",\"version\":";
    jsonAppendQuoted(out, version != nullptr ? version : "unknown");
    out += ",\"target\":\"vst3\"},\"configuration\":{\"sampleRate\":";
    jsonAppendNumber(out, sampleRate);
    out += ",\"maxBlockFrames\":";
    appendInteger(out, maxBlockFrames);
    out += "},\"occurrence\":{\"count\":1}";
    const std::string detail = fieldText(d.detail, sizeof d.detail);
    if (!detail.empty()) {
        out += ",\"context\":{\"detail\":";
        jsonAppendQuoted(out, detail.c_str());
        out += '}';
    }
    out += '}';
}

std::string writeRuntimeHealthJson(const velto_runtime_diagnostic_ring& ring, const char* moduleId,
                                   const char* version, double sampleRate, int maxBlockFrames,
                                   bool lifecycleFailed) {
    const uint32_t held = heldRecords(ring);
    std::string out = "{\"format\":\"velto-runtime-health/v1\",\"schemaVersion\":1,"
                      "\"instanceId\":\"vst3\",\"lifecycle\":";
    out += lifecycleFailed ? "\"failed\"" : "\"configured\"";
    out += ",\"status\":\"";
    out += reportStatus(ring, lifecycleFailed);
    out += "\",\"counters\":{\"diagnostics\":";
    appendInteger(out, held);
    out += ",\"diagnostics.dropped\":";
    appendInteger(out, ring.dropped);
    out += "},\"diagnostics\":[";
    const velto_runtime_diagnostic* firstError = nullptr;
    for (uint32_t i = 0; i < held; ++i) {
        const velto_runtime_diagnostic& record = ring.records[i];
        if (i > 0) out += ',';
        appendRuntimeDiagnosticJson(out, record, moduleId, version, sampleRate, maxBlockFrames);
        if (ring.firstErrorSequence != 0 && record.sequence == ring.firstErrorSequence &&
            firstError == nullptr)
            firstError = &record;
    }
    out += ']';
    if (firstError != nullptr) {
        out += ",\"firstError\":";
        appendRuntimeDiagnosticJson(out, *firstError, moduleId, version, sampleRate,
                                    maxBlockFrames);
    }
    out += '}';
    return out;
}

} // namespace velto
