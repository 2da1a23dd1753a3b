#include "ccmap/cc_map_json.h"
#include "controller/bridge_message.h"
#include "fuzz/strict_json.h"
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

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // An exact-size copy, so that a read past the end is caught.
    std::vector<char> bytes(data, data + size);
    auto message = std::make_unique<BridgeMessage>();
    if (!parseBridgeMessage(bytes.data(), bytes.size(), *message)) return 0;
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
