#include "controller/bank_control.h"

#include <utility>

namespace velto {

bool BankControl::handleMessage(const BridgeMessage& /*message*/) {
    return false;
}

void BankControl::adoptRuntimeBankReply(const std::string& /*text*/) {}

void BankControl::adoptRestoredPadOverrides(SamplerPadOverrides pads) {
    pads_ = std::move(pads);
}

void BankControl::sendBankState(const char* /*reason*/, const char* /*errorCode*/,
                                const char* /*requestedId*/) {}

} // namespace velto
