// VeltoProcessor: the host's run loop watching a runtime bank load's worker,
// so that its result is taken up the moment it is ready.

#include "component/processor.h"

#include "pluginterfaces/base/smartpointer.h"
#include "pluginterfaces/gui/iplugview.h"

#include <atomic>
#include <new>

namespace velto {

using namespace Steinberg;
using Steinberg::Linux::FileDescriptor;
using Steinberg::Linux::IEventHandler;
using Steinberg::Linux::IRunLoop;

// Registered while a load runs. The run loop holds its own reference while
// it calls, so the processor may end the watch from inside the callback;
// once detached it calls nobody.
class VeltoProcessor::StagingWatch final : public IEventHandler {
public:
    StagingWatch(VeltoProcessor& processor, IPtr<IRunLoop> runLoop)
        : processor_(&processor), runLoop_(std::move(runLoop)) {}

    bool start(int fd) { return runLoop_->registerEventHandler(this, fd) == kResultOk; }
    void detach() {
        if (processor_ == nullptr) return;
        processor_ = nullptr;
        runLoop_->unregisterEventHandler(this);
    }

    void PLUGIN_API onFDIsSet(FileDescriptor) override {
        if (processor_ != nullptr) processor_->takeFinishedBankLoad();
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
    ~StagingWatch() = default;

    VeltoProcessor* processor_;
    IPtr<IRunLoop> runLoop_;
    std::atomic<uint32> refs_{1};
};

void VeltoProcessor::watchBankStaging() {
    unwatchBankStaging();
    if (!hostContext || staging_.descriptor() < 0) return;
    IPtr<IRunLoop> runLoop = FUnknownPtr<IRunLoop>(hostContext);
    if (!runLoop) return; // the controller's cadence messages bring the result instead
    auto* watch = new (std::nothrow) StagingWatch(*this, runLoop);
    if (watch == nullptr) return;
    if (!watch->start(staging_.descriptor())) {
        watch->release();
        return;
    }
    stagingWatch_ = watch;
}

void VeltoProcessor::unwatchBankStaging() {
    if (stagingWatch_ == nullptr) return;
    stagingWatch_->detach();
    stagingWatch_->release();
    stagingWatch_ = nullptr;
}

} // namespace velto
