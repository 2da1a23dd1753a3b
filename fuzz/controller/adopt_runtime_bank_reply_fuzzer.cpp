// The processor's runtime bank reply as the controller's bank control reads
// it. Two readings of every input:
//  - the bytes as a reply text: whatever they hold, the adoption answers the
//    editor with one strict JSON bank state, a failed outcome is echoed whole
//    as the error code, and every preset it lists can be applied;
//  - the bytes as the texts of a staged bank that the loader would let
//    through: encoded as the processor encodes it and adopted, the bank state
//    lists exactly those texts and numbers.

#include "banks/bank_reply_fields.h"
#include "banks/runtime_bank_loader.h"
#include "banks/runtime_bank_reply.h"
#include "controller/bank_control.h"
#include "fuzz/fuzz_check.h"
#include "fuzz/strict_json.h"

#include <fuzzer/FuzzedDataProvider.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

namespace {

using namespace velto;
using fuzz::check;
using Json = nlohmann::ordered_json;

// The reply is read only by a product that plays samples; one that does not
// turns every load down before asking the processor.
constexpr product::ProductCapabilities kPlaysSamples{.playsSamples = true, .usesAudioPath = false};

class RecordingHost : public BankControlHost {
public:
    std::vector<std::string> sent;
    int requests = 0;
    int edits = 0;

    void sendBankJson(const std::string& json) override { sent.push_back(json); }
    void editParam(uint32_t index, double plainValue) override {
        check(index < 3 && std::isfinite(plainValue), "edited parameter");
        ++edits;
    }
    double readParam(uint32_t) override { return 0.0; }
    void requestRuntimeBank(const std::string&, const std::string&, const std::string&,
                            const std::string&) override {
        ++requests;
    }
    bool applyPadOverrides(const SamplerPadOverrides&) override { return true; }
    bool pickFolder(std::string&, std::string& error) override {
        error = "no picker";
        return false;
    }
    void notePresetSelected(const std::string&, const std::string&) override {}
};

// The one message sent since `from`, parsed as strict JSON.
Json onlyBankState(const RecordingHost& host, std::size_t from) {
    check(host.sent.size() == from + 1, "one bank state per adoption");
    const std::string& text = host.sent.back();
    fuzz::checkStrictJson(text, "bank state");
    Json state = Json::parse(text);
    check(state["type"] == "velto.bankState", "type");
    return state;
}

// A text that comes back exactly when it can, and as some text otherwise.
void checkText(const Json& value, const std::string& expected, const char* what) {
    check(value.is_string(), what);
    if (fuzz::quotesUnchanged(expected)) check(value.get<std::string>() == expected, what);
}

void adoptAsReplyText(const std::string& text) {
    RecordingHost host;
    BankControl control(&host, kPlaysSamples);
    control.handleRuntimeBank("user-folder", "/bank", "", "", "");
    // Until the reply comes, the bank state says the bank is being staged.
    check(host.requests == 1, "request");
    const Json staging = onlyBankState(host, 0);
    check(staging["loading"]["phase"] == "stage", "staging state");
    control.adoptRuntimeBankReply(text);
    const Json state = onlyBankState(host, 1);
    check(!state.contains("loading"), "no loading state after the reply");
    const std::string status = text.substr(0, text.find('\n'));
    if (status != "ok") {
        check(!control.runtimeLoaded() && !state.contains("runtime"), "failed load");
        checkText(state["error"]["code"], status, "error code");
        checkText(state["error"]["requestedId"], "/bank", "requested id");
        return;
    }
    check(control.runtimeLoaded() && !state.contains("error"), "ok load");
    check(state["runtime"]["positionings"].is_array(), "positionings");
    const Json& items = state["presets"]["items"];
    check(items.is_array() && state["presets"]["bankScoped"] == !items.empty(), "presets");
    for (const Json& preset : items) {
        check(preset["params"].is_object() && !preset["params"].empty(), "preset params");
        for (const auto& [name, value] : preset["params"].items())
            check(!name.empty() && value.is_number() && std::isfinite(value.get<double>()),
                  "preset parameter");
    }
    // Every listed preset can be applied: it answers with a bank state, or
    // asks for its instrument again.
    for (const Json& preset : items) {
        if (!fuzz::quotesUnchanged(preset["id"].get<std::string>())) continue;
        const std::size_t sent = host.sent.size();
        const int requests = host.requests;
        control.handleBankPreset(preset["id"].get<std::string>());
        check(host.sent.size() == sent + 1 || host.requests == requests + 1, "preset applied");
    }
}

std::string text(FuzzedDataProvider& in) {
    return in.ConsumeRandomLengthString(24);
}

// A staged bank from the input, with what the loader gives: the chosen
// instrument is one of the positionings and parameter names are unique.
StagedBank stagedBank(FuzzedDataProvider& in) {
    StagedBank bank;
    const int positionings = in.ConsumeIntegralInRange(0, 4);
    for (int i = 0; i < positionings; ++i)
        bank.positionings.push_back(
            {text(in), text(in), in.ConsumeBool() ? "instruments" : "kits"});
    if (!bank.positionings.empty()) {
        const StagedPositioning& chosen = bank.positionings[in.ConsumeIntegralInRange<std::size_t>(
            0, bank.positionings.size() - 1)];
        bank.instrumentId = chosen.id;
        bank.instrumentName = chosen.name;
        bank.instrumentKind = chosen.kind;
    }
    const int presets = in.ConsumeIntegralInRange(0, 4);
    for (int i = 0; i < presets; ++i) {
        StagedPreset preset{text(in), text(in), text(in), {}};
        const int params = in.ConsumeIntegralInRange(0, 4);
        for (int p = 0; p < params; ++p) {
            // "#p" after the last '#' keeps the names apart.
            std::string name = text(in) + "#" + std::to_string(p);
            preset.params.emplace_back(std::move(name), in.ConsumeFloatingPoint<double>());
        }
        bank.presets.push_back(std::move(preset));
    }
    return bank;
}

void adoptEncodedBank(FuzzedDataProvider& in) {
    const StagedBank bank = stagedBank(in);
    if (!bankReplyFieldProblem(bank).empty()) return; // the loader refuses it
    RecordingHost host;
    BankControl control(&host, kPlaysSamples);
    control.handleRuntimeBank("user-folder", "/bank", "", "", "");
    control.adoptRuntimeBankReply(encodeRuntimeBankReply("ok", "", &bank));
    const Json state = onlyBankState(host, 1);
    const Json& runtime = state["runtime"];
    if (bank.instrumentId.empty()) {
        check(!runtime.contains("instrument"), "no instrument");
    } else {
        checkText(runtime["instrument"]["id"], bank.instrumentId, "instrument id");
        checkText(runtime["instrument"]["name"], bank.instrumentName, "instrument name");
        checkText(runtime["instrument"]["list"], bank.instrumentKind, "instrument list");
    }
    const Json& positionings = runtime["positionings"];
    check(positionings.size() == bank.positionings.size(), "positioning count");
    for (std::size_t i = 0; i < bank.positionings.size(); ++i) {
        checkText(positionings[i]["id"], bank.positionings[i].id, "positioning id");
        checkText(positionings[i]["name"], bank.positionings[i].name, "positioning name");
        checkText(positionings[i]["list"], bank.positionings[i].kind, "positioning list");
    }
    // Kept: presets with an id and a parameter that has a name and a finite value.
    std::size_t item = 0;
    const Json& items = state["presets"]["items"];
    for (const StagedPreset& preset : bank.presets) {
        std::vector<std::pair<std::string, double>> kept;
        for (const auto& param : preset.params)
            if (std::isfinite(param.second)) kept.push_back(param);
        if (preset.id.empty() || kept.empty()) continue;
        check(item < items.size(), "preset count");
        const Json& got = items[item++];
        checkText(got["id"], preset.id, "preset id");
        checkText(got["name"], preset.name, "preset name");
        checkText(got["instrument"], preset.instrument, "preset instrument");
        check(got["params"].size() == kept.size(), "parameter count");
        std::size_t p = 0;
        for (const auto& [name, value] : got["params"].items()) {
            if (fuzz::quotesUnchanged(kept[p].first))
                check(name == kept[p].first, "parameter name");
            check(value.get<double>() == kept[p].second, "parameter value");
            ++p;
        }
    }
    check(item == items.size(), "no other presets");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    adoptAsReplyText(std::string(reinterpret_cast<const char*>(data), size));
    FuzzedDataProvider in(data, size);
    adoptEncodedBank(in);
    return 0;
}
