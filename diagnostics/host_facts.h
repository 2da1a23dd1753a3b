#pragma once
// Host facts: who the host is and how it runs the plug-in. The processor
// captures the processing facts and sends the record to the controller as its
// raw 1312 bytes, so the layout below is a wire format (native little-endian,
// texts NUL-terminated, unused bytes zero). No VST 3 dependency: the processor
// fills it from its setup, the controller adds the host identity.
//
// A record that arrives from the other side is read as untrusted bytes: texts
// are read only within their arrays, `busCount` only up to 8, and flags as
// "non-zero is true" (they are bytes, not C++ bools, for that reason).

#include <cstddef>
#include <cstdint>
#include <type_traits>

namespace velto {

// The validator class found in the host name.
enum class ValidatorHost : uint8_t {
    none = 0,
    pluginval = 1,
    clapValidator = 2,
    auval = 3,
    steinbergValidator = 4,
    veltoProbe = 5,
};

enum class HostProcessMode : int32_t { realtime = 0, offline = 1, prefetch = 2 };

enum class HostTailKind : uint8_t { unreported = 0, samples = 1, infinite = 2 };

struct HostBusFact {
    char id[32] = {};    // "in0", "out0", ...: at most 31 bytes
    uint8_t isInput = 0; // 1 input, 0 output
    uint8_t zero0[3] = {};
    int32_t channels = 0; // speakers in the arrangement
    uint8_t active = 0;
    char layout[24] = {}; // "stereo", "mono" or empty: at most 23 bytes
    uint8_t zero1[3] = {};
};

struct HostFacts {
    static constexpr uint32_t kMaxBuses = 8;
    static constexpr std::size_t kWireSize = 1312;

    // A new record is all zero except lastBlockFrames -1 and sampleSize 32.
    char hostName[128] = {};   // at most 127 bytes
    char hostVersion[64] = {}; // not filled in this build
    char hostPath[512] = {};   // not filled in this build
    uint8_t validatorHost = 0; // ValidatorHost
    uint8_t zero0[7] = {};
    double sampleRate = 0.0; // Hz
    int32_t maxBlockFrames = 0;
    int32_t lastBlockFrames = -1; // -1 when unknown
    int32_t processMode = 0;      // HostProcessMode
    int32_t sampleSize = 32;      // 32 or 64
    int32_t latencySamples = 0;
    uint8_t tailKind = 0; // HostTailKind
    uint8_t zero1[3] = {};
    int32_t tailSamples = 0; // meaningful for HostTailKind::samples
    uint8_t zero2[4] = {};
    double internalSampleRate = 0.0; // 0 when not reported
    uint8_t bypassKnown = 0;
    uint8_t bypassed = 0;
    uint8_t zero3[2] = {};
    HostBusFact buses[kMaxBuses] = {};
    uint32_t busCount = 0; // 0 to 8

    // Appends a bus while fewer than 8 are held (otherwise nothing happens).
    // `id` is cut to 31 bytes and `layout` to 23; null gives the empty text.
    void addBus(const char* id, bool input, int channelCount, bool isActive,
                const char* layoutName);
};

static_assert(sizeof(HostBusFact) == 68);
static_assert(offsetof(HostBusFact, isInput) == 32);
static_assert(offsetof(HostBusFact, channels) == 36);
static_assert(offsetof(HostBusFact, active) == 40);
static_assert(offsetof(HostBusFact, layout) == 41);

static_assert(sizeof(HostFacts) == HostFacts::kWireSize);
static_assert(std::is_trivially_copyable_v<HostFacts>);
static_assert(std::is_standard_layout_v<HostFacts>);
static_assert(offsetof(HostFacts, hostVersion) == 128);
static_assert(offsetof(HostFacts, hostPath) == 192);
static_assert(offsetof(HostFacts, validatorHost) == 704);
static_assert(offsetof(HostFacts, sampleRate) == 712);
static_assert(offsetof(HostFacts, maxBlockFrames) == 720);
static_assert(offsetof(HostFacts, lastBlockFrames) == 724);
static_assert(offsetof(HostFacts, processMode) == 728);
static_assert(offsetof(HostFacts, sampleSize) == 732);
static_assert(offsetof(HostFacts, latencySamples) == 736);
static_assert(offsetof(HostFacts, tailKind) == 740);
static_assert(offsetof(HostFacts, tailSamples) == 744);
static_assert(offsetof(HostFacts, internalSampleRate) == 752);
static_assert(offsetof(HostFacts, bypassKnown) == 760);
static_assert(offsetof(HostFacts, bypassed) == 761);
static_assert(offsetof(HostFacts, buses) == 764);
static_assert(offsetof(HostFacts, busCount) == 1308);

// Buses held, never more than 8 whatever `busCount` says.
inline uint32_t heldBusCount(const HostFacts& facts) {
    return facts.busCount < HostFacts::kMaxBuses ? facts.busCount : HostFacts::kMaxBuses;
}

// The validator class of a host name: the first of these found in it as a
// substring (case as written) wins: "pluginval"/"Pluginval", "auval",
// "clap-validator"/"clap_validator", "Validator"/"validator", "Velto"/"velto".
// Null or no match gives none.
ValidatorHost classifyValidatorHost(const char* hostName);

// The controller's identity step once it has the host application's name as
// 8-bit text: stores it cut to 127 bytes as `hostName` and sets
// `validatorHost` from the stored name.
void setHostIdentity(HostFacts& facts, const char* hostName);

// The record the controller keeps when `incoming` arrives from the processor:
// a copy of it with the controller's own identity (`hostName` at most 127
// bytes, `hostVersion` 63, `hostPath` 511, `validatorHost`).
HostFacts adoptedHostFacts(const HostFacts& own, const HostFacts& incoming);

// Reads a msg::kHostFacts attribute (product/message_ids.h): exactly 1312 bytes, else false
// with `out` untouched.
bool hostFactsFromBytes(const void* data, std::size_t size, HostFacts& out);

} // namespace velto
