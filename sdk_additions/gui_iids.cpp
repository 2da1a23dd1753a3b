// Interface IDs of pluginterfaces/gui.
//
// The packaged SDK declares these interfaces but ships no source that defines
// their `iid` members; pluginview.cpp and vsteditcontroller.cpp need
// IPlugView::iid, and hosts and editors on Linux need the run-loop interfaces.
// The values themselves come from the DECLARE_CLASS_IID lines of the headers.

#include "pluginterfaces/gui/iplugview.h"
#include "pluginterfaces/gui/iplugviewcontentscalesupport.h"

namespace Steinberg {
DEF_CLASS_IID (IPlugView)
DEF_CLASS_IID (IPlugFrame)
DEF_CLASS_IID (IPlugViewContentScaleSupport)

namespace Linux {
DEF_CLASS_IID (IEventHandler)
DEF_CLASS_IID (ITimerHandler)
DEF_CLASS_IID (IRunLoop)
} // namespace Linux
} // namespace Steinberg
