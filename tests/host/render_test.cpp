// Rendering MIDI files through the built bundle: the round trip of the
// shipped example, transposition by settings and by automation, and the
// settings a render refuses.

#include "host/midi/render.h"
#include "host/midi/tempo_map.h"
#include "tests/support/bundle_under_test.h"

#include <gmock/gmock.h>

#include <array>
#include <string>
#include <vector>

namespace velto::testing {
namespace {

using host::ParameterPoint;
using host::RenderResult;
using host::RenderSettings;
using ::testing::HasSubstr;

midi::File scale() {
    midi::File file;
    std::string error;
    EXPECT_TRUE(midi::readFile(VELTO_EXAMPLES_DIR "/scale.mid", file, error)) << error;
    return file;
}

struct Note {
    std::uint64_t tick;
    bool on;
    int pitch;
    int channel;
    bool operator==(const Note&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Note& n) {
    return out << "{" << n.tick << (n.on ? " on " : " off ") << n.pitch << " ch " << n.channel
               << "}";
}

std::vector<Note> notes(const midi::Track& track, int shift = 0) {
    std::vector<Note> out;
    for (const midi::Event& e : track.events)
        if (e.isNoteOn() || e.isNoteOff())
            out.push_back({e.tick, e.isNoteOn(), e.data1 + shift, e.channel()});
    return out;
}

ParameterPoint point(double seconds, const char* name, double plain) {
    return {seconds, name, plain, "test"};
}

class RenderTest : public BundleTest {
protected:
    RenderResult render(const midi::File& file, RenderSettings settings = {}) {
        RenderResult result;
        std::string error;
        EXPECT_TRUE(host::renderMidiFile(module_, file, settings, result, error)) << error;
        return result;
    }

    std::string refusal(const midi::File& file, RenderSettings settings) {
        RenderResult result;
        std::string error;
        EXPECT_FALSE(host::renderMidiFile(module_, file, settings, result, error));
        return error;
    }
};

TEST_F(RenderTest, TheExampleComesBackUnchangedAtTheDefaults) {
    const midi::File in = scale();
    const RenderResult out = render(in);
    ASSERT_EQ(out.output.tracks.size(), 2u);
    EXPECT_EQ(out.output.format, 1);
    EXPECT_EQ(out.output.division, 480);
    EXPECT_EQ(notes(out.output.tracks[1]), notes(in.tracks[1]));
    EXPECT_EQ(out.in.notes(), 16u);
    EXPECT_EQ(out.out.notes(), 16u);
    EXPECT_EQ(out.in.program, 1u);
    EXPECT_EQ(out.out.program, 1u);
    EXPECT_EQ(out.in.control, 1u);
    EXPECT_EQ(out.out.control, 1u);
    EXPECT_EQ(out.passedAround, 5u) << "4 tempo-track events and a track name";
    EXPECT_EQ(out.instances, 1) << "the tempo track holds no notes";

    // What a MIDI file carries besides notes is there as it was.
    const midi::Track& tempo = out.output.tracks[0];
    ASSERT_EQ(tempo.events.size(), in.tracks[0].events.size());
    EXPECT_EQ(tempo.payload, in.tracks[0].payload);
    EXPECT_EQ(tempo.endTick, 3840u);
    const midi::Track& track = out.output.tracks[1];
    ASSERT_GE(track.events.size(), 4u);
    EXPECT_EQ(track.events[1].status, midi::kProgramChange);
    EXPECT_EQ(track.events[2].status, midi::kControlChange);
    EXPECT_TRUE(track.events[3].isNoteOn())
        << "the program change and the controller came back before the note of their tick";

    // The rendered file writes and reads back.
    std::vector<std::uint8_t> bytes;
    std::string error;
    ASSERT_TRUE(midi::write(out.output, bytes, error)) << error;
    midi::File back;
    ASSERT_TRUE(midi::parse(bytes.data(), bytes.size(), back, error)) << error;
    EXPECT_EQ(notes(back.tracks[1]), notes(in.tracks[1]));
}

struct BlockCase {
    double rate;
    std::int32_t block;
};

// Whatever the rate and block size, every note keeps its tick.
TEST_F(RenderTest, SettingsTransposeAtEveryRateAndBlockSize) {
    const midi::File in = scale();
    const BlockCase cases[] = {{48000, 512}, {44100, 64}, {96000, 4096}, {22050, 7}, {8000, 1}};
    for (const BlockCase& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.rate << " Hz, blocks of " << c.block);
        RenderSettings settings;
        settings.rate = c.rate;
        settings.blockSize = c.block;
        settings.points = {point(0, "tonara.semitones", 7)};
        const RenderResult out = render(in, settings);
        ASSERT_EQ(out.output.tracks.size(), 2u);
        EXPECT_EQ(notes(out.output.tracks[1]), notes(in.tracks[1], 7));
    }
}

// Points take effect at their time: the tempo map puts the fifth note at
// exactly 2 s, where the semitones change; the held notes end where they
// began.
TEST_F(RenderTest, AutomationChangesTheNotesFromItsTime) {
    const midi::File in = scale();
    RenderSettings settings;
    settings.points = {point(0, "Octave", -1), point(2.0, "tonara.semitones", 7),
                       point(3.0, "2", 0)};
    const RenderResult out = render(in, settings);
    ASSERT_EQ(out.output.tracks.size(), 2u);
    const std::vector<Note> before = notes(in.tracks[1]);
    const std::vector<Note> after = notes(out.output.tracks[1]);
    ASSERT_EQ(after.size(), before.size());
    const midi::TempoMap tempo(in);
    for (std::size_t i = 0; i < after.size(); ++i) {
        SCOPED_TRACE(i);
        const std::uint64_t onTick = before[i - (before[i].on ? 0 : 1)].tick; // the note's start
        const double start = tempo.secondsAt(onTick);
        const int shift = (start < 2.0 ? -12 : 7 - 12) + (start >= 3.0 ? 12 : 0);
        EXPECT_EQ(after[i], (Note{before[i].tick, before[i].on, before[i].pitch + shift, 0}));
    }
    ASSERT_EQ(out.applied.size(), 3u);
    EXPECT_EQ(out.applied[1].id, 1u);
    EXPECT_EQ(out.applied[1].frame, 96000);
    EXPECT_NEAR(out.applied[1].normalized, 43.0 / 72.0, 1e-12);
}

TEST_F(RenderTest, TheTableShowsEachEventBesideWhatCameOut) {
    RenderSettings settings;
    settings.points = {point(0, "tonara.semitones", -12)};
    const RenderResult out = render(scale(), settings);
    ASSERT_EQ(out.rows.size(), 18u) << "a program change, a controller and 16 note events";
    for (const host::NoteRow& row : out.rows) {
        ASSERT_TRUE(row.hasIn && row.hasOut);
        EXPECT_EQ(row.track, 2);
        const bool note = row.in.isNoteOn() || row.in.isNoteOff();
        EXPECT_EQ(row.out.data1 + (note ? 12 : 0), row.in.data1);
        EXPECT_EQ(row.in.isNoteOn(), row.out.isNoteOn());
        if (!note) {
            EXPECT_EQ(row.out.status, row.in.status) << "a program change or controller as it was";
            EXPECT_EQ(row.out.data2, row.in.data2);
        }
    }
    EXPECT_EQ(out.rows[10].tick, 1920u);
    EXPECT_DOUBLE_EQ(out.rows[10].seconds, 2.0);
    EXPECT_EQ(out.rows[10].frame, 96000);
}

// A format 0 file with notes on two channels comes back with each note on its
// own channel.
TEST_F(RenderTest, NotesComeBackOnTheirOwnChannels) {
    midi::File file;
    file.format = 0;
    file.division = 96;
    file.tracks.resize(1);
    midi::Track& t = file.tracks[0];
    t.events = {{0, 0x90, 60, 90, 0, 0},
                {0, 0x99, 36, 100, 0, 0},
                {48, 0x80, 60, 0, 0, 0},
                {48, 0x89, 36, 0, 0, 0}};
    t.endTick = 96;
    const RenderResult out = render(file);
    ASSERT_EQ(out.output.tracks.size(), 1u);
    EXPECT_EQ(notes(out.output.tracks[0]),
              (std::vector<Note>{
                  {0, true, 60, 0}, {0, true, 36, 9}, {48, false, 60, 0}, {48, false, 36, 9}}));
}

// A track that uses more of MIDI than notes, on several channels.
midi::File performance() {
    midi::File file;
    file.format = 0;
    file.division = 96;
    file.tracks.resize(1);
    file.tracks[0].events = {
        {0, 0xC0, 5, 0, 0, 0},      {0, 0xB0, 64, 127, 0, 0}, {0, 0x90, 60, 100, 0, 0},
        {12, 0xB1, 1, 40, 0, 0},    {24, 0xB1, 1, 90, 0, 0},  {24, 0xE9, 0, 80, 0, 0},
        {36, 0xE0, 127, 127, 0, 0}, {36, 0xD3, 70, 0, 0, 0},  {48, 0x80, 60, 0, 0, 0},
        {48, 0xB0, 64, 0, 0, 0},
    };
    file.tracks[0].endTick = 96;
    return file;
}

std::vector<std::array<int, 4>> channelMessages(const midi::Track& track) {
    std::vector<std::array<int, 4>> out;
    for (const midi::Event& e : track.events)
        if (e.isChannelMessage()) out.push_back({int(e.tick), e.status, e.data1, e.data2});
    return out;
}

// As a DAW plays it: controllers, program changes, pressure and pitch bend go
// in through the plug-in's MIDI mapping and come back from the plug-in on
// their channels at their ticks, beside the transposed notes; at one tick the
// controllers come before the note.
TEST_F(RenderTest, ControllersProgramsPressureAndBendComeBackFromThePlugin) {
    RenderSettings settings;
    settings.points = {point(0, "tonara.semitones", 7)};
    const RenderResult out = render(performance(), settings);
    ASSERT_EQ(out.output.tracks.size(), 1u);
    using M = std::array<int, 4>;
    EXPECT_EQ(channelMessages(out.output.tracks[0]), (std::vector<M>{{0, 0xC0, 5, 0},
                                                                     {0, 0xB0, 64, 127},
                                                                     {0, 0x90, 67, 100},
                                                                     {12, 0xB1, 1, 40},
                                                                     {24, 0xB1, 1, 90},
                                                                     {24, 0xE9, 0, 80},
                                                                     {36, 0xE0, 127, 127},
                                                                     {36, 0xD3, 70, 0},
                                                                     {48, 0xB0, 64, 0},
                                                                     {48, 0x80, 67, 0}}));
    for (const host::EventCounts* counts : {&out.in, &out.out}) {
        EXPECT_EQ(counts->notes(), 2u);
        EXPECT_EQ(counts->control, 4u);
        EXPECT_EQ(counts->program, 1u);
        EXPECT_EQ(counts->channelPressure, 1u);
        EXPECT_EQ(counts->pitchBend, 2u);
    }
    EXPECT_EQ(out.unmapped.total(), 0u) << "the plug-in maps every message";
    EXPECT_EQ(out.reported, 0u) << "nothing bound, no parameter moved";
    EXPECT_EQ(out.passedAround, 0u);
}

TEST_F(RenderTest, RefusesWhatItCannotRender) {
    const midi::File in = scale();
    auto with = [](std::vector<ParameterPoint> points, double rate = 48000,
                   std::int32_t block = 512) {
        RenderSettings s;
        s.rate = rate;
        s.blockSize = block;
        s.points = std::move(points);
        return s;
    };
    EXPECT_THAT(refusal(in, with({point(0, "tonara.pitch", 1)})),
                HasSubstr("no parameter \"tonara.pitch\" (the plug-in has tonara.on, "
                          "tonara.semitones, tonara.octave)"));
    EXPECT_THAT(refusal(in, with({point(0, "tonara.semitones", 37)})),
                HasSubstr("tonara.semitones = 37 is outside its range -36 to 36"));
    EXPECT_THAT(refusal(in, with({point(0, "octave", -3.5)})),
                HasSubstr("outside its range -3 to 3"));
    EXPECT_THAT(refusal(in, with({point(25 * 3600, "tonara.on", 1)})),
                HasSubstr("(0 to 24 hours)"));
    EXPECT_THAT(refusal(in, with({}, 0)), HasSubstr("a sample rate of 0 Hz"));
    EXPECT_THAT(refusal(in, with({}, 48000, 0)), HasSubstr("a block size of 0 frames"));
    EXPECT_THAT(refusal(in, with({}, 48000, 20000)),
                HasSubstr("the plug-in refused to process at 48000 Hz in blocks of 20000 frames"));
}

TEST(AutomationText, PointsAndTheirErrors) {
    std::vector<ParameterPoint> points;
    std::string error;
    ASSERT_TRUE(host::parseAutomation(
        "# a comment\n\n0 tonara.semitones 7\r\n  1.5\tOctave  -1   # down\n2e0 1 +3\n", "auto.txt",
        points, error))
        << error;
    ASSERT_EQ(points.size(), 3u);
    EXPECT_EQ(points[1].seconds, 1.5);
    EXPECT_EQ(points[1].name, "Octave");
    EXPECT_EQ(points[1].plain, -1);
    EXPECT_EQ(points[1].origin, "auto.txt:4");
    EXPECT_EQ(points[2].seconds, 2.0);
    EXPECT_EQ(points[2].plain, 3);

    const std::pair<const char*, const char*> bad[] = {
        {"1 tonara.semitones\n", "auto.txt:1: expected \"TIME PARAMETER VALUE\""},
        {"\n\nsoon tonara.on 1\n", "auto.txt:3: expected"},
        {"1 tonara.on 1 2\n", "auto.txt:1: expected"},
        {"1,5 tonara.on 1\n", "auto.txt:1: expected"},
        {"1 tonara.on nan\n", "auto.txt:1: expected"},
        {"-1 tonara.on 1\n", "auto.txt:1: a negative time"},
        {"inf tonara.on 1\n", "auto.txt:1: expected"},
    };
    for (const auto& [text, reason] : bad) {
        SCOPED_TRACE(text);
        std::vector<ParameterPoint> out;
        EXPECT_FALSE(host::parseAutomation(text, "auto.txt", out, error));
        EXPECT_THAT(error, HasSubstr(reason));
        EXPECT_TRUE(out.empty());
    }
    std::vector<ParameterPoint> out;
    EXPECT_FALSE(host::parseAutomation(std::string(1001, ' ') + "\n", "auto.txt", out, error));
    EXPECT_THAT(error, HasSubstr("a line longer than 1000 bytes"));
}

TEST(AutomationText, SetOptions) {
    ParameterPoint p;
    std::string error;
    ASSERT_TRUE(host::parseSetting("tonara.semitones=7", p, error));
    EXPECT_EQ(p.name, "tonara.semitones");
    EXPECT_EQ(p.plain, 7);
    EXPECT_EQ(p.seconds, 0);
    for (const char* bad :
         {"tonara.semitones", "=7", "tonara.semitones=", "tonara.semitones=seven", "x=1e999"}) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(host::parseSetting(bad, p, error));
        EXPECT_THAT(error, HasSubstr("expected NAME=VALUE"));
    }
}

} // namespace
} // namespace velto::testing
