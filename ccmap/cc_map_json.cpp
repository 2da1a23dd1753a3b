#include "ccmap/cc_map_json.h"

#include "product/bridge_message_ids.h"
#include "product/params.h"
#include "json/json_writer.h"

#include <algorithm>
#include <cmath>
#include <string_view>

namespace velto {
namespace {

// JSON words of the enumerations, indexed by value; the default (index 0) has
// no word and is never written.
constexpr std::string_view kCurveWords[] = {"", "exp", "log", "s-curve"};
constexpr std::string_view kValueModeWords[] = {"", "relative-signed-bit", "relative-binary-offset",
                                                "relative-twos-complement", "toggle"};
constexpr std::string_view kTakeoverWords[] = {"", "pickup", "scaled"};

template <std::size_t N>
uint8_t wordIndex(const std::string& text, const std::string_view (&words)[N]) {
    for (std::size_t i = 1; i < N; ++i)
        if (text == words[i]) return static_cast<uint8_t>(i);
    return 0;
}

template <class Enum, std::size_t N>
void appendWord(std::string& out, const char* member, Enum value,
                const std::string_view (&words)[N]) {
    const auto index = static_cast<std::size_t>(value);
    if (index == 0 || index >= N) return; // default, or a value without a word
    out += member;
    out += '"';
    out += words[index];
    out += '"';
}

// Index of the parameter whose path is exactly `text` (embedded NULs included),
// or -1.
int paramForPath(const std::string& text) {
    for (uint32_t i = 0; i < paramCount(); ++i)
        if (text == paramTable()[i].path) return static_cast<int>(i);
    return -1;
}

// floor(value + 0.5) limited to [lo, hi]. NaN has no nearest controller number
// or channel: the caller ignores it.
uint8_t roundClamped(double value, double lo, double hi) {
    return static_cast<uint8_t>(std::clamp(std::floor(value + 0.5), lo, hi));
}

// A number member: reads it when it is one, otherwise skips the value (the
// member is then ignored). `got` tells which happened.
bool readNumberOrSkip(json::Reader& r, double& value, bool& got) {
    got = json::parseNumber(r, &value);
    return got || json::skipValue(r, 1);
}

void writeBinding(std::string& out, const CcBinding& b) {
    out += "{\"cc\":";
    jsonAppendNumber(out, b.cc);
    out += ",\"path\":";
    jsonAppendQuoted(out, paramTable()[b.param].path);
    if (b.channel != 0) {
        out += ",\"channel\":";
        jsonAppendNumber(out, b.channel);
    }
    if (b.hasMin) {
        out += ",\"min\":";
        jsonAppendNumber(out, b.min);
    }
    if (b.hasMax) {
        out += ",\"max\":";
        jsonAppendNumber(out, b.max);
    }
    appendWord(out, ",\"curve\":", b.curve, kCurveWords);
    appendWord(out, ",\"valueMode\":", b.valueMode, kValueModeWords);
    appendWord(out, ",\"takeover\":", b.takeover, kTakeoverWords);
    if (!b.enabled) out += ",\"enabled\":false";
    out += '}';
}

bool readBindingArray(json::Reader& r, CcMap& map) {
    return json::walkArray(r, [&] { return parseCcBinding(r, map); });
}

} // namespace

void writeCcMapJson(std::string& out, const CcMap& map) {
    out += "{\"version\":1,\"bindings\":[";
    const uint32_t count = std::min(map.count, kCcMapCapacity);
    bool first = true;
    for (uint32_t i = 0; i < count; ++i) {
        const CcBinding& b = map.bindings[i];
        if (b.param >= paramCount()) continue;
        if (!first) out += ',';
        first = false;
        writeBinding(out, b);
    }
    out += "]}";
}

void writeCcMapChangedJson(std::string& out, const CcMap& map) {
    bridge::appendTypeOpening(out, bridge::kCcMapChanged);
    out += ",\"map\":";
    writeCcMapJson(out, map);
    out += '}';
}

void writeMidiCcJson(std::string& out, const CcActivityRecord& record) {
    bridge::appendTypeOpening(out, bridge::kMidiCc);
    out += ",\"cc\":";
    jsonAppendNumber(out, record.cc);
    out += ",\"channel\":";
    jsonAppendNumber(out, record.channel);
    out += ",\"value\":";
    jsonAppendNumber(out, record.value);
    out += '}';
}

bool parseCcBinding(json::Reader& r, CcMap& map) {
    // An array may hold other values; they add nothing.
    if (!json::peekIs(r, '{')) return json::skipValue(r, 1);
    CcBinding binding;
    bool haveCc = false;
    bool haveParam = false;
    std::string text;
    const bool ok = json::walkObject(r, [&](const std::string& name) {
        double value = 0.0;
        bool got = false;
        if (name == "cc" || name == "channel" || name == "min" || name == "max") {
            if (!readNumberOrSkip(r, value, got)) return false;
            if (!got) return true;
            if (name == "cc" && !std::isnan(value)) {
                binding.cc = roundClamped(value, 0.0, 127.0);
                haveCc = true;
            } else if (name == "channel" && !std::isnan(value)) {
                binding.channel = roundClamped(value, 1.0, 16.0);
            } else if (name == "min" && std::isfinite(value)) {
                // A non-finite end could not be written back (it would be null)
                // and would turn every resolved value into NaN.
                binding.min = value;
                binding.hasMin = true;
            } else if (name == "max" && std::isfinite(value)) {
                binding.max = value;
                binding.hasMax = true;
            }
            return true;
        }
        if (name == "path" || name == "curve" || name == "valueMode" || name == "takeover") {
            text.clear();
            if (!json::parseString(r, &text)) return false;
            if (name == "path") {
                const int param = paramForPath(text);
                if (param >= 0) {
                    binding.param = static_cast<uint32_t>(param);
                    haveParam = true;
                }
            } else if (name == "curve") {
                binding.curve = static_cast<CcCurve>(wordIndex(text, kCurveWords));
            } else if (name == "valueMode") {
                binding.valueMode = static_cast<CcValueMode>(wordIndex(text, kValueModeWords));
            } else {
                binding.takeover = static_cast<CcTakeover>(wordIndex(text, kTakeoverWords));
            }
            return true;
        }
        if (name == "enabled") {
            if (json::consumeLiteral(r, "true")) {
                binding.enabled = true;
                return true;
            }
            if (json::consumeLiteral(r, "false")) {
                binding.enabled = false;
                return true;
            }
        }
        return json::skipValue(r, 1);
    });
    if (!ok) return false;
    if (haveCc && haveParam && map.count < kCcMapCapacity) map.bindings[map.count++] = binding;
    return true;
}

bool parseCcMapValue(json::Reader& r, CcMap& out, bool& readMap) {
    out.clear();
    readMap = false;
    if (json::peekIs(r, '[')) {
        readMap = true;
        return readBindingArray(r, out);
    }
    if (!json::peekIs(r, '{')) return json::skipValue(r, 1);
    return json::walkObject(r, [&](const std::string& name) {
        if (name == "bindings" && json::peekIs(r, '[')) {
            if (!readBindingArray(r, out)) return false;
            readMap = true;
            return true;
        }
        return json::skipValue(r, 1);
    });
}

bool parseCcMapJson(const char* data, std::size_t length, CcMap& out) {
    json::Reader r = json::makeReader(data, length);
    if (!json::peekIs(r, '{') && !json::peekIs(r, '[')) return false;
    CcMap map;
    bool readMap = false;
    if (!parseCcMapValue(r, map, readMap) || !json::finished(r)) return false;
    out = map;
    return true;
}

} // namespace velto
