#include "controller/cadence_clock.h"

#include "public.sdk/source/main/pluginfactory.h"

#include <cmath>
#include <new>

namespace velto {

using namespace Steinberg;
using Steinberg::Linux::IRunLoop;
using Steinberg::Linux::ITimerHandler;
using Steinberg::Linux::TimerInterval;

namespace {

// Milliseconds for the run loop: at least 1, at most a day.
TimerInterval intervalMs(double seconds) {
    if (!(seconds > 0.0)) seconds = kCadenceIntervalSeconds;
    const double ms = std::round(seconds * 1000.0);
    if (ms < 1.0) return 1;
    if (ms > 86400000.0) return 86400000;
    return static_cast<TimerInterval>(ms);
}

} // namespace

// The timer handler the run loop calls. One reference belongs to the clock's
// owner (released by stop); each firing holds another for its own length, so
// stopping from inside the callback never frees the object under it, whether
// or not the host holds a reference while it calls.
class CadenceClock final : public ITimerHandler {
public:
    CadenceClock(IRunLoop* runLoop, CadenceCallback callback, void* context)
        : runLoop_(runLoop), callback_(callback), context_(context) {
        FUNKNOWN_CTOR
    }

    bool start(TimerInterval ms) { return runLoop_->registerTimer(this, ms) == kResultOk; }

    void stop() {
        if (stopped_) return;
        stopped_ = true;
        runLoop_->unregisterTimer(this);
    }

    void PLUGIN_API onTimer() override {
        if (stopped_) return;
        addRef();
        callback_(context_);
        release();
    }

    // One reference at construction, counted atomically.
    DECLARE_FUNKNOWN_METHODS

private:
    ~CadenceClock() = default;

    IPtr<IRunLoop> runLoop_;
    CadenceCallback callback_;
    void* context_;
    bool stopped_ = false;
};

// The SDK's macro returns its int32 count as uint32: never negative while
// the object lives, so the conversion it warns about loses nothing.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wsign-conversion"
IMPLEMENT_FUNKNOWN_METHODS(CadenceClock, ITimerHandler, ITimerHandler::iid)
#pragma GCC diagnostic pop

IPtr<IRunLoop> hostRunLoop(FUnknown* context) {
    if (context == nullptr) return nullptr;
    return FUnknownPtr<IRunLoop>(context);
}

IPtr<IRunLoop> factoryRunLoop() {
    return gPluginFactory ? hostRunLoop(gPluginFactory->getHostContext()) : nullptr;
}

CadenceClock* startCadenceClock(IRunLoop* runLoop, CadenceCallback callback, void* context,
                                double intervalSeconds) {
    if (runLoop == nullptr || callback == nullptr) return nullptr;
    auto* clock = new (std::nothrow) CadenceClock(runLoop, callback, context);
    if (clock == nullptr) return nullptr;
    if (!clock->start(intervalMs(intervalSeconds))) {
        clock->release();
        return nullptr;
    }
    return clock;
}

void stopCadenceClock(CadenceClock* clock) {
    if (clock == nullptr) return;
    clock->stop();
    clock->release();
}

} // namespace velto
