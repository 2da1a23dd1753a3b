#include "product/descriptor_watch.h"

#include <atomic>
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
        : loop_(std::move(loop)), onReadable_(std::move(onReadable)) {}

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

    tresult PLUGIN_API queryInterface(const TUID iid, void** obj) override {
        QUERY_INTERFACE(iid, obj, FUnknown::iid, IEventHandler)
        QUERY_INTERFACE(iid, obj, IEventHandler::iid, IEventHandler)
        *obj = nullptr;
        return kNoInterface;
    }
    uint32 PLUGIN_API addRef() override { return ++refs_; }
    uint32 PLUGIN_API release() override {
        const uint32 left = --refs_;
        if (left == 0) delete this;
        return left;
    }

private:
    ~Handler() = default;

    IPtr<IRunLoop> loop_;
    std::function<void()> onReadable_;
    bool live_ = true;
    std::atomic<uint32> refs_{1};
};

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
