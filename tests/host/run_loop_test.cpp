// The host's Linux run loop: timers and descriptor watches, driven by the
// caller, and handlers that change the registrations from inside callbacks.
// No test measures time: they count callbacks.

#include "host/host_context.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>

namespace velto::host {
namespace {

using namespace Steinberg;
using namespace std::chrono_literals;

// A reference-counted handler as a plug-in would make one; it deletes itself
// when its last reference goes, so a use after release shows under ASan.
template <class Interface> class Handler : public Interface {
public:
    virtual ~Handler() = default;
    std::function<void()> action;
    int calls = 0;

    tresult PLUGIN_API queryInterface(const TUID iid, void** obj) override {
        QUERY_INTERFACE(iid, obj, FUnknown::iid, Interface)
        QUERY_INTERFACE(iid, obj, Interface::iid, Interface)
        *obj = nullptr;
        return kNoInterface;
    }
    uint32 PLUGIN_API addRef() override { return ++refs; }
    uint32 PLUGIN_API release() override {
        const uint32 left = --refs;
        if (left == 0) delete this;
        return left;
    }

protected:
    void called() {
        ++calls;
        if (action) action();
    }
    std::atomic<uint32> refs{1};
};

class Timer : public Handler<Linux::ITimerHandler> {
public:
    void PLUGIN_API onTimer() override { called(); }
};

class Watcher : public Handler<Linux::IEventHandler> {
public:
    void PLUGIN_API onFDIsSet(Linux::FileDescriptor fd) override {
        lastFd = fd;
        called();
    }
    Linux::FileDescriptor lastFd = -1;
};

TEST(RunLoop, HostContextOffersItUnlessWithdrawn) {
    HostContext context;
    void* obj = nullptr;
    ASSERT_EQ(context.queryInterface(Linux::IRunLoop::iid, &obj), kResultOk);
    EXPECT_EQ(obj, static_cast<Linux::IRunLoop*>(&context.runLoop()));
    context.setOffersRunLoop(false);
    EXPECT_EQ(context.queryInterface(Linux::IRunLoop::iid, &obj), kNoInterface);
    EXPECT_EQ(obj, nullptr);
}

TEST(RunLoop, TimersFireWhileTheLoopRuns) {
    RunLoop loop;
    Timer* timer = new Timer;
    ASSERT_EQ(loop.registerTimer(timer, 1), kResultOk);
    EXPECT_TRUE(loop.runUntil([&] { return timer->calls >= 3; }, 10s));
    EXPECT_EQ(loop.timerInterval(timer), Linux::TimerInterval(1));
    EXPECT_EQ(loop.unregisterTimer(timer), kResultOk);
    const int calls = timer->calls;
    loop.runFor(5ms);
    EXPECT_EQ(timer->calls, calls);
    EXPECT_EQ(loop.unregisterTimer(timer), kInvalidArgument);
    EXPECT_EQ(loop.registerTimer(nullptr, 10), kInvalidArgument);
    timer->release();
}

// A plug-in that stops its timer from inside the timer, and lets it go there.
TEST(RunLoop, TimerMayUnregisterAndReleaseItselfInItsCallback) {
    RunLoop loop;
    Timer* timer = new Timer;
    int calls = 0;
    timer->action = [&] {
        ++calls;
        loop.unregisterTimer(timer);
        timer->release(); // the last reference the plug-in had
    };
    ASSERT_EQ(loop.registerTimer(timer, 1), kResultOk);
    EXPECT_TRUE(loop.runUntil([&] { return calls > 0; }, 10s));
    loop.runFor(5ms);
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(loop.timerCount(), 0u);
}

TEST(RunLoop, CallbackChangesApplyToTheNextDispatch) {
    RunLoop loop;
    Timer* first = new Timer;
    Timer* second = new Timer;
    Timer* added = new Timer;
    // Fired in registration order: the first removes the second before its turn
    // and adds a third, which waits for the next round.
    first->action = [&] {
        loop.unregisterTimer(second);
        loop.registerTimer(added, 1);
    };
    loop.registerTimer(first, 1000);
    loop.registerTimer(second, 1000);
    EXPECT_EQ(loop.fireTimers(), 1);
    EXPECT_EQ(second->calls, 0);
    EXPECT_EQ(added->calls, 0);
    EXPECT_EQ(loop.timerCount(), 2u);
    first->action = nullptr;
    EXPECT_EQ(loop.fireTimers(), 2);
    EXPECT_EQ(added->calls, 1);
    loop.unregisterTimer(first);
    loop.unregisterTimer(added);
    for (Timer* t : {first, second, added})
        t->release();
}

TEST(RunLoop, WatchedDescriptorIsReportedWhenReadable) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    RunLoop loop;
    Watcher* watcher = new Watcher;
    watcher->action = [&] {
        char byte;
        ASSERT_EQ(read(fds[0], &byte, 1), 1);
    };
    ASSERT_EQ(loop.registerEventHandler(watcher, fds[0]), kResultOk);
    EXPECT_EQ(loop.eventHandlerCount(), 1u);
    EXPECT_EQ(loop.runOnce(0ms), 0) << "nothing to read yet";
    ASSERT_EQ(write(fds[1], "x", 1), 1);
    EXPECT_TRUE(loop.runUntil([&] { return watcher->calls == 1; }, 10s));
    EXPECT_EQ(watcher->lastFd, fds[0]);

    EXPECT_EQ(loop.unregisterEventHandler(watcher), kResultOk);
    ASSERT_EQ(write(fds[1], "y", 1), 1);
    loop.runFor(5ms);
    EXPECT_EQ(watcher->calls, 1);
    EXPECT_EQ(loop.unregisterEventHandler(watcher), kInvalidArgument);
    EXPECT_EQ(loop.registerEventHandler(watcher, -1), kInvalidArgument);
    watcher->release();
    close(fds[0]);
    close(fds[1]);
}

// The loop belongs to the thread that made it: every call from another thread
// is refused with a line on the standard error stream and changes nothing,
// and the owner's own calls go on working.
TEST(RunLoop, CallsFromAnotherThreadAreRefused) {
    RunLoop loop;
    Timer* owned = new Timer;
    Timer* stranger = new Timer;
    Watcher* watcher = new Watcher;
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    ASSERT_EQ(loop.registerTimer(owned, 1), kResultOk);

    struct Refused {
        tresult registerTimer, unregisterTimer, registerWatch, unregisterWatch;
        int fired, ran;
        bool until, hasTimer;
        std::size_t timers;
    } r{};
    ::testing::internal::CaptureStderr();
    std::thread other([&] {
        r.registerTimer = loop.registerTimer(stranger, 1);
        r.unregisterTimer = loop.unregisterTimer(owned);
        r.registerWatch = loop.registerEventHandler(watcher, fds[0]);
        r.unregisterWatch = loop.unregisterEventHandler(watcher);
        r.fired = loop.fireTimers();
        r.ran = loop.runOnce(0ms);
        r.until = loop.runUntil([] { return true; }, 0ms);
        r.hasTimer = loop.hasTimer(owned);
        r.timers = loop.timerCount();
    });
    other.join();
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(r.registerTimer, kResultFalse);
    EXPECT_EQ(r.unregisterTimer, kResultFalse);
    EXPECT_EQ(r.registerWatch, kResultFalse);
    EXPECT_EQ(r.unregisterWatch, kResultFalse);
    EXPECT_EQ(r.fired, 0);
    EXPECT_EQ(r.ran, 0);
    EXPECT_FALSE(r.until);
    EXPECT_FALSE(r.hasTimer);
    EXPECT_EQ(r.timers, 0u);
    EXPECT_EQ(owned->calls, 0);
    EXPECT_NE(err.find("velto-host: RunLoop::registerTimer refused: called off the thread that "
                       "owns the run loop\n"),
              std::string::npos)
        << err;
    EXPECT_NE(err.find("RunLoop::fireTimers refused"), std::string::npos) << err;

    // Nothing the other thread tried took effect; the owner carries on.
    EXPECT_TRUE(loop.hasTimer(owned));
    EXPECT_FALSE(loop.hasTimer(stranger));
    EXPECT_EQ(loop.eventHandlerCount(), 0u);
    EXPECT_EQ(loop.fireTimers(), 1);
    EXPECT_EQ(owned->calls, 1);
    EXPECT_EQ(loop.unregisterTimer(owned), kResultOk);
    EXPECT_EQ(loop.timerCount(), 0u);
    ::close(fds[0]);
    ::close(fds[1]);
    owned->release();
    stranger->release();
    watcher->release();
}

} // namespace
} // namespace velto::host
