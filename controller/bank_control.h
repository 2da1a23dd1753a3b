#pragma once
// BankControl: the holder of the sampler pad overrides that the controller's
// state paths restore and save. This product takes no sample bank, so it
// handles no bridge message and reports no bank state.
//
// Owned by the controller; its thread only.

#include "banks/sampler_pad_overrides.h"

#include <string>

namespace velto {

struct BridgeMessage;

class BankControl {
public:
    // Bank messages from the editor: none is handled, so every message goes
    // on to the controller's other handlers.
    bool handleMessage(const BridgeMessage& message);

    // The processor's reply to a runtime bank request: no request is ever
    // made, so a reply is dropped.
    void adoptRuntimeBankReply(const std::string& text);

    // The pads of a restored state replace the held ones.
    void adoptRestoredPadOverrides(SamplerPadOverrides pads);
    const SamplerPadOverrides& padOverrides() const { return pads_; }

    // Bank state for the editor: nothing to report until banks exist.
    void sendBankState(const char* reason, const char* errorCode, const char* requestedId);

private:
    SamplerPadOverrides pads_;
};

} // namespace velto
