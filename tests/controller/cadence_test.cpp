// The cadence clock on the host's run loop and the exported clock functions,
// through the built bundle. Timers are fired by hand (RunLoop::fireTimers), so
// nothing here depends on how fast the machine runs.

#include "tests/controller/controller_fixture.h"

#include <string>
#include <utility>
#include <vector>

namespace velto::testing {
namespace {

using namespace Steinberg;

class Cadence : public BundleTest {
protected:
    void SetUp() override {
        BundleTest::SetUp();
        bridge_ = BridgeFunctions::of(*module_);
        ASSERT_TRUE(bridge_.complete());
    }
    void TearDown() override { context().setOffersRunLoop(true); }

    static host::HostContext& context() { return module_->context(); }
    static host::RunLoop& runLoop() { return context().runLoop(); }

    BridgeFunctions bridge_;
};

// Counts its callbacks; can stop its own clock from inside one.
struct Ticks {
    int count = 0;
    void* clock = nullptr;
    VeltoStopCadenceClockFn stopInside = nullptr;

    static void tick(void* self) {
        auto* t = static_cast<Ticks*>(self);
        ++t->count;
        if (t->stopInside) t->stopInside(std::exchange(t->clock, nullptr));
    }
};

TEST_F(Cadence, ControllerTicksOnTheHostsRunLoop) {
    const std::size_t before = runLoop().timerCount();
    auto plugin = makeInstance();
    ASSERT_TRUE(plugin);
    ASSERT_EQ(runLoop().timerCount(), before + 1);

    ASSERT_GE(runLoop().fireTimers(), 1);
    ASSERT_GE(runLoop().fireTimers(), 1);
    const auto polls = plugin->toProcessor().messages("velto.diag.transportPoll");
    ASSERT_EQ(polls.size(), 2u);
    EXPECT_EQ(polls[0].integer("reset"), 0);
    EXPECT_EQ(plugin->toProcessor().count("velto.diag.feedDrain"), 2u);
    // Poll then drain, in every tick.
    const auto all = plugin->toProcessor().messages();
    ASSERT_EQ(all.size(), 4u);
    EXPECT_EQ(all[0].id, "velto.diag.transportPoll");
    EXPECT_EQ(all[1].id, "velto.diag.feedDrain");

    plugin.reset(); // terminate stops the clock
    EXPECT_EQ(runLoop().timerCount(), before);
}

TEST_F(Cadence, EachControllerHasItsOwnClockAtAThirtiethOfASecond) {
    const std::size_t before = runLoop().timerCount();
    auto first = makeInstance();
    auto second = makeInstance();
    ASSERT_TRUE(first && second);
    EXPECT_EQ(runLoop().timerCount(), before + 2);
    runLoop().fireTimers();
    EXPECT_EQ(first->toProcessor().count("velto.diag.feedDrain"), 1u);
    EXPECT_EQ(second->toProcessor().count("velto.diag.feedDrain"), 1u);
}

TEST_F(Cadence, AHostWithoutARunLoopGetsNoClockAndTicksByHand) {
    context().setOffersRunLoop(false);
    const std::size_t before = runLoop().timerCount();
    auto plugin = makeInstance();
    ASSERT_TRUE(plugin);
    EXPECT_EQ(runLoop().timerCount(), before);

    Ticks ticks;
    EXPECT_EQ(bridge_.startClock(&Ticks::tick, &ticks, 0.0), nullptr);

    ASSERT_EQ(bridge_.tick(plugin->controller()), 1);
    EXPECT_EQ(plugin->toProcessor().count("velto.diag.transportPoll"), 1u);
    EXPECT_EQ(plugin->toProcessor().count("velto.diag.feedDrain"), 1u);
}

TEST_F(Cadence, ExportedClockRunsUntilStopped) {
    const std::size_t before = runLoop().timerCount();
    EXPECT_EQ(bridge_.startClock(nullptr, nullptr, 0.1), nullptr);
    EXPECT_EQ(runLoop().timerCount(), before);

    Ticks slow, fast;
    void* slowClock = bridge_.startClock(&Ticks::tick, &slow, 0.25);
    void* fastClock = bridge_.startClock(&Ticks::tick, &fast, -1.0);
    ASSERT_NE(slowClock, nullptr);
    ASSERT_NE(fastClock, nullptr);
    ASSERT_EQ(runLoop().timerCount(), before + 2);
    // A clock handle is the timer handler the run loop holds.
    std::vector<Linux::TimerInterval> intervals;
    for (void* clock : {slowClock, fastClock})
        intervals.push_back(
            runLoop().timerInterval(static_cast<Linux::ITimerHandler*>(clock)).value_or(0));
    EXPECT_EQ(intervals, (std::vector<Linux::TimerInterval>{250, 33})); // -1 runs at 1/30 s

    runLoop().fireTimers();
    runLoop().fireTimers();
    EXPECT_EQ(slow.count, 2);
    EXPECT_EQ(fast.count, 2);

    bridge_.stopClock(slowClock);
    runLoop().fireTimers();
    EXPECT_EQ(slow.count, 2);
    EXPECT_EQ(fast.count, 3);
    bridge_.stopClock(fastClock);
    bridge_.stopClock(nullptr);
    EXPECT_EQ(runLoop().timerCount(), before);
}

TEST_F(Cadence, AClockMayStopItselfFromItsOwnCallback) {
    const std::size_t before = runLoop().timerCount();
    Ticks ticks;
    ticks.stopInside = bridge_.stopClock;
    ticks.clock = bridge_.startClock(&Ticks::tick, &ticks, 0.0);
    ASSERT_NE(ticks.clock, nullptr);
    runLoop().fireTimers();
    runLoop().fireTimers();
    EXPECT_EQ(ticks.count, 1);
    EXPECT_EQ(ticks.clock, nullptr);
    EXPECT_EQ(runLoop().timerCount(), before);
}

} // namespace
} // namespace velto::testing
