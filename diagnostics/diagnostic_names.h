#pragma once
// Names of runtime diagnostic codes, severities and phases as the diagnostic
// documents report them. Pure functions; any thread.

#include <cstdint>

namespace velto {

// "runtime.kernel-create-failed" ... "bank.hash-mismatch"; "runtime.unknown"
// for a code outside 1..28.
const char* diagnosticCodeName(uint32_t code);

// "info", "warning", "error", "fatal"; "error" for any other value.
const char* diagnosticSeverityName(uint8_t severity);

// Severities 0 and 1 are recoverable.
bool diagnosticSeverityRecoverable(uint8_t severity);

// "build" ... "shutdown"; "process" for any other value.
const char* diagnosticPhaseName(uint8_t phase);

} // namespace velto
