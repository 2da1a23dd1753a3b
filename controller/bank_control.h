#pragma once
// BankControl: the controller's state machine for sample banks. It answers the
// editor's bank messages, asks the processor (through its host) to load a
// runtime bank and adopts the processor's text reply, keeps the facts of the
// staged bank and the sampler pad overrides, and reports all of it to the
// editor as one "velto.bankState" message after every change and on request.
//
// It touches neither audio nor files: everything goes through BankControlHost,
// which the controller implements (VeltoController::BankBridge).
//
// Owned by the controller; its thread only (editor callbacks, processor
// notifications and the run loop's callbacks all arrive there). No lock.
// Nothing here waits: a hosted bank that is not cached is fetched by the fetch
// helper program (banks/hosted_bank.h) while the bank state reads "loading"
// with the bytes done, and its result is taken up when the host's run loop
// says the helper wrote (or on the cadence tick, pollHostedFetch). While the
// processor stages a bank (it loads on a worker of its own) the state reads
// "loading" in the phase "stage" until the reply is adopted.

#include "banks/hosted_bank.h"
#include "banks/sampler_pad_overrides.h"
#include "product/capabilities.h"
#include "product/declaration.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace velto {

struct BridgeLoadBankMessage;
struct StagedBank;

class BankControlHost {
public:
    virtual ~BankControlHost() = default;
    // One JSON text to the editor.
    virtual void sendBankJson(const std::string& json) = 0;
    // One product parameter from a plain value, as if the user edited it.
    virtual void editParam(uint32_t index, double plainValue) = 0;
    // The plain value of one product parameter.
    virtual double readParam(uint32_t index) = 0;
    // Asks the processor to load a runtime bank.
    virtual void requestRuntimeBank(const std::string& source, const std::string& path,
                                    const std::string& sha256, const std::string& instrument) = 0;
    // Pad overrides to the processor; true when sent.
    virtual bool applyPadOverrides(const SamplerPadOverrides& pads) = 0;
    // Lets the user choose a folder; fills `path` (true) or `error` (false).
    virtual bool pickFolder(std::string& path, std::string& error) = 0;
    // A bank preset was applied.
    virtual void notePresetSelected(const std::string& id, const std::string& name) = 0;
    // Calls BankControl::pollHostedFetch whenever `fd` is readable, until
    // unwatchHostedFetch; false when there is no run loop to watch with (the
    // cadence tick then polls).
    virtual bool watchHostedFetch(int fd) {
        (void)fd;
        return false;
    }
    virtual void unwatchHostedFetch() {}
    // The fetch helper program to start.
    virtual std::string fetchHelperProgram() {
        return defaultFetchHelperPath(product::thisProduct().identity.fetchHelper);
    }
};

struct BankControlPreset {
    std::string id;
    std::string name;
    std::string instrument;
    std::vector<std::pair<std::string, double>> params; // in reply order
};

class BankControl {
public:
    // A product that declares no sample playback turns every bank request
    // down at once (no fetch, no processor request, no file read) with the
    // code the request would have ended with and kNoSampleBanksMessage.
    explicit BankControl(
        BankControlHost* host = nullptr,
        const product::ProductCapabilities& capabilities = product::thisProduct().capabilities)
        : host_(host), capabilities_(capabilities) {}
    // Cancels a fetch still running (no bank state is sent).
    ~BankControl();
    BankControl(const BankControl&) = delete;
    BankControl& operator=(const BankControl&) = delete;

    // "velto.loadBank": a runtime bank from a named source, else the built-in
    // bank of that id (an empty id and no source: nothing happens).
    void handleLoadBank(const BridgeLoadBankMessage& message);
    // "velto.setPadOverrides": the pads to the processor, and held when sent.
    void setPadOverrides(const SamplerPadOverrides& pads);

    // Before any message (main thread).
    void setCapabilities(const product::ProductCapabilities& capabilities) {
        capabilities_ = capabilities;
    }

    void handleRuntimeBank(const std::string& source, const std::string& bankPath,
                           const std::string& instrument, const std::string& url,
                           const std::string& sha256);
    void handleBankPreset(const std::string& presetId);
    void handlePickFolder();
    // This build contains no built-in bank: always "bank-missing".
    void handleCompiledBank(const std::string& bankId);

    // The processor's "velto.runtimeBankResult" text.
    void adoptRuntimeBankReply(const std::string& text);

    // Takes up what the fetch helper wrote, without waiting: progress becomes
    // a bank state with reason "loadProgress", the end the processor request
    // or "bank-fetch-failed". Nothing happens when no fetch runs.
    void pollHostedFetch();
    // Ends a running fetch; the helper removes what it staged. With a reason,
    // a bank state with that reason follows (also when nothing ran).
    void cancelHostedLoad(const char* reason);
    bool hostedLoadRunning() const { return loading_; }
    // A load request went to the processor and its reply is still to come.
    bool awaitingReply() const { return awaitingReply_; }

    // reason null: "query"; errorCode null: no error; requestedId null: "".
    void sendBankState(const char* reason, const char* errorCode, const char* requestedId);
    // With an error whose texts keep their length: an id the editor sent may
    // hold a NUL, and is echoed whole.
    void sendBankState(const char* reason, std::string_view errorCode,
                       std::string_view requestedId);

    // Forgets the staged bank; keeps the requested instrument, the preset id
    // and the pads.
    void clearRuntimeFacts();
    void adoptRestoredRef(const std::string& source, const std::string& locator,
                          const std::string& sha256, const std::string& requestedInstrument,
                          const std::string& presetId);
    // The pads of a restored state replace the held ones.
    void adoptRestoredPadOverrides(SamplerPadOverrides pads);
    const SamplerPadOverrides& padOverrides() const { return pads_; }

    // The reply text for a load outcome; `bank` null for a failed load. The
    // texts are not escaped: the loader refuses a bank whose reply texts hold
    // a line feed, a tab, 0x01 or 0x1F, or a parameter name holding "=".
    static std::string encodeRuntimeBankReply(const char* outcomeText, const std::string& message,
                                              const StagedBank* bank);

    bool runtimeLoaded() const { return runtimeLoaded_; }

private:
    // The hosted bank the helper is fetching.
    struct HostedLoad {
        std::string source, url, sha256, instrument;
        FetchPhase phase = FetchPhase::download;
        std::uint64_t done = 0, total = 0;
    };

    void startHostedFetch(const std::string& source, const std::string& instrument,
                          const std::string& url, const std::string& sha256,
                          const std::string& root);
    void finishHostedFetch(const HostedBankFetch::Status& status);
    void stopHostedFetch();
    // Steps after the folder is known: the facts and the processor request.
    void requestBankFolder(const std::string& source, const std::string& path,
                           const std::string& url, const std::string& sha256,
                           const std::string& instrument);
    void writeLoading(std::string& out) const;
    void adoptReplyLine(const std::string& line, bool& instrumentSeen);
    void writeRuntime(std::string& out) const;
    void writePresets(std::string& out) const;
    // A refusal with the code given; for a product that plays no samples the
    // error also says so ("message").
    void refuseBank(std::string_view errorCode, std::string_view requestedId);
    // A runtime or hosted load of a product that plays no samples.
    void refuseRuntimeBank(const std::string& source, const std::string& bankPath,
                           const std::string& instrument, const std::string& url);
    // errorCode null: no "error" member; message null: none in it.
    void writeBankState(const char* reason, const std::string_view* errorCode,
                        std::string_view requestedId, const char* message = nullptr);

    BankControlHost* host_;
    product::ProductCapabilities capabilities_;
    bool runtimeLoaded_ = false;
    std::string source_;
    std::string locator_;
    std::string sha256_;
    std::string requestedInstrument_;
    std::string instrumentId_;
    std::string instrumentName_;
    std::string instrumentList_;
    std::vector<std::string> positioningLines_;
    std::vector<BankControlPreset> presets_;
    std::string presetId_;
    SamplerPadOverrides pads_;
    HostedBankFetch fetch_;
    HostedLoad load_;
    bool loading_ = false;
    bool awaitingReply_ = false;
};

} // namespace velto
