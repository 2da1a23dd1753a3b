#include "diagnostics/host_facts.h"

#include "diagnostics/fixed_text.h"

#include <cstring>
#include <string_view>

namespace velto {
namespace {

// The identity texts of `from`, cut to their limits, into `to`.
void copyIdentity(HostFacts& to, const HostFacts& from) {
    setFixedText(to.hostName, fixedText(from.hostName));
    setFixedText(to.hostVersion, fixedText(from.hostVersion));
    setFixedText(to.hostPath, fixedText(from.hostPath));
    to.validatorHost = from.validatorHost;
}

} // namespace

void HostFacts::addBus(const char* id, bool input, int channelCount, bool isActive,
                       const char* layoutName) {
    if (busCount >= kMaxBuses) return;
    HostBusFact& bus = buses[busCount++];
    bus = HostBusFact{};
    setFixedText(bus.id, id);
    bus.isInput = input ? 1 : 0;
    bus.channels = channelCount;
    bus.active = isActive ? 1 : 0;
    setFixedText(bus.layout, layoutName);
}

ValidatorHost classifyValidatorHost(const char* hostName) {
    if (!hostName) return ValidatorHost::none;
    const std::string_view name(hostName);
    const auto has = [&](std::string_view a, std::string_view b = {}) {
        return name.find(a) != std::string_view::npos ||
               (!b.empty() && name.find(b) != std::string_view::npos);
    };
    // Order matters: "clap-validator" also holds "validator".
    if (has("pluginval", "Pluginval")) return ValidatorHost::pluginval;
    if (has("auval")) return ValidatorHost::auval;
    if (has("clap-validator", "clap_validator")) return ValidatorHost::clapValidator;
    if (has("Validator", "validator")) return ValidatorHost::steinbergValidator;
    if (has("Velto", "velto")) return ValidatorHost::veltoProbe;
    return ValidatorHost::none;
}

void setHostIdentity(HostFacts& facts, const char* hostName) {
    setFixedText(facts.hostName, hostName);
    facts.validatorHost = static_cast<uint8_t>(classifyValidatorHost(facts.hostName));
}

HostFacts adoptedHostFacts(const HostFacts& own, const HostFacts& incoming) {
    HostFacts adopted = incoming;
    copyIdentity(adopted, own);
    return adopted;
}

bool hostFactsFromBytes(const void* data, std::size_t size, HostFacts& out) {
    if (!data || size != HostFacts::kWireSize) return false;
    std::memcpy(&out, data, HostFacts::kWireSize);
    return true;
}

} // namespace velto
