#pragma once
// The host's VST 3 events for the processor's output: one for each MIDI
// record of the engine and each passed-through controller message.
//
// Each event is written whole, as the three 16-byte pieces a host's copy of
// it reads (addEvent copies the 48 bytes at once, and so does getEvent on the
// way in): built field by field, the event would be a run of 2- and 4-byte
// stores, and a 16-byte load over them cannot take its bytes from the store
// buffer, so it waits until they reach the cache, once per piece and event.
// Every byte is written, padding included (as zero), so the event is the same
// as one built from `Event e{}` field by field.
//
// Audio thread: pure functions of their arguments; nothing allocates.

#include "component/midi_passthrough.h"
#include "engine/kernel_engine.h"

#include "pluginterfaces/vst/ivstevents.h"

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace velto {

// A MIDI data byte as the host's level (velocity, pressure), byte / 127.
inline constexpr std::array<float, 256> kMidiByteLevels = [] {
    std::array<float, 256> levels{};
    for (int i = 0; i < 256; ++i)
        levels[static_cast<std::size_t>(i)] = static_cast<float>(i) / 127.0f;
    return levels;
}();

namespace host_events {

using Steinberg::Vst::Event;

// The layout the whole writes assume: the SDK's on every 64-bit target.
inline constexpr bool kWholeLayout =
    sizeof(Event) == 48 && offsetof(Event, busIndex) == 0 && offsetof(Event, sampleOffset) == 4 &&
    offsetof(Event, ppqPosition) == 8 && offsetof(Event, flags) == 16 &&
    offsetof(Event, type) == 18 && offsetof(Event, noteOn) == 24 &&
    offsetof(Steinberg::Vst::NoteOnEvent, pitch) == 2 &&
    offsetof(Steinberg::Vst::NoteOnEvent, velocity) == 8 &&
    offsetof(Steinberg::Vst::NoteOnEvent, noteId) == 16 &&
    offsetof(Steinberg::Vst::NoteOffEvent, velocity) == 4 &&
    offsetof(Steinberg::Vst::NoteOffEvent, noteId) == 8 &&
    offsetof(Steinberg::Vst::PolyPressureEvent, pressure) == 4 &&
    offsetof(Steinberg::Vst::PolyPressureEvent, noteId) == 8 &&
    offsetof(Steinberg::Vst::LegacyMIDICCOutEvent, value2) == 3 &&
    std::endian::native == std::endian::little;

inline int32_t bitsOf(float level) {
    return std::bit_cast<int32_t>(level);
}

// The 4 bytes of flags (live) and type.
inline int32_t flagsAndType(uint16_t type) {
    return static_cast<int32_t>(uint32_t(Event::kIsLive) | uint32_t(type) << 16);
}

#if defined(__SSE2__)
// Bytes 0-15: bus, offset, ppq position 0. Bytes 16-31: flags and type,
// padding, then the first 8 bytes of the union (`head`, `level`). Bytes
// 32-47: the rest of the union (`tail0` and `tail2` at its bytes 8 and 16).
inline void storeWhole(Event& e, int32_t bus, int32_t frame, uint16_t type, int32_t head,
                       int32_t level, int32_t tail0, int32_t tail2) {
    auto* out = reinterpret_cast<__m128i*>(&e);
    _mm_storeu_si128(out, _mm_set_epi32(0, 0, frame, bus));
    _mm_storeu_si128(out + 1, _mm_set_epi32(level, head, 0, flagsAndType(type)));
    _mm_storeu_si128(out + 2, _mm_set_epi32(0, tail2, 0, tail0));
}
#endif

// The channel and the pitch, as the union's first 4 bytes of a note event.
inline int32_t channelAndPitch(uint32_t channel, uint32_t pitch) {
    return static_cast<int32_t>(channel | pitch << 16);
}

} // namespace host_events

// Writes the host event of one engine record into `e`; false, leaving `e`
// as it was, for a status that has none. A note-on at velocity 0 is a
// note-off, a note-off's data byte its release velocity.
inline bool writeHostEvent(const MidiOutputEvent& record, Steinberg::Vst::Event& e) noexcept {
    using Steinberg::Vst::Event;
    namespace he = host_events;
    const uint32_t channel = record.status & 0x0Fu;
    const float level = kMidiByteLevels[record.data2];
#if defined(__SSE2__)
    if constexpr (he::kWholeLayout) {
        const int32_t note = he::channelAndPitch(channel, record.data1);
        switch (record.status & 0xF0) {
        case 0x90:
            if (record.data2 > 0)
                he::storeWhole(e, record.bus, record.frame, Event::kNoteOnEvent, note, 0,
                               he::bitsOf(level), -1);
            else
                he::storeWhole(e, record.bus, record.frame, Event::kNoteOffEvent, note, 0, -1, 0);
            return true;
        case 0x80:
            he::storeWhole(e, record.bus, record.frame, Event::kNoteOffEvent, note,
                           he::bitsOf(level), -1, 0);
            return true;
        case 0xA0:
            he::storeWhole(e, record.bus, record.frame, Event::kPolyPressureEvent, note,
                           he::bitsOf(level), -1, 0);
            return true;
        case 0xB0:
            he::storeWhole(
                e, record.bus, record.frame, Event::kLegacyMIDICCOutEvent,
                static_cast<int32_t>(record.data1 | channel << 8 | uint32_t(record.data2) << 16), 0,
                0, 0);
            return true;
        default:
            return false;
        }
    }
#endif
    const auto ch = static_cast<int16_t>(channel);
    const auto pitch = static_cast<int16_t>(record.data1);
    Event out{};
    out.busIndex = record.bus;
    out.sampleOffset = record.frame;
    out.flags = Event::kIsLive;
    switch (record.status & 0xF0) {
    case 0x90:
        if (record.data2 > 0) {
            out.type = Event::kNoteOnEvent;
            out.noteOn = {ch, pitch, 0.0f, level, 0, -1};
        } else {
            out.type = Event::kNoteOffEvent;
            out.noteOff = {ch, pitch, 0.0f, -1, 0.0f};
        }
        break;
    case 0x80:
        out.type = Event::kNoteOffEvent;
        out.noteOff = {ch, pitch, level, -1, 0.0f};
        break;
    case 0xA0:
        out.type = Event::kPolyPressureEvent;
        out.polyPressure = {ch, pitch, level, -1};
        break;
    case 0xB0:
        out.type = Event::kLegacyMIDICCOutEvent;
        out.midiCCOut = {record.data1, static_cast<int8_t>(channel),
                         static_cast<int8_t>(record.data2), 0};
        break;
    default:
        return false;
    }
    e = out;
    return true;
}

// Writes the host event of one passed-through controller message (bus 0) into `e`.
inline void writeControllerEvent(const MidiControllerOut& m, Steinberg::Vst::Event& e) noexcept {
    using Steinberg::Vst::Event;
    namespace he = host_events;
#if defined(__SSE2__)
    if constexpr (he::kWholeLayout) {
        he::storeWhole(e, 0, m.frame, Event::kLegacyMIDICCOutEvent,
                       static_cast<int32_t>(m.controller | uint32_t(m.channel) << 8 |
                                            uint32_t(m.value) << 16 | uint32_t(m.value2) << 24),
                       0, 0, 0);
        return;
    }
#endif
    Event out{};
    out.sampleOffset = m.frame;
    out.flags = Event::kIsLive;
    out.type = Event::kLegacyMIDICCOutEvent;
    out.midiCCOut = {m.controller, static_cast<int8_t>(m.channel), static_cast<int8_t>(m.value),
                     static_cast<int8_t>(m.value2)};
    e = out;
}

} // namespace velto
