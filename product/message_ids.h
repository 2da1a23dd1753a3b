#pragma once
// The ids of the VST 3 messages processor and controller exchange. Both sides
// name a message through these constants only, so that the two ends of the
// connection cannot drift apart. The payload travels in the binary attribute
// "json" (product/message_text.h).

namespace velto::msg {

// Controller to processor.
inline constexpr const char* kCcMap = "velto.ccMap";
inline constexpr const char* kPadOverrides = "velto.padOverrides";
inline constexpr const char* kLoadRuntimeBank = "velto.loadRuntimeBank";
inline constexpr const char* kStageResourceSlot = "velto.stageResourceSlot";
inline constexpr const char* kPresetLoaded = "velto.diag.presetLoaded";
inline constexpr const char* kTransportPoll = "velto.diag.transportPoll";
inline constexpr const char* kFeedDrain = "velto.diag.feedDrain";
inline constexpr const char* kResetCounters = "velto.diag.resetCounters";

// Processor to controller. kRuntimeDiagnostics is also the type of the bridge
// message that forwards the report to the editor.
inline constexpr const char* kHostFacts = "velto.diag.hostFacts";
inline constexpr const char* kRuntimeDiagnostics = "velto.runtimeDiagnostics";
inline constexpr const char* kRuntimeBankResult = "velto.runtimeBankResult";
inline constexpr const char* kLifecycle = "velto.diag.lifecycle";
inline constexpr const char* kTransport = "velto.diag.transport";
inline constexpr const char* kSignal = "velto.diag.signal";
// The controllers the processor saw since the last feed drain: the raw bytes
// of up to 128 CcActivityRecord (three bytes each), sent in answer to
// kFeedDrain when there are any.
inline constexpr const char* kMidiCcActivity = "velto.diag.midiCc";
// The note events read from and added to the host's lists since activation or
// the last kResetCounters: a NoteCounters record, sent in answer to kFeedDrain.
inline constexpr const char* kNoteCounters = "velto.diag.counters";

} // namespace velto::msg
