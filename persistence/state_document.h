#pragma once
// The state document: the one JSON object the plug-in saves into a host
// project. The processor's component state, the controller's answer to
// "velto.getState" and the controller's reduced state (only "ccMap" and
// "sampler") all have this form.
//
// {"params":{"product.on":1,"product.semitones":7,"product.octave":0},"variation":0,
//  "ccMap":{...},"samplerAssetFault":"...","samplerZoneAbi":"...","samplerZoneVersion":1,
//  "samplerZoneProgram":"...","sampler":{"v":1,"pads":{...}},"bank":{...},
//  "authoredState":{"v":1,"bytes":"<base64>"}}
//
// Both directions run on the thread that saves or restores state or answers
// the editor, never on the audio thread.

#include "banks/sampler_pad_overrides.h"
#include "ccmap/cc_map.h"
#include "product/params.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace velto {

// Asset fault of a sampler product; the high half is 0x5341.
enum class SamplerAssetDiagnostic : uint32_t {
    none = 0,
    missingInMemoryAsset = 0x53410001,
    corruptInMemoryAsset = 0x53410002,
    movedInMemoryAsset = 0x53410003,
    changedInMemoryAsset = 0x53410004,
    unsupportedStereoSource = 0x53410005,
};

enum class SamplerZoneProgram : uint32_t {
    legacySingleZone = 0,
    oneShotDrum = 1,
    loopedPadRelease = 2,
    velocityRoundRobin = 3,
    keyZonesPitch = 4,
    stereoMultiMic = 5,
    chokeAndSustain = 6,
    voiceLimitSteal = 7,
};

// The largest authored state the reader decodes.
inline constexpr std::size_t kMaxAuthoredStateBytes = 1048576;

// A bank reference read from a state document: fixed storage, NUL-terminated
// texts (each at most one byte shorter than its array).
struct BankStateRef {
    char id[128];
    char bankVersion[32];
    char sha256[65];
    char source[24];
    char presetId[64];
    char instrument[64];
    char locator[1024];
    bool hasLocator;
    bool present;
    bool hasPresetId;
};

// The texts from which the writer writes a bank reference; each null or
// NUL-terminated, borrowed for the call.
struct BankStateRefOut {
    const char* id = nullptr;
    const char* bankVersion = nullptr;
    const char* sha256 = nullptr;
    const char* source = nullptr;
    const char* presetId = nullptr;
    const char* instrument = nullptr;
    const char* locator = nullptr;
};

struct AuthoredStateOut {
    const uint8_t* bytes = nullptr;
    std::size_t size = 0;
    int32_t version = 0;
};

// The parsed state document, with a presence flag for each optional part.
// Build it with these defaults before parsing.
struct StateChunk {
    ParamArray<double> values{}; // plain values, in parameter table order
    ParamFlags hasValue{};
    int32_t variation = -1; // negative: absent
    CcMap ccMap;
    bool hasCcMap = false;
    SamplerAssetDiagnostic samplerAssetFault = SamplerAssetDiagnostic::none;
    bool hasSamplerAssetFault = false;
    SamplerZoneProgram samplerZoneProgram = SamplerZoneProgram::legacySingleZone;
    bool hasSamplerZoneProgram = false;
    SamplerPadOverrides padOverrides;
    bool hasPadOverrides = false;
    std::vector<uint8_t> authoredBytes;
    int32_t authoredVersion = 0;
    bool hasAuthoredState = false;
    BankStateRef bank = {};
};

// What the writer writes. The defaults leave every optional member out: a
// negative variation, a fault and a program of 0 and each null pointer are
// left out. The pointers are borrowed for the call.
struct StateDocumentOut {
    ParamArray<double> values{}; // plain values; a non-finite one is written null
    int variation = -1;
    const CcMap* ccMap = nullptr;
    SamplerAssetDiagnostic fault = SamplerAssetDiagnostic::none;
    SamplerZoneProgram program = SamplerZoneProgram::legacySingleZone;
    const BankStateRefOut* bank = nullptr;
    const SamplerPadOverrides* pads = nullptr;
    const AuthoredStateOut* authored = nullptr;
};

// Writes a state document.
std::string writeStateJson(const StateDocumentOut& document);

// Reads a whole state document (or the controller's reduced one) into `out`.
// Unknown members, unknown words, over-long bank texts, undecodable authored
// bytes and a sampler extension of another version are dropped quietly. On
// false `out` is left as it was.
bool parseStateJson(const char* data, std::size_t size, StateChunk& out);

// The eight zone program words.
bool samplerZoneProgramNameKnown(const char* name);
// The program of a known word; legacySingleZone (0) for null or an unknown word.
SamplerZoneProgram samplerZoneProgramFromName(const char* name);

// "embedded", "module-relative", "user-folder" or "hosted".
bool bankSourceNameKnown(const char* name);

// 2 (the recall outcome of a reference this build cannot recall) when the chunk
// holds a bank reference with an id, else 0.
unsigned bankStateRefOutcome(const StateChunk& chunk);

} // namespace velto
