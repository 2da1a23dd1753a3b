// VeltoController::BankBridge: what the bank control asks of its controller.

#include "banks/hosted_bank.h"
#include "controller/controller.h"
#include "diagnostics/fixed_text.h"
#include "product/message_ids.h"
#include "product/params.h"

#include "pluginterfaces/vst/ivstmessage.h"

#include <cmath>

namespace velto {

using namespace Steinberg;
using namespace Steinberg::Vst;

void VeltoController::sendBankState(const char* reason, const char* errorCode,
                                    const char* requestedId) {
    bankControl_.sendBankState(reason, errorCode, requestedId);
}

void VeltoController::BankBridge::sendBankJson(const std::string& json) {
    controller_.bridge_.send(json); // dropped when no editor is attached
}

void VeltoController::BankBridge::editParam(uint32_t index, double plainValue) {
    if (index >= paramCount() || !std::isfinite(plainValue)) return;
    const velto_param_desc& desc = paramTable()[index];
    double normalized =
        desc.max == desc.min ? 0.0 : (plainValue - desc.min) / (desc.max - desc.min);
    if (normalized < 0.0) normalized = 0.0;
    if (normalized > 1.0) normalized = 1.0;
    VeltoController& c = controller_;
    c.beginEdit(index);
    // The SDK's own setter: the editor hears of the change once, just below,
    // whatever the echo guard holds.
    if (c.EditController::setParamNormalized(index, normalized) == kResultOk)
        c.bridge_.sendParamChanged(index, normalized);
    c.performEdit(index, normalized);
    c.endEdit(index);
}

double VeltoController::BankBridge::readParam(uint32_t index) {
    if (index >= paramCount()) return 0.0;
    const velto_param_desc& desc = paramTable()[index];
    double n = controller_.normalizedValue(index);
    n = n < 0.0 ? 0.0 : (n > 1.0 ? 1.0 : n);
    return std::floor(desc.min + n * (desc.max - desc.min) + 0.5);
}

void VeltoController::BankBridge::requestRuntimeBank(const std::string& source,
                                                     const std::string& path,
                                                     const std::string& sha256,
                                                     const std::string& instrument) {
    std::string request = source;
    request += '\n';
    request += path;
    request += '\n';
    request += sha256;
    request += '\n';
    request += instrument;
    IPtr<IMessage> message = controller_.newMessage(msg::kLoadRuntimeBank);
    IAttributeList* attributes = message ? message->getAttributes() : nullptr;
    // A request that cannot leave, or that the connection refuses, would
    // otherwise never be answered: the editor hears "missing" at once.
    if (attributes == nullptr ||
        attributes->setBinary("json", request.data(), uint32(request.size())) != kResultOk ||
        controller_.sendMessage(message) != kResultOk)
        controller_.bankControl_.adoptRuntimeBankReply("missing\n" + path);
}

bool VeltoController::BankBridge::applyPadOverrides(const SamplerPadOverrides& pads) {
    return controller_.sendPadOverridesToProcessor(pads);
}

bool VeltoController::BankBridge::pickFolder(std::string& path, std::string& error) {
    return pickBankFolder(path, error);
}

void VeltoController::BankBridge::notePresetSelected(const std::string& id,
                                                     const std::string& name) {
    VeltoController& c = controller_;
    setFixedText(c.presetFacts_.currentId, id);
    setFixedText(c.presetFacts_.currentName, name);
    DiagnosticLifecycleEvent& event = c.recordLifecycle(DiagnosticLifecycleKind::presetLoaded);
    event.addString("id", id.c_str());
    event.addString("name", name.c_str());
    event.addString("origin", "bank");
    c.publishLastLifecycle();
    c.sendPresetLoadedToProcessor(id);
}

} // namespace velto
