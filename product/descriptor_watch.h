#pragma once
// One descriptor watched by a host's run loop: `onReadable` runs on the loop's
// thread (the host's main thread) whenever the descriptor can be read, until
// the watch stops. The run loop holds its own reference to the handler while
// it calls it, so the owner may stop the watch from inside `onReadable`; once
// stopped, the handler calls nobody, even if the loop calls it once more.
//
// Main thread: every member function.

#include "pluginterfaces/base/smartpointer.h"
#include "pluginterfaces/gui/iplugview.h"

#include <functional>

namespace velto {

class DescriptorWatch {
public:
    DescriptorWatch() = default;
    ~DescriptorWatch() { stop(); }
    DescriptorWatch(const DescriptorWatch&) = delete;
    DescriptorWatch& operator=(const DescriptorWatch&) = delete;

    // Ends an earlier watch, then watches `fd` on `loop`; false, with nothing
    // watched, when there is no loop or it refuses the descriptor.
    bool start(Steinberg::IPtr<Steinberg::Linux::IRunLoop> loop, int fd,
               std::function<void()> onReadable);
    void stop();
    bool active() const { return handler_ != nullptr; }

private:
    class Handler;
    Handler* handler_ = nullptr; // one reference, while watching
};

} // namespace velto
