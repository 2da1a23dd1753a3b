#pragma once
// RunLoop: the host's Linux run loop (Steinberg::Linux::IRunLoop), which a
// plug-in finds on the host context and uses for its timers and for watching
// file descriptors. Nothing runs by itself: the caller drives the loop with
// runOnce / runFor / runUntil (which wait with poll) or fires the timers by
// hand with fireTimers, always on the thread that owns the loop (the test's
// "main thread").
//
// Handlers are not owned: the plug-in keeps them alive while they are
// registered and unregisters them before it lets them go. While a callback
// runs, the loop holds a reference to its handler, so a handler may unregister
// itself (or any other) from inside its own callback, and register new ones;
// a handler registered during a dispatch is first called in a later one.
//
// The loop belongs to the thread that made it. A call from any other thread
// (a plug-in instance created or torn down off the main thread) would race
// with the owner over the registrations and leave the loop calling handlers
// that are gone, so it is refused: kResultFalse from the IRunLoop calls, no
// callbacks from the driving calls, nothing from the inspection calls, and a
// line on the standard error stream saying which call was refused.

#include "pluginterfaces/gui/iplugview.h"

#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <thread>
#include <vector>

namespace velto::host {

class RunLoop : public Steinberg::Linux::IRunLoop {
public:
    using Clock = std::chrono::steady_clock;

    RunLoop() : owner_(std::this_thread::get_id()) {}
    virtual ~RunLoop() = default;
    RunLoop(const RunLoop&) = delete;
    RunLoop& operator=(const RunLoop&) = delete;

    //--- IRunLoop (called by the plug-in on the loop's thread) ---
    // Watches `fd` for readability; one handler may watch several descriptors.
    Steinberg::tresult PLUGIN_API registerEventHandler(
        Steinberg::Linux::IEventHandler* handler, Steinberg::Linux::FileDescriptor fd) override;
    // Stops every watch of this handler; kInvalidArgument if it had none.
    Steinberg::tresult PLUGIN_API
    unregisterEventHandler(Steinberg::Linux::IEventHandler* handler) override;
    // Calls the handler every `milliseconds` (at least 1). Registering a
    // handler that is already registered changes its interval.
    Steinberg::tresult PLUGIN_API
    registerTimer(Steinberg::Linux::ITimerHandler* handler,
                  Steinberg::Linux::TimerInterval milliseconds) override;
    // kInvalidArgument if the handler has no timer.
    Steinberg::tresult PLUGIN_API
    unregisterTimer(Steinberg::Linux::ITimerHandler* handler) override;

    // Owned by its host context: references are not counted.
    Steinberg::tresult PLUGIN_API queryInterface(const Steinberg::TUID iid, void** obj) override;
    Steinberg::uint32 PLUGIN_API addRef() override { return 1; }
    Steinberg::uint32 PLUGIN_API release() override { return 1; }

    //--- Driving the loop ---
    // Waits until the next timer is due or a watched descriptor is readable,
    // but no longer than `maxWait`, then makes the callbacks that are due.
    // Returns the number of callbacks made.
    int runOnce(std::chrono::milliseconds maxWait);
    // Runs the loop for `duration`; returns the number of callbacks made.
    int runFor(std::chrono::milliseconds duration);
    // Runs the loop until `done()` holds (checked before waiting and after
    // every dispatch) or `timeout` passes; returns whether `done()` held.
    bool runUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout);
    // Calls every registered timer once, now, whatever its interval; returns
    // the number of callbacks made. Deterministic ticking for tests.
    int fireTimers();

    //--- Inspection ---
    std::size_t timerCount() const;
    std::size_t eventHandlerCount() const; // distinct handlers with at least one watch
    bool hasTimer(Steinberg::Linux::ITimerHandler* handler) const;
    std::optional<Steinberg::Linux::TimerInterval>
    timerInterval(Steinberg::Linux::ITimerHandler* handler) const;
    // The longest single callback (descriptor or timer) since the loop was
    // made or the last reset: how long the plug-in held the host's thread.
    std::chrono::nanoseconds longestCallback() const { return longest_; }
    void resetLongestCallback() { longest_ = {}; }

private:
    struct Timer {
        Steinberg::Linux::ITimerHandler* handler;
        Steinberg::Linux::TimerInterval interval;
        Clock::time_point due;
        bool live;
    };
    struct Watch {
        Steinberg::Linux::IEventHandler* handler;
        Steinberg::Linux::FileDescriptor fd;
        bool live;
    };

    // True on the owning thread; otherwise reports the refused call.
    bool onOwnerThread(const char* call) const;
    Timer* findTimer(Steinberg::Linux::ITimerHandler* handler);
    const Timer* findTimer(Steinberg::Linux::ITimerHandler* handler) const;
    int dispatchWatches(const std::vector<std::size_t>& ready);
    int dispatchTimers(Clock::time_point now, bool all);
    void callTimer(std::size_t index);
    std::chrono::milliseconds untilNextTimer(Clock::time_point now,
                                             std::chrono::milliseconds cap) const;
    void purge();
    void noteCallback(Clock::time_point start);

    const std::thread::id owner_;
    std::vector<Timer> timers_;
    std::vector<Watch> watches_;
    int dispatching_ = 0;
    std::chrono::nanoseconds longest_{};
};

} // namespace velto::host
