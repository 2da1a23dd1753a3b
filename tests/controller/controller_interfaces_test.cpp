// The controller and the run-loop handlers of the plug-in's side answer
// FUnknown and their own interfaces, no other, with pointers that obey the COM
// rules, and leave their counts where they were. The handlers are caught as the
// plug-in registers them on a run loop that only records.

#include "controller/cadence_clock.h"
#include "controller/controller.h"
#include "product/descriptor_watch.h"

#include "tests/support/interface_table.h"

#include "base/source/fobject.h"
#include "pluginterfaces/base/ipluginbase.h"
#include "pluginterfaces/base/iupdatehandler.h"
#include "pluginterfaces/vst/ivstaudioprocessor.h"
#include "pluginterfaces/vst/ivsteditcontroller.h"
#include "pluginterfaces/vst/ivstmessage.h"
#include "pluginterfaces/vst/ivstunits.h"

#include <gtest/gtest.h>

namespace velto {
namespace {

using namespace Steinberg;
using namespace Steinberg::Vst;
using velto::testing::Counting;
using velto::testing::expectInterfaces;

// Keeps the last handler of each kind; accepts everything. Not counted.
class RecordingRunLoop final : public Linux::IRunLoop {
public:
    tresult PLUGIN_API registerEventHandler(Linux::IEventHandler* handler,
                                            Linux::FileDescriptor) override {
        eventHandler = handler;
        return kResultOk;
    }
    tresult PLUGIN_API unregisterEventHandler(Linux::IEventHandler*) override { return kResultOk; }
    tresult PLUGIN_API registerTimer(Linux::ITimerHandler* handler, Linux::TimerInterval) override {
        timer = handler;
        return kResultOk;
    }
    tresult PLUGIN_API unregisterTimer(Linux::ITimerHandler*) override { return kResultOk; }
    tresult PLUGIN_API queryInterface(const TUID, void** obj) override {
        *obj = nullptr;
        return kNoInterface;
    }
    uint32 PLUGIN_API addRef() override { return 1; }
    uint32 PLUGIN_API release() override { return 1; }

    Linux::IEventHandler* eventHandler = nullptr;
    Linux::ITimerHandler* timer = nullptr;
};

TEST(ControllerInterfaces, ControllerAnswersWhatAHostAsksAnEditControllerFor) {
    IPtr<VeltoController> controller = owned(new VeltoController());
    expectInterfaces(controller->unknownCast(), Counting::counted,
                     {VELTO_IID(FUnknown), VELTO_IID(IEditController), VELTO_IID(IEditController2),
                      VELTO_IID(IMidiMapping), VELTO_IID(IUnitInfo), VELTO_IID(IPluginBase),
                      VELTO_IID(IConnectionPoint), VELTO_IID(IDependent), VELTO_IID(FObject)},
                     VELTO_IID(IAudioProcessor));
}

TEST(ControllerInterfaces, CadenceClockIsACountedTimerHandler) {
    RecordingRunLoop loop;
    CadenceClock* clock = startCadenceClock(
        &loop, [](void*) {}, nullptr, 0.0);
    ASSERT_NE(clock, nullptr);
    ASSERT_NE(loop.timer, nullptr);
    expectInterfaces(loop.timer, Counting::counted,
                     {VELTO_IID(FUnknown), VELTO_IID(Linux::ITimerHandler)},
                     VELTO_IID(Linux::IEventHandler));
    stopCadenceClock(clock);
}

TEST(ControllerInterfaces, DescriptorWatchHandlerIsACountedEventHandler) {
    RecordingRunLoop loop;
    DescriptorWatch watch;
    ASSERT_TRUE(watch.start(IPtr<Linux::IRunLoop>(&loop), 0, [] {}));
    ASSERT_NE(loop.eventHandler, nullptr);
    expectInterfaces(loop.eventHandler, Counting::counted,
                     {VELTO_IID(FUnknown), VELTO_IID(Linux::IEventHandler)},
                     VELTO_IID(Linux::ITimerHandler));
    watch.stop();
}

} // namespace
} // namespace velto
