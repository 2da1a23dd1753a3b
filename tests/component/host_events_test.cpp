// The host events the processor hands out, written whole, are byte for byte
// the events built field by field from a zeroed Event, for every record kind.

#include "component/host_events.h"

#include <gtest/gtest.h>

#include <cstring>

namespace velto {
namespace {

using Steinberg::Vst::Event;

Event zeroed(int32_t bus, int32_t frame, uint16_t type) {
    Event e{};
    e.busIndex = bus;
    e.sampleOffset = frame;
    e.flags = Event::kIsLive;
    e.type = type;
    return e;
}

Event noteOn(int32_t bus, int32_t frame, int16_t channel, int16_t pitch, float velocity) {
    Event e = zeroed(bus, frame, Event::kNoteOnEvent);
    e.noteOn = {channel, pitch, 0.0f, velocity, 0, -1};
    return e;
}

Event noteOff(int32_t bus, int32_t frame, int16_t channel, int16_t pitch, float velocity) {
    Event e = zeroed(bus, frame, Event::kNoteOffEvent);
    e.noteOff = {channel, pitch, velocity, -1, 0.0f};
    return e;
}

Event polyPressure(int32_t frame, int16_t channel, int16_t pitch, float pressure) {
    Event e = zeroed(0, frame, Event::kPolyPressureEvent);
    e.polyPressure = {channel, pitch, pressure, -1};
    return e;
}

Event controlChange(int32_t frame, uint8_t controller, int8_t channel, int8_t value,
                    int8_t value2 = 0) {
    Event e = zeroed(0, frame, Event::kLegacyMIDICCOutEvent);
    e.midiCCOut = {controller, channel, value, value2};
    return e;
}

void expectSameBytes(const Event& actual, const Event& expected, const char* what) {
    EXPECT_EQ(std::memcmp(&actual, &expected, sizeof(Event)), 0) << what;
}

// An event full of a pattern, so that a byte left unwritten shows.
Event dirty() {
    Event e;
    std::memset(&e, 0xA5, sizeof e);
    return e;
}

TEST(HostEvents, EachRecordIsTheEventBuiltFieldByField) {
    struct Case {
        const char* what;
        MidiOutputEvent record;
        Event expected;
    };
    const Case cases[] = {
        {"note on", {17, 0x93, 64, 100, 0}, noteOn(0, 17, 3, 64, 100 / 127.0f)},
        {"note on, full velocity, last channel, bus 1",
         {511, 0x9F, 127, 127, 1},
         noteOn(1, 511, 15, 127, 1.0f)},
        {"note on at velocity 0 is a note-off", {5, 0x90, 60, 0, 0}, noteOff(0, 5, 0, 60, 0.0f)},
        {"note off with release velocity", {0, 0x8A, 0, 64, 0}, noteOff(0, 0, 10, 0, 64 / 127.0f)},
        {"poly pressure", {300, 0xA2, 72, 33, 0}, polyPressure(300, 2, 72, 33 / 127.0f)},
        {"control change", {9, 0xB9, 64, 127, 0}, controlChange(9, 64, 9, 127)},
    };
    for (const Case& c : cases) {
        Event e = dirty();
        ASSERT_TRUE(writeHostEvent(c.record, e)) << c.what;
        expectSameBytes(e, c.expected, c.what);
    }
}

TEST(HostEvents, ARecordWithoutAHostEventLeavesTheEventAlone) {
    for (uint8_t status : {uint8_t(0x00), uint8_t(0xC0), uint8_t(0xE5), uint8_t(0xF0)}) {
        Event e = dirty();
        const Event before = e;
        EXPECT_FALSE(writeHostEvent({3, status, 1, 2, 0}, e)) << int(status);
        EXPECT_EQ(std::memcmp(&e, &before, sizeof e), 0) << int(status);
    }
}

TEST(HostEvents, ControllerMessagesKeepAllFourBytes) {
    struct Case {
        const char* what;
        MidiControllerOut message;
        Event expected;
    };
    const Case cases[] = {
        {"mod wheel", {40, 0, 1, 4, 99, 0}, controlChange(40, 1, 4, 99)},
        {"pitch bend, both halves",
         {0, 1, kMidiProxyPitchBend, 15, 0x7F, 0x40},
         controlChange(0, kMidiProxyPitchBend, 15, 0x7F, 0x40)},
        {"program change",
         {511, 2, kMidiProxyProgramChange, 0, 12, 0},
         controlChange(511, kMidiProxyProgramChange, 0, 12)},
    };
    for (const Case& c : cases) {
        Event e = dirty();
        writeControllerEvent(c.message, e);
        expectSameBytes(e, c.expected, c.what);
    }
}

TEST(HostEvents, LevelsAreTheDataByteOver127) {
    for (int v = 0; v < 256; ++v)
        EXPECT_EQ(kMidiByteLevels[static_cast<std::size_t>(v)], static_cast<float>(v) / 127.0f)
            << v;
}

} // namespace
} // namespace velto
