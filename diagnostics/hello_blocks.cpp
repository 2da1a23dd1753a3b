#include "diagnostics/hello_blocks.h"

#include "diagnostics/fixed_text.h"
#include "json/json_writer.h"

#include <algorithm>
#include <cmath>
#include <string_view>

namespace velto {
namespace {

struct FeedName {
    std::string_view name;
    uint32_t bit;
};

constexpr FeedName kFeeds[] = {
    {"host", kDiagnosticFeedHost},           {"transport", kDiagnosticFeedTransport},
    {"midiIn", kDiagnosticFeedMidiIn},       {"midiOut", kDiagnosticFeedMidiOut},
    {"meters", kDiagnosticFeedMeters},       {"scope", kDiagnosticFeedScope},
    {"lifecycle", kDiagnosticFeedLifecycle}, {"counters", kDiagnosticFeedCounters},
    {"params", kDiagnosticFeedParams},       {"presets", kDiagnosticFeedPresets},
    {"clock", kDiagnosticFeedClock},
};

template <std::size_t N>
void textIfSet(std::string& out, const char* member, const char (&field)[N]) {
    const std::string_view text = fixedText(field);
    if (text.empty()) return;
    out += member;
    jsonAppendQuoted(out, text);
}

void countIfKnown(std::string& out, const char* member, int64_t value) {
    if (value < 0) return;
    out += member;
    jsonAppendNumber(out, static_cast<double>(value));
}

} // namespace

unsigned diagnosticFeedBit(const std::string& name) {
    for (const FeedName& feed : kFeeds)
        if (std::string_view(name) == feed.name) return feed.bit;
    return 0;
}

void DiagnosticSubscription::subscribe(uint32_t mask, double hz) {
    feedMask = mask;
    feedRateHz = hz > kMaxDiagnosticFeedHz ? kMaxDiagnosticFeedHz : hz;
}

void DiagnosticSubscription::unsubscribe() {
    feedMask = 0;
    feedRateHz = 0.0;
}

void DiagnosticSubscription::editorClosed() {
    unsubscribe();
    helloSent = false;
}

double DiagnosticSubscription::effectiveRateHz() const {
    // "Not above 0" rather than "0 or less": a NaN rate ("hz":nan reads as a
    // number) must not reach a timer interval either.
    if (!(feedRateHz > 0.0)) return kMaxDiagnosticFeedHz;
    return std::clamp(feedRateHz, 1.0, kMaxDiagnosticFeedHz);
}

void appendDiagnosticHelloBlocks(std::string& out, DiagnosticTarget target, const HostFacts& host,
                                 const PresetStateFacts& presets, const UiBundleFacts* ui) {
    out += ",\"identity\":";
    writeDiagnosticIdentityJson(out, target, ui);
    if (host.sampleRate > 0) {
        out += ",\"host\":";
        writeDiagnosticHostJson(out, host);
    }
    out += ",\"diagnostics\":";
    writeDiagnosticCapabilitiesJson(out);
    out += ",\"presetState\":";
    writeDiagnosticPresetStateJson(out, presets);
}

void writeDiagnosticCapabilitiesJson(std::string& out) {
    out += "{\"feeds\":[],\"commands\":[],\"maxFeedHz\":0}";
}

void writeDiagnosticPresetStateJson(std::string& out, const PresetStateFacts& facts) {
    out += "{\"factoryCount\":";
    jsonAppendNumber(out, facts.factoryCount);
    textIfSet(out, ",\"currentId\":", facts.currentId);
    textIfSet(out, ",\"currentName\":", facts.currentName);
    out += facts.dirty ? ",\"dirty\":true" : ",\"dirty\":false";
    out += facts.userPresetsSupported ? ",\"userPresetsSupported\":true"
                                      : ",\"userPresetsSupported\":false";
    countIfKnown(out, ",\"lastStateBytes\":", facts.lastStateBytes);
    if (facts.bank.present && !fixedText(facts.bank.id).empty()) {
        out += ",\"bank\":";
        writeDiagnosticBankJson(out, facts.bank);
    }
    out += '}';
}

void writeDiagnosticBankJson(std::string& out, const BankFacts& facts) {
    out += "{\"id\":";
    jsonAppendQuoted(out, fixedText(facts.id));
    textIfSet(out, ",\"name\":", facts.name);
    textIfSet(out, ",\"kind\":", facts.kind);
    textIfSet(out, ",\"version\":", facts.version);
    textIfSet(out, ",\"sha256\":", facts.sha256);
    textIfSet(out, ",\"source\":", facts.source);
    textIfSet(out, ",\"entryId\":", facts.entryId);
    countIfKnown(out, ",\"index\":", facts.index);
    countIfKnown(out, ",\"zoneCount\":", facts.zoneCount);
    countIfKnown(out, ",\"roundRobinGroups\":", facts.roundRobinGroups);
    countIfKnown(out, ",\"chokeGroups\":", facts.chokeGroups);
    countIfKnown(out, ",\"velocityLayers\":", facts.velocityLayers);
    countIfKnown(out, ",\"padCount\":", facts.padCount);
    out += '}';
}

unsigned compiledBankCount() {
    return 0;
}

bool describeCompiledBank(unsigned, BankFacts& out) {
    out = BankFacts{};
    return false; // no bank is compiled into this product
}

void writeDiagnosticBanksJson(std::string&) {} // no compiled banks to describe

bool parseDiagnosticFeedArray(json::Reader& r, unsigned& mask) {
    unsigned bits = 0;
    std::string name;
    const bool ok = json::walkArray(r, [&] {
        name.clear();
        if (!json::parseString(r, &name)) return false;
        bits |= diagnosticFeedBit(name);
        return true;
    });
    if (!ok) return false;
    mask |= bits;
    return true;
}

bool parseDiagnosticStimulus(json::Reader& r, std::string& kind, DiagnosticStimulusFact&) {
    return json::walkObject(r, [&](const std::string& name) {
        if (name == "kind") return json::parseString(r, &kind);
        return json::skipValue(r, 1);
    });
}

} // namespace velto
