#pragma once
// The processor's side of runtime sample banks: the controller's load request
// and the reply to it, the engine's offer of a staged bank, the folder a
// restored bank reference names, the reference a save writes, and the runtime
// diagnostics a refused load or recall leaves.
//
// Main thread only (notify, setState, getState): loading reads files and
// decodes audio and may take long; nothing here touches the audio thread.

#include "banks/runtime_bank_loader.h"
#include "banks/runtime_bank_reply.h"
#include "engine/kernel_engine.h"
#include "persistence/state_document.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace velto {

// What recalling a state's built-in bank came to.
enum class BankRecallOutcome : uint8_t {
    none = 0,         // nothing to report
    missing = 2,      // the state named a bank this build does not contain
    hashMismatch = 3, // the built-in bank's manifest digest differs from the state's
};

inline constexpr const char* kEngineRefusedBankMessage =
    "the engine refused the staged bank (arena capacity)";
// A hosted reference whose digest could not name a cache folder.
inline constexpr const char* kUnpinnedHostedBankMessage = "a hosted bank must pin a 64-hex sha256";

// The controller's request: four fields split at line feeds (missing ones
// empty, text after a fourth line feed ignored); an empty source is
// "user-folder".
struct RuntimeBankRequest {
    std::string source;
    std::string path;
    std::string sha256;
    std::string instrument;
};
RuntimeBankRequest parseRuntimeBankRequest(const char* data, std::size_t size);

// One "load" diagnostic for a refused runtime load (none for Ok): a warning
// when the folder was not there (a mistyped path is the user's to mend and
// leaves the plug-in working), an error for every other refusal.
void recordRuntimeBankFailure(KernelEngine& engine, RuntimeBankOutcome outcome,
                              const std::string& message, const std::string& source);
// A product that plays no samples turned a load or a recalled reference down
// before reading anything: one diagnostic of severity info (the product doing
// what it declares is no fault, so the health stays as it was), with the code
// "bank.missing" and the reason kNoSampleBanksMessage.
void recordRuntimeBankNotPlayed(KernelEngine& engine, const std::string& source);
void recordBankRecallNotPlayed(KernelEngine& engine, const char* bankId);
// One "state" diagnostic for outcomes missing and hashMismatch (none otherwise).
void recordBankRecallFailure(KernelEngine& engine, BankRecallOutcome outcome, const char* bankId);
// The built-in bank a state names: this build has none, so a reference with an
// id records `missing`.
BankRecallOutcome recallSampleBank(KernelEngine& engine, const StateChunk& chunk);

// Offers a finished load's staged bank to the engine; a refusal by the loader
// or the engine is recorded as a diagnostic. `error` is the refusal's
// message, empty on Ok. No report is sent.
RuntimeBankOutcome publishRuntimeBankLoad(KernelEngine& engine, RuntimeBankLoad&& load,
                                          const std::string& source, std::string& error);
// Loads the folder (no arena limit) and offers the staged bank to the engine;
// a refusal by the loader or the engine is recorded as a diagnostic. `error`
// is the refusal's message, empty on Ok. No report is sent.
RuntimeBankOutcome stageRuntimeBank(KernelEngine& engine, const std::string& path,
                                    const std::string& source, const std::string& instrument,
                                    std::string& error);
// The same, answered as the reply text.
std::string loadAndPublishRuntimeBank(KernelEngine& engine, const std::string& path,
                                      const std::string& source, const std::string& instrument);

// Whether a restored reference asks for a runtime recall: present, with a
// locator, and not "embedded".
bool bankReferenceRecallable(const BankStateRef& ref);
// The folder to load for a recallable reference: the locator, or for a hosted
// bank the cache folder named by its digest (no download). False with `error`
// when a hosted digest is not 64 lower-case hex digits: a state document's
// text never becomes a path component of the cache unchecked.
bool bankRecallPath(const BankStateRef& ref, std::string& path, std::string& error);

// The runtime recall of a parsed state through loadAndPublishRuntimeBank; on
// success the reference's source, locator, sha256 and instrument, otherwise
// all four emptied.
bool recallRuntimeBankFromChunk(KernelEngine& engine, const StateChunk& chunk,
                                std::string& outSource, std::string& outLocator,
                                std::string& outSha256, std::string& outInstrument);

// The reference a save writes for `bank`: false (and `out` untouched) without
// a bank or a source. `out` borrows from the bank, the three texts and
// `instrumentStorage`, which must outlive its use.
bool fillBankStateRef(const StagedBank* bank, const std::string& source, const std::string& locator,
                      const std::string& presetId, BankStateRefOut& out,
                      std::string& instrumentStorage);
// The same for the engine's published bank.
bool fillBankStateRef(const KernelEngine& engine, const std::string& source,
                      const std::string& locator, const std::string& presetId, BankStateRefOut& out,
                      std::string& instrumentStorage);

} // namespace velto
