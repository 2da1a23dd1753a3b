#include "host/run_loop_functions.h"

#include <utility>

namespace velto::host {

using namespace Steinberg;

namespace {

template <class Handler> uint32 releaseOne(Handler* handler, std::atomic<uint32>& references) {
    const uint32 left = --references;
    if (left == 0) delete handler;
    return left;
}

} // namespace

IPtr<TimerFunction> TimerFunction::make(std::function<void()> onTimer) {
    return owned(new TimerFunction(std::move(onTimer)));
}

void PLUGIN_API TimerFunction::onTimer() {
    if (function_) function_();
}

tresult PLUGIN_API TimerFunction::queryInterface(const TUID iid, void** obj) {
    QUERY_INTERFACE(iid, obj, FUnknown::iid, Linux::ITimerHandler)
    QUERY_INTERFACE(iid, obj, Linux::ITimerHandler::iid, Linux::ITimerHandler)
    *obj = nullptr;
    return kNoInterface;
}

uint32 PLUGIN_API TimerFunction::addRef() {
    return ++references_;
}
uint32 PLUGIN_API TimerFunction::release() {
    return releaseOne(this, references_);
}

IPtr<WatchFunction> WatchFunction::make(std::function<void(int)> onReadable) {
    return owned(new WatchFunction(std::move(onReadable)));
}

void PLUGIN_API WatchFunction::onFDIsSet(Linux::FileDescriptor fd) {
    if (function_) function_(fd);
}

tresult PLUGIN_API WatchFunction::queryInterface(const TUID iid, void** obj) {
    QUERY_INTERFACE(iid, obj, FUnknown::iid, Linux::IEventHandler)
    QUERY_INTERFACE(iid, obj, Linux::IEventHandler::iid, Linux::IEventHandler)
    *obj = nullptr;
    return kNoInterface;
}

uint32 PLUGIN_API WatchFunction::addRef() {
    return ++references_;
}
uint32 PLUGIN_API WatchFunction::release() {
    return releaseOne(this, references_);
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
