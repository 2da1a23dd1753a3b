#pragma once
// The hidden MIDI proxy parameters. A VST 3 host hands a plug-in controllers,
// channel pressure, pitch bend and program changes only as parameter changes,
// and only for what the controller's MIDI mapping answers. So the controller
// answers every one of them, on every channel, with a proxy of its own, and
// the processor turns each proxy change back into that MIDI message. Both
// halves number the proxies through this header alone.
//
// The product's parameters keep their ids (0 to paramCount() - 1, below kMaxParams); the proxies
// start well above them, one run of kMidiProxyControllers per channel.
// No VST 3 dependency; pure, any thread.

#include "product/params.h"

#include <cstdint>

namespace velto {

inline constexpr uint32_t kMidiProxyChannels = 16;
// Controller numbers 0 to 127, then VST 3's pseudo-controllers with their own
// numbers: kAfterTouch (channel pressure), kPitchBend, kCtrlProgramChange.
inline constexpr uint32_t kMidiProxyChannelPressure = 128;
inline constexpr uint32_t kMidiProxyPitchBend = 129;
inline constexpr uint32_t kMidiProxyProgramChange = 130;
inline constexpr uint32_t kMidiProxyControllers = 131;
inline constexpr uint32_t kMidiProxyCount = kMidiProxyChannels * kMidiProxyControllers;
inline constexpr uint32_t kMidiProxyFirstId = 1024;

static_assert(kMaxParams <= kMidiProxyFirstId, "product parameters and proxies would share ids");

// What a proxy stands for: a channel (0 to 15) and a controller number (0 to
// 127) or one of the pseudo-controllers above.
struct MidiProxy {
    uint8_t channel = 0;
    uint8_t controller = 0;
};

// The proxy's parameter id; channel and controller must be in range.
constexpr uint32_t midiProxyId(uint32_t channel, uint32_t controller) {
    return kMidiProxyFirstId + channel * kMidiProxyControllers + controller;
}

// Whether `id` is a proxy, and which.
constexpr bool midiProxyFromId(uint32_t id, MidiProxy& out) {
    const uint32_t offset = id - kMidiProxyFirstId; // wraps for ids below the first
    if (offset >= kMidiProxyCount) return false;
    out.channel = static_cast<uint8_t>(offset / kMidiProxyControllers);
    out.controller = static_cast<uint8_t>(offset % kMidiProxyControllers);
    return true;
}

// The largest MIDI value a proxy carries: 16383 for pitch bend's 14 bits,
// 127 for the rest. A host sends the value over this as the normalized value.
constexpr uint32_t midiProxyMaxValue(uint32_t controller) {
    return controller == kMidiProxyPitchBend ? 16383u : 127u;
}

} // namespace velto
