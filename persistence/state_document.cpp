#include "persistence/state_document.h"

#include "ccmap/cc_map_json.h"
#include "product/params.h"
#include "json/json_reader.h"
#include "json/json_writer.h"

#include <cmath>
#include <cstring>
#include <limits>
#include <string_view>
#include <utility>

namespace velto {
namespace {

struct FaultWord {
    SamplerAssetDiagnostic code;
    std::string_view word;
};

constexpr FaultWord kFaultWords[] = {
    {SamplerAssetDiagnostic::missingInMemoryAsset, "missing-in-memory-asset"},
    {SamplerAssetDiagnostic::corruptInMemoryAsset, "corrupt-in-memory-asset"},
    {SamplerAssetDiagnostic::movedInMemoryAsset, "moved-in-memory-asset"},
    {SamplerAssetDiagnostic::changedInMemoryAsset, "changed-in-memory-asset"},
    {SamplerAssetDiagnostic::unsupportedStereoSource, "unsupported-stereo-source"},
};

// Indexed by SamplerZoneProgram.
constexpr std::string_view kZoneProgramWords[] = {
    "legacy-single-zone", "one-shot-drum",    "looped-pad-release", "velocity-round-robin",
    "key-zones-pitch",    "stereo-multi-mic", "choke-and-sustain",  "voice-limit-steal",
};

constexpr std::string_view kBankSourceWords[] = {"embedded", "module-relative", "user-folder",
                                                 "hosted"};

constexpr int kZoneProgramCount = int(std::size(kZoneProgramWords));

// Index of `text` in `words` (whole bytes compared), or -1.
template <std::size_t N> int wordIndex(std::string_view text, const std::string_view (&words)[N]) {
    for (std::size_t i = 0; i < N; ++i)
        if (text == words[i]) return int(i);
    return -1;
}

std::string_view faultWord(SamplerAssetDiagnostic code) {
    for (const FaultWord& f : kFaultWords)
        if (f.code == code) return f.word;
    return "none";
}

SamplerAssetDiagnostic faultFromWord(std::string_view word) {
    for (const FaultWord& f : kFaultWords)
        if (f.word == word) return f.code;
    return SamplerAssetDiagnostic::none;
}

// Truncates toward zero and saturates at the 32-bit limits. NaN names no
// integer at all: it gives `nanValue`.
int32_t truncateToInt32(double value, int32_t nanValue) {
    if (std::isnan(value)) return nanValue;
    if (value >= 2147483647.0) return std::numeric_limits<int32_t>::max();
    if (value <= -2147483648.0) return std::numeric_limits<int32_t>::min();
    return static_cast<int32_t>(value);
}

bool present(const char* text) {
    return text != nullptr && text[0] != '\0';
}

template <std::size_t N> void copyText(char (&dst)[N], const std::string& text) {
    // Callers check the length; a longer text would not fit with its NUL.
    const std::size_t n = text.size() < N ? text.size() : N - 1;
    std::memcpy(dst, text.data(), n);
    dst[n] = '\0';
}

// ---- reading ----

void recordParam(StateChunk& chunk, const std::string& name, double value) {
    for (uint32_t i = 0; i < paramCount(); ++i) {
        if (name == paramTable()[i].path) {
            chunk.values[i] = value;
            chunk.hasValue[i] = true;
            return;
        }
    }
}

bool parseParams(json::Reader& r, StateChunk& chunk) {
    return json::walkObject(r, [&](const std::string& name) {
        if (json::peekIs(r, 't')) {
            if (!json::consumeLiteral(r, "true")) return false;
            recordParam(chunk, name, 1.0);
            return true;
        }
        if (json::peekIs(r, 'f')) {
            if (!json::consumeLiteral(r, "false")) return false;
            recordParam(chunk, name, 0.0);
            return true;
        }
        double value = 0.0;
        if (json::parseNumber(r, &value)) {
            recordParam(chunk, name, value);
            return true;
        }
        // null, strings, arrays and objects leave the parameter untouched.
        return json::skipValue(r, 2);
    });
}

bool parseSamplerExtension(json::Reader& r, StateChunk& chunk) {
    double version = 0.0;
    bool haveVersion = false;
    bool havePads = false;
    SamplerPadOverrides pads;
    const bool ok = json::walkObject(r, [&](const std::string& name) {
        if (name == "v") return haveVersion = json::parseNumber(r, &version);
        if (name == "pads" && json::peekIs(r, '{')) {
            // The pads object lies two levels below the document's top.
            if (!parseSamplerPadOverridesValue(r, pads, 2)) return false;
            havePads = true;
            return true;
        }
        return json::skipValue(r, 1);
    });
    if (!ok) return false;
    if (havePads && haveVersion && version == 1.0) {
        chunk.padOverrides = std::move(pads);
        chunk.hasPadOverrides = true;
    }
    return true;
}

// A repeated text member replaces the earlier one, as a repeated member of the
// document does.
bool collectText(json::Reader& r, std::string& text) {
    if (!json::peekIs(r, '"')) return json::skipValue(r, 1);
    text.clear();
    return json::parseString(r, &text);
}

bool parseAuthoredState(json::Reader& r, StateChunk& chunk) {
    int32_t version = 0;
    std::string bytes;
    const bool ok = json::walkObject(r, [&](const std::string& name) {
        if (name == "v") {
            double value = 0.0;
            if (!json::parseNumber(r, &value)) return false;
            version = truncateToInt32(value, 0);
            return true;
        }
        if (name == "bytes") return collectText(r, bytes);
        return json::skipValue(r, 1);
    });
    if (!ok) return false;
    if (bytes.empty()) return true;
    std::vector<uint8_t> decoded;
    // Undecodable or over-long authored state is dropped; the document goes on.
    if (!base64Decode(bytes, decoded, kMaxAuthoredStateBytes)) return true;
    chunk.authoredBytes = std::move(decoded);
    chunk.authoredVersion = version;
    chunk.hasAuthoredState = true;
    return true;
}

struct BankTexts {
    std::string id, bankVersion, sha256, source, locator, presetId, instrument;
};

// The members of a bank reference, in the order the writer writes them: what
// the reader collects each into and what the writer takes it from. A member
// without text is left out, unless it has a text to write in its place.
struct BankField {
    const char* name;
    std::string BankTexts::*read;
    const char* BankStateRefOut::*write;
    const char* whenAbsent;
};

constexpr BankField kBankFields[] = {
    {"id", &BankTexts::id, &BankStateRefOut::id, nullptr},
    {"bankVersion", &BankTexts::bankVersion, &BankStateRefOut::bankVersion, nullptr},
    {"sha256", &BankTexts::sha256, &BankStateRefOut::sha256, nullptr},
    {"locator", &BankTexts::locator, &BankStateRefOut::locator, nullptr},
    {"source", &BankTexts::source, &BankStateRefOut::source, "embedded"},
    {"instrument", &BankTexts::instrument, &BankStateRefOut::instrument, nullptr},
    {"presetId", &BankTexts::presetId, &BankStateRefOut::presetId, nullptr},
};

// Whether `text` can be kept in a fixed field: it leaves room for the
// terminating NUL and holds none of its own, where the field would end and
// name another bank, folder or preset.
template <std::size_t N> bool fitsField(const std::string& text, const char (&)[N]) {
    return text.size() < N && text.find('\0') == std::string::npos;
}

void applyBankTexts(const BankTexts& t, BankStateRef& bank) {
    if (t.id.empty()) return;
    if (!fitsField(t.id, bank.id)) {
        bank.id[0] = '\0';
        return;
    }
    copyText(bank.id, t.id);
    if (fitsField(t.bankVersion, bank.bankVersion))
        copyText(bank.bankVersion, t.bankVersion);
    else
        bank.bankVersion[0] = '\0';
    if (fitsField(t.sha256, bank.sha256))
        copyText(bank.sha256, t.sha256);
    else
        bank.sha256[0] = '\0';
    if (wordIndex(t.source, kBankSourceWords) >= 0) copyText(bank.source, t.source);
    bank.present = true;
    if (!t.locator.empty()) {
        bank.hasLocator = fitsField(t.locator, bank.locator);
        if (bank.hasLocator)
            copyText(bank.locator, t.locator);
        else
            bank.locator[0] = '\0';
    }
    if (!t.presetId.empty()) {
        bank.hasPresetId = fitsField(t.presetId, bank.presetId);
        if (bank.hasPresetId)
            copyText(bank.presetId, t.presetId);
        else
            bank.presetId[0] = '\0';
    }
    if (!t.instrument.empty()) {
        if (fitsField(t.instrument, bank.instrument))
            copyText(bank.instrument, t.instrument);
        else
            bank.instrument[0] = '\0';
    }
}

bool parseBankStateRef(json::Reader& r, StateChunk& chunk) {
    BankTexts t;
    const bool ok = json::walkObject(r, [&](const std::string& name) {
        for (const BankField& field : kBankFields)
            if (name == field.name) return collectText(r, t.*field.read);
        return json::skipValue(r, 1);
    });
    if (!ok) return false;
    applyBankTexts(t, chunk.bank);
    return true;
}

bool parseTopMember(json::Reader& r, const std::string& name, StateChunk& chunk,
                    std::string& text) {
    if (name == "params") return json::peekIs(r, '{') && parseParams(r, chunk);
    if (name == "variation") {
        double value = 0.0;
        if (!json::parseNumber(r, &value)) return false;
        chunk.variation = truncateToInt32(value, -1);
        return true;
    }
    if (name == "ccMap") {
        bool readMap = false;
        if (!parseCcMapValue(r, chunk.ccMap, readMap)) return false;
        chunk.hasCcMap = readMap;
        return true;
    }
    if (name == "samplerAssetFault") {
        text.clear();
        if (!json::parseString(r, &text)) return false;
        chunk.samplerAssetFault = faultFromWord(text);
        chunk.hasSamplerAssetFault = chunk.samplerAssetFault != SamplerAssetDiagnostic::none;
        return true;
    }
    if (name == "samplerZoneProgram") {
        text.clear();
        if (!json::parseString(r, &text)) return false;
        const int program = wordIndex(text, kZoneProgramWords);
        if (program >= 0) {
            chunk.samplerZoneProgram = static_cast<SamplerZoneProgram>(program);
            chunk.hasSamplerZoneProgram = true;
        }
        return true;
    }
    const bool isObject = json::peekIs(r, '{');
    if (name == "sampler" && isObject) return parseSamplerExtension(r, chunk);
    if (name == "authoredState" && isObject) return parseAuthoredState(r, chunk);
    if (name == "bank" && isObject) return parseBankStateRef(r, chunk);
    return json::skipValue(r, 1);
}

// ---- writing ----

// Called for a reference with an id only.
void writeBank(std::string& out, const BankStateRefOut& bank) {
    out += ",\"bank\":{\"version\":1";
    for (const BankField& field : kBankFields) {
        const char* text = bank.*field.write;
        if (!present(text)) text = field.whenAbsent;
        if (text == nullptr) continue;
        out += ',';
        jsonAppendQuoted(out, field.name);
        out += ':';
        jsonAppendQuoted(out, text);
    }
    out += '}';
}

void appendWord(std::string& out, std::string_view word) {
    out += '"';
    out += word;
    out += '"';
}

} // namespace

std::string writeStateJson(const StateDocumentOut& document) {
    const auto& [values, variation, ccMap, fault, program, bank, pads, authored] = document;
    std::string out;
    out.reserve(167);
    out += "{\"params\":{";
    for (uint32_t i = 0; i < paramCount(); ++i) {
        if (i > 0) out += ',';
        jsonAppendQuoted(out, paramTable()[i].path);
        out += ':';
        jsonAppendNumber(out, values[i]);
    }
    out += '}';
    if (variation >= 0) {
        out += ",\"variation\":";
        jsonAppendNumber(out, variation);
    }
    if (ccMap) {
        out += ",\"ccMap\":";
        writeCcMapJson(out, *ccMap);
    }
    if (fault != SamplerAssetDiagnostic::none) {
        out += ",\"samplerAssetFault\":";
        appendWord(out, faultWord(fault));
    }
    if (program != SamplerZoneProgram::legacySingleZone) {
        out += ",\"samplerZoneAbi\":\"velto-dual-stack-sampler/zone-layer/v1\","
               "\"samplerZoneVersion\":1,\"samplerZoneProgram\":";
        const auto index = static_cast<uint32_t>(program);
        appendWord(out, kZoneProgramWords[index < uint32_t(kZoneProgramCount) ? index : 0]);
    }
    if (pads && !pads->empty()) {
        out += ",\"sampler\":{\"v\":1,\"pads\":";
        writeSamplerPadOverridesJson(out, *pads);
        out += '}';
    }
    if (bank && present(bank->id)) writeBank(out, *bank);
    if (authored && authored->bytes && authored->size != 0) {
        out += ",\"authoredState\":{\"v\":";
        jsonAppendNumber(out, authored->version);
        out += ",\"bytes\":\"";
        base64Append(out, authored->bytes, authored->size);
        out += "\"}";
    }
    out += '}';
    return out;
}

bool parseStateJson(const char* data, std::size_t size, StateChunk& out) {
    json::Reader r = json::makeReader(data, size);
    // Work on a copy so that a refused document leaves the caller's state as
    // it was.
    StateChunk chunk = out;
    std::string text;
    const bool ok = json::walkObject(
        r, [&](const std::string& name) { return parseTopMember(r, name, chunk, text); });
    if (!ok || !json::finished(r)) return false;
    out = std::move(chunk);
    return true;
}

bool samplerZoneProgramNameKnown(const char* name) {
    return name != nullptr && wordIndex(name, kZoneProgramWords) >= 0;
}

SamplerZoneProgram samplerZoneProgramFromName(const char* name) {
    const int index = name ? wordIndex(name, kZoneProgramWords) : -1;
    return index >= 0 ? static_cast<SamplerZoneProgram>(index)
                      : SamplerZoneProgram::legacySingleZone;
}

bool bankSourceNameKnown(const char* name) {
    return name != nullptr && wordIndex(name, kBankSourceWords) >= 0;
}

unsigned bankStateRefOutcome(const StateChunk& chunk) {
    return chunk.bank.present && chunk.bank.id[0] != '\0' ? 2u : 0u;
}

} // namespace velto
