#pragma once
// Run-loop handlers that call a function, for host code that wants a timer or
// a descriptor watch without writing a handler class:
//
//   ScopedTimer tick(loop, 10, [&] { processOneBlock(); });
//   ScopedWatch x(loop, ConnectionNumber(display), [&](int) { drainEvents(); });
//
// TimerFunction and WatchFunction are the handlers, reference counted (IPtr)
// as the IRunLoop contract expects: the loop takes a reference while it calls
// one, so a function may stop its own timer or watch from inside its call.
// ScopedTimer and ScopedWatch register on construction and unregister when
// they are stopped or destroyed; they are movable, not copyable.
// Main thread (the loop's thread) only.

#include "pluginterfaces/base/smartpointer.h"
#include "pluginterfaces/gui/iplugview.h"

#include <functional>
#include <utility>

namespace velto::host {

class TimerFunction final : public Steinberg::Linux::ITimerHandler {
public:
    static Steinberg::IPtr<TimerFunction> make(std::function<void()> onTimer);

    void PLUGIN_API onTimer() override;
    // Counted atomically; one reference at construction.
    DECLARE_FUNKNOWN_METHODS

private:
    explicit TimerFunction(std::function<void()> f) : function_(std::move(f)) { FUNKNOWN_CTOR }
    ~TimerFunction() = default;
    std::function<void()> function_;
};

class WatchFunction final : public Steinberg::Linux::IEventHandler {
public:
    static Steinberg::IPtr<WatchFunction> make(std::function<void(int fd)> onReadable);

    void PLUGIN_API onFDIsSet(Steinberg::Linux::FileDescriptor fd) override;
    // Counted atomically; one reference at construction.
    DECLARE_FUNKNOWN_METHODS

private:
    explicit WatchFunction(std::function<void(int)> f) : function_(std::move(f)) { FUNKNOWN_CTOR }
    ~WatchFunction() = default;
    std::function<void(int)> function_;
};

class ScopedTimer {
public:
    ScopedTimer() = default;
    // Calls `onTimer` every `milliseconds`; active() tells whether the loop took it.
    ScopedTimer(Steinberg::Linux::IRunLoop& loop, Steinberg::Linux::TimerInterval milliseconds,
                std::function<void()> onTimer);
    ~ScopedTimer() { stop(); }
    ScopedTimer(ScopedTimer&& other) noexcept;
    ScopedTimer& operator=(ScopedTimer&& other) noexcept;

    bool active() const { return loop_ != nullptr; }
    void stop();

private:
    Steinberg::Linux::IRunLoop* loop_ = nullptr;
    Steinberg::IPtr<TimerFunction> handler_;
};

class ScopedWatch {
public:
    ScopedWatch() = default;
    // Calls `onReadable(fd)` whenever `fd` is readable; active() tells whether the loop took it.
    ScopedWatch(Steinberg::Linux::IRunLoop& loop, int fd, std::function<void(int fd)> onReadable);
    ~ScopedWatch() { stop(); }
    ScopedWatch(ScopedWatch&& other) noexcept;
    ScopedWatch& operator=(ScopedWatch&& other) noexcept;

    bool active() const { return loop_ != nullptr; }
    void stop();

private:
    Steinberg::Linux::IRunLoop* loop_ = nullptr;
    Steinberg::IPtr<WatchFunction> handler_;
};

} // namespace velto::host
