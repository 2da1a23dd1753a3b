#include "banks/bank_reply_fields.h"

#include "banks/runtime_bank_loader.h"

#include <string_view>

namespace velto {

namespace {

constexpr std::string_view kFieldBytes{"\n\t\x01\x1F", 4};
constexpr std::string_view kParamNameBytes{"\n\t\x01\x1F=", 5};

bool carries(const std::string& text, std::string_view forbidden) {
    return text.find_first_of(forbidden.data(), 0, forbidden.size()) == std::string::npos;
}

// The problem line; the offending text itself is left out, as it could break
// the line it would be quoted in.
std::string problem(const std::string& what, std::size_t position, const char* field) {
    return what + " " + std::to_string(position) + " " + field +
           " holds a line feed, tab, 0x01 or 0x1F byte, which the bank reply cannot carry";
}

} // namespace

std::string bankReplyFieldProblem(const StagedBank& bank) {
    // The chosen instrument is one of the positionings.
    for (std::size_t i = 0; i < bank.positionings.size(); ++i) {
        const StagedPositioning& p = bank.positionings[i];
        if (!carries(p.id, kFieldBytes) || !carries(p.name, kFieldBytes))
            return problem("instrument/kit entry", i + 1, "id or name");
    }
    for (std::size_t i = 0; i < bank.presets.size(); ++i) {
        const StagedPreset& preset = bank.presets[i];
        if (!carries(preset.id, kFieldBytes) || !carries(preset.name, kFieldBytes) ||
            !carries(preset.instrument, kFieldBytes))
            return problem("preset", i + 1, "id, name or instrument");
        for (const auto& param : preset.params)
            if (!carries(param.first, kParamNameBytes))
                return "preset " + std::to_string(i + 1) +
                       " parameter name holds a line feed, tab, 0x01, 0x1F or \"=\" byte, which "
                       "the bank reply cannot carry";
    }
    return {};
}

} // namespace velto
