// Every COM object of the host answers FUnknown and its own interfaces, no
// other, with pointers that obey the COM rules, and leaves its count where it
// was. The objects the host owns keep fixed counts; the handlers and streams a
// plug-in may hold are counted.

#include "host/component_handler.h"
#include "host/connection.h"
#include "host/event_list.h"
#include "host/host_context.h"
#include "host/parameter_changes.h"
#include "host/run_loop.h"
#include "host/run_loop_functions.h"
#include "host/streams.h"

#include "tests/support/interface_table.h"

#include "pluginterfaces/base/ibstream.h"
#include "pluginterfaces/vst/ivsthostapplication.h"
#include "pluginterfaces/vst/ivstmessage.h"

#include <gtest/gtest.h>

#include <functional>
#include <initializer_list>

namespace velto::host {
namespace {

using namespace Steinberg;
using namespace Steinberg::Vst;
using velto::testing::Counting;
using velto::testing::expectInterfaces;
using velto::testing::NamedIid;

struct InterfaceCase {
    const char* name;
    std::function<void(const std::function<void(FUnknown*)>&)> withObject;
    Counting counting;
    std::initializer_list<NamedIid> answers;
    NamedIid refused;
};

template <class T> auto owned() {
    return [](const std::function<void(FUnknown*)>& use) {
        T object;
        use(static_cast<FUnknown*>(&object));
    };
}

TEST(HostInterfaces, EachObjectAnswersItsInterfacesAndNoOther) {
    const auto timer = [](const std::function<void(FUnknown*)>& use) {
        use(TimerFunction::make([] {}));
    };
    const auto watch = [](const std::function<void(FUnknown*)>& use) {
        use(WatchFunction::make([](int) {}));
    };
    const auto stream = [](const std::function<void(FUnknown*)>& use) {
        use(ScriptedStream::create("bytes"));
    };
    const auto queue = [](const std::function<void(FUnknown*)>& use) {
        ParamValueQueue q(4);
        use(&q);
    };
    const InterfaceCase cases[] = {
        {"EventList",
         owned<EventList>(),
         Counting::fixed,
         {VELTO_IID(FUnknown), VELTO_IID(IEventList)},
         VELTO_IID(IParameterChanges)},
        {"ParameterChanges",
         owned<ParameterChanges>(),
         Counting::fixed,
         {VELTO_IID(FUnknown), VELTO_IID(IParameterChanges)},
         VELTO_IID(IParamValueQueue)},
        {"ParamValueQueue",
         queue,
         Counting::fixed,
         {VELTO_IID(FUnknown), VELTO_IID(IParamValueQueue)},
         VELTO_IID(IParameterChanges)},
        {"RunLoop",
         owned<RunLoop>(),
         Counting::fixed,
         {VELTO_IID(FUnknown), VELTO_IID(Linux::IRunLoop)},
         VELTO_IID(Linux::IEventHandler)},
        {"ComponentHandler",
         owned<ComponentHandler>(),
         Counting::fixed,
         {VELTO_IID(FUnknown), VELTO_IID(IComponentHandler)},
         VELTO_IID(IComponentHandler2)},
        {"ConnectionProxy",
         owned<ConnectionProxy>(),
         Counting::fixed,
         {VELTO_IID(FUnknown), VELTO_IID(IConnectionPoint)},
         VELTO_IID(IMessage)},
        {"TimerFunction",
         timer,
         Counting::counted,
         {VELTO_IID(FUnknown), VELTO_IID(Linux::ITimerHandler)},
         VELTO_IID(Linux::IEventHandler)},
        {"WatchFunction",
         watch,
         Counting::counted,
         {VELTO_IID(FUnknown), VELTO_IID(Linux::IEventHandler)},
         VELTO_IID(Linux::ITimerHandler)},
        {"ScriptedStream",
         stream,
         Counting::counted,
         {VELTO_IID(FUnknown), VELTO_IID(IBStream)},
         VELTO_IID(ISizeableStream)},
    };
    for (const InterfaceCase& c : cases) {
        SCOPED_TRACE(c.name);
        c.withObject(
            [&](FUnknown* object) { expectInterfaces(object, c.counting, c.answers, c.refused); });
    }
}

// The context answers the run loop with the loop itself (not the context), and
// only while it offers one.
TEST(HostInterfaces, ContextAnswersTheRunLoopOnlyWhileOffered) {
    HostContext context;
    expectInterfaces(&context, Counting::fixed, {VELTO_IID(FUnknown), VELTO_IID(IHostApplication)},
                     VELTO_IID(IComponentHandler));
    void* loop = nullptr;
    ASSERT_EQ(context.queryInterface(Linux::IRunLoop::iid, &loop), kResultOk);
    EXPECT_EQ(loop, static_cast<Linux::IRunLoop*>(&context.runLoop()));
    context.setOffersRunLoop(false);
    loop = &context;
    EXPECT_EQ(context.queryInterface(Linux::IRunLoop::iid, &loop), kNoInterface);
    EXPECT_EQ(loop, nullptr);
}

} // namespace
} // namespace velto::host
