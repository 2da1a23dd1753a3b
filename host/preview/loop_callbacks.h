#pragma once
// Callbacks on the host's run loop for the preview: a repeating timer and a
// descriptor watch, each a plain function, registered for the object's
// lifetime. Main thread (the run loop's owner).

#include "host/run_loop.h"

#include <functional>

namespace velto::host::preview {

class LoopTimer : public Steinberg::Linux::ITimerHandler {
public:
    LoopTimer(RunLoop& loop, Steinberg::Linux::TimerInterval milliseconds,
              std::function<void()> onTimer);
    virtual ~LoopTimer();
    LoopTimer(const LoopTimer&) = delete;
    LoopTimer& operator=(const LoopTimer&) = delete;

    void PLUGIN_API onTimer() override { onTimer_(); }
    Steinberg::tresult PLUGIN_API queryInterface(const Steinberg::TUID iid, void** obj) override;
    // Owned by its creator: references are not counted.
    Steinberg::uint32 PLUGIN_API addRef() override { return 1; }
    Steinberg::uint32 PLUGIN_API release() override { return 1; }

private:
    RunLoop& loop_;
    std::function<void()> onTimer_;
};

class LoopWatch : public Steinberg::Linux::IEventHandler {
public:
    // Calls `onReadable` whenever `fd` is readable; the descriptor stays the caller's.
    LoopWatch(RunLoop& loop, int fd, std::function<void()> onReadable);
    virtual ~LoopWatch();
    LoopWatch(const LoopWatch&) = delete;
    LoopWatch& operator=(const LoopWatch&) = delete;

    void PLUGIN_API onFDIsSet(Steinberg::Linux::FileDescriptor) override { onReadable_(); }
    Steinberg::tresult PLUGIN_API queryInterface(const Steinberg::TUID iid, void** obj) override;
    Steinberg::uint32 PLUGIN_API addRef() override { return 1; }
    Steinberg::uint32 PLUGIN_API release() override { return 1; }

private:
    RunLoop& loop_;
    std::function<void()> onReadable_;
};

} // namespace velto::host::preview
