#pragma once
// The reply text of a runtime bank load, as the processor sends it in
// "velto.runtimeBankResult" and the controller's bank control reads it: the
// outcome, a line feed and the message; with a staged bank also its instrument
// line, one line per positioning (id, name and kind, tab-separated) and one
// line per preset (0x01, then id, name, instrument and the parameters as
// path=value joined by 0x1F). The texts are not escaped: the loader refuses a
// bank whose reply texts hold a line feed, a tab, 0x01 or 0x1F, or a
// parameter name holding "=". Numbers are written as %.17g would write them
// in the "C" locale, whatever locale the host set. Any thread.

#include "banks/runtime_bank_loader.h"

#include <string>

namespace velto {

// `outcomeText` null gives "missing"; `bank` null for a failed load.
std::string encodeRuntimeBankReply(const char* outcomeText, const std::string& message,
                                   const StagedBank* bank);

} // namespace velto
