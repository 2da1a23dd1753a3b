#include "diagnostics/host_facts_json.h"

#include "diagnostics/fixed_text.h"
#include "product/bridge_message_ids.h"
#include "product/declaration.h"
#include "json/json_writer.h"

#include <cstring>
#include <string_view>

namespace velto {
namespace {

// Appends members separated by commas, remembering whether one was written.
class MemberList {
public:
    explicit MemberList(std::string& out) : out_(out) {}
    // Appends the separator (when needed) and the quoted name with its colon.
    std::string& member(const char* name) {
        if (any_) out_ += ',';
        any_ = true;
        out_ += '"';
        out_ += name;
        out_ += "\":";
        return out_;
    }
    bool any() const { return any_; }

private:
    std::string& out_;
    bool any_ = false;
};

template <std::size_t N> void appendText(std::string& out, const char (&field)[N]) {
    jsonAppendQuoted(out, fixedText(field));
}

template <std::size_t N>
void textMemberIfSet(MemberList& list, const char* name, const char (&field)[N]) {
    if (!fixedText(field).empty()) appendText(list.member(name), field);
}

void appendBool(std::string& out, bool value) {
    out += value ? "true" : "false";
}

void appendTail(std::string& out, const HostFacts& facts) {
    switch (static_cast<HostTailKind>(facts.tailKind)) {
    case HostTailKind::infinite:
        out += "\"infinite\"";
        return;
    case HostTailKind::samples:
        jsonAppendNumber(out, facts.tailSamples);
        return;
    case HostTailKind::unreported:
        break;
    }
    out += "\"unreported\"";
}

bool sameBus(const HostBusFact& a, const HostBusFact& b) {
    return (a.isInput != 0) == (b.isInput != 0) && a.channels == b.channels &&
           (a.active != 0) == (b.active != 0) && fixedText(a.id) == fixedText(b.id) &&
           fixedText(a.layout) == fixedText(b.layout);
}

bool busesDiffer(const HostFacts& previous, const HostFacts& current) {
    const uint32_t count = heldBusCount(current);
    if (heldBusCount(previous) != count) return true;
    for (uint32_t i = 0; i < count; ++i)
        if (!sameBus(previous.buses[i], current.buses[i])) return true;
    return false;
}

bool tailDiffers(const HostFacts& previous, const HostFacts& current) {
    return previous.tailKind != current.tailKind || previous.tailSamples != current.tailSamples;
}

bool bypassChanged(const HostFacts& previous, const HostFacts& current) {
    if (!current.bypassKnown) return false;
    return !previous.bypassKnown || (previous.bypassed != 0) != (current.bypassed != 0);
}

void addChangeDetails(DiagnosticLifecycleEvent& event, DiagnosticLifecycleKind kind,
                      const HostFacts& previous, const HostFacts& current) {
    switch (kind) {
    case DiagnosticLifecycleKind::latencyChanged:
        event.addNumber("latencySamples", current.latencySamples);
        event.addNumber("previous", previous.latencySamples);
        event.addBool("reported", true);
        return;
    case DiagnosticLifecycleKind::sampleRateChanged:
        event.addNumber("sampleRate", current.sampleRate);
        event.addNumber("previous", previous.sampleRate);
        return;
    case DiagnosticLifecycleKind::blockSizeChanged:
        event.addNumber("maxBlockFrames", current.maxBlockFrames);
        event.addNumber("previous", previous.maxBlockFrames);
        return;
    case DiagnosticLifecycleKind::busLayoutChanged: {
        event.addNumber("buses", heldBusCount(current));
        char layout[sizeof(HostBusFact::layout) + 1] = {};
        if (heldBusCount(current) > 0) {
            const std::string_view text = fixedText(current.buses[0].layout);
            std::memcpy(layout, text.data(), text.size());
        }
        event.addString("layout", layout);
        return;
    }
    case DiagnosticLifecycleKind::processModeChanged:
        event.addNumber("processMode", current.processMode);
        return;
    case DiagnosticLifecycleKind::bypassChanged:
        event.addBool("bypassed", current.bypassed != 0);
        return;
    default:
        return; // "tailChanged" and "configured" carry no details
    }
}

} // namespace

const char* diagnosticTargetWord(DiagnosticTarget target) {
    switch (target) {
    case DiagnosticTarget::vst3:
        return "vst3";
    case DiagnosticTarget::clap:
        return "clap";
    case DiagnosticTarget::au:
        return "au";
    case DiagnosticTarget::standalone:
        return "standalone";
    case DiagnosticTarget::offline:
        break;
    }
    return "offline";
}

const char* validatorHostWord(uint8_t validatorHost) {
    switch (static_cast<ValidatorHost>(validatorHost)) {
    case ValidatorHost::pluginval:
        return "pluginval";
    case ValidatorHost::clapValidator:
        return "clap-validator";
    case ValidatorHost::auval:
        return "auval";
    case ValidatorHost::steinbergValidator:
        return "steinberg-validator";
    case ValidatorHost::veltoProbe:
        return "velto-probe";
    case ValidatorHost::none:
        break;
    }
    return nullptr;
}

const char* processModeWord(int32_t processMode) {
    switch (static_cast<HostProcessMode>(processMode)) {
    case HostProcessMode::offline:
        return "offline";
    case HostProcessMode::prefetch:
        return "prefetch";
    case HostProcessMode::realtime:
        break;
    }
    return "realtime";
}

void appendProductIdentityMembers(std::string& out, const char* idMember) {
    jsonAppendQuoted(out, idMember);
    out += ':';
    jsonAppendQuoted(out, product::thisProduct().identity.moduleId);
    out += ",\"name\":";
    jsonAppendQuoted(out, product::thisProduct().identity.name);
    out += ",\"vendor\":";
    jsonAppendQuoted(out, product::thisProduct().identity.vendor);
    out += ",\"version\":";
    jsonAppendQuoted(out, product::thisProduct().identity.version);
}

void writeDiagnosticIdentityJson(std::string& out, DiagnosticTarget target,
                                 const UiBundleFacts* ui) {
    out += '{';
    appendProductIdentityMembers(out, "moduleId");
    out += ",\"hostClass\":\"effect\",\"target\":";
    jsonAppendQuoted(out, diagnosticTargetWord(target));
    out += ",\"sdkVersion\":\"0.0.0\",\"build\":{\"mode\":\"production\","
           "\"configuration\":\"Release\"}";
    if (ui) {
        std::string members;
        MemberList list(members);
        textMemberIfSet(list, "buildTime", ui->buildTime);
        textMemberIfSet(list, "sourceRevision", ui->sourceRevision);
        textMemberIfSet(list, "sha256", ui->sha256);
        if (list.any()) {
            out += ",\"ui\":{";
            out += members;
            out += '}';
        }
    }
    out += ",\"ratePolicy\":{\"mode\":\"host-native\"},\"state\":{\"version\":1,"
           "\"maxBytes\":65536},\"ports\":[{\"id\":\"midi-in\",\"kind\":\"midi\","
           "\"direction\":\"input\",\"busRole\":\"main\"}]}";
}

void appendBusesJson(std::string& out, const HostFacts& facts) {
    out += '[';
    const uint32_t count = heldBusCount(facts);
    for (uint32_t i = 0; i < count; ++i) {
        const HostBusFact& bus = facts.buses[i];
        if (i) out += ',';
        out += "{\"id\":";
        appendText(out, bus.id);
        out += bus.isInput ? ",\"direction\":\"input\"" : ",\"direction\":\"output\"";
        out += ",\"channels\":";
        jsonAppendNumber(out, bus.channels);
        out += ",\"active\":";
        appendBool(out, bus.active != 0);
        if (!fixedText(bus.layout).empty()) {
            out += ",\"layout\":";
            appendText(out, bus.layout);
        }
        out += '}';
    }
    out += ']';
}

void writeDiagnosticHostJson(std::string& out, const HostFacts& facts) {
    out += '{';
    MemberList list(out);
    textMemberIfSet(list, "hostName", facts.hostName);
    textMemberIfSet(list, "hostVersion", facts.hostVersion);
    textMemberIfSet(list, "hostPath", facts.hostPath);
    if (const char* word = validatorHostWord(facts.validatorHost))
        jsonAppendQuoted(list.member("validatorHost"), word);
    jsonAppendNumber(list.member("sampleRate"), facts.sampleRate);
    jsonAppendNumber(list.member("maxBlockFrames"), facts.maxBlockFrames);
    if (facts.lastBlockFrames >= 0)
        jsonAppendNumber(list.member("lastBlockFrames"), facts.lastBlockFrames);
    jsonAppendQuoted(list.member("processMode"), processModeWord(facts.processMode));
    jsonAppendNumber(list.member("sampleSize"), facts.sampleSize);
    jsonAppendNumber(list.member("latencySamples"), facts.latencySamples);
    appendTail(list.member("tailSamples"), facts);
    if (facts.internalSampleRate > 0)
        jsonAppendNumber(list.member("internalSampleRate"), facts.internalSampleRate);
    appendBusesJson(list.member("buses"), facts);
    if (facts.bypassKnown) appendBool(list.member("bypassed"), facts.bypassed != 0);
    out += '}';
}

bool writeDiagnosticHostDeltaJson(std::string& out, const HostFacts& previous,
                                  const HostFacts& current) {
    std::string members;
    MemberList list(members);
    const HostFacts& p = previous;
    const HostFacts& c = current;
    if (p.sampleRate != c.sampleRate) jsonAppendNumber(list.member("sampleRate"), c.sampleRate);
    if (p.maxBlockFrames != c.maxBlockFrames)
        jsonAppendNumber(list.member("maxBlockFrames"), c.maxBlockFrames);
    if (p.lastBlockFrames != c.lastBlockFrames && c.lastBlockFrames >= 0)
        jsonAppendNumber(list.member("lastBlockFrames"), c.lastBlockFrames);
    if (p.processMode != c.processMode)
        jsonAppendQuoted(list.member("processMode"), processModeWord(c.processMode));
    if (p.sampleSize != c.sampleSize) jsonAppendNumber(list.member("sampleSize"), c.sampleSize);
    if (p.latencySamples != c.latencySamples)
        jsonAppendNumber(list.member("latencySamples"), c.latencySamples);
    if (tailDiffers(p, c)) appendTail(list.member("tailSamples"), c);
    if (p.internalSampleRate != c.internalSampleRate && c.internalSampleRate > 0)
        jsonAppendNumber(list.member("internalSampleRate"), c.internalSampleRate);
    if (busesDiffer(p, c)) appendBusesJson(list.member("buses"), c);
    if (bypassChanged(p, c)) appendBool(list.member("bypassed"), c.bypassed != 0);
    if (!list.any()) return false;
    out += '{';
    out += members;
    out += '}';
    return true;
}

const char* diagnosticHostChangeKind(const HostFacts& previous, const HostFacts& current) {
    const HostFacts& p = previous;
    const HostFacts& c = current;
    if (p.sampleRate != c.sampleRate) return "sampleRateChanged";
    if (p.maxBlockFrames != c.maxBlockFrames) return "blockSizeChanged";
    if (busesDiffer(p, c)) return "busLayoutChanged";
    if (p.latencySamples != c.latencySamples) return "latencyChanged";
    if (tailDiffers(p, c)) return "tailChanged";
    if (p.processMode != c.processMode) return "processModeChanged";
    if (bypassChanged(p, c)) return "bypassChanged";
    if (p.lastBlockFrames != c.lastBlockFrames) return "blockSizeChanged";
    if (p.sampleSize != c.sampleSize) return "configured";
    if (p.internalSampleRate != c.internalSampleRate) return "sampleRateChanged";
    return nullptr;
}

bool writeDiagnosticHostChangedJson(std::string& out, const HostFacts& previous,
                                    const HostFacts& current, unsigned seq, double timeMs) {
    std::string delta;
    if (!writeDiagnosticHostDeltaJson(delta, previous, current)) return false;
    bridge::appendTypeOpening(out, bridge::kHostChanged);
    out += ",\"host\":";
    out += delta;
    if (const char* kind = diagnosticHostChangeKind(previous, current)) {
        out += ",\"event\":{\"seq\":";
        jsonAppendNumber(out, seq);
        out += ",\"timeMs\":";
        jsonAppendNumber(out, timeMs);
        out += ",\"kind\":";
        jsonAppendQuoted(out, kind);
        out += '}';
    }
    out += '}';
    return true;
}

const DiagnosticLifecycleEvent* recordHostFactsChange(DiagnosticLifecycleLog& log,
                                                      const HostFacts& previous,
                                                      const HostFacts& current) {
    DiagnosticLifecycleKind kind{};
    if (!diagnosticLifecycleKindFromName(diagnosticHostChangeKind(previous, current), kind))
        return nullptr;
    DiagnosticLifecycleEvent& event = log.record(kind, -1);
    addChangeDetails(event, kind, previous, current);
    return &event;
}

} // namespace velto
