#include "engine/pad_publication.h"

#include <algorithm>
#include <cmath>

namespace velto {

namespace {

// 32-bit integer hash of a counter value, to a number in [0, 1).
double humanizeUnit(uint32_t x) {
    x ^= x >> 16;
    x *= 0x7FEB352Du;
    x ^= x >> 15;
    x *= 0x846CA68Bu;
    return static_cast<double>((x >> 8) ^ (x >> 24)) / 16777216.0;
}

// A table entry as a factor: not finite or negative counts as 0, above 1 as 1.
double sensitivityFactor(float entry) {
    if (!std::isfinite(entry) || entry < 0.0f) return 0.0;
    return entry > 1.0f ? 1.0 : static_cast<double>(entry);
}

} // namespace

uint32_t nextSamplerPadGeneration(uint32_t generation) {
    return generation == 0 || generation == 0xFFFFFFFFu ? 1u : generation + 1u;
}

bool samplerPadOverridesPublishable(const SamplerPadOverrides& pads) {
    if (pads.size() > kMaxSamplerPadOverrides) return false;
    return std::all_of(pads.begin(), pads.end(), [](const SamplerPadOverride& pad) {
        return !pad.id.empty() && pad.id.size() <= kMaxSamplerPadIdBytes && pad.mask != 0;
    });
}

SamplerPadPublication::SamplerPadPublication() {
    for (std::atomic<float>& entry : velocityTable_)
        entry.store(1.0f, std::memory_order_relaxed);
}

bool SamplerPadPublication::publish(const SamplerPadOverrides& pads,
                                    std::span<const SamplerPadZoneKey> zones) {
    if (!samplerPadOverridesPublishable(pads)) return false;
    auto next = std::make_shared<const SamplerPadOverrides>(pads);
    if (current_) retired_.push_back(std::move(current_));
    current_ = std::move(next);
    published_.store(current_.get(), std::memory_order_seq_cst);
    refreshVelocitySensitivity(current_.get(), zones);
    // Sequentially consistent, paired with the reader's store and reload in
    // `acquire`: either the reader sees the new address and retries, or this
    // load sees the address it announced and keeps that set.
    const SamplerPadOverrides* inUse = inUse_.load(std::memory_order_seq_cst);
    std::erase_if(retired_, [inUse](const auto& set) { return set.get() != inUse; });
    generation_.store(nextSamplerPadGeneration(generation_.load(std::memory_order_relaxed)),
                      std::memory_order_release);
    return true;
}

void SamplerPadPublication::refreshVelocitySensitivity(const SamplerPadOverrides* pads,
                                                       std::span<const SamplerPadZoneKey> zones) {
    for (std::atomic<float>& entry : velocityTable_)
        entry.store(1.0f, std::memory_order_relaxed);
    if (pads == nullptr || pads->empty() || zones.empty()) return;
    std::array<bool, kSamplerVelocityKeys> set{};
    for (const SamplerPadZoneKey& zone : zones) {
        if (zone.keyTracking != 0 || zone.lowKey != zone.highKey) continue;
        if (zone.lowKey >= static_cast<uint32_t>(kSamplerVelocityKeys) || set[zone.lowKey])
            continue;
        const auto pad = std::find_if(pads->begin(), pads->end(),
                                      [&](const SamplerPadOverride& p) { return p.id == zone.id; });
        if (pad == pads->end() || (pad->mask & kPadVelocitySensitivity) == 0) continue;
        velocityTable_[zone.lowKey].store(static_cast<float>(pad->velocitySensitivity),
                                          std::memory_order_relaxed);
        set[zone.lowKey] = true;
    }
}

float SamplerPadPublication::velocitySensitivity(int32_t key) const noexcept {
    if (key < 0 || key >= kSamplerVelocityKeys) return 1.0f;
    return velocityTable_[static_cast<std::size_t>(key)].load(std::memory_order_relaxed);
}

double SamplerPadPublication::resolveVelocityFrom(int32_t key, double velocity, double mode,
                                                  double fixed, double humanize) noexcept {
    double v = std::isfinite(velocity) && velocity > 0.0 ? std::min(velocity, 1.0) : 0.0;
    if (std::isfinite(mode) && std::floor(mode + 0.5) == 1.0)
        v = std::isfinite(fixed) ? std::clamp(fixed, 0.01, 1.0) : 0.01;
    // A key outside the table has no sensitivity entry: full sensitivity.
    const double s =
        key >= 0 && key < kSamplerVelocityKeys ? sensitivityFactor(velocitySensitivity(key)) : 1.0;
    double r = s == 1.0 ? v : (1.0 - s) + v * s;
    const double h = std::isfinite(humanize) && humanize > 0.0 ? std::min(humanize, 0.25) : 0.0;
    if (h > 0.0) {
        const double u = humanizeUnit(humanizeCounter_.fetch_add(0x9E3779B9u));
        r *= 1.0 + h * (2.0 * u - 1.0);
    }
    return r < 0.01 ? 0.01 : std::min(r, 1.0);
}

} // namespace velto
