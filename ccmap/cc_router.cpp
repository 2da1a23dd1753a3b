#include "ccmap/cc_router.h"

#include <algorithm>
#include <cmath>

namespace velto {
namespace {

constexpr int kMaxControllerValue = 127;

// Clamps to [lo, hi]; NaN (a range made of huge numbers gives inf - inf)
// becomes lo, so no NaN ever reaches a parameter.
double clampOrLow(double x, double lo, double hi) {
    if (!(x >= lo)) return lo;
    return x > hi ? hi : x;
}

double shaped(CcCurve curve, double x) {
    switch (curve) {
    case CcCurve::exp:
        return x * x;
    case CcCurve::log:
        return std::sqrt(x);
    case CcCurve::sCurve:
        return x * x * (3.0 - 2.0 * x);
    case CcCurve::linear:
        break;
    }
    return x;
}

// A plain value into the parameter's normalized range by its kind.
double normalizedForKind(const velto_param_desc& param, double plain) {
    switch (param.kind) {
    case VELTO_PARAM_KIND_LIST: {
        if (param.value_count < 2) return 0.0;
        const double last = double(param.value_count - 1);
        return clampOrLow(plain, 0.0, last) / last;
    }
    case VELTO_PARAM_KIND_TOGGLE:
        return clampOrLow(plain, param.min, param.max) >= 0.5 ? 1.0 : 0.0;
    default:
        if (param.min == param.max) return 0.0;
        return clampOrLow((plain - param.min) / (param.max - param.min), 0.0, 1.0);
    }
}

double rangeLow(const CcBinding& binding, const velto_param_desc& param) {
    return binding.hasMin ? binding.min : param.min;
}

double rangeHigh(const CcBinding& binding, const velto_param_desc& param) {
    return binding.hasMax ? binding.max : param.max;
}

// The controller position whose value lies closest to `reference`; the lowest
// position on ties.
int closestPosition(const CcBinding& binding, const velto_param_desc& param, double reference) {
    int best = 0;
    double bestDistance = HUGE_VAL;
    for (int k = 0; k <= kMaxControllerValue; ++k) {
        const double distance = std::fabs(ccApplyNormalized(binding, param, k) - reference);
        if (distance < bestDistance) {
            best = k;
            bestDistance = distance;
        }
    }
    return best;
}

// The signed step of a relative encoding; 0 means "no movement".
int relativeStep(CcValueMode mode, int v) {
    switch (mode) {
    case CcValueMode::relativeSignedBit:
        if (v == 0 || v == 64) return 0;
        return v > 64 ? v - 64 : -v;
    case CcValueMode::relativeBinaryOffset:
        return v - 64;
    case CcValueMode::relativeTwosComplement:
        if (v == 0 || v == 64) return 0;
        return v < 64 ? v : v - 128;
    default:
        return 0;
    }
}

bool isRelative(CcValueMode mode) {
    return mode == CcValueMode::relativeSignedBit || mode == CcValueMode::relativeBinaryOffset ||
           mode == CcValueMode::relativeTwosComplement;
}

// Everything one answering binding needs to decide its result.
struct BindingInput {
    const CcBinding& binding;
    const velto_param_desc& param;
    CcRouterState* state;
    uint32_t slot;
    int v;
    int prev;
    bool hadPrev;
    double current;
    bool currentKnown;
};

bool resolveRelative(const BindingInput& in, double& result) {
    const int step = relativeStep(in.binding.valueMode, in.v);
    if (step == 0) return false;
    const double reference = in.currentKnown ? in.current : 0.0;
    const int k = closestPosition(in.binding, in.param, reference);
    result = ccApplyNormalized(in.binding, in.param, std::clamp(k + step, 0, kMaxControllerValue));
    return true;
}

bool resolveToggle(const BindingInput& in, double& result) {
    if (in.v < 64 || (in.hadPrev && in.prev > 63)) return false;
    const double low = normalizedForKind(in.param, rangeLow(in.binding, in.param));
    const double high = normalizedForKind(in.param, rangeHigh(in.binding, in.param));
    if (!in.currentKnown) {
        result = high;
    } else {
        result = std::fabs(in.current - low) <= std::fabs(in.current - high) ? high : low;
    }
    return true;
}

bool resolvePickup(const BindingInput& in, double& result) {
    if (!in.state->pickedUp[in.slot]) {
        const int k = closestPosition(in.binding, in.param, in.current);
        const bool passed = in.hadPrev && ((in.prev < k && k < in.v) || (in.prev > k && k > in.v));
        if (in.v != k && !passed) return false;
        in.state->pickedUp[in.slot] = true;
    }
    result = ccApplyNormalized(in.binding, in.param, in.v);
    return true;
}

bool resolveScaled(const BindingInput& in, double& result) {
    if (!in.hadPrev) return false;
    const int k = closestPosition(in.binding, in.param, in.current);
    const int moved = in.v - in.prev;
    const int room = in.v > in.prev ? kMaxControllerValue - in.prev : in.prev;
    if (moved == 0 || room == 0) return false;
    const int reach = moved > 0 ? kMaxControllerValue - k : k;
    const double target = (double(k) + double(reach) / double(room) * double(moved)) / 127.0;
    const double position = std::round(std::clamp(target, 0.0, 1.0) * 127.0);
    result = ccApplyNormalized(in.binding, in.param, int(position));
    return true;
}

bool resolveAbsolute(const BindingInput& in, double& result) {
    switch (in.binding.takeover) {
    case CcTakeover::pickup:
        if (in.state != nullptr && in.currentKnown) return resolvePickup(in, result);
        break;
    case CcTakeover::scaled:
        if (in.currentKnown) return resolveScaled(in, result);
        break;
    case CcTakeover::jump:
        break;
    }
    result = ccApplyNormalized(in.binding, in.param, in.v);
    return true;
}

bool resolveBinding(const BindingInput& in, double& result) {
    if (isRelative(in.binding.valueMode)) return resolveRelative(in, result);
    if (in.binding.valueMode == CcValueMode::toggle) return resolveToggle(in, result);
    return resolveAbsolute(in, result);
}

bool answers(const CcBinding& binding, int cc, int channel) {
    return binding.enabled && binding.cc == cc &&
           (binding.channel == 0 || binding.channel == channel) && binding.param < paramCount();
}

} // namespace

void CcRouterState::reset(const CcMap* newMap) {
    *this = CcRouterState{};
    map = newMap;
}

double ccApplyNormalized(const CcBinding& binding, const velto_param_desc& param, int value) {
    const double x = double(std::clamp(value, 0, kMaxControllerValue)) / 127.0;
    const double lo = rangeLow(binding, param);
    const double hi = rangeHigh(binding, param);
    const double plain = lo + shaped(binding.curve, std::min(x, 1.0)) * (hi - lo);
    return normalizedForKind(param, plain);
}

uint32_t ccResolve(const CcMap& map, int cc, int channel, int value, CcRouterState* state,
                   CcReadParam readParam, void* context, CcResolution* out, uint32_t capacity) {
    if (out == nullptr || capacity == 0) return 0;
    if (state != nullptr && state->map != &map) state->reset(&map);
    const int v = std::clamp(value, 0, kMaxControllerValue);
    const uint32_t count = std::min(map.count, kCcMapCapacity);
    uint32_t n = 0;
    for (uint32_t j = 0; j < count && n < capacity; ++j) {
        const CcBinding& binding = map.bindings[j];
        if (!answers(binding, cc, channel)) continue;
        BindingInput in{binding, paramTable()[binding.param], state, j, v, 0, false, 0.0, false};
        if (state != nullptr) {
            in.prev = state->lastValue[j];
            in.hadPrev = state->hasLastValue[j];
            state->lastValue[j] = uint8_t(v);
            state->hasLastValue[j] = true;
        }
        if (readParam != nullptr) {
            in.current = clampOrLow(readParam(context, binding.param), 0.0, 1.0);
            in.currentKnown = true;
        } else if (state != nullptr && state->hasNormalized[j]) {
            in.current = state->lastNormalized[j];
            in.currentKnown = true;
        }
        double result = 0.0;
        if (!resolveBinding(in, result)) continue;
        out[n++] = CcResolution{binding.param, result};
        if (state != nullptr) {
            state->lastNormalized[j] = result;
            state->hasNormalized[j] = true;
        }
    }
    return n;
}

bool ccBound(const CcMap& map, int cc, int channel) {
    const uint32_t count = std::min(map.count, kCcMapCapacity);
    for (uint32_t j = 0; j < count; ++j)
        if (answers(map.bindings[j], cc, channel)) return true;
    return false;
}

} // namespace velto
