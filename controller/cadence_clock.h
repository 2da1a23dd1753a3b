#pragma once
// The cadence clock: a repeating timer on the host's main run loop. On Linux
// that is the host's Steinberg::Linux::IRunLoop, which a host offers through
// the context it gives the plug-in (the factory's IPluginFactory3 context, the
// controller's initialize context, or later a view's IPlugFrame). Without a
// run loop there is no clock, and tools tick the controller by hand.
//
// Main thread: start, stop and every firing happen on the run loop's thread.
// A clock may be stopped from inside its own callback.

#include "pluginterfaces/base/funknown.h"
#include "pluginterfaces/base/smartpointer.h"
#include "pluginterfaces/gui/iplugview.h"

namespace velto {

class CadenceClock;
using CadenceCallback = void (*)(void* context);

// The interval every clock of this build runs at.
inline constexpr double kCadenceIntervalSeconds = 1.0 / 30.0;

// The run loop a host context offers, or null (also for a null context).
Steinberg::IPtr<Steinberg::Linux::IRunLoop> hostRunLoop(Steinberg::FUnknown* context);

// The run loop of the context the host gave the factory, or null.
Steinberg::IPtr<Steinberg::Linux::IRunLoop> factoryRunLoop();

// Registers a repeating timer on `runLoop` that calls callback(context) every
// `intervalSeconds` (1/30 s when 0, negative or not a number). Null when
// `runLoop` or `callback` is null or the run loop refuses the timer. The clock
// runs until stopCadenceClock.
CadenceClock* startCadenceClock(Steinberg::Linux::IRunLoop* runLoop, CadenceCallback callback,
                                void* context, double intervalSeconds);

// Unregisters the timer (no further callbacks) and lets the clock go. Null does
// nothing. Safe from inside the clock's own callback.
void stopCadenceClock(CadenceClock* clock);

} // namespace velto
