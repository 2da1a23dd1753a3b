#pragma once
// The controller's JSON for host facts: the plug-in identity block and the host
// block of the hello message, the delta and "velto.hostChanged" message sent
// when new facts arrive, and the lifecycle event that records the change.
//
// Controller thread (these allocate). Records from the processor are read as
// untrusted bytes (see host_facts.h).

#include "diagnostics/host_facts.h"
#include "diagnostics/lifecycle_log.h"
#include "diagnostics/ui_bundle_facts.h"

#include <cstdint>
#include <string>

namespace velto {

// The plug-in format the identity block names; any other value is written as
// "offline". This build always uses vst3.
enum class DiagnosticTarget : uint8_t { vst3 = 0, clap = 1, au = 2, standalone = 3, offline = 4 };

// "vst3", "clap", "au", "standalone", "offline".
const char* diagnosticTargetWord(DiagnosticTarget target);

// "pluginval", "clap-validator", "auval", "steinberg-validator",
// "velto-probe"; null for none or an unknown value.
const char* validatorHostWord(uint8_t validatorHost);

// "realtime", "offline", "prefetch"; "realtime" for an unknown value.
const char* processModeWord(int32_t processMode);

// The product's identity as JSON members, without braces:
// "<idMember>":<module id>,"name":..,"vendor":..,"version":.. The hello
// message's "plugin" block names the id "id", the identity block "moduleId".
void appendProductIdentityMembers(std::string& out, const char* idMember);

// The identity block. `ui` (the editor's build facts) may be null; the "ui"
// member appears only when one of its texts is non-empty.
void writeDiagnosticIdentityJson(std::string& out, DiagnosticTarget target,
                                 const UiBundleFacts* ui = nullptr);

// The host block: identity texts when non-empty, then the processing facts and
// the bus list.
void writeDiagnosticHostJson(std::string& out, const HostFacts& facts);

// [{"id":..,"direction":"input"|"output","channels":n,"active":b[,"layout":..]},..]
void appendBusesJson(std::string& out, const HostFacts& facts);

// The processing facts that changed from `previous` to `current`, with the
// current values, as one object. Appends nothing and returns false when no
// member is produced. Identity fields never appear.
bool writeDiagnosticHostDeltaJson(std::string& out, const HostFacts& previous,
                                  const HostFacts& current);

// The lifecycle kind name of the first rule that applies ("sampleRateChanged",
// "blockSizeChanged", "busLayoutChanged", "latencyChanged", "tailChanged",
// "processModeChanged", "bypassChanged", then "blockSizeChanged" for the last
// block size, "configured" for the sample size, "sampleRateChanged" for the
// internal rate), or null when nothing that counts changed.
const char* diagnosticHostChangeKind(const HostFacts& previous, const HostFacts& current);

// {"type":"velto.hostChanged","host":<delta>[,"event":{"seq":..,"timeMs":..,
// "kind":..}]}. Appends nothing and returns false when the delta is empty.
bool writeDiagnosticHostChangedJson(std::string& out, const HostFacts& previous,
                                    const HostFacts& current, unsigned seq, double timeMs);

// Records the lifecycle event of a host change (frame -1) with its details,
// when diagnosticHostChangeKind names a kind. Returns the event (for the
// caller to publish) or null when nothing was recorded.
const DiagnosticLifecycleEvent* recordHostFactsChange(DiagnosticLifecycleLog& log,
                                                      const HostFacts& previous,
                                                      const HostFacts& current);

} // namespace velto
