#pragma once
// The types of the JSON messages the editor page and the controller exchange
// (the member "type" of every message). The C++ side names a message through
// these constants only; the page's list is ui/js/messages.js, whose keys are
// these names without the "k" and with a lower-case first letter, and a test
// (tests/ui/message_names.cmake) keeps the two lists equal.

#include "product/message_ids.h"

#include <string>
#include <string_view>

namespace velto::bridge {

// Editor to controller.
inline constexpr std::string_view kReady = "velto.ready";
inline constexpr std::string_view kSetParam = "velto.setParam";
inline constexpr std::string_view kBeginEdit = "velto.beginEdit";
inline constexpr std::string_view kEndEdit = "velto.endEdit";
inline constexpr std::string_view kGetState = "velto.getState";
inline constexpr std::string_view kSetState = "velto.setState";
inline constexpr std::string_view kSetCcMap = "velto.setCcMap";
inline constexpr std::string_view kNoteOn = "velto.noteOn";
inline constexpr std::string_view kNoteOff = "velto.noteOff";
inline constexpr std::string_view kLoadFactoryPreset = "velto.loadFactoryPreset";
inline constexpr std::string_view kLoadBank = "velto.loadBank";
inline constexpr std::string_view kLoadBankPreset = "velto.loadBankPreset";
inline constexpr std::string_view kGetBankState = "velto.getBankState";
inline constexpr std::string_view kPickFolder = "velto.pickFolder";
inline constexpr std::string_view kSetPadOverrides = "velto.setPadOverrides";
inline constexpr std::string_view kCancelBankLoad = "velto.cancelBankLoad";
inline constexpr std::string_view kDiagSubscribe = "velto.diag.subscribe";
inline constexpr std::string_view kDiagUnsubscribe = "velto.diag.unsubscribe";
inline constexpr std::string_view kDiagStimulus = "velto.diag.stimulus";

// Controller to editor.
inline constexpr std::string_view kHello = "velto.hello";
inline constexpr std::string_view kParamChanged = "velto.paramChanged";
inline constexpr std::string_view kState = "velto.state";
inline constexpr std::string_view kCcMapChanged = "velto.ccMapChanged";
inline constexpr std::string_view kRuntimeDiagnostics = "velto.runtimeDiagnostics";
inline constexpr std::string_view kLifecycle = "velto.lifecycle";
inline constexpr std::string_view kTransport = "velto.transport";
inline constexpr std::string_view kHostChanged = "velto.hostChanged";
inline constexpr std::string_view kBankState = "velto.bankState";
inline constexpr std::string_view kFolderPicked = "velto.folderPicked";
inline constexpr std::string_view kMidiCc = "velto.midiCc";
inline constexpr std::string_view kCounters = "velto.counters";

// The editor helper to the page: a message it could not pass on.
inline constexpr std::string_view kError = "velto.error";

// The processor's report travels on under the type it came with.
static_assert(kRuntimeDiagnostics == std::string_view(msg::kRuntimeDiagnostics));

// `{"type":"<name>"`: the opening every outgoing message is written with
// (names hold no character that needs quoting).
inline void appendTypeOpening(std::string& out, std::string_view name) {
    out += "{\"type\":\"";
    out += name;
    out += '"';
}

} // namespace velto::bridge
