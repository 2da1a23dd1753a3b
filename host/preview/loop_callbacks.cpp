#include "host/preview/loop_callbacks.h"

namespace velto::host::preview {

using namespace Steinberg;

LoopTimer::LoopTimer(RunLoop& loop, Linux::TimerInterval milliseconds,
                     std::function<void()> onTimer)
    : loop_(loop), onTimer_(std::move(onTimer)) {
    loop_.registerTimer(this, milliseconds);
}

LoopTimer::~LoopTimer() {
    loop_.unregisterTimer(this);
}

tresult PLUGIN_API LoopTimer::queryInterface(const TUID iid, void** obj) {
    QUERY_INTERFACE(iid, obj, FUnknown::iid, Linux::ITimerHandler)
    QUERY_INTERFACE(iid, obj, Linux::ITimerHandler::iid, Linux::ITimerHandler)
    *obj = nullptr;
    return kNoInterface;
}

LoopWatch::LoopWatch(RunLoop& loop, int fd, std::function<void()> onReadable)
    : loop_(loop), onReadable_(std::move(onReadable)) {
    loop_.registerEventHandler(this, fd);
}

LoopWatch::~LoopWatch() {
    loop_.unregisterEventHandler(this);
}

tresult PLUGIN_API LoopWatch::queryInterface(const TUID iid, void** obj) {
    QUERY_INTERFACE(iid, obj, FUnknown::iid, Linux::IEventHandler)
    QUERY_INTERFACE(iid, obj, Linux::IEventHandler::iid, Linux::IEventHandler)
    *obj = nullptr;
    return kNoInterface;
}

} // namespace velto::host::preview
