#include "host/run_loop_functions.h"

#include <utility>

namespace velto::host {

using namespace Steinberg;

// The SDK's macro returns its int32 count as uint32: never negative while
// the object lives, so the conversion it warns about loses nothing.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wsign-conversion"
IMPLEMENT_FUNKNOWN_METHODS(TimerFunction, Linux::ITimerHandler, Linux::ITimerHandler::iid)
IMPLEMENT_FUNKNOWN_METHODS(WatchFunction, Linux::IEventHandler, Linux::IEventHandler::iid)
#pragma GCC diagnostic pop

IPtr<TimerFunction> TimerFunction::make(std::function<void()> onTimer) {
    return owned(new TimerFunction(std::move(onTimer)));
}

void PLUGIN_API TimerFunction::onTimer() {
    if (function_) function_();
}

IPtr<WatchFunction> WatchFunction::make(std::function<void(int)> onReadable) {
    return owned(new WatchFunction(std::move(onReadable)));
}

void PLUGIN_API WatchFunction::onFDIsSet(Linux::FileDescriptor fd) {
    if (function_) function_(fd);
}

ScopedTimer::ScopedTimer(Linux::IRunLoop& loop, Linux::TimerInterval milliseconds,
                         std::function<void()> onTimer)
    : handler_(TimerFunction::make(std::move(onTimer))) {
    if (loop.registerTimer(handler_, milliseconds) == kResultOk) loop_ = &loop;
}

ScopedTimer::ScopedTimer(ScopedTimer&& other) noexcept
    : loop_(std::exchange(other.loop_, nullptr)), handler_(std::move(other.handler_)) {}

ScopedTimer& ScopedTimer::operator=(ScopedTimer&& other) noexcept {
    if (this != &other) {
        stop();
        loop_ = std::exchange(other.loop_, nullptr);
        handler_ = std::move(other.handler_);
    }
    return *this;
}

void ScopedTimer::stop() {
    if (loop_) std::exchange(loop_, nullptr)->unregisterTimer(handler_);
}

ScopedWatch::ScopedWatch(Linux::IRunLoop& loop, int fd, std::function<void(int)> onReadable)
    : handler_(WatchFunction::make(std::move(onReadable))) {
    if (loop.registerEventHandler(handler_, fd) == kResultOk) loop_ = &loop;
}

ScopedWatch::ScopedWatch(ScopedWatch&& other) noexcept
    : loop_(std::exchange(other.loop_, nullptr)), handler_(std::move(other.handler_)) {}

ScopedWatch& ScopedWatch::operator=(ScopedWatch&& other) noexcept {
    if (this != &other) {
        stop();
        loop_ = std::exchange(other.loop_, nullptr);
        handler_ = std::move(other.handler_);
    }
    return *this;
}

void ScopedWatch::stop() {
    if (loop_) std::exchange(loop_, nullptr)->unregisterEventHandler(handler_);
}

} // namespace velto::host
