#pragma once
// The CC router: turns one incoming controller message into parameter changes
// by the bindings of a CC map, with each binding's range, response curve,
// value encoding (absolute, three relative encodings, toggle) and takeover
// rule (jump, pickup, scaled).
//
// Any thread, the audio thread included: nothing here locks or allocates; the
// work is bounded (at most 129 curve evaluations per answering binding). One
// CcRouterState must not be used by two threads at once.

#include "ccmap/cc_map.h"
#include "product/params.h"

#include <cstdint>

namespace velto {

// One parameter change produced by the router.
struct CcResolution {
    uint32_t param = 0;      // parameter index, 0 to 2
    double normalized = 0.0; // 0 to 1
};

// What the router remembers of one map, per binding slot, so that relative
// encodings, toggles and takeover can look at what came before. Meaningful
// only together with the one map it was reset for.
struct CcRouterState {
    const CcMap* map = nullptr;
    uint8_t lastValue[kCcMapCapacity] = {};
    bool hasLastValue[kCcMapCapacity] = {};
    bool pickedUp[kCcMapCapacity] = {};
    double lastNormalized[kCcMapCapacity] = {};
    bool hasNormalized[kCcMapCapacity] = {};

    // Belongs to `map` from now on, with no memory of anything earlier.
    void reset(const CcMap* map);
};

// The current normalized value of a parameter, as the caller knows it.
using CcReadParam = double (*)(void* context, uint32_t param);

// The normalized value of `param` that controller value `value` (clamped to 0
// to 127) stands for under the binding's curve and range. Never NaN.
double ccApplyNormalized(const CcBinding& binding, const velto_param_desc& param, int value);

// Resolves one controller message (`channel` 1 to 16, `value` 0 to 127) onto
// the map's enabled bindings for this controller and channel, in slot order;
// writes at most `capacity` resolutions to `out` and returns how many. `state`
// and `readParam` may be null (relative modes then start from 0, pickup and
// scaled act like jump); a state that belongs to another map is reset first.
uint32_t ccResolve(const CcMap& map, int cc, int channel, int value, CcRouterState* state,
                   CcReadParam readParam, void* context, CcResolution* out, uint32_t capacity);

// Whether some binding of the map takes controller `cc` on `channel` (1 to
// 16): enabled, for that number, on that channel or every channel, and aimed
// at a parameter of the product. Such a controller belongs to the map even
// when a message of it resolves to nothing (a pickup not yet caught, a
// relative step of 0).
bool ccBound(const CcMap& map, int cc, int channel);

} // namespace velto
