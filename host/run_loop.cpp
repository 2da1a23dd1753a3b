#include "host/run_loop.h"

#include "platform/descriptor_wait.h"

#include <algorithm>
#include <cstdio>
#include <set>

namespace velto::host {

using namespace Steinberg;
using Steinberg::Linux::FileDescriptor;
using Steinberg::Linux::IEventHandler;
using Steinberg::Linux::ITimerHandler;
using Steinberg::Linux::TimerInterval;

namespace {

// Holds a reference to a handler for the length of one callback.
template <class Handler> struct CallGuard {
    explicit CallGuard(Handler* h) : handler(h) { handler->addRef(); }
    ~CallGuard() { handler->release(); }
    Handler* handler;
};

} // namespace

IMPLEMENT_QUERYINTERFACE(RunLoop, Linux::IRunLoop, Linux::IRunLoop::iid)

tresult PLUGIN_API RunLoop::registerEventHandler(IEventHandler* handler, FileDescriptor fd) {
    if (!onOwnerThread("registerEventHandler")) return kResultFalse;
    if (handler == nullptr || fd < 0) return kInvalidArgument;
    for (const Watch& w : watches_)
        if (w.live && w.handler == handler && w.fd == fd) return kResultOk;
    watches_.push_back({handler, fd, true});
    return kResultOk;
}

tresult PLUGIN_API RunLoop::unregisterEventHandler(IEventHandler* handler) {
    if (!onOwnerThread("unregisterEventHandler")) return kResultFalse;
    bool found = false;
    for (Watch& w : watches_) {
        if (!w.live || w.handler != handler) continue;
        w.live = false;
        found = true;
    }
    purge();
    return found ? kResultOk : kInvalidArgument;
}

tresult PLUGIN_API RunLoop::registerTimer(ITimerHandler* handler, TimerInterval milliseconds) {
    if (!onOwnerThread("registerTimer")) return kResultFalse;
    if (handler == nullptr) return kInvalidArgument;
    const TimerInterval interval = std::max<TimerInterval>(milliseconds, 1);
    const Clock::time_point due = Clock::now() + std::chrono::milliseconds(interval);
    if (Timer* t = findTimer(handler)) {
        t->interval = interval;
        t->due = due;
        return kResultOk;
    }
    timers_.push_back({handler, interval, due, true});
    return kResultOk;
}

tresult PLUGIN_API RunLoop::unregisterTimer(ITimerHandler* handler) {
    if (!onOwnerThread("unregisterTimer")) return kResultFalse;
    Timer* t = findTimer(handler);
    if (t == nullptr) return kInvalidArgument;
    t->live = false;
    purge();
    return kResultOk;
}

bool RunLoop::onOwnerThread(const char* call) const {
    if (std::this_thread::get_id() == owner_) return true;
    std::fprintf(stderr,
                 "velto-host: RunLoop::%s refused: called off the thread that owns the run loop\n",
                 call);
    return false;
}

RunLoop::Timer* RunLoop::findTimer(ITimerHandler* handler) {
    for (Timer& t : timers_)
        if (t.live && t.handler == handler) return &t;
    return nullptr;
}

const RunLoop::Timer* RunLoop::findTimer(ITimerHandler* handler) const {
    return const_cast<RunLoop*>(this)->findTimer(handler);
}

// Entries are only erased outside a dispatch, so indices stay valid while
// callbacks run (a callback may still append).
void RunLoop::purge() {
    if (dispatching_ > 0) return;
    std::erase_if(timers_, [](const Timer& t) { return !t.live; });
    std::erase_if(watches_, [](const Watch& w) { return !w.live; });
}

std::chrono::milliseconds RunLoop::untilNextTimer(Clock::time_point now,
                                                  std::chrono::milliseconds cap) const {
    std::chrono::milliseconds wait = cap;
    for (const Timer& t : timers_) {
        if (!t.live) continue;
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(t.due - now);
        wait = std::min(wait, std::max(left, std::chrono::milliseconds(0)));
    }
    return wait;
}

int RunLoop::runOnce(std::chrono::milliseconds maxWait) {
    if (!onOwnerThread("runOnce")) return 0;
    const auto wait = untilNextTimer(Clock::now(), std::max(maxWait, std::chrono::milliseconds(0)));
    std::vector<platform::DescriptorWait> fds;
    std::vector<std::size_t> owners;
    for (std::size_t i = 0; i < watches_.size(); ++i) {
        if (!watches_[i].live) continue;
        fds.push_back({watches_[i].fd, false});
        owners.push_back(i);
    }
    platform::waitForDescriptors(fds.data(), fds.size(), static_cast<int>(wait.count()));
    std::vector<std::size_t> ready;
    for (std::size_t k = 0; k < fds.size(); ++k)
        if (fds[k].ready) ready.push_back(owners[k]);

    ++dispatching_;
    int calls = dispatchWatches(ready);
    calls += dispatchTimers(Clock::now(), false);
    --dispatching_;
    purge();
    return calls;
}

int RunLoop::dispatchWatches(const std::vector<std::size_t>& ready) {
    int calls = 0;
    for (std::size_t index : ready) {
        if (!watches_[index].live) continue; // unregistered by an earlier callback
        IEventHandler* handler = watches_[index].handler;
        const FileDescriptor fd = watches_[index].fd;
        CallGuard<IEventHandler> guard(handler);
        const Clock::time_point start = Clock::now();
        handler->onFDIsSet(fd);
        noteCallback(start);
        ++calls;
    }
    return calls;
}

int RunLoop::dispatchTimers(Clock::time_point now, bool all) {
    int calls = 0;
    const std::size_t count = timers_.size(); // timers added by callbacks wait for the next round
    for (std::size_t i = 0; i < count; ++i) {
        if (!timers_[i].live || (!all && timers_[i].due > now)) continue;
        callTimer(i);
        ++calls;
    }
    return calls;
}

void RunLoop::callTimer(std::size_t index) {
    Timer& t = timers_[index];
    // The next due time counts from now: a loop that was not driven for a while
    // calls a timer once, not once per missed interval.
    t.due = Clock::now() + std::chrono::milliseconds(t.interval);
    ITimerHandler* handler = t.handler;
    CallGuard<ITimerHandler> guard(handler);
    const Clock::time_point start = Clock::now();
    handler->onTimer();
    noteCallback(start);
}

void RunLoop::noteCallback(Clock::time_point start) {
    longest_ = std::max<std::chrono::nanoseconds>(longest_, Clock::now() - start);
}

int RunLoop::runFor(std::chrono::milliseconds duration) {
    if (!onOwnerThread("runFor")) return 0;
    const Clock::time_point end = Clock::now() + duration;
    int calls = 0;
    for (Clock::time_point now = Clock::now(); now < end; now = Clock::now())
        calls += runOnce(std::chrono::ceil<std::chrono::milliseconds>(end - now));
    return calls;
}

bool RunLoop::runUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
    if (!onOwnerThread("runUntil")) return false;
    const Clock::time_point end = Clock::now() + timeout;
    while (!done()) {
        const Clock::time_point now = Clock::now();
        if (now >= end) return false;
        runOnce(std::chrono::ceil<std::chrono::milliseconds>(end - now));
    }
    return true;
}

int RunLoop::fireTimers() {
    if (!onOwnerThread("fireTimers")) return 0;
    ++dispatching_;
    const int calls = dispatchTimers(Clock::now(), true);
    --dispatching_;
    purge();
    return calls;
}

std::size_t RunLoop::timerCount() const {
    if (!onOwnerThread("timerCount")) return 0;
    return static_cast<std::size_t>(
        std::count_if(timers_.begin(), timers_.end(), [](const Timer& t) { return t.live; }));
}

std::size_t RunLoop::eventHandlerCount() const {
    if (!onOwnerThread("eventHandlerCount")) return 0;
    std::set<IEventHandler*> handlers;
    for (const Watch& w : watches_)
        if (w.live) handlers.insert(w.handler);
    return handlers.size();
}

bool RunLoop::hasTimer(ITimerHandler* handler) const {
    return onOwnerThread("hasTimer") && findTimer(handler) != nullptr;
}

std::optional<TimerInterval> RunLoop::timerInterval(ITimerHandler* handler) const {
    if (!onOwnerThread("timerInterval")) return std::nullopt;
    const Timer* t = findTimer(handler);
    if (t == nullptr) return std::nullopt;
    return t->interval;
}

} // namespace velto::host
