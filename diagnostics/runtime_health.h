#pragma once
// The runtime health report ("velto-runtime-health/v1"): one JSON document
// from a snapshot of an engine's diagnostic ring, with each held record as a
// "velto-plugin-runtime-diagnostic/v1" object.
//
// Main thread (it allocates). Write from a private copy of the ring, after
// draining the audio thread's queue into it.

#include "engine/runtime_diagnostics.h"

#include <string>

namespace velto {

// The report. Status: "failed" when lifecycleFailed or a held record is an
// error or fatal; otherwise "degraded" when records were dropped or one is a
// warning; otherwise "healthy".
std::string writeRuntimeHealthJson(const velto_runtime_diagnostic_ring& ring, const char* moduleId,
                                   const char* version, double sampleRate, int maxBlockFrames,
                                   bool lifecycleFailed);

// Appends one diagnostic object (used by the report writer).
void appendRuntimeDiagnosticJson(std::string& out, const velto_runtime_diagnostic& d,
                                 const char* moduleId, const char* version, double sampleRate,
                                 int maxBlockFrames);

} // namespace velto
