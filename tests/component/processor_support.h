#pragma once
// Small helpers for the processor's integration tests: a running instance,
// parameter values as a host writes them, and reading the output a block
// came back with.

#include "tests/support/bundle_under_test.h"

#include "pluginterfaces/vst/ivsteditcontroller.h"
#include "pluginterfaces/vst/ivstmidicontrollers.h"

#include <gmock/gmock.h>

#include <memory>
#include <ostream>
#include <sstream>

#include <string>
#include <vector>

namespace velto::testing {

// Normalized values of the product's parameters (plain ranges: on 0..1,
// semitones -36..36, octave -3..3).
inline double semitonesValue(int semitones) {
    return (semitones + 36) / 72.0;
}
inline double octaveValue(int octaves) {
    return (octaves + 3) / 6.0;
}

enum ParamId : Steinberg::Vst::ParamID { kOn = 0, kSemitones = 1, kOctave = 2 };

// One output event, reduced to what the tests compare.
struct NoteOut {
    Steinberg::uint16 type;
    Steinberg::int32 frame;
    Steinberg::int16 pitch;
    float velocity;
    Steinberg::int16 channel;

    friend bool operator==(const NoteOut&, const NoteOut&) = default;
};

inline std::ostream& operator<<(std::ostream& out, const NoteOut& n) {
    using Steinberg::Vst::Event;
    const char* type = n.type == Event::kNoteOnEvent         ? "on"
                       : n.type == Event::kNoteOffEvent      ? "off"
                       : n.type == Event::kPolyPressureEvent ? "pressure"
                                                             : "other";
    return out << "{" << type << " @" << n.frame << " pitch " << n.pitch << " vel " << n.velocity
               << " ch " << n.channel << "}";
}

inline NoteOut on(Steinberg::int32 frame, Steinberg::int16 pitch, float velocity,
                  Steinberg::int16 channel = 0) {
    return {Steinberg::Vst::Event::kNoteOnEvent, frame, pitch, velocity, channel};
}
inline NoteOut off(Steinberg::int32 frame, Steinberg::int16 pitch, float velocity = 0.0f,
                   Steinberg::int16 channel = 0) {
    return {Steinberg::Vst::Event::kNoteOffEvent, frame, pitch, velocity, channel};
}

// Polyphonic key pressure; `velocity` holds the pressure.
inline NoteOut pressure(Steinberg::int32 frame, Steinberg::int16 pitch, float value,
                        Steinberg::int16 channel = 0) {
    return {Steinberg::Vst::Event::kPolyPressureEvent, frame, pitch, value, channel};
}

inline std::vector<NoteOut> notesOut(const host::EventList& list) {
    using Steinberg::Vst::Event;
    std::vector<NoteOut> out;
    for (const Event& e : list.events()) {
        if (e.type == Event::kNoteOnEvent)
            out.push_back(
                {e.type, e.sampleOffset, e.noteOn.pitch, e.noteOn.velocity, e.noteOn.channel});
        else if (e.type == Event::kNoteOffEvent)
            out.push_back(
                {e.type, e.sampleOffset, e.noteOff.pitch, e.noteOff.velocity, e.noteOff.channel});
        else if (e.type == Event::kPolyPressureEvent)
            out.push_back({e.type, e.sampleOffset, e.polyPressure.pitch, e.polyPressure.pressure,
                           e.polyPressure.channel});
        else
            out.push_back({e.type, e.sampleOffset, 0, 0.0f, 0});
    }
    return out;
}

// A velocity as the processor writes it back: a MIDI data byte over 127.
inline float midiVelocity(int data2) {
    return static_cast<float>(data2) / 127.0f;
}

// The parameter a host delivers MIDI controller `controller` (a number, or
// kAfterTouch, kPitchBend, kCtrlProgramChange) of `channel` through: what the
// controller's MIDI mapping answers, as a host asks it.
inline Steinberg::Vst::ParamID midiParam(host::PluginInstance& plugin, Steinberg::int16 channel,
                                         Steinberg::Vst::CtrlNumber controller) {
    auto mapping = plugin.controllerAs<Steinberg::Vst::IMidiMapping>();
    Steinberg::Vst::ParamID id = Steinberg::Vst::kNoParamId;
    EXPECT_TRUE(mapping);
    if (!mapping) return id;
    EXPECT_EQ(mapping->getMidiControllerAssignment(0, channel, controller, id),
              Steinberg::kResultOk)
        << "channel " << channel << " controller " << controller;
    return id;
}

// Every output event of a block as one line ("cc@40 ch1 1=64/0", "on@50 ch0
// 62"), so that a test sees their kinds, frames and order at once.
inline std::vector<std::string> timeline(const host::EventList& list) {
    using Steinberg::Vst::Event;
    std::vector<std::string> out;
    for (const Event& e : list.events()) {
        std::ostringstream line;
        switch (e.type) {
        case Event::kNoteOnEvent:
            line << "on@" << e.sampleOffset << " ch" << e.noteOn.channel << " " << e.noteOn.pitch;
            break;
        case Event::kNoteOffEvent:
            line << "off@" << e.sampleOffset << " ch" << e.noteOff.channel << " "
                 << e.noteOff.pitch;
            break;
        case Event::kLegacyMIDICCOutEvent:
            line << "cc@" << e.sampleOffset << " ch" << int(e.midiCCOut.channel) << " "
                 << int(e.midiCCOut.controlNumber) << "=" << int(e.midiCCOut.value) << "/"
                 << int(e.midiCCOut.value2);
            break;
        default:
            line << "type " << e.type << "@" << e.sampleOffset;
            break;
        }
        out.push_back(line.str());
    }
    return out;
}

class RunningProcessorTest : public BundleTest {
protected:
    // An instance set up at `rate` with blocks of up to `maxBlock` frames,
    // active and processing.
    std::unique_ptr<host::PluginInstance> started(double rate = 44100,
                                                  Steinberg::int32 maxBlock = 512,
                                                  const host::InstanceOptions& options = {}) {
        auto plugin = makeInstance(options);
        if (!plugin) return nullptr;
        EXPECT_EQ(plugin->setupProcessing(rate, maxBlock), Steinberg::kResultOk);
        EXPECT_EQ(plugin->setActive(true), Steinberg::kResultOk);
        plugin->setProcessing(true);
        return plugin;
    }
};

} // namespace velto::testing
