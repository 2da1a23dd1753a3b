// VeltoController::BankBridge: the run-loop watch over a hosted fetch's helper.

#include "controller/controller.h"

#include "pluginterfaces/base/smartpointer.h"

#include <atomic>
#include <new>

namespace velto {

using namespace Steinberg;
using Steinberg::Linux::FileDescriptor;
using Steinberg::Linux::IEventHandler;
using Steinberg::Linux::IRunLoop;

// Registered on the controller's run loop while a fetch runs. The run loop
// holds its own reference while it calls, so the bank control may end the
// watch from inside the callback; once detached it calls nobody.
class VeltoController::BankBridge::FetchWatch final : public IEventHandler {
public:
    FetchWatch(BankControl& control, IPtr<IRunLoop> runLoop)
        : control_(&control), runLoop_(std::move(runLoop)) {}

    bool start(int fd) { return runLoop_->registerEventHandler(this, fd) == kResultOk; }
    void detach() {
        if (control_ == nullptr) return;
        control_ = nullptr;
        runLoop_->unregisterEventHandler(this);
    }

    void PLUGIN_API onFDIsSet(FileDescriptor) override {
        if (control_ != nullptr) control_->pollHostedFetch();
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
    ~FetchWatch() = default;

    BankControl* control_;
    IPtr<IRunLoop> runLoop_;
    std::atomic<uint32> refs_{1};
};

VeltoController::BankBridge::~BankBridge() {
    unwatchHostedFetch();
}

bool VeltoController::BankBridge::watchHostedFetch(int fd) {
    unwatchHostedFetch();
    IPtr<IRunLoop> runLoop = hostRunLoop(controller_.getHostContext());
    if (!runLoop) runLoop = factoryRunLoop();
    if (!runLoop) return false; // the cadence tick polls instead
    auto* watch = new (std::nothrow) FetchWatch(controller_.bankControl_, runLoop);
    if (watch == nullptr) return false;
    if (!watch->start(fd)) {
        watch->release();
        return false;
    }
    fetchWatch_ = watch;
    return true;
}

void VeltoController::BankBridge::unwatchHostedFetch() {
    if (fetchWatch_ == nullptr) return;
    fetchWatch_->detach();
    fetchWatch_->release();
    fetchWatch_ = nullptr;
}

} // namespace velto
