// The exported diagnostic bridge functions (see diagnostic_bridge.h). This
// file is compiled into the bundle itself, not into a static library: nothing
// in the bundle calls these functions, so an archive member holding them would
// never be linked in.

#include "controller/diagnostic_bridge.h"

#include "controller/cadence_clock.h"
#include "controller/controller.h"
#include "product/entry_guard.h"

#include <exception>
#include <string>

#define VELTO_EXPORT extern "C" __attribute__((visibility("default")))

using Steinberg::FUnknown;

VELTO_EXPORT int veltoDiagnosticBridgeAbiVersion() {
    return 2;
}

VELTO_EXPORT int veltoInstallDiagnosticBridgeSink(FUnknown* object, VeltoDiagnosticBridgeSink sink,
                                                  void* context) {
    velto::VeltoController* controller = velto::VeltoController::fromUnknown(object);
    if (controller == nullptr) return 0;
    return velto::guardedEntry("veltoInstallDiagnosticBridgeSink", 0, [&] {
        if (sink == nullptr) {
            controller->bridge().setBridgeSink({});
        } else {
            controller->bridge().setBridgeSink([sink, context](const std::string& text) {
                sink(context, text.data(), text.size());
            });
        }
        return 1;
    });
}

VELTO_EXPORT int veltoDeliverDiagnosticBridgeMessage(FUnknown* object, const char* json,
                                                     size_t length) {
    if (json == nullptr) return 0;
    return velto::guardedEntry("veltoDeliverDiagnosticBridgeMessage", 0, [&] {
        velto::VeltoController* controller = velto::VeltoController::fromUnknown(object);
        if (controller == nullptr) return 0;
        controller->bridge().handleBridgeMessage(json, length);
        return 1;
    });
}

VELTO_EXPORT int veltoTickDiagnosticCadence(FUnknown* object) {
    return velto::guardedEntry("veltoTickDiagnosticCadence", 0, [&] {
        velto::VeltoController* controller = velto::VeltoController::fromUnknown(object);
        if (controller == nullptr) return 0;
        controller->tickCadence();
        return 1;
    });
}

VELTO_EXPORT void* veltoStartCadenceClock(VeltoCadenceCallback callback, void* context,
                                          double intervalSeconds) {
    return velto::guardedEntry("veltoStartCadenceClock", static_cast<void*>(nullptr), [&] {
        return static_cast<void*>(
            velto::startCadenceClock(velto::factoryRunLoop(), callback, context, intervalSeconds));
    });
}

VELTO_EXPORT void veltoStopCadenceClock(void* clock) {
    velto::guardedEntry("veltoStopCadenceClock",
                        [&] { velto::stopCadenceClock(static_cast<velto::CadenceClock*>(clock)); });
}
