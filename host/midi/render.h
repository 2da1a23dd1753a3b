#pragma once
// Rendering a MIDI file through a plug-in, as a DAW plays a MIDI track
// through a MIDI effect.
//
// Each track of the file that holds channel messages gets its own plug-in
// instance (a processor and its controller), set up at the chosen rate and
// block size and activated. The file's tempo map turns every event's tick into a sample
// frame; the file is then played through the instance in host-sized blocks:
// the events of each block go in at their sample offsets, with the parameter
// points that fall into it, and whatever the plug-in hands back is turned
// into MIDI events at its frame and back into ticks.
//
// Notes and polyphonic pressure go through the plug-in as VST 3 events, as a
// host sends them (a note-on at velocity 0 is sent as the note-off it is).
// Controllers, program changes, channel pressure and pitch bend go through
// it as a VST 3 host delivers them: as changes of the parameter the
// controller's MIDI mapping names for each, at its frame; one the mapping
// names nothing for is dropped, as a DAW drops it. What the plug-in sends
// back replaces them all: notes, pressure, and legacy MIDI CC output events
// (controllers, program changes, channel pressure, pitch bend). Parameter
// changes the plug-in reports go to its controller, as a DAW hands them on.
// System exclusive and meta events (the tempo map among them) are copied to
// the output unchanged.
//
// Main thread.

#include "host/midi/smf.h"
#include "host/module.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace velto::host {

// One parameter value from the command line or an automation file.
struct ParameterPoint {
    double seconds = 0; // when it applies
    std::string name;   // as written: a path, a title or an ID
    double plain = 0;   // the plain value (7 for +7 semitones)
    std::string origin; // "--set" or "FILE:LINE", for messages
};

// "NAME=VALUE" from --set (applies at time 0).
bool parseSetting(const std::string& text, ParameterPoint& out, std::string& error);

// An automation text: one "TIME NAME VALUE" point per line, times in seconds;
// blank lines and text after '#' are ignored. Lines are at most 1000 bytes,
// at most 100 000 points. `origin` names the text in messages.
bool parseAutomation(const std::string& text, const std::string& origin,
                     std::vector<ParameterPoint>& out, std::string& error);
bool readAutomationFile(const std::string& path, std::vector<ParameterPoint>& out,
                        std::string& error);

struct RenderSettings {
    double rate = 48000;
    std::int32_t blockSize = 512;
    // A CC map text (the plug-in's "ccMap" form) that every instance starts
    // with, as from a restored project; empty for none.
    std::string ccMap;
    // Applied in time order; points at the same time in this order.
    std::vector<ParameterPoint> points;
};

// One line of the before/after table: a note event that went in and what
// came out at the same frame of the same track (either side may be missing).
struct NoteRow {
    int track = 0; // 1-based
    std::int64_t frame = 0;
    std::uint64_t tick = 0;
    double seconds = 0;
    bool hasIn = false;
    midi::Event in;
    bool hasOut = false;
    midi::Event out;
};

// A parameter point as it was applied.
struct AppliedPoint {
    ParameterPoint point;
    std::uint32_t id = 0;
    std::string title;
    double normalized = 0;
    std::int64_t frame = 0;
};

// Channel messages by kind.
struct EventCounts {
    std::size_t noteOn = 0;
    std::size_t noteOff = 0;
    std::size_t polyPressure = 0;
    std::size_t control = 0;
    std::size_t program = 0;
    std::size_t channelPressure = 0;
    std::size_t pitchBend = 0;

    void add(const midi::Event& e);
    std::size_t notes() const { return noteOn + noteOff; }
    std::size_t total() const {
        return notes() + polyPressure + control + program + channelPressure + pitchBend;
    }
};

struct RenderResult {
    midi::File output;
    std::vector<NoteRow> rows;
    std::vector<AppliedPoint> applied;
    EventCounts in;               // channel messages offered to the plug-in
    EventCounts out;              // what it sent back, as written
    EventCounts unmapped;         // offered, but its MIDI mapping names no parameter for them
    std::size_t reported = 0;     // parameter changes the plug-in reported to the host
    std::size_t passedAround = 0; // system exclusive and meta events, copied unchanged
    std::size_t notWritten = 0;   // events the plug-in sent that a MIDI file cannot hold
    // Note events that the parameter values in force at their frames shift
    // outside the MIDI note range, which the plug-in drops.
    std::size_t shiftedOutOfRange = 0;
    std::int64_t frames = 0; // frames rendered per track
    int instances = 0;       // plug-in instances used (tracks with channel messages)
};

// At most this long a render.
inline constexpr double kMaxRenderSeconds = 24.0 * 3600.0;

// Renders `input` (format 0 or 1) through the module's processor. False with
// a one-line `error` when a setting is invalid (an unknown parameter, a value
// outside its range, a rate or block size the plug-in refuses, a CC map it
// does not take) or the plug-in cannot be created.
bool renderMidiFile(const std::shared_ptr<Module>& module, const midi::File& input,
                    const RenderSettings& settings, RenderResult& result, std::string& error);

} // namespace velto::host
