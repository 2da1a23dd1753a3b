// `velto-host process` as a user runs it: the built command line on the
// built bundle and the shipped example, its table, the file it writes and the
// errors it reports.

#include "host/midi/smf.h"
#include "tests/support/bundle_under_test.h"

#include <gmock/gmock.h>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>

namespace velto::testing {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::StartsWith;

struct Outcome {
    int status = -1;
    std::string out;
    std::string err;
};

std::string slurp(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

class ProcessCommandTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = fs::path(::testing::TempDir()) / ("tonara-process-" + std::to_string(::getpid()));
        fs::create_directories(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }

    // Runs velto-host with `args` (paths chosen by the test, quoted here).
    Outcome run(const std::string& args) {
        const fs::path out = dir_ / "stdout.txt", err = dir_ / "stderr.txt";
        const std::string command =
            "'" VELTO_TONARA_HOST "' " + args + " >'" + out.string() + "' 2>'" + err.string() + "'";
        const int raw = std::system(command.c_str());
        Outcome r;
        r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
        r.out = slurp(out);
        r.err = slurp(err);
        return r;
    }

    std::string process(const std::string& in, const std::string& out,
                        const std::string& more = "") {
        return std::string("process '") + host::kTestBundle + "' --in '" + in + "' --out '" + out +
               "' " + more;
    }

    fs::path file(const char* name, const std::string& content) {
        const fs::path p = dir_ / name;
        std::ofstream(p, std::ios::binary) << content;
        return p;
    }

    fs::path dir_;
    const std::string example_ = VELTO_EXAMPLES_DIR "/scale.mid";
};

TEST_F(ProcessCommandTest, TransposesTheExampleAndShowsBeforeAndAfter) {
    const fs::path automation =
        file("up.txt", "# an octave down from the second bar\n2.0 tonara.octave -1\n");
    const fs::path out = dir_ / "out.mid";
    const Outcome r =
        run(process(example_, out.string(),
                    "--rate 44100 --block 256 --set tonara.semitones=7 --automation '" +
                        automation.string() + "'"));
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_THAT(r.out, HasSubstr("tempo       120 bpm from 0.000 s; 90 bpm from 2.000 s"));
    EXPECT_THAT(r.out, HasSubstr("processing  44100 Hz, blocks of 256 frames, 1 plug-in instance"));
    EXPECT_THAT(r.out, HasSubstr("parameter   tonara.semitones = 7 at 0.000 s (Semitones"));
    EXPECT_THAT(r.out, HasSubstr("parameter   tonara.octave = -1 at 2.000 s (Octave"));
    EXPECT_THAT(r.out, HasSubstr("0.000        0   2 | note-on  C4    60 vel 100 ch  1   | note-on "
                                 " G4    67 vel 100 ch  1"));
    EXPECT_THAT(r.out, HasSubstr("2.000     1920   2 | note-on  G4    67 vel 100 ch  1   | note-on "
                                 " D4    62 vel 100 ch  1"));
    EXPECT_THAT(r.out, HasSubstr("16 note events in, 16 out; 5 other events copied unchanged"));

    midi::File written;
    std::string error;
    ASSERT_TRUE(midi::readFile(out.string(), written, error)) << error;
    midi::File original;
    ASSERT_TRUE(midi::readFile(example_, original, error)) << error;
    ASSERT_EQ(written.tracks.size(), 2u);
    std::vector<int> before, after;
    for (const midi::Event& e : original.tracks[1].events)
        if (e.isNoteOn()) before.push_back(e.data1);
    for (const midi::Event& e : written.tracks[1].events)
        if (e.isNoteOn()) after.push_back(e.data1);
    ASSERT_EQ(after.size(), 8u);
    for (std::size_t i = 0; i < 8; ++i)
        EXPECT_EQ(after[i], before[i] + (i < 4 ? 7 : -5)) << i;
}

TEST_F(ProcessCommandTest, RowsLimitTheTable) {
    const Outcome r = run(process(example_, (dir_ / "out.mid").string(), "--rows 3"));
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_THAT(r.out, HasSubstr("... 15 more rows (--rows 0 shows all)"));
}

struct Refusal {
    const char* name;
    std::string input; // file content, or empty for the example
    std::string options;
    std::string message;
};

// Each refusal is one line on the standard error stream (after whatever the
// plug-in itself wrote there), exit status 1, and no output file.
TEST_F(ProcessCommandTest, RefusalsSayWhyAndWriteNothing) {
    const Refusal cases[] = {
        {"a file that is not MIDI", "RIFF....RMIDdata", "",
         ": not a Standard MIDI File: it does not begin with \"MThd\""},
        {"a cut file", slurp(example_).substr(0, 100), "",
         "track 2: its chunk at byte 0x3b claims 90 bytes, 33 remain (the file is cut short)"},
        {"an unknown parameter", "", "--set tonara.pitch=3",
         "--set tonara.pitch=3: no parameter \"tonara.pitch\""},
        {"a value out of range", "", "--set tonara.octave=4",
         "tonara.octave = 4 is outside its range -3 to 3"},
        {"a malformed setting", "", "--set tonara.octave",
         "--set tonara.octave: expected NAME=VALUE"},
        {"a missing automation file", "", "--automation /nonexistent/auto.txt",
         "cannot open /nonexistent/auto.txt"},
        {"a block the plug-in refuses", "", "--block 20000",
         "the plug-in refused to process at 48000 Hz"},
        {"a CC map the plug-in does not take", "",
         "--cc-map '" + file("bad-map.json", "[{\"cc\":1,").string() + "'",
         "the plug-in does not take the CC map"},
    };
    for (const Refusal& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string in = c.input.empty() ? example_ : file("in.mid", c.input).string();
        const fs::path out = dir_ / "never.mid";
        const Outcome r = run(process(in, out.string(), c.options));
        EXPECT_EQ(r.status, 1);
        const std::size_t lastLine = r.err.rfind('\n', r.err.size() >= 2 ? r.err.size() - 2 : 0);
        const std::string line = r.err.substr(lastLine == std::string::npos ? 0 : lastLine + 1);
        EXPECT_THAT(line, StartsWith("velto-host: "));
        EXPECT_THAT(line, HasSubstr(c.message));
        EXPECT_EQ(std::count(line.begin(), line.end(), '\n'), 1) << r.err;
        EXPECT_FALSE(fs::exists(out));
    }
}

// An output path that names the input file, however it is spelled, is refused
// before anything is written: the input keeps its bytes. Another file that
// merely exists is written over as before.
TEST_F(ProcessCommandTest, AnOutputThatIsTheInputIsRefusedAndTheInputKept) {
    const std::string original = slurp(example_);
    const fs::path in = file("in.mid", original);
    fs::create_directories(dir_ / "sub");
    fs::create_symlink(in, dir_ / "link.mid");
    fs::create_hard_link(in, dir_ / "hard.mid");
    const struct {
        const char* name;
        fs::path out;
    } cases[] = {
        {"the same path", in},
        {"another spelling", dir_ / "sub" / ".." / "." / "in.mid"},
        {"a symbolic link to it", dir_ / "link.mid"},
        {"a hard link to it", dir_ / "hard.mid"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Outcome r = run(process(in.string(), c.out.string()));
        EXPECT_EQ(r.status, 1);
        EXPECT_THAT(r.err, StartsWith("velto-host: --out "));
        EXPECT_THAT(r.err, HasSubstr("is the input file"));
        EXPECT_EQ(r.out, "") << "nothing was played";
        EXPECT_EQ(slurp(in), original);
        EXPECT_TRUE(fs::is_symlink(dir_ / "link.mid"));
    }

    const fs::path other = file("other.mid", "an older render");
    const Outcome r = run(process(in.string(), other.string()));
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(slurp(other), "an older render");
    EXPECT_EQ(slurp(in), original);
}

// A format-0 file: `chords` chords of `notesPerChannel` notes on each of the
// 16 channels, each chord a quarter note long, starting where the last ends,
// so each chord's note-ons share their frame with the last one's note-offs.
midi::File crowdedFile(int chords, int notesPerChannel, int lowest) {
    midi::File file;
    file.format = 0;
    file.division = 480;
    midi::Track track;
    const auto add = [&](std::uint64_t tick, std::uint8_t status, int note, int velocity) {
        track.events.push_back(
            midi::Event{tick, status, std::uint8_t(note), std::uint8_t(velocity)});
    };
    for (int c = 0; c <= chords; ++c)
        for (int channel = 0; channel < 16; ++channel)
            for (int n = 0; n < notesPerChannel; ++n) {
                const int note = (lowest + n * 2 + channel % 2) % 128;
                if (c > 0)
                    add(std::uint64_t(c) * 480, std::uint8_t(midi::kNoteOff | channel), note, 0);
                if (c < chords)
                    add(std::uint64_t(c) * 480, std::uint8_t(midi::kNoteOn | channel), note, 90);
            }
    track.endTick = std::uint64_t(chords) * 480;
    file.tracks.push_back(track);
    return file;
}

struct Crowd {
    const char* name;
    int chords;
    int notesPerChannel;
    int lowest;
    std::string options;
    int status;
    std::string summary; // on standard output
    std::string error;   // on standard error, or empty
};

// Every note event goes through, however many share a frame; what does not
// come back is counted and explained on standard error.
TEST_F(ProcessCommandTest, CrowdedFilesKeepEveryNoteOrSayWhatIsMissing) {
    const Crowd cases[] = {
        {"16 channels of 6-note chords", 3, 6, 40, "", 0, "576 note events in, 576 out", ""},
        {"11-note chords, small blocks", 2, 11, 40, "--block 64", 0, "704 note events in, 704 out",
         ""},
        {"shifted past 127", 1, 4, 120, "--set tonara.semitones=5", 0, "128 note events in, 48 out",
         "velto-host: 80 of 128 note events did not come back: 80 shifted outside the MIDI note "
         "range 0 "
         "to 127, which the plug-in drops\n"},
        // 2176 note-ons in one block, then as many note-offs: the plug-in's
        // queue holds 2048 events per block.
        {"more than a block holds", 1, 136, 0, "", 1, "4352 note events in, 4096 out",
         "velto-host: 256 of 4352 note events did not come back: 256 lost inside the plug-in "
         "(refused; "
         "its runtime diagnostics say more), so "},
    };
    for (const Crowd& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path in = dir_ / "crowd.mid", out = dir_ / "crowd-out.mid";
        std::string error;
        ASSERT_TRUE(
            midi::writeFile(in.string(), crowdedFile(c.chords, c.notesPerChannel, c.lowest), error))
            << error;
        const Outcome r = run(process(in.string(), out.string(), c.options));
        EXPECT_EQ(r.status, c.status) << r.err;
        EXPECT_THAT(r.out, HasSubstr(c.summary));
        if (c.error.empty()) {
            EXPECT_EQ(r.err, "");
        } else {
            EXPECT_THAT(r.err, StartsWith(c.error));
        }

        // The written file holds what the table counted, each note-on
        // followed by a note-off of its pitch.
        midi::File written;
        ASSERT_TRUE(midi::readFile(out.string(), written, error)) << error;
        std::map<int, int> sounding;
        std::size_t notes = 0;
        for (const midi::Event& e : written.tracks.at(0).events) {
            if (e.isNoteOn()) ++sounding[e.data1];
            if (e.isNoteOff() && c.status == 0) {
                EXPECT_GT(sounding[e.data1]--, 0) << e.tick;
            }
            notes += e.isNoteOn() || e.isNoteOff();
        }
        const std::size_t counted = std::stoul(c.summary.substr(c.summary.find(", ") + 2));
        EXPECT_EQ(notes, counted);
        if (c.status == 0) {
            for (const auto& [note, count] : sounding)
                EXPECT_EQ(count, 0) << "note " << note << " hangs";
        }
    }
}

// The summary counts every kind of message in and out.
TEST_F(ProcessCommandTest, TheSummaryCountsEveryKindInAndOut) {
    midi::File file;
    file.format = 0;
    file.division = 96;
    file.tracks.resize(1);
    file.tracks[0].events = {{0, 0xC2, 5, 0, 0, 0},    {0, 0xB0, 64, 127, 0, 0},
                             {0, 0x90, 60, 100, 0, 0}, {10, 0xB1, 1, 40, 0, 0},
                             {20, 0xE9, 0, 80, 0, 0},  {20, 0xD3, 70, 0, 0, 0},
                             {30, 0x80, 60, 0, 0, 0},  {30, 0xB0, 64, 0, 0, 0}};
    file.tracks[0].endTick = 96;
    const fs::path in = dir_ / "performance.mid", out = dir_ / "performance-out.mid";
    std::string error;
    ASSERT_TRUE(midi::writeFile(in.string(), file, error)) << error;
    const Outcome r = run(process(in.string(), out.string(), "--rows 0"));
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    const std::string kinds = "1 note-on, 1 note-off, 3 controllers, 1 program change, 1 channel "
                              "pressure event, 1 pitch bend";
    EXPECT_THAT(r.out, HasSubstr("  in          " + kinds + "\n  out         " + kinds + "\n"));
    EXPECT_THAT(r.out, HasSubstr("| program  val   5 ch  3            | program  val   5 ch  3\n"));
    EXPECT_THAT(r.out, HasSubstr("| bend     +2048 ch 10              | bend     +2048 ch 10\n"));
    midi::File written;
    ASSERT_TRUE(midi::readFile(out.string(), written, error)) << error;
    std::size_t messages = 0;
    for (const midi::Event& e : written.tracks.at(0).events)
        messages += e.isChannelMessage();
    EXPECT_EQ(messages, 8u);
}

// "CC 74 -> Semitones -12 to 12": the controller's top moves the notes up
// 12, so one of them leaves the note range; the controller itself stays in
// the plug-in, and the summary says where both went.
TEST_F(ProcessCommandTest, ABoundControllerSteersTheNotesAndIsAccountedFor) {
    midi::File file;
    file.format = 0;
    file.division = 96;
    file.tracks.resize(1);
    file.tracks[0].events = {{0, 0xB0, 74, 127, 0, 0},   {10, 0x90, 60, 100, 0, 0},
                             {10, 0x90, 120, 100, 0, 0}, {20, 0x80, 60, 0, 0, 0},
                             {20, 0x80, 120, 0, 0, 0},   {30, 0xB0, 7, 100, 0, 0}};
    file.tracks[0].endTick = 96;
    const fs::path in = dir_ / "bound.mid", out = dir_ / "bound-out.mid";
    std::string error;
    ASSERT_TRUE(midi::writeFile(in.string(), file, error)) << error;
    const fs::path map = this->file(
        "map.json",
        R"({"version":1,"bindings":[{"cc":74,"path":"tonara.semitones","min":-12,"max":12}]})");
    const Outcome r = run(process(in.string(), out.string(), "--cc-map '" + map.string() + "'"));
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_THAT(r.out, HasSubstr("  in          2 note-ons, 2 note-offs, 2 controllers\n"
                                 "  out         1 note-on, 1 note-off, 1 controller\n"
                                 "  reported    1 parameter change from the plug-in\n"));
    EXPECT_EQ(r.err, "velto-host: 2 of 4 note events did not come back: 2 shifted outside the "
                     "MIDI note range 0 to 127, which the plug-in drops\n"
                     "velto-host: 1 of 2 controllers did not come back: 1 taken by the plug-in's "
                     "CC map to steer its parameters\n");
    midi::File written;
    ASSERT_TRUE(midi::readFile(out.string(), written, error)) << error;
    std::vector<int> pitches;
    for (const midi::Event& e : written.tracks.at(0).events)
        if (e.isNoteOn()) pitches.push_back(e.data1);
    EXPECT_EQ(pitches, std::vector<int>{72});
}

TEST_F(ProcessCommandTest, HelpDescribesTheAutomationFile) {
    const Outcome r = run("process --help");
    EXPECT_EQ(r.status, 0);
    EXPECT_THAT(r.out, HasSubstr("TIME PARAMETER VALUE"));
    EXPECT_THAT(r.out, HasSubstr("--set product.semitones=7"));
    EXPECT_THAT(r.out, HasSubstr("--cc-map FILE"));
    EXPECT_THAT(r.out,
                HasSubstr("controllers, program changes, channel pressure and pitch bend as"))
        << "they go through the plug-in, not around it";
}

} // namespace
} // namespace velto::testing
