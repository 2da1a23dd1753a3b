#include "banks/runtime_bank_reply.h"

#include <charconv>

namespace velto {

namespace {

void appendG17(std::string& out, double value) {
    char buffer[40];
    const auto result =
        std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::general, 17);
    out.append(buffer, result.ptr);
}

void appendLine(std::string& out, const std::string& id, const std::string& name,
                const std::string& kind) {
    out += '\n';
    out += id;
    out += '\t';
    out += name;
    out += '\t';
    out += kind;
}

} // namespace

std::string encodeRuntimeBankReply(const char* outcomeText, const std::string& message,
                                   const StagedBank* bank) {
    std::string out = outcomeText != nullptr ? outcomeText : "missing";
    out += '\n';
    out += message;
    if (bank == nullptr) return out;
    appendLine(out, bank->instrumentId, bank->instrumentName, bank->instrumentKind);
    for (const StagedPositioning& p : bank->positionings)
        appendLine(out, p.id, p.name, p.kind);
    for (const StagedPreset& preset : bank->presets) {
        out += "\n\x01";
        out += preset.id;
        out += '\t';
        out += preset.name;
        out += '\t';
        out += preset.instrument;
        out += '\t';
        for (std::size_t i = 0; i < preset.params.size(); ++i) {
            if (i > 0) out += '\x1F';
            out += preset.params[i].first;
            out += '=';
            appendG17(out, preset.params[i].second);
        }
    }
    return out;
}

} // namespace velto
