#include "component/bank_recall.h"

#include "banks/hosted_bank.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <utility>

namespace velto {

namespace {

// The diagnostic texts are formatted into the ring's field sizes; the ring
// cuts anything longer.
std::string formatted(const char* format, const char* a, const char* b) {
    const int needed = std::snprintf(nullptr, 0, format, a, b);
    if (needed <= 0) return {};
    std::string out(static_cast<std::size_t>(needed) + 1, '\0');
    std::snprintf(out.data(), out.size(), format, a, b);
    out.resize(static_cast<std::size_t>(needed));
    return out;
}

} // namespace

RuntimeBankRequest parseRuntimeBankRequest(const char* data, std::size_t size) {
    RuntimeBankRequest request;
    std::string* fields[] = {&request.source, &request.path, &request.sha256, &request.instrument};
    std::size_t field = 0;
    for (std::size_t i = 0; i < size && field < 4; ++i) {
        if (data[i] == '\n')
            ++field;
        else
            fields[field]->push_back(data[i]);
    }
    if (request.source.empty()) request.source = "user-folder";
    return request;
}

void recordRuntimeBankFailure(KernelEngine& engine, RuntimeBankOutcome outcome,
                              const std::string& message, const std::string& source) {
    if (outcome == RuntimeBankOutcome::Ok) return;
    const char* reason = runtimeBankOutcomeName(outcome);
    const uint32_t code = outcome == RuntimeBankOutcome::HashMismatch
                              ? VELTO_DIAG_BANK_HASH_MISMATCH
                              : VELTO_DIAG_BANK_MISSING;
    const uint8_t severity =
        outcome == RuntimeBankOutcome::BankMissing ? VELTO_SEVERITY_WARNING : VELTO_SEVERITY_ERROR;
    engine.recordDiagnostic(
        code, severity, VELTO_PHASE_LOAD,
        formatted("runtime bank load refused (%s): %s", reason, message.c_str()).c_str(),
        formatted(R"({"reason":"%s","source":"%s"})", reason, source.c_str()).c_str());
}

void recordRuntimeBankNotPlayed(KernelEngine& engine, const std::string& source) {
    const char* reason = runtimeBankOutcomeName(RuntimeBankOutcome::TooLarge);
    engine.recordDiagnostic(
        VELTO_DIAG_BANK_MISSING, VELTO_SEVERITY_INFO, VELTO_PHASE_LOAD,
        formatted("runtime bank load refused (%s): %s", reason, product::kNoSampleBanksMessage)
            .c_str(),
        formatted(R"({"reason":"%s","source":"%s"})", reason, source.c_str()).c_str());
}

void recordBankRecallNotPlayed(KernelEngine& engine, const char* bankId) {
    const std::string message = std::string("state recall named a bank; ") +
                                product::kNoSampleBanksMessage + "; parameters kept";
    const std::string detail =
        R"({"bank":")" + std::string(bankId != nullptr ? bankId : "") + R"(","banks":0})";
    engine.recordDiagnostic(VELTO_DIAG_BANK_MISSING, VELTO_SEVERITY_INFO, VELTO_PHASE_STATE,
                            message.c_str(), detail.c_str());
}

void recordBankRecallFailure(KernelEngine& engine, BankRecallOutcome outcome, const char* bankId) {
    const char* message = nullptr;
    uint32_t code = 0;
    switch (outcome) {
    case BankRecallOutcome::missing:
        code = VELTO_DIAG_BANK_MISSING;
        message = "state recall named a bank this build does not contain; parameters kept, "
                  "output silent, no bank substituted";
        break;
    case BankRecallOutcome::hashMismatch:
        code = VELTO_DIAG_BANK_HASH_MISMATCH;
        message = "state recall named a bank whose manifest hash differs from the one compiled "
                  "in; parameters kept, output silent";
        break;
    default:
        return;
    }
    constexpr unsigned kBuiltInBanks = 0;
    // The ring cuts the detail to its field.
    const std::string detail = R"({"bank":")" + std::string(bankId != nullptr ? bankId : "") +
                               R"(","banks":)" + std::to_string(kBuiltInBanks) + "}";
    engine.recordDiagnostic(code, VELTO_SEVERITY_ERROR, VELTO_PHASE_STATE, message, detail.c_str());
}

BankRecallOutcome recallSampleBank(KernelEngine& engine, const StateChunk& chunk) {
    if (!chunk.bank.present || chunk.bank.id[0] == '\0') return BankRecallOutcome::none;
    recordBankRecallFailure(engine, BankRecallOutcome::missing, chunk.bank.id);
    return BankRecallOutcome::missing;
}

RuntimeBankOutcome stageRuntimeBank(KernelEngine& engine, const std::string& path,
                                    const std::string& source, const std::string& instrument,
                                    std::string& error) {
    return publishRuntimeBankLoad(engine, loadRuntimeBank(path, 0, instrument), source, error);
}

RuntimeBankOutcome publishRuntimeBankLoad(KernelEngine& engine, RuntimeBankLoad&& load,
                                          const std::string& source, std::string& error) {
    error = std::move(load.message);
    if (load.outcome != RuntimeBankOutcome::Ok) {
        recordRuntimeBankFailure(engine, load.outcome, error, source);
        return load.outcome;
    }
    auto staged = std::make_shared<const StagedBank>(std::move(load.bank));
    if (!engine.publishRuntimeBank(std::move(staged))) {
        error = kEngineRefusedBankMessage;
        recordRuntimeBankFailure(engine, RuntimeBankOutcome::TooLarge, error, source);
        return RuntimeBankOutcome::TooLarge;
    }
    return RuntimeBankOutcome::Ok;
}

std::string loadAndPublishRuntimeBank(KernelEngine& engine, const std::string& path,
                                      const std::string& source, const std::string& instrument) {
    std::string error;
    const RuntimeBankOutcome outcome = stageRuntimeBank(engine, path, source, instrument, error);
    if (outcome != RuntimeBankOutcome::Ok)
        return encodeRuntimeBankReply(runtimeBankOutcomeName(outcome), error, nullptr);
    const auto bank = engine.publishedRuntimeBank();
    return encodeRuntimeBankReply("ok", "", bank.get());
}

bool bankReferenceRecallable(const BankStateRef& ref) {
    return ref.present && ref.locator[0] != '\0' && std::strcmp(ref.source, "embedded") != 0;
}

bool bankRecallPath(const BankStateRef& ref, std::string& path, std::string& error) {
    path = ref.locator;
    error.clear();
    if (std::strcmp(ref.source, "hosted") != 0 || ref.sha256[0] == '\0') return true;
    // The digest comes from a saved document: "../.." or a slash in it would
    // send the load outside the cache.
    if (!isPinnedSha256(ref.sha256)) {
        path.clear();
        error = kUnpinnedHostedBankMessage;
        return false;
    }
    const std::string root = hostedBankCacheRoot();
    if (!root.empty()) path = root + "/" + ref.sha256;
    return true;
}

bool recallRuntimeBankFromChunk(KernelEngine& engine, const StateChunk& chunk,
                                std::string& outSource, std::string& outLocator,
                                std::string& outSha256, std::string& outInstrument) {
    outSource.clear();
    outLocator.clear();
    outSha256.clear();
    outInstrument.clear();
    const BankStateRef& ref = chunk.bank;
    if (!bankReferenceRecallable(ref)) return false;
    std::string path, error;
    if (!bankRecallPath(ref, path, error)) {
        recordRuntimeBankFailure(engine, RuntimeBankOutcome::BankMissing, error, ref.source);
        return false;
    }
    const std::string reply = loadAndPublishRuntimeBank(engine, path, ref.source, ref.instrument);
    if (reply != "ok" && reply.rfind("ok\n", 0) != 0) return false;
    outSource = ref.source;
    outLocator = ref.locator;
    outSha256 = ref.sha256;
    outInstrument = ref.instrument;
    return true;
}

bool fillBankStateRef(const StagedBank* bank, const std::string& source, const std::string& locator,
                      const std::string& presetId, BankStateRefOut& out,
                      std::string& instrumentStorage) {
    if (bank == nullptr || source.empty()) return false;
    instrumentStorage = bank->instrumentId;
    out = BankStateRefOut{};
    out.id = bank->id.c_str();
    out.bankVersion = bank->version.c_str();
    out.sha256 = bank->manifestSha256.c_str();
    out.source = source.c_str();
    out.locator = locator.c_str();
    out.instrument = instrumentStorage.empty() ? nullptr : instrumentStorage.c_str();
    out.presetId = presetId.empty() ? nullptr : presetId.c_str();
    return true;
}

bool fillBankStateRef(const KernelEngine& engine, const std::string& source,
                      const std::string& locator, const std::string& presetId, BankStateRefOut& out,
                      std::string& instrumentStorage) {
    // The engine keeps the bank it published alive for as long as `out` is used.
    return fillBankStateRef(engine.publishedRuntimeBank().get(), source, locator, presetId, out,
                            instrumentStorage);
}

} // namespace velto
