// velto-host process BUNDLE --in IN.mid --out OUT.mid: renders a Standard
// MIDI File through the plug-in in host-sized blocks at a chosen rate, with
// parameter values from the command line and an automation file, writes the
// resulting MIDI file and prints what went in beside what came out.

#include "host/cli/commands.h"
#include "host/midi/render.h"
#include "host/midi/tempo_map.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace velto::host::cli {
namespace {

constexpr const char* kFooter = R"(
Each track with channel messages is played through its own plug-in
instance, as a DAW plays a MIDI track through a MIDI effect; the file's
tempo map places every
event at its sample frame, and what the plug-in sends back is written at its
frame in the same track, in place of the track's channel messages. These go
to the plug-in as a VST 3 host sends them: notes and polyphonic pressure as
events; controllers, program changes, channel pressure and pitch bend as
changes of the parameter the plug-in's MIDI mapping names for each (one it
names none for is dropped, as a DAW drops it). Parameter changes the
plug-in reports go to its controller. System exclusive and meta events (the
tempo map, track names) are copied unchanged. Formats 0 and 1 are read.

Parameter values are plain values in the parameter's own units, named by the
product's path (product.semitones), the parameter's title (Semitones) or its
ID (1):
  --set product.semitones=7 --set product.octave=-1

Automation file (--automation FILE): one point per line,
  TIME PARAMETER VALUE
  TIME       seconds from the start of the file (0 or more)
  PARAMETER  as for --set
  VALUE      the plain value, within the parameter's range
Text after '#' and blank lines are ignored. Points apply at the sample
nearest to their time, in time order; points at one time in file order,
after the --set values. Example:
  # up a fifth after two seconds, back after four
  2.0 product.semitones 7
  4.0 product.semitones 0

CC map file (--cc-map FILE): the plug-in's CC map text, e.g.
  {"version":1,"bindings":[{"cc":74,"path":"product.semitones","min":-12,"max":12}]}
A controller it binds steers its parameter (range, curve, encoding and
takeover as the map says) instead of coming back; the plug-in reports each
change, and the summary counts them.

Note names in the table count middle C (note 60) as C4; channels count from 1.

The summary counts each kind of channel message in and out. When fewer of a
kind come back than went in, a line on standard error says how many and
why: notes the transposition shifts outside the MIDI note range 0 to 127
(the plug-in drops those), messages the plug-in's MIDI mapping takes no
parameter for, controllers its CC map takes to steer a parameter,
polyphonic pressure of notes it did not play, and messages lost inside the
plug-in, which also make the exit status 1 (the output file is written all
the same).
)";

struct Options {
    std::string bundle;
    std::string in;
    std::string out;
    double rate = 48000;
    int blockSize = 512;
    std::vector<std::string> settings;
    std::string automation;
    std::string ccMap;
    int rows = 50;
};

std::string noteName(int note) {
    static const char* names[] = {"C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B"};
    return std::string(names[note % 12]) + std::to_string(note / 12 - 1);
}

const char* kindName(const midi::Event& e) {
    if (e.isNoteOn()) return "note-on";
    if (e.isNoteOff()) return "note-off";
    switch (e.kind()) {
    case midi::kPolyPressure:
        return "pressure";
    case midi::kControlChange:
        return "control";
    case midi::kProgramChange:
        return "program";
    case midi::kChannelPressure:
        return "ch-press";
    case midi::kPitchBend:
        return "bend";
    default:
        return "other";
    }
}

std::string describe(const midi::Event& e) {
    char text[64];
    const int channel = e.channel() + 1;
    const char* kind = kindName(e);
    switch (e.kind()) {
    case midi::kControlChange:
        std::snprintf(text, sizeof text, "%-8s cc %3d val %3d ch %2d", kind, e.data1, e.data2,
                      channel);
        break;
    case midi::kProgramChange:
    case midi::kChannelPressure:
        std::snprintf(text, sizeof text, "%-8s val %3d ch %2d", kind, e.data1, channel);
        break;
    case midi::kPitchBend:
        std::snprintf(text, sizeof text, "%-8s %+5d ch %2d", kind,
                      ((e.data2 << 7) | e.data1) - 8192, channel);
        break;
    default:
        std::snprintf(text, sizeof text, "%-8s %-4s %3d vel %3d ch %2d", kind,
                      noteName(e.data1).c_str(), e.data1, e.data2, channel);
        break;
    }
    return text;
}

// One kind of channel message: its count and its names.
struct Kind {
    std::size_t EventCounts::*count;
    const char* one;
    const char* many;
};

constexpr Kind kKinds[] = {
    {&EventCounts::noteOn, "note-on", "note-ons"},
    {&EventCounts::noteOff, "note-off", "note-offs"},
    {&EventCounts::polyPressure, "polyphonic pressure event", "polyphonic pressure events"},
    {&EventCounts::control, "controller", "controllers"},
    {&EventCounts::program, "program change", "program changes"},
    {&EventCounts::channelPressure, "channel pressure event", "channel pressure events"},
    {&EventCounts::pitchBend, "pitch bend", "pitch bends"},
};

std::string counted(std::size_t n, const Kind& kind) {
    return std::to_string(n) + " " + (n == 1 ? kind.one : kind.many);
}

std::string countsText(const EventCounts& counts) {
    std::string out;
    for (const Kind& kind : kKinds) {
        const std::size_t n = counts.*kind.count;
        if (n == 0) continue;
        if (!out.empty()) out += ", ";
        out += counted(n, kind);
    }
    return out.empty() ? "nothing" : out;
}

std::string number(double value) {
    std::ostringstream out;
    out.precision(10);
    out << value;
    return out.str();
}

std::string tempoText(const midi::File& file) {
    if (file.ticksPerQuarter() == 0)
        return number(file.framesPerSecond()) + " frames per second, " +
               std::to_string(file.ticksPerFrame()) + " ticks per frame";
    const midi::TempoMap tempo(file);
    std::string out;
    for (const auto& s : tempo.segments()) {
        if (!out.empty()) out += "; ";
        char text[64];
        std::snprintf(text, sizeof text, "%.6g bpm from %.3f s", 60e6 / s.microsPerQuarter,
                      s.seconds);
        out += text;
    }
    return out;
}

void printHeader(const Options& o, const midi::File& file, const RenderResult& r) {
    std::printf("%s\n", o.bundle.c_str());
    std::printf("  %-11s %s (format %d, %zu track%s, %zu events)\n", "input", o.in.c_str(),
                file.format, file.tracks.size(), file.tracks.size() == 1 ? "" : "s",
                file.eventCount());
    if (file.ticksPerQuarter() > 0)
        std::printf("  %-11s %d ticks per quarter note\n", "division", file.ticksPerQuarter());
    std::printf("  %-11s %s\n", "tempo", tempoText(file).c_str());
    std::printf(
        "  %-11s %s Hz, blocks of %d frames, %d plug-in instance%s, %lld frames per track\n",
        "processing", number(o.rate).c_str(), o.blockSize, r.instances, r.instances == 1 ? "" : "s",
        static_cast<long long>(r.frames));
    for (const AppliedPoint& a : r.applied)
        std::printf("  %-11s %s = %s at %.3f s (%s, normalized %.6g; %s)\n", "parameter",
                    a.point.name.c_str(), number(a.point.plain).c_str(), a.point.seconds,
                    a.title.c_str(), a.normalized, a.point.origin.c_str());
}

void printTable(const Options& o, const RenderResult& r) {
    std::printf("\n  %9s %8s %3s | %-33s | %s\n", "time (s)", "tick", "trk", "before", "after");
    std::size_t printed = 0;
    for (const NoteRow& row : r.rows) {
        if (o.rows > 0 && printed == static_cast<std::size_t>(o.rows)) break;
        std::printf("  %9.3f %8llu %3d | %-33s | %s\n", row.seconds,
                    static_cast<unsigned long long>(row.tick), row.track,
                    row.hasIn ? describe(row.in).c_str() : "-",
                    row.hasOut ? describe(row.out).c_str() : "-");
        ++printed;
    }
    if (printed < r.rows.size())
        std::printf("  ... %zu more rows (--rows 0 shows all)\n", r.rows.size() - printed);
    std::printf("\n  %zu note event%s in, %zu out; %zu other event%s copied unchanged",
                r.in.notes(), r.in.notes() == 1 ? "" : "s", r.out.notes(), r.passedAround,
                r.passedAround == 1 ? "" : "s");
    if (r.notWritten)
        std::printf("; %zu event%s a MIDI file cannot hold left out", r.notWritten,
                    r.notWritten == 1 ? "" : "s");
    std::printf("\n  %-11s %s\n  %-11s %s\n", "in", countsText(r.in).c_str(), "out",
                countsText(r.out).c_str());
    if (r.reported)
        std::printf("  %-11s %zu parameter change%s from the plug-in\n", "reported", r.reported,
                    r.reported == 1 ? "" : "s");
    std::printf("  %-11s %s\n", "output", o.out.c_str());
}

// Note events that did not come back, said plainly; true when some were lost
// for another reason than the transposition's range.
bool reportMissingNotes(const Options& o, const RenderResult& r) {
    if (r.out.notes() >= r.in.notes()) return false;
    const std::size_t missing = r.in.notes() - r.out.notes();
    const std::size_t shifted = std::min(missing, r.shiftedOutOfRange);
    const std::size_t lost = missing - shifted;
    std::string reasons;
    if (shifted > 0)
        reasons = std::to_string(shifted) +
                  " shifted outside the MIDI note range 0 to 127, which the plug-in drops";
    if (lost > 0)
        reasons += (reasons.empty() ? "" : "; ") + std::to_string(lost) +
                   " lost inside the plug-in (refused; its runtime diagnostics say more), so " +
                   o.out + " lacks them";
    std::fprintf(stderr, "velto-host: %zu of %zu note events did not come back: %s\n", missing,
                 r.in.notes(), reasons.c_str());
    return lost > 0;
}

// The other kinds likewise; true when some were lost inside the plug-in.
bool reportMissingKind(const Kind& kind, const RenderResult& r) {
    const std::size_t in = r.in.*kind.count, out = r.out.*kind.count;
    if (out >= in) return false;
    const std::size_t missing = in - out;
    const std::size_t unmapped = std::min(missing, r.unmapped.*kind.count);
    const std::size_t rest = missing - unmapped;
    std::string reasons;
    if (unmapped > 0)
        reasons = std::to_string(unmapped) +
                  " the plug-in's MIDI mapping takes no parameter for (a DAW drops them too)";
    bool lost = false;
    if (rest > 0) {
        if (!reasons.empty()) reasons += "; ";
        reasons += std::to_string(rest);
        if (kind.count == &EventCounts::control && r.reported > 0) {
            reasons += " taken by the plug-in's CC map to steer its parameters";
        } else if (kind.count == &EventCounts::polyPressure) {
            reasons +=
                " the plug-in did not send back (it passes pressure only for notes it plays)";
        } else {
            reasons += " lost inside the plug-in";
            lost = true;
        }
    }
    std::fprintf(stderr, "velto-host: %zu of %s did not come back: %s\n", missing,
                 counted(in, kind).c_str(), reasons.c_str());
    return lost;
}

// What did not come back; 1 when something was lost inside the plug-in.
int reportMissing(const Options& o, const RenderResult& r) {
    bool lost = reportMissingNotes(o, r);
    for (const Kind& kind : kKinds)
        if (kind.count != &EventCounts::noteOn && kind.count != &EventCounts::noteOff)
            lost = reportMissingKind(kind, r) || lost;
    return lost ? 1 : 0;
}

// A CC map file, whole; the plug-in judges its content.
bool readCcMapFile(const std::string& path, std::string& text, std::string& error) {
    constexpr std::size_t kMaxBytes = 1 << 20;
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        error = "cannot open " + path;
        return false;
    }
    std::string content;
    char buffer[65536];
    while (in.read(buffer, sizeof buffer) || in.gcount() > 0) {
        content.append(buffer, static_cast<std::size_t>(in.gcount()));
        if (content.size() > kMaxBytes) {
            error = path + ": too large for a CC map";
            return false;
        }
    }
    if (content.find_first_not_of(" \t\r\n") == std::string::npos) {
        error = path + ": an empty CC map file";
        return false;
    }
    text = std::move(content);
    return true;
}

int fail(const std::string& error) {
    std::cerr << "velto-host: " << error << "\n";
    return 1;
}

// Writing over the input would lose the only copy of what was played, so an
// output that is the input file itself (however it is spelled: another path,
// a symbolic or hard link) is refused before anything is read or written.
bool outputIsInput(const Options& o) {
    std::error_code ec;
    if (!std::filesystem::exists(o.out, ec)) return false;
    return std::filesystem::equivalent(o.in, o.out, ec) && !ec;
}

int run(const Options& o) {
    if (outputIsInput(o))
        return fail("--out " + o.out + " is the input file " + o.in +
                    "; choose another output file (the input is left as it is)");
    midi::File input;
    std::string error;
    if (!midi::readFile(o.in, input, error)) return fail(error);

    RenderSettings settings;
    settings.rate = o.rate;
    settings.blockSize = o.blockSize;
    for (const std::string& text : o.settings) {
        ParameterPoint point;
        if (!parseSetting(text, point, error)) return fail(error);
        settings.points.push_back(point);
    }
    if (!o.automation.empty() && !readAutomationFile(o.automation, settings.points, error))
        return fail(error);
    if (!o.ccMap.empty() && !readCcMapFile(o.ccMap, settings.ccMap, error)) return fail(error);

    auto module = Module::load(o.bundle, error);
    if (!module) return fail(error);
    RenderResult result;
    if (!renderMidiFile(module, input, settings, result, error)) return fail(error);
    if (!midi::writeFile(o.out, result.output, error)) return fail(error);
    printHeader(o, input, result);
    printTable(o, result);
    std::fflush(stdout);
    return reportMissing(o, result);
}

} // namespace

Command addProcessCommand(CLI::App& app) {
    auto o = std::make_shared<Options>();
    CLI::App* sub = app.add_subcommand(
        "process", "Render a MIDI file through the plug-in and write the result");
    sub->add_option("bundle", o->bundle, "the .vst3 bundle folder (or its binary)")->required();
    sub->add_option("--in", o->in, "the Standard MIDI File to play")->required();
    sub->add_option("--out", o->out, "where to write the resulting MIDI file")->required();
    sub->add_option("--rate", o->rate, "sample rate in Hz")
        ->capture_default_str()
        ->check(CLI::PositiveNumber);
    sub->add_option("--block", o->blockSize, "frames per block")
        ->capture_default_str()
        ->check(CLI::Range(1, 1 << 20));
    sub->add_option("--set", o->settings,
                    "a parameter's plain value from the start, NAME=VALUE (repeatable)");
    sub->add_option("--automation", o->automation,
                    "a file of timed parameter values (format below)");
    sub->add_option("--cc-map", o->ccMap,
                    "a CC map file every instance starts with, as a restored project (below)");
    sub->add_option("--rows", o->rows, "rows of the table to print (0: all)")
        ->capture_default_str()
        ->check(CLI::NonNegativeNumber);
    sub->footer(kFooter);
    return {sub, [o] { return run(*o); }};
}

} // namespace velto::host::cli
