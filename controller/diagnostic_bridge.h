#pragma once
// The diagnostic bridge: C functions the bundle exports (unmangled) for tools
// loaded in the host's process, a test harness or a probe, that stand in for
// the web-view editor. A tool installs its own sink in a controller's one
// editor sink slot (whoever installs last receives the messages), hands the
// controller bridge messages as if the editor had sent them, and ticks the
// cadence by hand when there is no run loop.
//
// Tools find the functions with dlsym; the typedefs name their types.
// Everything here is for the host's main thread, where the controller lives.
// The controller arguments are FUnknown objects: a controller that is not one
// of this plug-in's edit controllers is refused with 0.

#include "pluginterfaces/base/funknown.h"

#include <cstddef>

extern "C" {

// One outgoing bridge message: `length` bytes at `json`, not NUL-terminated.
typedef void (*VeltoDiagnosticBridgeSink)(void* context, const char* json, size_t length);
typedef void (*VeltoCadenceCallback)(void* context);

// Always 2.
typedef int (*VeltoDiagnosticBridgeAbiVersionFn)();
// Installs `sink` (with `context`) as the controller's sink, replacing
// whichever was there, the editor's included; a null sink empties the slot.
// 1 done, 0 refused.
typedef int (*VeltoInstallDiagnosticBridgeSinkFn)(Steinberg::FUnknown* controller,
                                                  VeltoDiagnosticBridgeSink sink, void* context);
// Hands `length` bytes at `json` to the controller as one editor message. 1
// once handed over (malformed text included), 0 for a null text or controller.
typedef int (*VeltoDeliverDiagnosticBridgeMessageFn)(Steinberg::FUnknown* controller,
                                                     const char* json, size_t length);
// One cadence tick (transport poll and feed drain). 1 ticked, 0 refused.
typedef int (*VeltoTickDiagnosticCadenceFn)(Steinberg::FUnknown* controller);
// A repeating timer calling callback(context) every `intervalSeconds` (1/30 s
// when 0 or less) on the run loop the host offered the factory. Null for a
// null callback or when the host offers no run loop: then tick by hand.
typedef void* (*VeltoStartCadenceClockFn)(VeltoCadenceCallback callback, void* context,
                                          double intervalSeconds);
// Stops the timer for good and lets it go; null does nothing. Safe from inside
// the clock's own callback.
typedef void (*VeltoStopCadenceClockFn)(void* clock);

// The exported functions themselves, of the types above.
int veltoDiagnosticBridgeAbiVersion();
int veltoInstallDiagnosticBridgeSink(Steinberg::FUnknown* controller,
                                     VeltoDiagnosticBridgeSink sink, void* context);
int veltoDeliverDiagnosticBridgeMessage(Steinberg::FUnknown* controller, const char* json,
                                        size_t length);
int veltoTickDiagnosticCadence(Steinberg::FUnknown* controller);
void* veltoStartCadenceClock(VeltoCadenceCallback callback, void* context, double intervalSeconds);
void veltoStopCadenceClock(void* clock);

} // extern "C"
