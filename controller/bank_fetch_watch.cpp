// VeltoController::BankBridge: the run-loop watch over a hosted fetch's helper.

#include "controller/controller.h"

#include "pluginterfaces/base/smartpointer.h"

namespace velto {

using namespace Steinberg;
using Steinberg::Linux::IRunLoop;

VeltoController::BankBridge::~BankBridge() {
    unwatchHostedFetch();
}

bool VeltoController::BankBridge::watchHostedFetch(int fd) {
    IPtr<IRunLoop> runLoop = hostRunLoop(controller_.getHostContext());
    if (!runLoop) runLoop = factoryRunLoop();
    // Without a run loop the cadence tick polls instead.
    BankControl& control = controller_.bankControl_;
    return fetchWatch_.start(runLoop, fd, [&control] { control.pollHostedFetch(); });
}

void VeltoController::BankBridge::unwatchHostedFetch() {
    fetchWatch_.stop();
}

} // namespace velto
