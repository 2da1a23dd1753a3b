// VeltoController::EditorBridgeLink: what the editor bridge asks of its controller.

#include "controller/controller.h"

namespace velto {

using namespace Steinberg;
using namespace Steinberg::Vst;

double VeltoController::EditorBridgeLink::normalizedValue(uint32_t index) {
    return controller_.normalizedValue(index);
}

double VeltoController::EditorBridgeLink::plainValue(uint32_t index) {
    return controller_.plainValue(index);
}

void VeltoController::EditorBridgeLink::beginEdit(uint32_t index) {
    controller_.beginEdit(ParamID(index));
}

void VeltoController::EditorBridgeLink::setParamNormalized(uint32_t index, double normalized) {
    // The controller's override: the echo guard, then "velto.paramChanged".
    controller_.setParamNormalized(ParamID(index), normalized);
}

void VeltoController::EditorBridgeLink::performEdit(uint32_t index, double normalized) {
    controller_.performEdit(ParamID(index), normalized);
}

void VeltoController::EditorBridgeLink::endEdit(uint32_t index) {
    controller_.endEdit(ParamID(index));
}

const CcMap* VeltoController::EditorBridgeLink::ccMap() {
    return controller_.hasCcMap_ ? &controller_.ccMap_ : nullptr;
}

void VeltoController::EditorBridgeLink::adoptCcMap(const CcMap& map) {
    controller_.adoptCcMap(map, true);
}

const std::string& VeltoController::EditorBridgeLink::runtimeReport() {
    return controller_.lastRuntimeReport_;
}

const HostFacts& VeltoController::EditorBridgeLink::hostFacts() {
    return controller_.hostFacts_;
}

const PresetStateFacts& VeltoController::EditorBridgeLink::refreshedPresetFacts() {
    controller_.refreshPresetState();
    return controller_.presetFacts_;
}

void VeltoController::EditorBridgeLink::setLastStateBytes(int64_t bytes) {
    controller_.presetFacts_.lastStateBytes = bytes;
}

const product::ProductCapabilities& VeltoController::EditorBridgeLink::capabilities() {
    return controller_.capabilities_;
}

DiagnosticLifecycleLog& VeltoController::EditorBridgeLink::lifecycleLog() {
    return controller_.lifecycle_;
}

void VeltoController::EditorBridgeLink::restartTransportFeed() {
    VeltoController& c = controller_;
    c.transport_.subscribed(c.lifecycle_, c.transportOutlet());
    c.requestTransportReset();
}

bool VeltoController::EditorBridgeLink::sendPadOverridesToProcessor(
    const SamplerPadOverrides& pads) {
    return controller_.sendPadOverridesToProcessor(pads);
}

BankControl& VeltoController::EditorBridgeLink::bankControl() {
    return controller_.bankControl_;
}

} // namespace velto
