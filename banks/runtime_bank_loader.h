#pragma once
// Turns a bank package folder into a StagedBank: identity, positionings,
// presets, the zones of one instrument or kit and their audio as one mono
// float arena. Verifies every declared asset's size (before reading it) and
// digest, refuses paths that leave the folder (every file is opened beneath
// it, following no symbolic link), decodes WAV only, and reports the first
// problem as an outcome with one line of text. Each asset is read once, in
// pieces, hashed and decoded straight into the arena as it arrives: peak
// memory is the arena and one small buffer. Running out of memory is a
// refusal (bank-too-large), never an exception.
//
// A pure function of the files it reads: no global state, nothing kept
// between calls; any non-real-time thread, several loads at once.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <string>
#include <utility>
#include <vector>

namespace velto {

enum class RuntimeBankOutcome : uint8_t {
    Ok = 0,
    BankMissing = 1,
    HashMismatch = 2,
    Malformed = 3,
    UnsupportedCodec = 4,
    TooLarge = 5,
    InstrumentUnknown = 6,
};

// "ok", "bank-missing", ...; any value above 6 gives "bank-missing".
const char* runtimeBankOutcomeName(RuntimeBankOutcome outcome);

inline constexpr uint32_t kNoFrame = 0xFFFFFFFFu;

struct StagedPositioning {
    std::string id;
    std::string name;
    std::string kind; // "instruments" or "kits"
};

struct StagedPreset {
    std::string id;
    std::string name;
    std::string instrument;
    std::vector<std::pair<std::string, double>> params; // in key order
};

struct StagedZone {
    std::string id;
    uint32_t assetOffset = 0;
    uint32_t assetFrames = 0;
    uint32_t declaredLoopStart = kNoFrame;
    uint32_t declaredLoopEnd = kNoFrame;
    uint32_t declaredLoopCrossfade = kNoFrame;
    uint32_t start = 0;
    uint32_t frames = 0;
    double sampleRate = 48000.0;
    uint32_t lowKey = 0, highKey = 127, rootKey = 60;
    uint32_t keyTracking = 1;
    uint32_t lowVelocity = 0, highVelocity = 127;
    double gain = 1.0;
    double pan = 0.0;
    double fineTuneCents = 0.0;
    uint32_t roundRobinGroup = 0, chokeGroup = 0;
    int32_t trigger = 0; // 0 attack, 1 release, 2 legato
    uint32_t loopEnabled = 0;
    uint32_t loopStart = 0, loopEnd = 0; // relative to start, end exclusive
    uint32_t loopCrossfade = 0;
    double attackSeconds = 0.001, releaseSeconds = 0.05;
    uint32_t reverse = 0;
    double filterCutoffHz = 0.0, filterResonance = 0.0;
};

// Leaves new elements uninitialised: the arena is sized once and the decoder
// writes every element of it, so clearing it first would only cost time.
template <typename T> struct UninitialisedAllocator : std::allocator<T> {
    template <typename U> struct rebind { using other = UninitialisedAllocator<U>; };
    UninitialisedAllocator() = default;
    template <typename U> UninitialisedAllocator(const UninitialisedAllocator<U>&) noexcept {}
    template <typename U> void construct(U* p) noexcept { ::new (static_cast<void*>(p)) U; }
    template <typename U, typename... Args> void construct(U* p, Args&&... args) {
        ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
    }
};
using SampleArena = std::vector<float, UninitialisedAllocator<float>>;

struct StagedBank {
    std::string id;
    std::string version;
    std::string instrumentId;
    std::string instrumentName;
    std::string instrumentKind;
    std::vector<StagedPositioning> positionings;
    std::vector<StagedPreset> presets;
    std::string manifestSha256;
    std::string name;
    SampleArena samples; // one mono frame each
    std::vector<StagedZone> zones;
    double sampleRate = 48000.0;
};

struct RuntimeBankLoad {
    RuntimeBankOutcome outcome = RuntimeBankOutcome::BankMissing;
    StagedBank bank;
    std::string message; // empty when the outcome is Ok
};

// `arenaCapacityFrames` 0 means no limit; an empty `instrumentId` picks the
// first instrument (then kit) that names a document. Main thread or any
// worker; blocks on file reads. A raised `cancel` (read between assets and
// between pieces of a read, so it is noticed within one piece) ends the load
// as BankMissing, "the bank load was cancelled".
RuntimeBankLoad loadRuntimeBank(const std::string& bankDir, uint64_t arenaCapacityFrames,
                                const std::string& instrumentId,
                                const std::atomic<bool>* cancel = nullptr);

std::string joinPath(const std::string& dir, const std::string& rel);

// The lexical test: not empty, not absolute, no backslash, no ".." segment,
// no NUL (what the open beneath the bank folder refuses, and a backslash).
bool pathIsContained(const std::string& rel);

} // namespace velto
