#include "diagnostics/diagnostic_names.h"

namespace velto {
namespace {

constexpr const char* kCodeNames[] = {
    "runtime.kernel-create-failed",                 // 1
    "runtime.rate-adapter-init-failed",             // 2
    "runtime.unsupported-processing-configuration", // 3
    "runtime.process-failed",                       // 4
    "runtime.suspicious-silence",                   // 5
    "preset.bank-mismatch",                         // 6
    "preset.processor-apply-failed",                // 7
    "state.decode-failed",                          // 8
    "state.restore-failed",                         // 9
    "editor.bundle-identity-mismatch",              // 10
    "editor.bridge-timeout",                        // 11
    "install.artifact-stale",                       // 12
    "install.duplicate-scan-candidate",             // 13
    "runtime.invalid-configuration",                // 14
    "runtime.engine-unavailable",                   // 15
    "build.dependency-missing",                     // 16
    "build.artifact-missing",                       // 17
    "host.validator-missing",                       // 18
    "runtime.realtime-violation",                   // 19
    "runtime.nonfinite-audio",                      // 20
    "runtime.callback-missing",                     // 21
    "runtime.event-rejected",                       // 22
    "runtime.host-connection-failed",               // 23
    "runtime.closed",                               // 24
    "runtime.diagnostics-overflow",                 // 25
    "runtime.unknown",                              // 26
    "bank.missing",                                 // 27
    "bank.hash-mismatch",                           // 28
};

constexpr const char* kSeverityNames[] = {"info", "warning", "error", "fatal"};

constexpr const char* kPhaseNames[] = {
    "build",    "package", "install", "scan",  "load",   "configure",
    "activate", "process", "preset",  "state", "editor", "shutdown",
};

template <typename T, unsigned N> constexpr unsigned countOf(T (&)[N]) {
    return N;
}

} // namespace

const char* diagnosticCodeName(uint32_t code) {
    if (code < 1 || code > countOf(kCodeNames)) return "runtime.unknown";
    return kCodeNames[code - 1];
}

const char* diagnosticSeverityName(uint8_t severity) {
    return severity < countOf(kSeverityNames) ? kSeverityNames[severity] : "error";
}

bool diagnosticSeverityRecoverable(uint8_t severity) {
    return severity <= 1;
}

const char* diagnosticPhaseName(uint8_t phase) {
    return phase < countOf(kPhaseNames) ? kPhaseNames[phase] : "process";
}

} // namespace velto
