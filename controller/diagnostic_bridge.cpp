// The exported diagnostic bridge functions (see diagnostic_bridge.h). This
// file is compiled into the bundle itself, not into a static library: nothing
// in the bundle calls these functions, so an archive member holding them would
// never be linked in.

#include "controller/diagnostic_bridge.h"

#include "controller/cadence_clock.h"
#include "controller/controller.h"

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
    try {
        if (sink == nullptr) {
            controller->bridge().setBridgeSink({});
        } else {
            controller->bridge().setBridgeSink([sink, context](const std::string& text) {
                sink(context, text.data(), text.size());
            });
        }
    } catch (const std::exception&) {
        return 0;
    }
    return 1;
}

VELTO_EXPORT int veltoDeliverDiagnosticBridgeMessage(FUnknown* object, const char* json,
                                                     size_t length) {
    if (json == nullptr) return 0;
    velto::VeltoController* controller = velto::VeltoController::fromUnknown(object);
    if (controller == nullptr) return 0;
    controller->bridge().handleBridgeMessage(json, length);
    return 1;
}

VELTO_EXPORT int veltoTickDiagnosticCadence(FUnknown* object) {
    velto::VeltoController* controller = velto::VeltoController::fromUnknown(object);
    if (controller == nullptr) return 0;
    controller->tickCadence();
    return 1;
}

VELTO_EXPORT void* veltoStartCadenceClock(VeltoCadenceCallback callback, void* context,
                                          double intervalSeconds) {
    return velto::startCadenceClock(velto::factoryRunLoop(), callback, context, intervalSeconds);
}

VELTO_EXPORT void veltoStopCadenceClock(void* clock) {
    velto::stopCadenceClock(static_cast<velto::CadenceClock*>(clock));
}
