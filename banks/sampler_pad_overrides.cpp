#include "banks/sampler_pad_overrides.h"

#include "json/json_writer.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <string_view>
#include <utility>

namespace velto {
namespace {

// One value field of a pad: its member name, mask bit, storage and accepted
// range. Reader and writer both walk this table, in this order.
struct PadField {
    std::string_view name;
    uint32_t bit;
    double SamplerPadOverride::*member;
    double lo;
    double hi;
    bool whole; // only whole numbers ("reverse" and "muted": 0 or 1)
};

constexpr PadField kPadFields[] = {
    {"transpose", kPadTranspose, &SamplerPadOverride::transpose, -24.0, 24.0, true},
    {"fineTune", kPadFineTune, &SamplerPadOverride::fineTune, -100.0, 100.0, false},
    {"gain", kPadGain, &SamplerPadOverride::gain, 0.0, 4.0, false},
    {"pan", kPadPan, &SamplerPadOverride::pan, -1.0, 1.0, false},
    {"start", kPadStart, &SamplerPadOverride::start, 0.0, 1.0, false},
    {"end", kPadEnd, &SamplerPadOverride::end, 0.0, 1.0, false},
    {"attack", kPadAttack, &SamplerPadOverride::attack, 0.0, 2.0, false},
    {"release", kPadRelease, &SamplerPadOverride::release, 0.001, 4.0, false},
    {"filterHz", kPadFilterHz, &SamplerPadOverride::filterHz, 20.0, 20000.0, false},
    {"resonance", kPadResonance, &SamplerPadOverride::resonance, 0.1, 18.0, false},
    {"reverse", kPadReverse, &SamplerPadOverride::reverse, 0.0, 1.0, true},
    {"muted", kPadMuted, &SamplerPadOverride::muted, 0.0, 1.0, true},
    {"chokeGroup", kPadChokeGroup, &SamplerPadOverride::chokeGroup, 0.0, 8.0, true},
    {"roundRobinGroup", kPadRoundRobinGroup, &SamplerPadOverride::roundRobinGroup, 0.0, 8.0, true},
    {"velocitySensitivity", kPadVelocitySensitivity, &SamplerPadOverride::velocitySensitivity, 0.0,
     1.0, false},
};

const PadField* findField(const std::string& name) {
    for (const PadField& field : kPadFields)
        if (name == field.name) return &field;
    return nullptr;
}

bool accepts(const PadField& field, double value) {
    if (!std::isfinite(value) || value < field.lo || value > field.hi) return false;
    return !field.whole || value == std::floor(value);
}

// Reads one pad object; its member values lie at `depth`.
bool readPad(json::Reader& r, SamplerPadOverride& pad, int depth) {
    return json::walkObject(r, [&](const std::string& name) {
        double value = 0.0;
        if (!json::tryParseNumber(r, &value)) return json::skipValue(r, depth);
        const PadField* field = findField(name);
        if (field && accepts(*field, value)) {
            pad.*(field->member) = value;
            pad.mask |= field->bit;
        }
        return true;
    });
}

// A repeated id replaces the earlier pad in its place: of each run of pads
// with one id, the last one read moves to the place of the first, the others
// go. The pads are sorted by id through an array of their indexes, so a set
// of n pads costs n log n comparisons and no allocation. At most 256 pads.
void keepLastOfEachId(SamplerPadOverrides& pads) {
    constexpr uint16_t kDropped = UINT16_MAX;
    const std::size_t n = std::min(pads.size(), kMaxSamplerPadOverrides);
    std::array<uint16_t, kMaxSamplerPadOverrides> order;
    for (std::size_t i = 0; i < n; ++i)
        order[i] = static_cast<uint16_t>(i);
    std::sort(order.begin(), order.begin() + n, [&](uint16_t a, uint16_t b) {
        const int c = pads[a].id.compare(pads[b].id);
        return c < 0 || (c == 0 && a < b);
    });
    // source[i]: the pad that ends up at the place of pad i, or kDropped.
    std::array<uint16_t, kMaxSamplerPadOverrides> source;
    for (std::size_t first = 0; first < n;) {
        std::size_t next = first + 1;
        while (next < n && pads[order[next]].id == pads[order[first]].id)
            ++next;
        source[order[first]] = order[next - 1];
        for (std::size_t k = first + 1; k < next; ++k)
            source[order[k]] = kDropped;
        first = next;
    }
    // A pad moves only to a place at or before its own, and only from a
    // place not yet written: the last of its id lies after its first.
    std::size_t kept = 0;
    for (std::size_t i = 0; i < n; ++i) {
        if (source[i] == kDropped) continue;
        if (source[i] != kept) pads[kept] = std::move(pads[source[i]]);
        ++kept;
    }
    pads.erase(pads.begin() + static_cast<std::ptrdiff_t>(kept), pads.end());
}

} // namespace

void writeSamplerPadOverridesJson(std::string& out, const SamplerPadOverrides& pads) {
    out += '{';
    bool firstPad = true;
    for (const SamplerPadOverride& pad : pads) {
        if (pad.id.empty() || pad.mask == 0) continue;
        if (!firstPad) out += ',';
        firstPad = false;
        jsonAppendQuoted(out, std::string_view(pad.id));
        out += ":{";
        bool firstField = true;
        for (const PadField& field : kPadFields) {
            if ((pad.mask & field.bit) == 0) continue;
            if (!firstField) out += ',';
            firstField = false;
            out += '"';
            out += field.name;
            out += "\":";
            jsonAppendNumber(out, pad.*(field.member));
        }
        out += '}';
    }
    out += '}';
}

bool parseSamplerPadOverridesValue(json::Reader& r, SamplerPadOverrides& out, int depth) {
    SamplerPadOverrides pads; // in reading order, repeated ids included
    std::size_t members = 0;
    const bool ok = json::walkObject(r, [&](const std::string& key) {
        ++members;
        if (!json::peekIs(r, '{')) return json::skipValue(r, depth + 1);
        SamplerPadOverride pad;
        pad.id = key;
        if (!readPad(r, pad, depth + 2)) return false;
        // Past 256 members the set ends up empty anyway: only the syntax counts.
        // So at most 256 pads are read, and the set never has to drop one.
        if (pad.mask != 0 && pad.id.size() <= kMaxSamplerPadIdBytes &&
            members <= kMaxSamplerPadOverrides)
            pads.push_back(std::move(pad));
        return true;
    });
    if (!ok) return false;
    if (members > kMaxSamplerPadOverrides) pads.clear();
    keepLastOfEachId(pads);
    out = std::move(pads);
    return true;
}

bool parseSamplerPadOverridesJson(const char* text, std::size_t length, SamplerPadOverrides& out,
                                  json::ReadError* error) {
    json::Reader r = json::makeReader(text, length);
    SamplerPadOverrides pads;
    // The walker refuses anything but an object, and says so.
    if (!parseSamplerPadOverridesValue(r, pads, 0) || !json::finished(r))
        return json::report(r, text, error);
    out = std::move(pads);
    return true;
}

} // namespace velto
