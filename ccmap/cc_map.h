#pragma once
// The CC map: up to 64 bindings of a MIDI controller (number and channel) to
// one of the product's parameters, with an optional range, response curve,
// value encoding and takeover rule per binding. A fixed-size value, copied
// whole between controller, processor, state and editor; it never allocates.

#include <cstdint>

namespace velto {

inline constexpr uint32_t kCcMapCapacity = 64;

enum class CcCurve : uint8_t { linear = 0, exp = 1, log = 2, sCurve = 3 };

enum class CcValueMode : uint8_t {
    absolute = 0,
    relativeSignedBit = 1,
    relativeBinaryOffset = 2,
    relativeTwosComplement = 3,
    toggle = 4,
};

enum class CcTakeover : uint8_t { jump = 0, pickup = 1, scaled = 2 };

struct CcBinding {
    uint32_t param = 0;  // index in the product's parameter table
    uint8_t cc = 0;      // controller number, 0 to 127
    uint8_t channel = 0; // 0: every channel; 1 to 16: that channel
    CcCurve curve = CcCurve::linear;
    CcValueMode valueMode = CcValueMode::absolute;
    CcTakeover takeover = CcTakeover::jump;
    bool enabled = true;
    bool hasMin = false; // `min` replaces the parameter's own minimum
    bool hasMax = false; // `max` replaces the parameter's own maximum
    double min = 0.0;    // plain units
    double max = 0.0;    // plain units

    friend bool operator==(const CcBinding&, const CcBinding&) = default;
};

struct CcMap {
    uint32_t count = 0; // bindings in use: slots 0 to count - 1, in reading order
    CcBinding bindings[kCcMapCapacity] = {};

    // Back to a fresh map: no bindings, every slot at the default binding.
    void clear() { *this = CcMap{}; }
};

// True when both maps hold the same bindings in the same order (slots beyond
// `count` carry no meaning and are not compared).
inline bool sameBindings(const CcMap& a, const CcMap& b) {
    if (a.count != b.count || a.count > kCcMapCapacity) return false;
    for (uint32_t i = 0; i < a.count; ++i)
        if (!(a.bindings[i] == b.bindings[i])) return false;
    return true;
}

// One observed controller message, produced by the activity feed.
struct CcActivityRecord {
    uint8_t cc = 0;
    uint8_t channel = 0;
    uint8_t value = 0; // 0 to 127
};

} // namespace velto
