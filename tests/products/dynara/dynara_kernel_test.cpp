// Dynara's kernel through its C entry table only, as the engine drives it.

#include <cmath>
#include <cstdint>
#include <limits>
#include <ostream>
#include <vector>

#include <gtest/gtest.h>

#include "products/dynara/dynara_kernel.h"

namespace {

// Event kinds under short names, with a fixed unsigned type that matches the kernel's arguments.
enum : uint32_t {
    kParam = VELTO_KERNEL_EVENT_PARAMETER,
    kOn = VELTO_KERNEL_EVENT_NOTE_ON,
    kOff = VELTO_KERNEL_EVENT_NOTE_OFF,
    kCc = VELTO_KERNEL_EVENT_CONTROL_CHANGE,
    kPressure = VELTO_KERNEL_EVENT_POLY_PRESSURE,
};
enum : uint32_t {
    kOnOff = VELTO_DYNARA_PARAM_ON,
    kCurve = VELTO_DYNARA_PARAM_CURVE,
    kFloor = VELTO_DYNARA_PARAM_FLOOR,
    kCeiling = VELTO_DYNARA_PARAM_CEILING,
};

// A value that equals nothing, itself included, so it also serves as a result that fails a
// comparison.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// One output event as the kernel reports it. For notes `a` is the pitch and `b` the velocity.
// Comparison is exact, so an event that should pass unchanged may not pick up a rounding error.
struct Out {
    double kind, frame, a, b, channel;
    bool operator==(const Out&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Out& o) {
    return os << "{kind " << o.kind << ", frame " << o.frame << ", a " << o.a << ", b " << o.b
              << ", channel " << o.channel << "}";
}

// The curve as a musician reads it, computed here from its definition.
double expectedCurve(double v, double curvePercent) {
    // The exponent is 2 to the power of -2 * curve / 100: 50 gives 1/2, so 0.25 becomes 0.5, and
    // -100 gives 4, so 0.5 becomes 0.0625.
    return std::pow(v, std::exp2(-2.0 * curvePercent / 100.0));
}

// Gives each test a freshly initialised kernel. Events are queued with param() and event(), then
// run() processes one block and collects what came out. Parameters stay in force for later blocks
// of the same instance.
class DynaraKernel : public testing::Test {
protected:
    const velto_kernel_api& k = *velto_dynara_kernel();

    // Needed before create(), which returns 0 while the runtime is uninitialised.
    void SetUp() override { k.runtime_init(); }
    // Drops the instances a test leaves behind, so tests need not destroy them and handle numbers
    // start again at 1.
    void TearDown() override { velto_dynara_kernel_release(); }

    uint32_t create(uint32_t maxBlock = 128) {
        // The handle comes back as a double, and 0 means refused.
        const double handle = k.create(maxBlock, 0, 0, 48000);
        EXPECT_GT(handle, 0);
        return (uint32_t)handle;
    }
    void param(uint32_t h, uint32_t frame, uint32_t index, double value) {
        EXPECT_EQ(k.push_event(h, kParam, frame, index, value), 0) << "parameter " << index;
    }
    // Expects the push to be accepted. Tests of refused events call the kernel directly instead.
    void event(uint32_t h, uint32_t kind, uint32_t frame, uint32_t a, uint32_t channel,
               double value) {
        EXPECT_EQ(k.push_channel_event(h, kind, frame, a, channel, value), 0)
            << "kind " << kind << " a " << a;
    }
    // The frame count may be smaller than the block size given to create(), but not larger.
    // Outputs are copied here, so callers can compare them after further blocks.
    std::vector<Out> run(uint32_t h, uint32_t frames = 128) {
        EXPECT_EQ(k.process(h, frames), 0);
        std::vector<Out> out;
        const double n = k.event_output_count(h);
        for (uint32_t i = 0; i < n; ++i)
            out.push_back({k.event_output_kind(h, i), k.event_output_frame(h, i),
                           k.event_output_a(h, i), k.event_output_b(h, i),
                           k.event_output_channel(h, i)});
        return out;
    }
    // One note-on of velocity value `v` through the current parameters.
    double curveOf(uint32_t h, double v) {
        event(h, kOn, 0, 60, 0, v);
        const auto out = run(h);
        EXPECT_EQ(out.size(), 1u);
        // NaN makes the caller's comparison fail without reading from an empty vector.
        return out.empty() ? kNaN : out[0].b;
    }
};

// Sweeps all 127 velocities at falling, linear and rising curves. The default floor of 1/127
// applies throughout.
TEST_F(DynaraKernel, CurveKeepsItsEndpointsAndRisesWithVelocity) {
    for (double curve : {-100.0, -50.0, -1.0, 0.0, 37.0, 100.0}) {
        SCOPED_TRACE(curve);
        const uint32_t h = create();
        param(h, 0, kCurve, curve);
        run(h);
        double previous = 0;
        for (int velocity = 1; velocity <= 127; ++velocity) {
            const double v = velocity / 127.0;
            const double out = curveOf(h, v);
            EXPECT_GE(out, 1 / 127.0) << velocity;
            EXPECT_GE(out, previous) << velocity;
            // An exponent below 1 raises values between 0 and 1, and one above 1 lowers them.
            if (curve > 0) {
                EXPECT_GE(out, v) << velocity;
            }
            if (curve < 0) {
                EXPECT_LE(out, v) << velocity;
            }
            // On the floor the output no longer follows the formula. At curve -100 velocities 1 to
            // 37 end there, since (37 / 127)^4 is about 0.0072, below 1 / 127.
            if (out > 1 / 127.0) {
                EXPECT_DOUBLE_EQ(out, expectedCurve(v, curve)) << velocity;
            }
            previous = out;
        }
        EXPECT_EQ(curveOf(h, 1.0), 1.0);
        EXPECT_EQ(k.destroy(h), 0);
    }
}

TEST_F(DynaraKernel, CurveValuesAtKnownPoints) {
    struct Case {
        double curve, in, out;
    };
    const Case cases[] = {
        {0, 0.3, 0.3},       // linear leaves the velocity exactly
        {50, 0.25, 0.5},     // exponent 1/2
        {100, 0.0625, 0.5},  // exponent 1/4
        {-50, 0.5, 0.25},    // exponent 2
        {-100, 0.5, 0.0625}, // exponent 4
    };
    // One instance serves all cases, as each case overwrites the curve the last one set.
    const uint32_t h = create();
    for (const Case& c : cases) {
        param(h, 0, kCurve, c.curve);
        run(h);
        EXPECT_DOUBLE_EQ(curveOf(h, c.in), c.out) << "curve " << c.curve << " in " << c.in;
    }
}

TEST_F(DynaraKernel, FloorAndCeilingHoldTheVelocity) {
    struct Case {
        double floor, ceiling, inMidi, outMidi;
    };
    // In MIDI units, divided by 127 on the way in and multiplied back on the way out, hence the
    // small tolerance in the check.
    const Case cases[] = {
        {20, 100, 10, 20},   {20, 100, 110, 100}, {20, 100, 64, 64},
        {1, 127, 0, 1},      {1, 127, 127, 127},  {64, 64, 1, 64},
        {90, 30, 127, 90},   {90, 30, 5, 90}, // a ceiling below the floor counts as the floor
        {127, 127, 100, 127}};
    const uint32_t h = create();
    for (const Case& c : cases) {
        param(h, 0, kFloor, c.floor);
        param(h, 0, kCeiling, c.ceiling);
        run(h);
        EXPECT_NEAR(curveOf(h, c.inMidi / 127.0) * 127.0, c.outMidi, 1e-9)
            << "floor " << c.floor << " ceiling " << c.ceiling << " in " << c.inMidi;
    }
}

TEST_F(DynaraKernel, OffLeavesEveryEventAsItCame) {
    const uint32_t h = create();
    param(h, 0, kCurve, 100);
    param(h, 0, kFloor, 50);
    param(h, 0, kCeiling, 60);
    // Just below one half still counts as off, and 0.5 further down counts as on.
    param(h, 0, kOnOff, 0.49);
    // These inputs would all change if the settings applied: even 0.0 would rise to the floor.
    for (double v : {0.0, 0.3, 1.0, 2.5}) // 2.5: the engine's form of 0.5
        EXPECT_EQ(curveOf(h, v), v) << v;
    // The curve, floor and ceiling set while off are still stored. At curve 100, 0.3 becomes about
    // 94 and is cut to 60, and 0.001 becomes about 23 and is raised to 50.
    param(h, 0, kOnOff, 0.5);
    run(h);
    EXPECT_NEAR(curveOf(h, 0.3) * 127, 60, 1e-9) << "held at the ceiling";
    EXPECT_NEAR(curveOf(h, 0.001) * 127, 50, 1e-9) << "held at the floor";
}

TEST_F(DynaraKernel, OtherEventsPassOnTheirChannelAndNoteOnsKeepTheirs) {
    const uint32_t h = create();
    // A curve other than linear makes a mistake visible: applied to the pressure value it would
    // turn 0.7 into about 0.84.
    param(h, 0, kCurve, 50);
    event(h, kOn, 3, 60, 9, 0.25);
    event(h, kPressure, 4, 60, 9, 0.7);
    event(h, kCc, 5, 64, 2, 1.0);
    event(h, kOff, 6, 60, 9, 0.4);
    // Shares frame 6 with the note-off before it, so the expected list also fixes their order.
    event(h, kOff, 6, 61, 15, 0.0);
    const std::vector<Out> expected = {
        {kOn, 3, 60, 0.5, 9},  {kPressure, 4, 60, 0.7, 9}, {kCc, 5, 64, 1.0, 2},
        {kOff, 6, 60, 0.4, 9}, {kOff, 6, 61, 0.0, 15},
    };
    EXPECT_EQ(run(h), expected);
}

// The same velocity of 0.25 is played under three curves within one block: linear gives 0.25, +50
// gives 0.5 and -50 gives 0.0625.
TEST_F(DynaraKernel, AParameterChangeTakesEffectAtItsFrame) {
    const uint32_t h = create();
    event(h, kOn, 10, 60, 0, 0.25);
    param(h, 15, kCurve, 50);
    event(h, kOn, 20, 61, 0, 0.25);
    event(h, kOn, 30, 62, 0, 0.25);
    param(h, 30, kCurve, -50); // pushed after the note of its frame, still before it
    const auto out = run(h);
    ASSERT_EQ(out.size(), 3u);
    EXPECT_EQ(out[0], (Out{kOn, 10, 60, 0.25, 0}));
    EXPECT_EQ(out[1], (Out{kOn, 20, 61, 0.5, 0}));
    EXPECT_EQ(out[2], (Out{kOn, 30, 62, 0.0625, 0}));
}

TEST_F(DynaraKernel, TheBatchedCallDoesWhatTheOneByOneCallsDo) {
    const uint32_t h = create();
    // Fields are kind, frame, a, channel and value. The curve change at frame 8 applies to the
    // note at 8, whose 0.0625 becomes 0.5.
    const velto_kernel_event events[] = {
        {kOn, 2, 60, 4, 0.25},   {kParam, 8, kCurve, 0, 100},
        {kOn, 8, 61, 5, 0.0625}, {kOn, 1, 62, 0, 0.5}, // out of order: status 4, not queued
        {kOn, 9, 62, 16, 0.5},                         // channel 16: refused
        {kOn, 100, 63, 0, 0.5},                        // past the frame count: not delivered
    };
    double statuses[6] = {};
    velto_kernel_output outputs[8] = {};
    double count = -1;
    // The call succeeds although two events are refused, since each event has its own status. The
    // note at frame 100 gets status 0 because it fits the block size, but lies beyond the 64
    // frames processed.
    EXPECT_EQ(k.run_call(h, events, 6, statuses, 64, outputs, 8, &count), 0);
    EXPECT_EQ(std::vector<double>(statuses, statuses + 6), (std::vector<double>{0, 0, 0, 4, 2, 0}));
    ASSERT_EQ(count, 2);
    EXPECT_EQ(
        (Out{outputs[0].frame, outputs[0].kind, outputs[0].a, outputs[0].b, outputs[0].channel}),
        (Out{2, kOn, 60, 0.25, 4}));
    EXPECT_EQ(
        (Out{outputs[1].frame, outputs[1].kind, outputs[1].a, outputs[1].b, outputs[1].channel}),
        (Out{8, kOn, 61, 0.5, 5}));
    // This block has 128 frames, so the note at frame 100 would appear here if it were still
    // queued.
    EXPECT_TRUE(run(h).empty()) << "the undelivered event went with its call";
}

// Extreme and refused values: what the engine may hand over, and what comes
// out of one note-on of velocity 64 afterwards (a value that is not finite is
// refused at the push, as by every kernel, and changes nothing).
TEST_F(DynaraKernel, ParameterValuesAreClampedOrRefused) {
    struct Case {
        uint32_t index;
        double value;
        double pushStatus;
        double outMidi; // one note-on of velocity 64 afterwards, times 127
    };
    // Velocity 64 at the ends of the curve range: about 107 at +100 and about 8.2 at -100. A curve
    // of 1e9 or -1e9 has to give these same values.
    const double lifted = expectedCurve(64 / 127.0, 100) * 127;
    const double lowered = expectedCurve(64 / 127.0, -100) * 127;
    // Floor and ceiling are rounded to whole velocities and held within 1 to 127: a floor of 64.5
    // becomes 65, 64.49 becomes 64, 200 becomes 127, and a ceiling of -5 becomes 1.
    const Case cases[] = {
        {kCurve, 1e9, 0, lifted}, {kCurve, -1e9, 0, lowered},
        {kCurve, kInf, 3, 64},    {kCurve, -kInf, 3, 64},
        {kCurve, kNaN, 3, 64},    {kFloor, 0, 0, 64},
        {kFloor, 200, 0, 127},    {kFloor, 64.5, 0, 65},
        {kFloor, 64.49, 0, 64},   {kCeiling, -5, 0, 1},
        {kCeiling, 63.5, 0, 64},  {kCeiling, kNaN, 3, 64},
        {kOnOff, kNaN, 3, 64},    {4, 0, 2, 64}, // no such parameter
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "index " << c.index << " value " << c.value);
        // A new instance for each case, so that a refused value is judged against the defaults and
        // not against the case before.
        const uint32_t h = create();
        EXPECT_EQ(k.push_event(h, kParam, 0, c.index, c.value), c.pushStatus);
        EXPECT_NEAR(curveOf(h, 64 / 127.0) * 127, c.outMidi, 1e-9);
        EXPECT_EQ(k.destroy(h), 0);
    }
}

// In MIDI a note-on of velocity 0 means note-off, so such an output would end a note instead of
// starting it.
TEST_F(DynaraKernel, ANoteOnNeverLeavesAsVelocityZero) {
    struct Case {
        double curve, in;
    };
    // 2.0 is the engine's form of velocity 0, just as 2.5 is that of 0.5.
    const Case cases[] = {{-100, 1 / 127.0}, {-100, 0.0}, {0, 0.0}, {100, 0.0}, {-100, 2.0}};
    const uint32_t h = create();
    for (const Case& c : cases) {
        param(h, 0, kCurve, c.curve);
        run(h);
        EXPECT_EQ(curveOf(h, c.in), 1 / 127.0) << "curve " << c.curve << " in " << c.in;
    }
}

TEST_F(DynaraKernel, PushesAreRefusedByTheSharedRules) {
    const uint32_t h = create(64);
    struct Case {
        uint32_t kind, frame, a, channel;
        double value, status;
    };
    // Status 1 is a frame outside the block and 2 an invalid kind, number, channel or value.
    // Velocities are accepted from 0 to 1 or in the engine's form from 2 to 3, so 1.5 fits
    // neither.
    const Case cases[] = {
        {kOn, 64, 60, 0, 0.5, 1}, // frame not below the block size
        {kOn, 0, 128, 0, 0.5, 2}, // no such note
        {kOn, 0, 60, 16, 0.5, 2}, // no such channel
        {kOn, 0, 60, 0, 1.5, 2},  // between the two velocity forms
        {kOn, 0, 60, 0, kNaN, 2}, // a note's value is checked before finiteness
        {kOn, 0, 60, 0, -0.1, 2}, //
        {kOff, 0, 60, 0, 1.1, 2}, //
        {kCc, 0, 128, 0, 0.5, 2}, //
        {9, 0, 60, 0, 0.5, 2},    // no such kind
        {kOn, 0, 60, 0, 3.0, 0},  // the engine's form of velocity 1
    };
    for (const Case& c : cases)
        EXPECT_EQ(k.push_channel_event(h, c.kind, c.frame, c.a, c.channel, c.value), c.status)
            << "kind " << c.kind << " a " << c.a << " value " << c.value;
    EXPECT_EQ(k.push_event(999, kOn, 0, 60, 0.5), 1) << "unknown handle";
    EXPECT_EQ(k.process(h, 65), 1) << "frame count above the block size";
    ASSERT_EQ(run(h, 64).size(), 1u) << "only the accepted push was queued";

    // Fills the queue to its limit. The events share one frame, which the order rule allows: only
    // an earlier frame is refused.
    for (uint32_t i = 0; i < VELTO_KERNEL_MAX_EVENTS; ++i)
        event(h, kOn, 5, 60, 0, 0.5);
    EXPECT_EQ(k.push_event(h, kOn, 5, 60, 0.5), 3) << "the 65th event";
    // Parameter changes take places in the same queue as notes, so they meet the same limit.
    EXPECT_EQ(k.push_event(h, kParam, 5, kCurve, 10), 3) << "queue full";
    // The output has room for a full queue of notes, and processing frees the queue for the pushes
    // below.
    EXPECT_EQ(run(h, 64).size(), VELTO_KERNEL_MAX_EVENTS);
    event(h, kOn, 10, 60, 0, 0.5);
    EXPECT_EQ(k.push_event(h, kOn, 9, 60, 0.5), 4) << "earlier than the last";
}

TEST_F(DynaraKernel, InstancesAreHandledApartAndResetRestoresDefaults) {
    EXPECT_EQ(k.abi_version(), 2);
    const uint32_t a = create();
    const uint32_t b = create();
    // The first handles count up from 1. Together with the last check this shows that a handle
    // carries both its slot and a generation.
    EXPECT_EQ(a, 1u);
    EXPECT_EQ(b, 2u);
    param(a, 0, kCurve, 100);
    run(a);
    EXPECT_DOUBLE_EQ(curveOf(a, 0.0625), 0.5);
    EXPECT_DOUBLE_EQ(curveOf(b, 0.0625), 0.0625) << "b keeps its own parameters";
    // Left unprocessed on purpose, so that the reset has something to discard.
    event(a, kOn, 0, 60, 0, 0.5);
    EXPECT_EQ(k.reset(a), 0);
    EXPECT_TRUE(run(a).empty()) << "reset empties the queue";
    EXPECT_DOUBLE_EQ(curveOf(a, 0.0625), 0.0625) << "and restores the defaults";

    EXPECT_EQ(k.destroy(a), 0);
    // A destroyed handle is refused with status 1, also by a second destroy, and reports no
    // outputs.
    EXPECT_EQ(k.process(a, 1), 1);
    EXPECT_EQ(k.destroy(a), 1);
    EXPECT_EQ(k.event_output_count(a), 0);
    // Slot 0 is used again under a different number, so the old handle 1 cannot reach the new
    // instance.
    EXPECT_EQ(create(), 1u + VELTO_KERNEL_MAX_INSTANCES) << "the slot's next generation";
}

TEST_F(DynaraKernel, CreationRefusesWhatItCannotRun) {
    // A block size has to lie within 1 to 128. The later lines refuse a nonzero second or third
    // argument, and a last argument that is zero or not finite.
    EXPECT_EQ(k.create(129, 0, 0, 48000), 0);
    EXPECT_EQ(k.create(0, 0, 0, 48000), 0);
    EXPECT_EQ(k.create(128, 1, 0, 48000), 0);
    EXPECT_EQ(k.create(128, 0, 2, 48000), 0);
    EXPECT_EQ(k.create(128, 0, 0, 0), 0);
    EXPECT_EQ(k.create(128, 0, 0, kNaN), 0);
    EXPECT_EQ(k.create(128, 0, 0, kInf), 0);
    // Handle 1 is still free, so none of the refused calls above used up a slot.
    EXPECT_EQ(create(), 1u) << "refusals take no slot";
    velto_dynara_kernel_release();
    EXPECT_EQ(k.create(128, 0, 0, 48000), 0) << "released: uninitialised until runtime_init";
    float* data = nullptr;
    size_t count = 7;
    k.input_view(1, &data, &count);
    EXPECT_EQ(data, nullptr);
    k.runtime_init();
    // 123 was never handed out, yet after initialisation the view is a non-null pointer with a
    // count of 0, unlike the null pointer from the released kernel above.
    k.output_view(123, &data, &count);
    EXPECT_NE(data, nullptr);
    EXPECT_EQ(count, 0u);
    // Handles start again at 1 after a release and a new initialisation, with no generation
    // carried over.
    EXPECT_EQ(create(), 1u);
}

} // namespace
