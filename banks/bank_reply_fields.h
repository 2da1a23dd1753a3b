#pragma once
// The texts of a staged bank that travel to the controller in the runtime bank
// reply, a line-and-field text without escaping: lines end at a line feed,
// fields at a tab, a preset line begins with 0x01, its parameters are joined
// by 0x1F and split at their first "=". A bank whose texts hold one of those
// bytes (or a parameter name holding "=") would be misread there, so the
// loader refuses it instead of staging it.
//
// Any thread; a pure function.

#include <string>

namespace velto {

struct StagedBank;

// Empty when every reply text of `bank` can travel; otherwise one line
// naming the first text that cannot.
std::string bankReplyFieldProblem(const StagedBank& bank);

} // namespace velto
