#include "ccmap/cc_map_json.h"
#include "controller/bridge_message.h"
#include "fuzz/strict_json.h"
#include "product/bridge_message_ids.h"
#include "product/params.h"
#include "products/tonara/params.h"
#include "json/json_writer.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace {

using namespace velto;

void check(bool ok, const char* what) {
    if (ok) return;
    std::fprintf(stderr, "bridge message round trip: %s\n", what);
    std::abort();
}

constexpr const char* kFeedNames[] = {"host",   "transport", "midiIn",    "midiOut",
                                      "meters", "scope",     "lifecycle", "counters",
                                      "params", "presets",   "clock"};

void appendText(std::string& out, const char* name, const std::string& value) {
    out += ",\"";
    out += name;
    out += "\":";
    jsonAppendQuoted(out, std::string_view(value));
}

void appendNumber(std::string& out, const char* name, double value) {
    if (!std::isfinite(value)) return;
    out += ",\"";
    out += name;
    out += "\":";
    jsonAppendNumber(out, value);
}

// The decoded fields that have a text form of their own, written back as one
// message (state, pads and stimulus are their readers' business).
std::string writeBack(const BridgeMessage& m) {
    std::string out = "{\"type\":";
    jsonAppendQuoted(out, std::string_view(m.type));
    appendText(out, "path", m.path);
    appendText(out, "id", m.id);
    appendText(out, "source", m.source);
    appendText(out, "bankPath", m.bankPath);
    appendText(out, "url", m.url);
    appendText(out, "sha256", m.sha256);
    appendText(out, "instrument", m.instrument);
    if (m.hasValue) appendNumber(out, "value", m.value);
    appendNumber(out, "note", m.note);
    appendNumber(out, "velocity", m.velocity);
    appendNumber(out, "hz", m.hz);
    if (m.hasMap) {
        out += ",\"map\":";
        writeCcMapJson(out, m.map);
    }
    out += ",\"feeds\":[";
    bool first = true;
    for (unsigned bit = 0; bit < std::size(kFeedNames); ++bit) {
        if ((m.feeds & (1u << bit)) == 0) continue;
        if (!first) out += ',';
        first = false;
        jsonAppendQuoted(out, kFeedNames[bit]);
    }
    out += "]}";
    return out;
}

bool sameNumber(double a, double b) {
    return (std::isnan(a) && std::isnan(b)) || a == b;
}

// A text field must come back as it was when it can (fuzz/strict_json.h), and
// otherwise as a text that then stays as it is.
bool sameText(const std::string& before, const std::string& after) {
    if (fuzz::quotesUnchanged(before)) return after == before;
    return fuzz::quotesUnchanged(after);
}

// The records of the dispatch table, compared with the whole message. Each
// handler checks its members against the whole record of the same text.
struct Differential {
    const BridgeMessage& whole;
    bool handled = false; // a handler ran

    void ran(const BridgeInput& in) {
        check(!handled, "two handlers ran");
        handled = true;
        check(in.type == whole.type, "the route's type is the message's last one");
    }
    void param(const BridgeParamMessage& m, const BridgeInput& in) {
        ran(in);
        check(m.path.view() == whole.path && m.hasValue == whole.hasValue, "param members");
        if (m.hasValue) check(sameNumber(m.value, whole.value), "param value");
    }
    void note(const BridgeNoteMessage& m, const BridgeInput& in) {
        ran(in);
        check(sameNumber(m.note, whole.note), "note");
    }
    void state(const BridgeStateMessage& m, const BridgeInput& in) {
        ran(in);
        check(m.hasState == whole.hasState, "hasState");
        for (uint32_t i = 0; i < kParamCount; ++i)
            check(
                m.state.hasValue[i] == whole.state.hasValue[i] &&
                    (!m.state.hasValue[i] || sameNumber(m.state.values[i], whole.state.values[i])),
                "state values");
        check(m.state.padOverrides == whole.state.padOverrides, "state pads");
    }
    void map(const BridgeCcMapMessage& m, const BridgeInput& in) {
        ran(in);
        check(m.hasMap == whole.hasMap && (!m.hasMap || sameBindings(m.map, whole.map)), "map");
    }
    void id(const BridgeIdMessage& m, const BridgeInput& in) {
        ran(in);
        check(m.id.view() == whole.id, "id");
    }
    void loadBank(const BridgeLoadBankMessage& m, const BridgeInput& in) {
        ran(in);
        check(m.id.view() == whole.id && m.source.view() == whole.source &&
                  m.bankPath.view() == whole.bankPath && m.url.view() == whole.url &&
                  m.sha256.view() == whole.sha256 && m.instrument.view() == whole.instrument,
              "bank texts");
    }
    void pads(const BridgePadsMessage& m, const BridgeInput& in) {
        ran(in);
        check(m.hasPads == whole.hasPads && m.pads == whole.pads, "pads");
    }
    void subscribe(const BridgeSubscribeMessage& m, const BridgeInput& in) {
        ran(in);
        check(m.feeds == whole.feeds && sameNumber(m.hz, whole.hz), "subscription");
    }
    void stimulus(const BridgeStimulusMessage& m, const BridgeInput& in) {
        ran(in);
        check(m.kind == whole.stimulusKind, "stimulus kind");
    }
    void none(const BridgeNoMembers&, const BridgeInput& in) { ran(in); }
};

// As the controller's table routes them (the types that share a record are
// one entry each here: what they decode is the same).
bool routeAll(Differential& d, const char* data, std::size_t size) {
    using Route = BridgeRoute<Differential>;
    using D = Differential;
    static constexpr Route kRoutes[] = {
        {bridge::kSetParam, decodeThen<BridgeParamMessage, &D::param>},
        {bridge::kReady, decodeThen<BridgeNoMembers, &D::none>},
        {bridge::kSetState, decodeThen<BridgeStateMessage, &D::state>},
        {bridge::kSetCcMap, decodeThen<BridgeCcMapMessage, &D::map>},
        {bridge::kNoteOn, decodeThen<BridgeNoteMessage, &D::note>},
        {bridge::kLoadBankPreset, decodeThen<BridgeIdMessage, &D::id>},
        {bridge::kLoadBank, decodeThen<BridgeLoadBankMessage, &D::loadBank>},
        {bridge::kSetPadOverrides, decodeThen<BridgePadsMessage, &D::pads>},
        {bridge::kDiagSubscribe, decodeThen<BridgeSubscribeMessage, &D::subscribe>},
        {bridge::kDiagStimulus, decodeThen<BridgeStimulusMessage, &D::stimulus>},
    };
    static constexpr Route kOther{{}, decodeThen<BridgeNoMembers, &D::none>};
    return routeBridgeMessage(d, kRoutes, kOther, data, size);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // An exact-size copy, so that a read past the end is caught.
    std::vector<char> bytes(data, data + size);
    auto message = std::make_unique<BridgeMessage>();
    const bool valid = parseBridgeMessage(bytes.data(), bytes.size(), *message);
    // The dispatch table's decoding: valid exactly when the whole message is,
    // one handler then, with the same members.
    Differential routed{*message};
    check(routeAll(routed, bytes.data(), bytes.size()) == valid, "validity of the routed decode");
    check(valid == routed.handled, "a handler ran for exactly the valid texts");
    if (!valid) return 0;
    const BridgeMessage& m = *message;
    check(m.map.count <= kCcMapCapacity, "map count");
    check(m.pads.size() <= kMaxSamplerPadOverrides, "pad count");
    check(m.feeds < (1u << std::size(kFeedNames)), "feed bits");

    const std::string text = writeBack(m);
    fuzz::checkStrictJson(text, "bridge message");
    auto back = std::make_unique<BridgeMessage>();
    check(parseBridgeMessage(text.data(), text.size(), *back), "re-parse");
    check(sameText(m.type, back->type) && sameText(m.path, back->path) && sameText(m.id, back->id),
          "texts");
    check(sameText(m.source, back->source) && sameText(m.bankPath, back->bankPath) &&
              sameText(m.url, back->url),
          "bank texts");
    check(sameText(m.sha256, back->sha256) && sameText(m.instrument, back->instrument),
          "digest texts");
    check(back->diagnosticKind == m.diagnosticKind, "diagnostic kind");
    check(back->feeds == m.feeds, "feeds");
    check(back->hasMap == m.hasMap && (!m.hasMap || sameBindings(back->map, m.map)), "map");
    if (m.hasValue && std::isfinite(m.value))
        check(back->hasValue && back->value == m.value, "value");
    if (std::isfinite(m.note)) check(sameNumber(back->note, m.note), "note");
    if (std::isfinite(m.hz)) check(sameNumber(back->hz, m.hz), "hz");
    return 0;
}
