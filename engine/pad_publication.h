#pragma once
// The engine's published sampler pad overrides and the per-key velocity
// sensitivity table built from them.
//
// The message thread is the only publisher. Each publication makes a new
// constant copy of the set and swaps it in through an atomic pointer; the set
// it replaces is retired. The audio thread never owns a set: it announces the
// address it is about to use in the in-use pointer (a hazard pointer) and
// confirms that the address is still the published one before touching it, so
// a set it may be reading is never released. Retired sets are released on the
// message thread, at a later publication, once the audio thread no longer
// announces them. Nothing on the audio thread allocates, frees or locks.

#include "banks/sampler_pad_overrides.h"
#include "product/params.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

namespace velto {

inline constexpr int32_t kSamplerVelocityKeys = 128;

// One zone of a published bank, as far as the velocity table reads it.
struct SamplerPadZoneKey {
    std::string_view id;
    uint32_t lowKey = 0;
    uint32_t highKey = 0;
    uint32_t keyTracking = 1;
};

// Whether a set may be published: at most 256 overrides, each with an id of 1
// to 160 bytes and a non-zero mask.
bool samplerPadOverridesPublishable(const SamplerPadOverrides& pads);

// The generation after `generation`: 0 and 0xFFFFFFFF are followed by 1, so a
// published generation never reads 0 (the value before any publication).
uint32_t nextSamplerPadGeneration(uint32_t generation);

// Product parameter indexes that steer the sampler's velocity; -1 is none.
struct SamplerParameterSlots {
    int32_t velocityMode = -1;
    int32_t fixedVelocity = -1;
    int32_t humanize = -1;
};

class SamplerPadPublication {
public:
    using Table = std::array<std::atomic<float>, kSamplerVelocityKeys>;

    SamplerPadPublication();
    SamplerPadPublication(const SamplerPadPublication&) = delete;
    SamplerPadPublication& operator=(const SamplerPadPublication&) = delete;

    // ---- message thread ----

    // Publishes a copy of `pads` and rebuilds the velocity table from it and
    // the bank's zones; releases the retired sets the audio thread no longer
    // uses. False, changing nothing, for a set that is not publishable.
    bool publish(const SamplerPadOverrides& pads, std::span<const SamplerPadZoneKey> zones);
    // Rebuilds the velocity table: every key 1, then, for each single-key zone
    // without key tracking, the sensitivity of the first override with the
    // zone's id, when it sets one (the first zone that sets a key wins).
    void refreshVelocitySensitivity(const SamplerPadOverrides* pads,
                                    std::span<const SamplerPadZoneKey> zones);
    // The current set; null before the first publication.
    std::shared_ptr<const SamplerPadOverrides> current() const { return current_; }
    // Retired sets still kept alive for the audio thread.
    std::size_t retiredCount() const { return retired_.size(); }
    void setParameterSlots(const SamplerParameterSlots& slots) { slots_ = slots; }

    // ---- audio thread ----

    // The published set, announced as in use until the next call; null when
    // none has been published. The set stays valid until then.
    const SamplerPadOverrides* acquire() noexcept {
        return acquireWith([]() noexcept {});
    }
    // The same, running `between` after the published address is loaded and
    // before it is announced: the window in which a publication may retire and
    // release that set. Tests publish there to show the set is never used then.
    template <class Between> const SamplerPadOverrides* acquireWith(Between between) noexcept;
    // Announces that the audio thread uses no set any more.
    void releaseInUse() noexcept { inUse_.store(nullptr, std::memory_order_release); }
    // The velocity a sampler voice of `key` should use; `paramValue` gives the
    // plain value of a product parameter (below paramCount()).
    template <class ParamValue>
    double resolveVelocity(int32_t key, double velocity, ParamValue paramValue) noexcept;

    // ---- any thread ----

    // Steps at each publication; never 0 once a set has been published.
    uint32_t generation() const noexcept { return generation_.load(std::memory_order_acquire); }
    // The table's entry for `key` (1 outside 0 to 127).
    float velocitySensitivity(int32_t key) const noexcept;

private:
    double resolveVelocityFrom(int32_t key, double velocity, double mode, double fixed,
                               double humanize) noexcept;

    std::atomic<const SamplerPadOverrides*> published_{nullptr};
    std::shared_ptr<const SamplerPadOverrides> current_;
    std::atomic<const SamplerPadOverrides*> inUse_{nullptr};
    std::vector<std::shared_ptr<const SamplerPadOverrides>> retired_;
    std::atomic<uint32_t> generation_{0};
    // Rewritten on the message thread while the audio thread may read it: a
    // reader may see old and new entries mixed for one block, never a torn one.
    Table velocityTable_;
    SamplerParameterSlots slots_;
    std::atomic<uint32_t> humanizeCounter_{0x6D2B79F5u};
};

template <class Between>
const SamplerPadOverrides* SamplerPadPublication::acquireWith(Between between) noexcept {
    // Announce the address, then confirm it is still the published one: a set
    // retired between the load and the announcement may already be released,
    // so it must not be used. Sequentially consistent, paired with the
    // publisher's store of the new address and its load of the announcement.
    const SamplerPadOverrides* set = published_.load(std::memory_order_acquire);
    between();
    for (;;) {
        inUse_.store(set, std::memory_order_seq_cst);
        const SamplerPadOverrides* again = published_.load(std::memory_order_seq_cst);
        if (again == set) return set;
        set = again;
    }
}

template <class ParamValue>
double SamplerPadPublication::resolveVelocity(int32_t key, double velocity,
                                              ParamValue paramValue) noexcept {
    const SamplerParameterSlots slots = slots_;
    if (slots.velocityMode < 0 || slots.fixedVelocity < 0 || slots.humanize < 0) return velocity;
    auto value = [&](int32_t slot) {
        const auto index = static_cast<uint32_t>(slot);
        return index < paramCount() ? paramValue(index) : 0.0;
    };
    return resolveVelocityFrom(key, velocity, value(slots.velocityMode), value(slots.fixedVelocity),
                               value(slots.humanize));
}

} // namespace velto
