#pragma once
// The editor-facing diagnostics: the blocks the controller appends to its hello
// message, the feed subscription (names, bits, rate) and the readers of the
// "feeds" and "stimulus" members of a bridge message.
//
// Controller thread (the writers and readers allocate).

#include "diagnostics/host_facts.h"
#include "diagnostics/host_facts_json.h"
#include "diagnostics/ui_bundle_facts.h"
#include "json/json_reader.h"

#include <cstdint>
#include <string>

namespace velto {

// Diagnostic feeds and their bits. In this build only "transport" and
// "lifecycle" make the controller send anything.
inline constexpr uint32_t kDiagnosticFeedHost = 1;
inline constexpr uint32_t kDiagnosticFeedTransport = 2;
inline constexpr uint32_t kDiagnosticFeedMidiIn = 4;
inline constexpr uint32_t kDiagnosticFeedMidiOut = 8;
inline constexpr uint32_t kDiagnosticFeedMeters = 16;
inline constexpr uint32_t kDiagnosticFeedScope = 32;
inline constexpr uint32_t kDiagnosticFeedLifecycle = 64;
inline constexpr uint32_t kDiagnosticFeedCounters = 128;
inline constexpr uint32_t kDiagnosticFeedParams = 256;
inline constexpr uint32_t kDiagnosticFeedPresets = 512;
inline constexpr uint32_t kDiagnosticFeedClock = 1024;

// The bit of a feed name (matched exactly, every byte), or 0.
unsigned diagnosticFeedBit(const std::string& name);

// The fastest feed rate an editor may ask for.
inline constexpr double kMaxDiagnosticFeedHz = 30.0;

// The controller's subscription state for the current editor.
struct DiagnosticSubscription {
    uint32_t feedMask = 0;
    double feedRateHz = 0.0; // as asked, never above 30; 0 or less means "default"
    bool helloSent = false;  // the current editor has received its hello

    // "velto.diag.subscribe": the message's feeds replace the old ones; the
    // rate is lowered to 30 when above (a negative one is kept).
    void subscribe(uint32_t mask, double hz);
    // "velto.diag.unsubscribe".
    void unsubscribe();
    // The editor closed: no feeds, no rate, no hello sent.
    void editorClosed();

    bool has(uint32_t feedBit) const { return (feedMask & feedBit) != 0; }

    // The rate the feeds and the cadence run at: 30 for a rate of 0 or less
    // (or not a number), otherwise the rate clamped to 1 to 30.
    double effectiveRateHz() const;
};

// The compiled-in bank a product may describe in its hello message.
struct BankFacts {
    bool present = false;
    int32_t index = -1; // -1 unknown
    char id[128] = {};
    char name[128] = {};
    char kind[16] = {};
    char version[32] = {};
    char sha256[65] = {};
    char source[24] = {};
    char entryId[96] = {};
    int32_t zoneCount = -1; // each count -1 when unknown
    int32_t roundRobinGroups = -1;
    int32_t chokeGroups = -1;
    int32_t velocityLayers = -1;
    int32_t padCount = -1;
};

// The preset facts of the hello message, refreshed by the controller before
// each hello.
struct PresetStateFacts {
    uint32_t factoryCount = 0;
    char currentId[96] = {};   // at most 95 bytes
    char currentName[96] = {}; // at most 95 bytes
    bool dirty = false;
    bool userPresetsSupported = false;
    int64_t lastStateBytes = -1; // negative when unknown
    BankFacts bank;
};

// The stimulus descriptor of a "velto.diag.stimulus" message. This build reads
// only the stimulus kind (into a text of its own), so the record holds nothing.
struct DiagnosticStimulusFact {};

// Appends, in this order: ,"identity":<identity block>, ,"host":<host block>
// (only when host.sampleRate > 0), ,"diagnostics":<capabilities> and
// ,"presetState":<preset state block>. `ui` may be null.
void appendDiagnosticHelloBlocks(std::string& out, DiagnosticTarget target, const HostFacts& host,
                                 const PresetStateFacts& presets,
                                 const UiBundleFacts* ui = nullptr);

// {"feeds":[],"commands":[],"maxFeedHz":0}: this build advertises no feeds.
void writeDiagnosticCapabilitiesJson(std::string& out);

// {"factoryCount":n[,"currentId":..][,"currentName":..],"dirty":b,
// "userPresetsSupported":b[,"lastStateBytes":n][,"bank":{..}]}; the bank only
// when present with a non-empty id.
void writeDiagnosticPresetStateJson(std::string& out, const PresetStateFacts& facts);

// {"id":..} then the non-empty texts and the counts of 0 or more.
void writeDiagnosticBankJson(std::string& out, const BankFacts& facts);

// Banks compiled into the product: none in this build.
unsigned compiledBankCount();
// Resets `out` (not present, index and counts -1, texts empty) and fills it
// from the compiled bank `index`; returns whether there was one (never, here).
bool describeCompiledBank(unsigned index, BankFacts& out);
// Appends the compiled banks' blocks: nothing in this build.
void writeDiagnosticBanksJson(std::string& out);

// The "feeds" member reader: one array of strings at the cursor; each known
// name's bit is OR-ed into `mask` (unknown names add nothing). Any element
// that is not a string fails. On failure `mask` is untouched.
bool parseDiagnosticFeedArray(json::Reader& r, unsigned& mask);

// The "stimulus" member reader: one object at the cursor. Its "kind" member
// must be a string and is appended to `kind` (so a repeated "kind" appends to
// the text already read); every other member is skipped at depth 1.
bool parseDiagnosticStimulus(json::Reader& r, std::string& kind, DiagnosticStimulusFact& fact);

} // namespace velto
