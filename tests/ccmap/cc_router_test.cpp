// The CC router: curves and ranges at their ends and middle, the relative
// encodings with their clamps at both ends, toggles, and the three takeover
// rules with and without the router's memory and a parameter reader.

#include "ccmap/cc_activity_feed.h"
#include "ccmap/cc_map_store.h"
#include "ccmap/cc_router.h"
#include "products/tonara/params.h"
#include "tests/support/alloc_guard.h"

#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <string>
#include <vector>

namespace velto {
namespace {

const velto_param_desc& semitones() {
    return VELTO_PARAMS[kParamSemitones];
}

// Descriptors of kinds the product itself does not have.
velto_param_desc descriptor(int32_t kind, double min, double max, int32_t valueCount = 0) {
    velto_param_desc desc = VELTO_PARAMS[kParamSemitones];
    desc.kind = kind;
    desc.min = min;
    desc.max = max;
    desc.value_count = valueCount;
    return desc;
}

CcBinding binding(uint8_t cc, uint32_t param = kParamSemitones) {
    CcBinding b;
    b.cc = cc;
    b.param = param;
    return b;
}

CcMap mapOf(std::initializer_list<CcBinding> bindings) {
    CcMap map;
    for (const CcBinding& b : bindings)
        map.bindings[map.count++] = b;
    return map;
}

// The value of controller position k under a linear binding over the whole
// range of "tonara.semitones".
double pos(int k) {
    return double(k) / 127.0;
}

struct ApplyCase {
    const char* name;
    velto_param_desc desc;
    CcCurve curve;
    std::optional<double> min, max;
    int value;
    double expected;
};

TEST(CcApplyNormalized, CurvesRangesAndKindsAtTheirEndsAndMiddle) {
    const double x = 64.0 / 127.0;
    const velto_param_desc toggle = descriptor(VELTO_PARAM_KIND_TOGGLE, 0, 1);
    const velto_param_desc list = descriptor(VELTO_PARAM_KIND_LIST, 0, 4, 5);
    const std::vector<ApplyCase> cases = {
        {"linear low", semitones(), CcCurve::linear, {}, {}, 0, 0.0},
        {"linear middle", semitones(), CcCurve::linear, {}, {}, 64, x},
        {"linear high", semitones(), CcCurve::linear, {}, {}, 127, 1.0},
        {"exp low", semitones(), CcCurve::exp, {}, {}, 0, 0.0},
        {"exp middle", semitones(), CcCurve::exp, {}, {}, 64, x * x},
        {"exp high", semitones(), CcCurve::exp, {}, {}, 127, 1.0},
        {"log low", semitones(), CcCurve::log, {}, {}, 0, 0.0},
        {"log middle", semitones(), CcCurve::log, {}, {}, 64, std::sqrt(x)},
        {"log high", semitones(), CcCurve::log, {}, {}, 127, 1.0},
        {"s-curve low", semitones(), CcCurve::sCurve, {}, {}, 0, 0.0},
        {"s-curve middle", semitones(), CcCurve::sCurve, {}, {}, 64, x * x * (3 - 2 * x)},
        {"s-curve high", semitones(), CcCurve::sCurve, {}, {}, 127, 1.0},
        {"below 0 is 0", semitones(), CcCurve::linear, {}, {}, -5, 0.0},
        {"above 127 is 127", semitones(), CcCurve::exp, {}, {}, 300, 1.0},
        {"range -12..12 low", semitones(), CcCurve::linear, -12.0, 12.0, 0, 24.0 / 72.0},
        {"range -12..12 high", semitones(), CcCurve::linear, -12.0, 12.0, 127, 48.0 / 72.0},
        {"range max only", semitones(), CcCurve::linear, {}, 0.0, 127, 0.5},
        {"reversed range", semitones(), CcCurve::linear, 36.0, -36.0, 0, 1.0},
        {"range beyond the parameter clamps", semitones(), CcCurve::linear, {}, 100.0, 127, 1.0},
        {"toggle just below half", toggle, CcCurve::linear, {}, {}, 63, 0.0},
        {"toggle just above half", toggle, CcCurve::linear, {}, {}, 64, 1.0},
        {"list middle, not rounded", list, CcCurve::linear, {}, {}, 64, 4.0 * x / 4.0},
        {"list clamps its plain value", list, CcCurve::linear, -10.0, 10.0, 127, 1.0},
        {"list of one value",
         descriptor(VELTO_PARAM_KIND_LIST, 0, 0, 1),
         CcCurve::linear,
         {},
         {},
         127,
         0.0},
        {"empty continuous range",
         descriptor(VELTO_PARAM_KIND_CONTINUOUS, 2, 2),
         CcCurve::linear,
         {},
         {},
         127,
         0.0},
        // inf - inf: the range's plain value is NaN; the parameter must not be.
        {"huge range", semitones(), CcCurve::linear, -1e308, 1e308, 0, 0.0},
    };
    for (const ApplyCase& c : cases) {
        CcBinding b = binding(1);
        b.curve = c.curve;
        b.hasMin = c.min.has_value();
        b.min = c.min.value_or(0.0);
        b.hasMax = c.max.has_value();
        b.max = c.max.value_or(0.0);
        EXPECT_NEAR(ccApplyNormalized(b, c.desc, c.value), c.expected, 1e-12) << c.name;
    }
}

// Results of a message sequence against the expected ones, to rounding.
void expectSequence(const std::vector<std::optional<double>>& actual,
                    const std::vector<std::optional<double>>& expected, const std::string& what) {
    ASSERT_EQ(actual.size(), expected.size()) << what;
    for (std::size_t i = 0; i < actual.size(); ++i) {
        ASSERT_EQ(actual[i].has_value(), expected[i].has_value()) << what << ", message " << i;
        if (actual[i]) {
            EXPECT_NEAR(*actual[i], *expected[i], 1e-12) << what << ", message " << i;
        }
    }
}
#define EXPECT_SEQUENCE(actual, expected) expectSequence(actual, expected, #actual)

// A parameter reader over a fixed array of normalized values.
double readValue(void* context, uint32_t param) {
    return static_cast<double*>(context)[param];
}

class CcResolveTest : public ::testing::Test {
protected:
    // Resolves one message; the results' values, or nothing.
    std::vector<double> resolve(const CcMap& map, int value, bool withState = true,
                                bool withReader = false, int cc = 1, int channel = 1) {
        CcResolution out[4];
        const uint32_t n = ccResolve(map, cc, channel, value, withState ? &state : nullptr,
                                     withReader ? &readValue : nullptr, params, out, 4);
        std::vector<double> values;
        for (uint32_t i = 0; i < n; ++i)
            values.push_back(out[i].normalized);
        return values;
    }
    // One result per message of a sequence (nullopt for no result).
    std::vector<std::optional<double>> sequence(const CcMap& map, std::vector<int> values,
                                                bool withState, bool withReader) {
        std::vector<std::optional<double>> results;
        for (int v : values) {
            const std::vector<double> r = resolve(map, v, withState, withReader);
            EXPECT_LE(r.size(), 1u);
            results.push_back(r.empty() ? std::nullopt : std::optional<double>(r[0]));
        }
        return results;
    }

    CcRouterState state;
    double params[3] = {0.0, 0.0, 0.0};
};

TEST_F(CcResolveTest, NothingWithoutRoomOrBindings) {
    const CcMap map = mapOf({binding(1)});
    CcResolution out[1];
    EXPECT_EQ(ccResolve(map, 1, 1, 64, nullptr, nullptr, nullptr, nullptr, 1), 0u);
    EXPECT_EQ(ccResolve(map, 1, 1, 64, nullptr, nullptr, nullptr, out, 0), 0u);
    EXPECT_EQ(ccResolve(CcMap{}, 1, 1, 64, nullptr, nullptr, nullptr, out, 1), 0u);
}

TEST_F(CcResolveTest, WhichBindingsAnswer) {
    CcBinding octave = binding(1, kParamOctave);
    CcBinding disabled = binding(1);
    disabled.enabled = false;
    CcBinding foreign = binding(1);
    foreign.param = 5; // outside the table: never answers, never indexes it
    CcBinding channel3 = binding(1, kParamOn);
    channel3.channel = 3;
    const CcMap map = mapOf({binding(1), disabled, foreign, binding(2), octave, channel3});

    CcResolution out[8];
    for (int channel = 1; channel <= 16; ++channel) {
        const uint32_t n = ccResolve(map, 1, channel, 127, nullptr, nullptr, nullptr, out, 8);
        ASSERT_EQ(n, channel == 3 ? 3u : 2u) << "channel " << channel;
        EXPECT_EQ(out[0].param, kParamSemitones);
        EXPECT_EQ(out[1].param, kParamOctave);
        if (channel == 3) {
            EXPECT_EQ(out[2].param, kParamOn);
        }
    }
    // Capacity 1: the earlier slot's answer, then the walk stops.
    ASSERT_EQ(ccResolve(map, 1, 3, 0, nullptr, nullptr, nullptr, out, 1), 1u);
    EXPECT_EQ(out[0].param, kParamSemitones);
    EXPECT_EQ(ccResolve(map, 9, 1, 64, nullptr, nullptr, nullptr, out, 8), 0u);
}

// A controller belongs to the map exactly when some binding would take part
// in its resolution, whether or not the message then produces a change.
TEST_F(CcResolveTest, BoundMeansSomeBindingTakesPart) {
    CcBinding disabled = binding(1);
    disabled.enabled = false;
    CcBinding foreign = binding(1);
    foreign.param = 5;
    CcBinding channel3 = binding(2);
    channel3.channel = 3;
    const CcMap map = mapOf({disabled, foreign, channel3, binding(4)});
    const struct {
        int cc;
        int channel;
        bool bound;
    } cases[] = {{1, 1, false}, {2, 3, true}, {2, 4, false}, {4, 16, true}, {5, 1, false}};
    for (const auto& c : cases)
        EXPECT_EQ(ccBound(map, c.cc, c.channel), c.bound) << "cc " << c.cc << " ch " << c.channel;
    EXPECT_FALSE(ccBound(CcMap{}, 4, 1));
}

TEST_F(CcResolveTest, RelativeEncodingsStepFromTheParametersPosition) {
    struct Case {
        CcValueMode mode;
        int value;
        int from;
        std::optional<int> to; // nullopt: no movement, no result
    };
    const std::vector<Case> cases = {
        {CcValueMode::relativeBinaryOffset, 64, 10, {}},
        {CcValueMode::relativeBinaryOffset, 65, 10, 11},
        {CcValueMode::relativeBinaryOffset, 63, 10, 9},
        {CcValueMode::relativeBinaryOffset, 0, 10, 0},      // -64, held at the bottom
        {CcValueMode::relativeBinaryOffset, 127, 100, 127}, // +63, held at the top
        {CcValueMode::relativeTwosComplement, 1, 10, 11},
        {CcValueMode::relativeTwosComplement, 127, 10, 9},  // wraps round to -1
        {CcValueMode::relativeTwosComplement, 65, 100, 37}, // -63
        {CcValueMode::relativeTwosComplement, 63, 126, 127},
        {CcValueMode::relativeTwosComplement, 0, 10, {}},
        {CcValueMode::relativeTwosComplement, 64, 10, {}},
        {CcValueMode::relativeSignedBit, 65, 10, 11},
        {CcValueMode::relativeSignedBit, 1, 10, 9},
        {CcValueMode::relativeSignedBit, 127, 10, 73},
        {CcValueMode::relativeSignedBit, 63, 10, 0}, // -63, held at the bottom
        {CcValueMode::relativeSignedBit, 0, 10, {}},
        {CcValueMode::relativeSignedBit, 64, 10, {}},
    };
    for (const Case& c : cases) {
        CcBinding b = binding(1);
        b.valueMode = c.mode;
        const CcMap map = mapOf({b});
        params[kParamSemitones] = pos(c.from);
        const std::vector<double> r = resolve(map, c.value, false, true);
        const auto where = ::testing::Message()
                           << "mode " << int(c.mode) << " value " << c.value << " from " << c.from;
        if (!c.to) {
            EXPECT_TRUE(r.empty()) << where;
            continue;
        }
        ASSERT_EQ(r.size(), 1u) << where;
        EXPECT_NEAR(r[0], pos(*c.to), 1e-12) << where;
    }
}

TEST_F(CcResolveTest, RelativeStepsWithoutAReaderFollowTheRoutersOwnResults) {
    CcBinding b = binding(1);
    b.valueMode = CcValueMode::relativeBinaryOffset;
    const CcMap map = mapOf({b});
    // Without a state or reader every step starts from 0.
    EXPECT_SEQUENCE(sequence(map, {66, 66}, false, false),
                    (std::vector<std::optional<double>>{pos(2), pos(2)}));
    // With a state each step starts where the previous one ended.
    EXPECT_SEQUENCE(sequence(map, {66, 66, 61}, true, false),
                    (std::vector<std::optional<double>>{pos(2), pos(4), pos(1)}));
}

TEST_F(CcResolveTest, ToggleActsOnTheWayUpThroughTheMiddle) {
    CcBinding b = binding(1, kParamOn);
    b.valueMode = CcValueMode::toggle;
    const CcMap map = mapOf({b});
    using R = std::vector<std::optional<double>>;
    // Unknown parameter: the high end first; then the router's own result flips.
    EXPECT_SEQUENCE(sequence(map, {100, 110}, true, false), (R{1.0, {}}));
    state.reset(nullptr);
    EXPECT_SEQUENCE(sequence(map, {100, 20, 100, 63, 64}, true, false), (R{1.0, {}, 0.0, {}, 1.0}));
    // With a reader: towards the end the parameter is farther from.
    params[kParamOn] = 0.9;
    EXPECT_SEQUENCE(sequence(map, {127}, false, true), (R{0.0}));
    params[kParamOn] = 0.5; // a tie goes to the high end
    EXPECT_SEQUENCE(sequence(map, {127}, false, true), (R{1.0}));

    // The range ends are the binding's, without the curve.
    CcBinding ranged = binding(1);
    ranged.valueMode = CcValueMode::toggle;
    ranged.curve = CcCurve::exp;
    ranged.hasMin = ranged.hasMax = true;
    ranged.min = -12;
    ranged.max = 12;
    params[kParamSemitones] = 0.0;
    EXPECT_SEQUENCE(sequence(mapOf({ranged}), {64}, false, true), (R{48.0 / 72.0}));
}

TEST_F(CcResolveTest, PickupWaitsUntilTheControllerReachesTheParameter) {
    CcBinding b = binding(1);
    b.takeover = CcTakeover::pickup;
    const CcMap map = mapOf({b});
    using R = std::vector<std::optional<double>>;
    params[kParamSemitones] = pos(80);
    struct Case {
        const char* name;
        std::vector<int> values;
        R expected;
    };
    const std::vector<Case> cases = {
        {"passes it going up", {10, 20, 90, 30}, {{}, {}, pos(90), pos(30)}},
        {"passes it going down", {120, 100, 60, 100}, {{}, {}, pos(60), pos(100)}},
        {"lands on it", {10, 80, 5}, {{}, pos(80), pos(5)}},
        {"a first message never passes", {90, 95}, {{}, {}}},
        {"steps over it by one", {79, 79, 81}, {{}, {}, pos(81)}},
    };
    for (const Case& c : cases) {
        state.reset(nullptr);
        expectSequence(sequence(map, c.values, true, true), c.expected, c.name);
    }
    // Without a state there is nothing to wait with: it jumps.
    EXPECT_SEQUENCE(sequence(map, {10}, false, true), (R{pos(10)}));
    // Without a reader and before any result: it jumps, then it has a position.
    state.reset(nullptr);
    EXPECT_SEQUENCE(sequence(map, {40, 100, 30}, true, false), (R{pos(40), {}, pos(30)}));
}

TEST_F(CcResolveTest, ScaledCoversTheRemainingDistanceInProportion) {
    CcBinding b = binding(1);
    b.takeover = CcTakeover::scaled;
    const CcMap map = mapOf({b});
    using R = std::vector<std::optional<double>>;
    params[kParamSemitones] = pos(80);
    struct Case {
        std::vector<int> values;
        R expected;
    };
    // From controller 64 with the parameter at 80: up by 32 of 63 covers 32/63
    // of the 47 left (80 + 23.87 gives 104); down by 32 of 64 covers half of 80.
    const std::vector<Case> cases = {
        {{64, 96}, {{}, pos(104)}}, {{64, 32}, {{}, pos(40)}},
        {{64, 0}, {{}, pos(0)}},    {{64, 127}, {{}, pos(127)}},
        {{64, 64}, {{}, {}}},       {{0, 0}, {{}, {}}}, // no movement at the bottom
    };
    for (const Case& c : cases) {
        state.reset(nullptr);
        expectSequence(sequence(map, c.values, true, true), c.expected,
                       std::to_string(c.values[0]) + " to " + std::to_string(c.values[1]));
    }
    // With a reader but no state it never moves the parameter.
    EXPECT_SEQUENCE(sequence(map, {10, 20, 30}, false, true), (R{{}, {}, {}}));
    // Without a reader: a jump first, then scaled from its own result.
    state.reset(nullptr);
    EXPECT_SEQUENCE(sequence(map, {50, 60}, true, false), (R{pos(50), pos(60)}));
}

TEST_F(CcResolveTest, AStateFollowsItsMapAndIsResetForAnother) {
    CcBinding b = binding(1);
    b.takeover = CcTakeover::pickup;
    const CcMap first = mapOf({b});
    const CcMap second = first; // same bindings, another map
    params[kParamSemitones] = pos(80);
    ASSERT_EQ(resolve(first, 80, true, true).size(), 1u); // picked up
    EXPECT_EQ(resolve(first, 10, true, true).size(), 1u);
    EXPECT_TRUE(resolve(second, 10, true, true).empty()); // fresh memory: waits again
    EXPECT_EQ(state.map, &second);
}

// What an audio thread would do with a CC message: take the published map,
// resolve the message with pickup and relative bindings, note the activity.
TEST(CcRealtime, TheReadingSideNeitherAllocatesNorFrees) {
    CcMapStore store;
    CcMap map;
    for (uint32_t i = 0; i < kCcMapCapacity; ++i) {
        map.bindings[i].cc = 1;
        map.bindings[i].param = i % kParamCount;
        map.bindings[i].takeover = i % 2 ? CcTakeover::pickup : CcTakeover::scaled;
        map.bindings[i].valueMode = i % 3 ? CcValueMode::absolute : CcValueMode::relativeSignedBit;
    }
    map.count = kCcMapCapacity;
    ASSERT_TRUE(store.publish(map));
    CcRouterState state;
    CcActivityFeed feed;
    double params[3] = {0.2, 0.5, 0.9};
    CcResolution out[kCcMapCapacity];
    uint32_t resolved = 0;

    test::AllocationGuard guard;
    for (int value = 0; value < 128; value += 9) {
        CcMapReadScope scope(store);
        resolved +=
            ccResolve(scope.map(), 1, 1, value, &state, &readValue, params, out, kCcMapCapacity);
        feed.record(1, 1, value);
    }
    EXPECT_EQ(guard.allocations(), 0u);
    EXPECT_EQ(guard.deallocations(), 0u);
    EXPECT_GT(resolved, 0u);
}

} // namespace
} // namespace velto
