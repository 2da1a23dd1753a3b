// VeltoProcessor: the host's run loop watching a runtime bank load's worker,
// so that its result is taken up the moment it is ready.

#include "component/processor.h"

#include "pluginterfaces/base/smartpointer.h"
#include "pluginterfaces/gui/iplugview.h"

namespace velto {

using namespace Steinberg;
using Steinberg::Linux::IRunLoop;

void VeltoProcessor::watchBankStaging() {
    unwatchBankStaging();
    if (!hostContext || staging_.descriptor() < 0) return;
    // Without a run loop the controller's cadence messages bring the result.
    stagingWatch_.start(FUnknownPtr<IRunLoop>(hostContext), staging_.descriptor(),
                        [this] { takeFinishedBankLoad(); });
}

void VeltoProcessor::unwatchBankStaging() {
    stagingWatch_.stop();
}

} // namespace velto
