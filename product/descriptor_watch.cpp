#include "product/descriptor_watch.h"

#include <new>
#include <utility>

namespace velto {

using namespace Steinberg;
using Steinberg::Linux::FileDescriptor;
using Steinberg::Linux::IEventHandler;
using Steinberg::Linux::IRunLoop;

class DescriptorWatch::Handler final : public IEventHandler {
public:
    Handler(IPtr<IRunLoop> loop, std::function<void()> onReadable)
        : loop_(std::move(loop)), onReadable_(std::move(onReadable)) {
        FUNKNOWN_CTOR
    }

    bool start(int fd) { return loop_->registerEventHandler(this, fd) == kResultOk; }
    // The callback is kept until the last reference goes: it may be the one
    // running now.
    void detach() {
        if (!live_) return;
        live_ = false;
        loop_->unregisterEventHandler(this);
    }

    void PLUGIN_API onFDIsSet(FileDescriptor) override {
        if (live_) onReadable_();
    }

    // One reference at construction, counted atomically.
    DECLARE_FUNKNOWN_METHODS

private:
    ~Handler() = default;

    IPtr<IRunLoop> loop_;
    std::function<void()> onReadable_;
    bool live_ = true;
};

// The SDK's macro returns its int32 count as uint32: never negative while
// the object lives, so the conversion it warns about loses nothing.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wsign-conversion"
IMPLEMENT_FUNKNOWN_METHODS(DescriptorWatch::Handler, IEventHandler, IEventHandler::iid)
#pragma GCC diagnostic pop

bool DescriptorWatch::start(IPtr<IRunLoop> loop, int fd, std::function<void()> onReadable) {
    stop();
    if (!loop || fd < 0) return false;
    auto* handler = new (std::nothrow) Handler(std::move(loop), std::move(onReadable));
    if (handler == nullptr) return false;
    if (!handler->start(fd)) {
        handler->release();
        return false;
    }
    handler_ = handler;
    return true;
}

void DescriptorWatch::stop() {
    if (handler_ == nullptr) return;
    Handler* handler = std::exchange(handler_, nullptr);
    handler->detach();
    handler->release();
}

} // namespace velto
