#include "fuzz/persistence/round_trip.h"
#include "fuzz/read_error_check.h"
#include "fuzz/strict_json.h"
#include "persistence/state_document.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>

namespace {

using namespace velto;

// Writes a chunk back as the processor would: every member it holds.
std::string writeChunk(const StateChunk& c) {
    BankStateRefOut bank;
    const bool withBank = c.bank.present && c.bank.id[0] != '\0';
    if (withBank) {
        bank.id = c.bank.id;
        bank.bankVersion = c.bank.bankVersion;
        bank.sha256 = c.bank.sha256;
        bank.source = c.bank.source;
        bank.presetId = c.bank.hasPresetId ? c.bank.presetId : nullptr;
        bank.instrument = c.bank.instrument;
        bank.locator = c.bank.hasLocator ? c.bank.locator : nullptr;
    }
    const AuthoredStateOut authored{c.authoredBytes.data(), c.authoredBytes.size(),
                                    c.authoredVersion};
    return writeStateJson({c.values, c.variation, c.hasCcMap ? &c.ccMap : nullptr,
                           c.samplerAssetFault, c.samplerZoneProgram, withBank ? &bank : nullptr,
                           c.hasPadOverrides ? &c.padOverrides : nullptr,
                           c.hasAuthoredState ? &authored : nullptr});
}

bool same(const char* a, const char* b) {
    return std::strcmp(a, b) == 0;
}

void compareBank(const BankStateRef& a, const BankStateRef& b) {
    const bool present = a.present && a.id[0] != '\0';
    fuzz::check(b.present == present, "bank present");
    if (!present) return;
    fuzz::check(same(a.id, b.id) && same(a.bankVersion, b.bankVersion) && same(a.sha256, b.sha256),
                "bank texts");
    fuzz::check(same(a.source[0] ? a.source : "embedded", b.source), "bank source");
    // A text whose first byte is NUL reads as empty and is not written.
    const bool preset = a.hasPresetId && a.presetId[0] != '\0';
    fuzz::check(b.hasPresetId == preset && (!preset || same(a.presetId, b.presetId)), "preset");
    const bool locator = a.hasLocator && a.locator[0] != '\0';
    fuzz::check(b.hasLocator == locator && (!locator || same(a.locator, b.locator)), "locator");
    fuzz::check(same(a.instrument, b.instrument), "instrument");
}

// Whether every text of the chunk reads back exactly once written.
bool textsUnchanged(const StateChunk& c) {
    for (const SamplerPadOverride& pad : c.padOverrides)
        if (!fuzz::quotesUnchanged(pad.id)) return false;
    for (const char* text : {c.bank.id, c.bank.bankVersion, c.bank.sha256, c.bank.source,
                             c.bank.presetId, c.bank.instrument, c.bank.locator})
        if (!fuzz::quotesUnchanged(text)) return false;
    return true;
}

// Everything but the texts, which `compareTexts` checks when they come back.
void compare(const StateChunk& a, const StateChunk& b) {
    for (std::size_t i = 0; i < 3; ++i) {
        if (std::isfinite(a.values[i])) {
            fuzz::check(b.hasValue[i] && std::memcmp(&a.values[i], &b.values[i], 8) == 0,
                        "parameter value");
        } else {
            fuzz::check(!b.hasValue[i], "non-finite parameter");
        }
    }
    fuzz::check(b.variation == (a.variation >= 0 ? a.variation : -1), "variation");
    fuzz::check(b.hasCcMap == a.hasCcMap, "ccMap presence");
    if (a.hasCcMap) fuzz::check(sameBindings(a.ccMap, b.ccMap), "ccMap");
    fuzz::check(b.samplerAssetFault == a.samplerAssetFault &&
                    b.hasSamplerAssetFault == (a.samplerAssetFault != SamplerAssetDiagnostic::none),
                "asset fault");
    fuzz::check(b.samplerZoneProgram == a.samplerZoneProgram &&
                    b.hasSamplerZoneProgram ==
                        (a.samplerZoneProgram != SamplerZoneProgram::legacySingleZone),
                "zone program");
    const bool pads = a.hasPadOverrides && !a.padOverrides.empty();
    fuzz::check(b.hasPadOverrides == pads, "pads presence");
    fuzz::check(b.hasAuthoredState == a.hasAuthoredState, "authored presence");
    if (a.hasAuthoredState)
        fuzz::check(b.authoredBytes == a.authoredBytes && b.authoredVersion == a.authoredVersion,
                    "authored state");
}

void compareTexts(const StateChunk& a, const StateChunk& b) {
    if (a.hasPadOverrides && !a.padOverrides.empty())
        fuzz::check(b.padOverrides == fuzz::writtenPads(a.padOverrides), "pads");
    compareBank(a.bank, b.bank);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    StateChunk chunk;
    json::ReadError error;
    if (!parseStateJson(reinterpret_cast<const char*>(data), size, chunk, &error)) {
        fuzz::checkRefusal(error, reinterpret_cast<const char*>(data), size);
        return 0;
    }
    const std::string text = writeChunk(chunk);
    fuzz::checkStrictJson(text, "state document");
    StateChunk back;
    fuzz::check(parseStateJson(text.data(), text.size(), back), "re-parse");
    compare(chunk, back);
    if (textsUnchanged(chunk)) compareTexts(chunk, back);
    // From the first written text on, writing and reading is a fixed point
    // (texts included: once written, every text reads back unchanged).
    const std::string again = writeChunk(back);
    fuzz::check(textsUnchanged(back), "written texts read back unchanged");
    StateChunk third;
    fuzz::check(parseStateJson(again.data(), again.size(), third), "re-parse twice");
    fuzz::check(writeChunk(third) == again, "written twice");
    return 0;
}
