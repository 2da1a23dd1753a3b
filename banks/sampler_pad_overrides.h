#pragma once
// Per-pad adjustments a user makes on top of a bank's zones, and their JSON
// form, the "pads" value: {"kick":{"gain":0.5,"muted":1},"snare":{"transpose":-2}}.
// Each member is one pad, keyed by its id; its value holds the set fields.
//
// Reading and writing run on the controller's thread and on the processor's
// non-real-time paths (messages, state), never on the audio thread.

#include "json/json_reader.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace velto {

inline constexpr std::size_t kMaxSamplerPadOverrides = 256;
inline constexpr std::size_t kMaxSamplerPadIdBytes = 160;

// Mask bits: a value field counts only when its bit is set.
enum SamplerPadField : uint32_t {
    kPadTranspose = 0x0001,
    kPadFineTune = 0x0002,
    kPadGain = 0x0004,
    kPadPan = 0x0008,
    kPadStart = 0x0010,
    kPadEnd = 0x0020,
    kPadAttack = 0x0040,
    kPadRelease = 0x0080,
    kPadFilterHz = 0x0100,
    kPadResonance = 0x0200,
    kPadReverse = 0x0400,
    kPadMuted = 0x0800,
    kPadChokeGroup = 0x1000,
    kPadRoundRobinGroup = 0x2000,
    kPadVelocitySensitivity = 0x4000,
};

struct SamplerPadOverride {
    std::string id;                   // the pad's key in the "pads" value
    uint32_t mask = 0;                // which of the fields below are set
    double transpose = 0.0;           // -24 to 24, whole numbers
    double fineTune = 0.0;            // -100 to 100
    double gain = 1.0;                // 0 to 4
    double pan = 0.0;                 // -1 to 1
    double start = 0.0;               // 0 to 1
    double end = 1.0;                 // 0 to 1
    double attack = 0.0;              // 0 to 2
    double release = 0.025;           // 0.001 to 4
    double filterHz = 20000.0;        // 20 to 20000
    double resonance = 0.7;           // 0.1 to 18
    double reverse = 0.0;             // exactly 0 or 1
    double muted = 0.0;               // exactly 0 or 1
    double chokeGroup = 0.0;          // 0 to 8, whole numbers
    double roundRobinGroup = 0.0;     // 0 to 8, whole numbers
    double velocitySensitivity = 1.0; // 0 to 1

    friend bool operator==(const SamplerPadOverride&, const SamplerPadOverride&) = default;
};

// At most 256 overrides with unique ids, in reading order.
using SamplerPadOverrides = std::vector<SamplerPadOverride>;

// Appends the "pads" value: every override with a non-empty id and a non-zero
// mask, its set fields in a fixed order. An empty set is written "{}".
void writeSamplerPadOverridesJson(std::string& out, const SamplerPadOverrides& pads);

// Reads a whole text that is one "pads" value followed only by whitespace. On
// success `out` is replaced; on failure it is left unchanged and `error`,
// when given, says where and why.
bool parseSamplerPadOverridesJson(const char* text, std::size_t length, SamplerPadOverrides& out,
                                  json::ReadError* error = nullptr);

// The "pads" map reader used inside other documents (the state document's
// "sampler" member, bridge messages). Reads one object at the cursor into
// `out`, which is replaced as a whole; `depth` is the nesting level of that
// object (0 for a whole text). Values out of range, not whole where a whole
// number is required, or not finite are ignored; pads left without a field,
// and pads with ids longer than 160 bytes, are dropped; a repeated id replaces
// the earlier pad; pads beyond the 256th are dropped, and an object with more
// than 256 members in all gives an empty set. Returns false on malformed text.
bool parseSamplerPadOverridesValue(json::Reader& r, SamplerPadOverrides& out, int depth);

} // namespace velto
