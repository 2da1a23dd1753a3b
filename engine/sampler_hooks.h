#pragma once
// SamplerHooks: what only a product that plays samples uses of its engine,
// kept apart from the note path: the published pad overrides with their
// velocity table, and the runtime bank. (The audio path, for kernels with
// audio channels, is engine/audio_path.cpp.)
//
// This product's kernel plays no samples: a bank offered is refused and
// dropped, and there are no built-in banks to select or unload.
//
// Threads: the publications run on the message thread; `acquirePadOverrides`
// and `resolveVelocity` on the audio thread (see SamplerPadPublication).

#include "banks/runtime_bank_loader.h"
#include "engine/pad_publication.h"

#include <memory>
#include <span>

namespace velto {

class SamplerHooks {
public:
    // ---- message thread ----

    // Publishes a copy of a pad-override set and rebuilds the velocity
    // sensitivity table; false, changing nothing, for a set that is not
    // publishable. This build publishes no staged bank, so the table has no
    // zones to read.
    bool publishPadOverrides(const SamplerPadOverrides& pads) { return pads_.publish(pads, {}); }
    void refreshPadVelocitySensitivity(const SamplerPadOverrides* pads,
                                       std::span<const SamplerPadZoneKey> zones) {
        pads_.refreshVelocitySensitivity(pads, zones);
    }
    std::shared_ptr<const SamplerPadOverrides> publishedPadOverrides() const {
        return pads_.current();
    }
    const SamplerPadPublication& padPublication() const { return pads_; }
    // Processing stopped: the product parameters that steer sampler velocity.
    void setParameterSlots(const SamplerParameterSlots& slots) { pads_.setParameterSlots(slots); }

    // A sampler kernel would take the staged bank here; this one refuses it.
    bool publishRuntimeBank(std::shared_ptr<const StagedBank> bank) {
        bank.reset();
        return false;
    }
    void publishEmptyRuntimeBank() { runtimeBank_.reset(); }
    std::shared_ptr<const StagedBank> publishedRuntimeBank() const { return runtimeBank_; }
    bool requestSampleBankIndex(uint32_t /*index*/) { return false; }
    void unloadSampleBankContent() {}

    // ---- audio thread ----

    const SamplerPadOverrides* acquirePadOverrides() noexcept { return pads_.acquire(); }
    template <class ParamValue>
    double resolveVelocity(int32_t key, double velocity, ParamValue paramValue) noexcept {
        return pads_.resolveVelocity(key, velocity, paramValue);
    }

private:
    SamplerPadPublication pads_;
    std::shared_ptr<const StagedBank> runtimeBank_; // message thread
};

} // namespace velto
