#include "controller/bank_control.h"

#include "banks/runtime_bank_reply.h"

#include "banks/runtime_bank_loader.h"
#include "controller/bridge_message.h"
#include "platform/c_number.h"
#include "product/bridge_message_ids.h"
#include "product/params.h"
#include "json/json_writer.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace velto {

namespace {

constexpr char kLineFeed = '\n';
constexpr char kTab = '\t';
constexpr char kPresetMark = '\x01';
constexpr char kParamSeparator = '\x1F';

// Exactly `count` pieces: those before each of the first count - 1
// separators, then the rest (which may still hold separators), then empty
// pieces up to `count`.
std::vector<std::string> splitFields(const std::string& text, char separator, std::size_t count) {
    std::vector<std::string> fields;
    std::size_t begin = 0;
    while (fields.size() + 1 < count) {
        const std::size_t end = text.find(separator, begin);
        if (end == std::string::npos) break;
        fields.push_back(text.substr(begin, end - begin));
        begin = end + 1;
    }
    if (fields.size() < count) fields.push_back(begin <= text.size() ? text.substr(begin) : "");
    while (fields.size() < count)
        fields.emplace_back();
    return fields;
}

// "%.17g" in every locale: a host's decimal comma must not reach the reply.
void appendG17(std::string& out, double value) {
    char buffer[40];
    const auto result =
        std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::general, 17);
    out.append(buffer, result.ptr);
}

// One "path=value" piece of a preset line; false when it holds no usable pair.
bool readParamPiece(const std::string& piece, std::pair<std::string, double>& out) {
    const std::size_t equals = piece.find('=');
    if (equals == std::string::npos || equals == 0) return false;
    double value = 0.0;
    const char* begin = piece.data() + equals + 1;
    if (platform::readLeadingDouble(begin, piece.data() + piece.size(), value) == 0) return false;
    if (!std::isfinite(value)) return false;
    out = {piece.substr(0, equals), value};
    return true;
}

bool readPresetLine(const std::string& rest, BankControlPreset& out) {
    std::vector<std::string> fields = splitFields(rest, kTab, 4);
    out.id = std::move(fields[0]);
    out.name = std::move(fields[1]);
    out.instrument = std::move(fields[2]);
    const std::string& params = fields[3];
    std::size_t begin = 0;
    for (;;) {
        const std::size_t end = params.find(kParamSeparator, begin);
        std::pair<std::string, double> pair;
        if (readParamPiece(params.substr(begin, end == std::string::npos ? end : end - begin),
                           pair))
            out.params.push_back(std::move(pair));
        if (end == std::string::npos) break;
        begin = end + 1;
    }
    return !out.id.empty() && !out.params.empty();
}

int productParamIndex(const std::string& path) {
    for (uint32_t i = 0; i < paramCount(); ++i)
        if (path == paramTable()[i].path) return int(i);
    return -1;
}

bool holdsLineFeed(const std::string& text) {
    return text.find(kLineFeed) != std::string::npos;
}

bool holdsNul(const std::string& text) {
    return text.find('\0') != std::string::npos;
}

void appendField(std::string& out, const char* name, const std::string& value, bool first = false) {
    if (!first) out += ',';
    out += '"';
    out += name;
    out += "\":";
    jsonAppendQuoted(out, value);
}

} // namespace

//------------------------------------------------------------------------
// the editor's messages
//------------------------------------------------------------------------

void BankControl::handleLoadBank(const BridgeLoadBankMessage& message) {
    const std::string_view source = message.source.view();
    if (!source.empty() && source != "embedded") {
        handleRuntimeBank(message.source.str(), message.bankPath.str(), message.instrument.str(),
                          message.url.str(), message.sha256.str());
        return;
    }
    if (!message.id.empty()) handleCompiledBank(message.id.str());
}

void BankControl::setPadOverrides(const SamplerPadOverrides& pads) {
    if (!host_ || !host_->applyPadOverrides(pads)) return;
    pads_ = pads;
    sendBankState("setPadOverrides", nullptr, nullptr);
}

void BankControl::handleRuntimeBank(const std::string& source, const std::string& bankPath,
                                    const std::string& instrument, const std::string& url,
                                    const std::string& sha256) {
    if (!capabilities_.playsSamples) {
        refuseRuntimeBank(source, bankPath, instrument, url);
        return;
    }
    const bool hosted = source == "hosted";
    // A pin that can never equal a digest names no cache folder and is worth
    // no download: refused before anything else is looked at.
    if (hosted && !isPinnedSha256(sha256)) {
        sendBankState("loadBank", "bank-fetch-failed", url);
        return;
    }
    // The request to the processor is four lines: a field holding a line
    // feed would be read as other fields (another folder, another digest).
    if (holdsLineFeed(source) || holdsLineFeed(instrument) || holdsLineFeed(sha256) ||
        (!hosted && holdsLineFeed(bankPath))) {
        sendBankState("loadBank", "bank-missing", source);
        return;
    }
    // A newer request replaces a fetch still running.
    stopHostedFetch();
    if (hosted) {
        std::string root;
        const std::string cached = cachedHostedBank(sha256, root);
        // The helper gets the address as an argument, which ends at a NUL:
        // it would fetch another address.
        if (root.empty() || holdsNul(url)) {
            sendBankState("loadBank", "bank-fetch-failed", url);
            return;
        }
        if (cached.empty()) {
            startHostedFetch(source, instrument, url, sha256, root);
            return;
        }
        requestBankFolder(source, cached, url, sha256, instrument);
        return;
    }
    requestBankFolder(source, bankPath, url, sha256, instrument);
}

void BankControl::refuseRuntimeBank(const std::string& source, const std::string& bankPath,
                                    const std::string& instrument, const std::string& url) {
    // The code every load of such a product ended with once the engine had
    // turned the staged bank down; the request is named as a failed reply
    // names it (the instrument, else where the bank was to come from).
    const std::string& locator = source == "hosted" ? url : bankPath;
    const std::string& requested = !instrument.empty() ? instrument
                                   : !locator.empty()  ? locator
                                                       : source;
    refuseBank(runtimeBankOutcomeName(RuntimeBankOutcome::TooLarge), requested);
}

void BankControl::refuseBank(std::string_view errorCode, std::string_view requestedId) {
    writeBankState("loadBank", &errorCode, requestedId,
                   capabilities_.playsSamples ? nullptr : product::kNoSampleBanksMessage);
}

void BankControl::requestBankFolder(const std::string& source, const std::string& path,
                                    const std::string& url, const std::string& sha256,
                                    const std::string& instrument) {
    const bool hosted = source == "hosted";
    // The system reads a folder path up to its first NUL: another folder.
    if (path.empty() || holdsLineFeed(path) || holdsNul(path)) {
        sendBankState("loadBank", "bank-missing", source);
        return;
    }
    source_ = source;
    locator_ = hosted ? url : path;
    sha256_ = sha256;
    requestedInstrument_ = instrument;
    // The bank state follows when the reply is adopted, possibly during this
    // call; until then it says the bank is being staged.
    awaitingReply_ = host_ != nullptr;
    if (host_) host_->requestRuntimeBank(source, path, sha256, instrument);
    if (awaitingReply_) sendBankState("loadBank", nullptr, nullptr);
}

//------------------------------------------------------------------------
// hosted banks
//------------------------------------------------------------------------

BankControl::~BankControl() {
    stopHostedFetch();
}

void BankControl::startHostedFetch(const std::string& source, const std::string& instrument,
                                   const std::string& url, const std::string& sha256,
                                   const std::string& root) {
    const std::string program =
        host_ ? host_->fetchHelperProgram()
              : defaultFetchHelperPath(product::thisProduct().identity.fetchHelper);
    std::string error;
    if (!fetch_.start(program, url, sha256, root, error)) {
        std::fprintf(stderr, "velto-plugin-shell: fetch helper %s could not be started: %s\n",
                     program.c_str(), error.c_str());
        sendBankState("loadBank", "bank-fetch-failed", url);
        return;
    }
    load_ = HostedLoad{source, url, sha256, instrument};
    loading_ = true;
    if (host_) host_->watchHostedFetch(fetch_.descriptor());
    sendBankState("loadBank", nullptr, nullptr);
}

void BankControl::pollHostedFetch() {
    if (!loading_) return;
    const HostedBankFetch::Status status = fetch_.read();
    load_.phase = status.phase;
    load_.done = status.done;
    load_.total = status.total;
    if (status.finished) {
        finishHostedFetch(status);
        return;
    }
    if (status.progressed) sendBankState("loadProgress", nullptr, nullptr);
}

void BankControl::finishHostedFetch(const HostedBankFetch::Status& status) {
    if (host_) host_->unwatchHostedFetch();
    loading_ = false;
    const HostedLoad load = std::move(load_);
    load_ = HostedLoad{};
    if (!status.ok) {
        std::fprintf(stderr, "velto-plugin-shell: hosted bank %s: %s\n", load.url.c_str(),
                     status.error.c_str());
        sendBankState("loadBank", "bank-fetch-failed", load.url);
        return;
    }
    requestBankFolder(load.source, status.dir, load.url, load.sha256, load.instrument);
}

void BankControl::stopHostedFetch() {
    if (!loading_) return;
    if (host_) host_->unwatchHostedFetch();
    fetch_.cancel();
    loading_ = false;
    load_ = HostedLoad{};
}

void BankControl::cancelHostedLoad(const char* reason) {
    stopHostedFetch();
    if (reason != nullptr) sendBankState(reason, nullptr, nullptr);
}

void BankControl::handleBankPreset(const std::string& presetId) {
    const BankControlPreset* found = nullptr;
    for (const BankControlPreset& preset : presets_)
        if (preset.id == presetId) {
            found = &preset;
            break;
        }
    if (found == nullptr) {
        refuseBank("bank-missing", presetId);
        return;
    }
    // A reload may adopt a reply at once, which replaces presets_.
    const BankControlPreset preset = *found;
    // The same bank again with the preset's instrument; its state follows the reply.
    const bool reload = !preset.instrument.empty() && preset.instrument != instrumentId_ &&
                        !source_.empty() && !locator_.empty();
    if (reload) {
        const std::string source = source_, locator = locator_, sha256 = sha256_;
        handleRuntimeBank(source, locator, preset.instrument, locator, sha256);
    }
    for (const auto& [path, value] : preset.params) {
        const int index = productParamIndex(path);
        if (index >= 0 && host_) host_->editParam(uint32_t(index), value);
    }
    presetId_ = preset.id;
    if (host_) host_->notePresetSelected(preset.id, preset.name);
    // Without a reload nothing else would tell the editor the preset was applied.
    if (!reload) sendBankState("loadBank", nullptr, nullptr);
}

void BankControl::handlePickFolder() {
    std::string path, error;
    const bool ok = host_ && host_->pickFolder(path, error);
    std::string out;
    bridge::appendTypeOpening(out, bridge::kFolderPicked);
    out += ",\"ok\":";
    out += ok ? "true" : "false";
    if (ok) {
        out += ",\"path\":";
        jsonAppendQuoted(out, path);
    } else if (!error.empty()) {
        out += ",\"error\":";
        jsonAppendQuoted(out, error);
    } else {
        out += ",\"cancelled\":true";
    }
    out += '}';
    if (host_) host_->sendBankJson(out);
}

void BankControl::handleCompiledBank(const std::string& bankId) {
    refuseBank("bank-missing", bankId);
}

//------------------------------------------------------------------------
// the processor's reply
//------------------------------------------------------------------------

void BankControl::adoptRuntimeBankReply(const std::string& text) {
    awaitingReply_ = false;
    const std::size_t firstBreak = text.find(kLineFeed);
    const std::string status = text.substr(0, firstBreak);
    if (status != "ok") {
        const std::string requested =
            !requestedInstrument_.empty() ? requestedInstrument_ : locator_;
        clearRuntimeFacts();
        sendBankState("loadBank", status, requested);
        return;
    }
    runtimeLoaded_ = true;
    instrumentId_.clear();
    instrumentName_.clear();
    instrumentList_.clear();
    positioningLines_.clear();
    presets_.clear();
    const std::size_t secondBreak =
        firstBreak == std::string::npos ? firstBreak : text.find(kLineFeed, firstBreak + 1);
    bool instrumentSeen = false;
    for (std::size_t begin = secondBreak; begin != std::string::npos;) {
        ++begin;
        const std::size_t end = text.find(kLineFeed, begin);
        adoptReplyLine(text.substr(begin, end == std::string::npos ? end : end - begin),
                       instrumentSeen);
        begin = end;
    }
    sendBankState("loadBank", nullptr, nullptr);
}

void BankControl::adoptReplyLine(const std::string& line, bool& instrumentSeen) {
    if (line.empty()) return;
    if (line[0] == kPresetMark) {
        BankControlPreset preset;
        if (readPresetLine(line.substr(1), preset)) presets_.push_back(std::move(preset));
        return;
    }
    if (!instrumentSeen) {
        instrumentSeen = true;
        std::vector<std::string> fields = splitFields(line, kTab, 3);
        instrumentId_ = std::move(fields[0]);
        instrumentName_ = std::move(fields[1]);
        instrumentList_ = std::move(fields[2]);
        return;
    }
    positioningLines_.push_back(line);
}

std::string BankControl::encodeRuntimeBankReply(const char* outcomeText, const std::string& message,
                                                const StagedBank* bank) {
    return velto::encodeRuntimeBankReply(outcomeText, message, bank);
}

//------------------------------------------------------------------------
// facts
//------------------------------------------------------------------------

void BankControl::clearRuntimeFacts() {
    runtimeLoaded_ = false;
    source_.clear();
    locator_.clear();
    sha256_.clear();
    instrumentId_.clear();
    instrumentName_.clear();
    instrumentList_.clear();
    positioningLines_.clear();
    presets_.clear();
}

void BankControl::adoptRestoredRef(const std::string& source, const std::string& locator,
                                   const std::string& sha256,
                                   const std::string& requestedInstrument,
                                   const std::string& presetId) {
    source_ = source;
    locator_ = locator;
    sha256_ = sha256;
    requestedInstrument_ = requestedInstrument;
    presetId_ = presetId;
}

void BankControl::adoptRestoredPadOverrides(SamplerPadOverrides pads) {
    pads_ = std::move(pads);
}

//------------------------------------------------------------------------
// the bank state
//------------------------------------------------------------------------

void BankControl::writeRuntime(std::string& out) const {
    out += ",\"runtime\":{";
    appendField(out, "source", source_, true);
    appendField(out, "locator", locator_);
    if (!instrumentId_.empty()) {
        out += ",\"instrument\":{";
        appendField(out, "id", instrumentId_, true);
        appendField(out, "name", instrumentName_);
        appendField(out, "list", instrumentList_);
        out += '}';
    }
    out += ",\"positionings\":[";
    for (std::size_t i = 0; i < positioningLines_.size(); ++i) {
        if (i > 0) out += ',';
        const std::vector<std::string> fields = splitFields(positioningLines_[i], kTab, 3);
        out += '{';
        appendField(out, "id", fields[0], true);
        appendField(out, "name", fields[1]);
        appendField(out, "list", fields[2]);
        out += '}';
    }
    out += "]}";
}

void BankControl::writePresets(std::string& out) const {
    const bool bankScoped = runtimeLoaded_ && !presets_.empty();
    out += ",\"presets\":{\"bankScoped\":";
    out += bankScoped ? "true" : "false";
    out += ",\"items\":[";
    if (bankScoped) {
        for (std::size_t i = 0; i < presets_.size(); ++i) {
            const BankControlPreset& preset = presets_[i];
            if (i > 0) out += ',';
            out += '{';
            appendField(out, "id", preset.id, true);
            appendField(out, "name", preset.name);
            appendField(out, "instrument", preset.instrument);
            out += ",\"params\":{";
            for (std::size_t p = 0; p < preset.params.size(); ++p) {
                if (p > 0) out += ',';
                jsonAppendQuoted(out, preset.params[p].first);
                out += ':';
                appendG17(out, preset.params[p].second);
            }
            out += "}}";
        }
    }
    out += "]}";
}

void BankControl::writeLoading(std::string& out) const {
    const bool fetching = loading_;
    out += ",\"loading\":{";
    appendField(out, "source", fetching ? load_.source : source_, true);
    appendField(out, "locator", fetching ? load_.url : locator_);
    appendField(out, "phase",
                !fetching                           ? "stage"
                : load_.phase == FetchPhase::unpack ? "unpack"
                                                    : "download");
    out += ",\"bytesDone\":";
    appendG17(out, fetching ? double(load_.done) : 0.0);
    out += ",\"bytesTotal\":";
    appendG17(out, fetching ? double(load_.total) : 0.0);
    out += '}';
}

void BankControl::sendBankState(const char* reason, const char* errorCode,
                                const char* requestedId) {
    if (errorCode == nullptr) {
        writeBankState(reason, nullptr, {});
        return;
    }
    sendBankState(reason, std::string_view(errorCode),
                  requestedId ? std::string_view(requestedId) : std::string_view());
}

void BankControl::sendBankState(const char* reason, std::string_view errorCode,
                                std::string_view requestedId) {
    writeBankState(reason, &errorCode, requestedId);
}

void BankControl::writeBankState(const char* reason, const std::string_view* errorCode,
                                 std::string_view requestedId, const char* message) {
    std::string out;
    bridge::appendTypeOpening(out, bridge::kBankState);
    out += ",\"reason\":";
    jsonAppendQuoted(out, reason ? reason : "query");
    out += ",\"stateVersion\":1,\"pads\":";
    writeSamplerPadOverridesJson(out, pads_);
    out += ",\"banks\":[]";
    if (runtimeLoaded_ && !source_.empty()) writeRuntime(out);
    writePresets(out);
    if (loading_ || awaitingReply_) writeLoading(out);
    if (errorCode != nullptr) {
        out += ",\"error\":{\"code\":";
        jsonAppendQuoted(out, *errorCode);
        out += ",\"requestedId\":";
        jsonAppendQuoted(out, requestedId);
        if (message != nullptr) {
            out += ",\"message\":";
            jsonAppendQuoted(out, message);
        }
        out += '}';
    }
    out += '}';
    if (host_) host_->sendBankJson(out);
}

} // namespace velto
