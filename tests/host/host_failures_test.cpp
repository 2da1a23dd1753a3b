// `velto-host` when the world lets it down: a bundle binary that is cut short
// or is no binary at all, and an output file that cannot be written. Every
// case ends with one clear line and a non-zero exit status, never a crash,
// and never costs the user the file that was at the output path before.

#include "host/midi/smf.h"
#include "tests/support/bundle_under_test.h"

#include <gmock/gmock.h>

#include <elf.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace velto::testing {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::StartsWith;

struct Outcome {
    bool exited = false; // false: ended by a signal
    int status = -1;
    std::string err;
    std::string lastLine;
};

std::string slurp(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

class HostFailuresTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = fs::path(::testing::TempDir()) / ("tonara-failures-" + std::to_string(::getpid()));
        fs::remove_all(dir_);
        fs::create_directories(dir_ / "work");
    }
    void TearDown() override {
        std::error_code ec;
        fs::permissions(dir_, fs::perms::owner_all, fs::perm_options::add, ec);
        fs::remove_all(dir_, ec);
    }

    // Runs velto-host with `args` after the shell commands in `prefix`
    // (which set limits for the host alone), standard input empty.
    Outcome run(const std::string& args, const std::string& prefix = "") {
        const fs::path out = dir_ / "stdout.txt", err = dir_ / "stderr.txt";
        const std::string command = "(" + prefix + " exec '" VELTO_TONARA_HOST "' " + args +
                                    " </dev/null >'" + out.string() + "' 2>'" + err.string() + "')";
        const int raw = std::system(command.c_str());
        Outcome r;
        r.exited = WIFEXITED(raw) && WEXITSTATUS(raw) < 128; // the shell reports a signal as 128+n
        r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
        r.err = slurp(err);
        const std::size_t end = r.err.size() >= 2 ? r.err.size() - 2 : 0;
        const std::size_t cut = r.err.rfind('\n', end);
        r.lastLine = r.err.substr(cut == std::string::npos ? 0 : cut + 1);
        return r;
    }

    // Files the host left in the work folder.
    std::vector<std::string> workFiles() const {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(dir_ / "work"))
            names.push_back(entry.path().filename());
        std::sort(names.begin(), names.end());
        return names;
    }

    fs::path dir_;
    const std::string example_ = VELTO_EXAMPLES_DIR "/scale.mid";
};

//------------------------------------------------------------------------
// a bundle binary that is cut short
//------------------------------------------------------------------------

struct Layout {
    std::uint64_t size = 0;
    Elf64_Ehdr header{};
    std::vector<Elf64_Phdr> loads; // PT_LOAD segments with file bytes
};

Layout readLayout(const fs::path& binary) {
    Layout l;
    const std::string bytes = slurp(binary);
    l.size = bytes.size();
    std::memcpy(&l.header, bytes.data(), sizeof l.header);
    for (std::size_t i = 0; i < l.header.e_phnum; ++i) {
        Elf64_Phdr p;
        std::memcpy(&p, bytes.data() + l.header.e_phoff + i * sizeof p, sizeof p);
        if (p.p_type == PT_LOAD && p.p_filesz > 0) l.loads.push_back(p);
    }
    return l;
}

struct Broken {
    const char* name;
    std::string bytes; // what the binary holds instead
    std::string message;
};

// A shell script, a binary for another machine, and the built binary cut at
// each place the loader reads: every command refuses before loading.
TEST_F(HostFailuresTest, EveryCommandRefusesABinaryCutShortOrNotABinary) {
    const fs::path bundle = dir_ / "Tonara.vst3";
    fs::copy(host::kTestBundle, bundle, fs::copy_options::recursive);
    const fs::path binary = bundle / "Contents" / "x86_64-linux" / "Tonara.so";
    const Layout l = readLayout(binary);
    ASSERT_EQ(std::memcmp(l.header.e_ident, ELFMAG, SELFMAG), 0);
    ASSERT_GE(l.loads.size(), 2u);
    const Elf64_Phdr& first = l.loads.front();
    const Elf64_Phdr& last = l.loads.back();
    ASSERT_GT(l.header.e_shoff, last.p_offset + last.p_filesz);
    const std::string original = slurp(binary);

    // The untouched copy loads: what follows fails because of the damage alone.
    const Outcome whole = run("info '" + bundle.string() + "'");
    ASSERT_TRUE(whole.exited && whole.status == 0) << whole.err;

    std::string arm = original;
    arm[offsetof(Elf64_Ehdr, e_machine)] =
        char(EM_AARCH64); // the low byte (little-endian); the high one is 0 for both machines
    const std::uint64_t phEnd = l.header.e_phoff + l.header.e_phnum * sizeof(Elf64_Phdr);
    const auto cut = [&](std::uint64_t keep) { return original.substr(0, keep); };
    const Broken cases[] = {
        {"a shell script", "#!/bin/sh\necho hello\n", "not an ELF file"},
        {"a binary for another machine", arm, "not a 64-bit x86_64 ELF file"},
        {"an empty file", "", "not an ELF file"},
        {"cut inside the ELF header", cut(40),
         "the ELF header ends at byte 64, the file has 40 bytes"},
        {"cut inside the program headers", cut(phEnd - 1),
         "the program-header table ends at byte " + std::to_string(phEnd)},
        {"cut at the end of the first segment", cut(first.p_offset + first.p_filesz - 1),
         "ends at byte " + std::to_string(first.p_offset + first.p_filesz)},
        {"cut inside the last segment", cut(last.p_offset + last.p_filesz / 2),
         "ends at byte " + std::to_string(last.p_offset + last.p_filesz)},
        {"cut after the segments", cut(last.p_offset + last.p_filesz),
         "the section-header table ends at byte"},
        {"cut inside the section headers", cut(l.size - 1),
         "the section-header table ends at byte " + std::to_string(l.size)},
    };
    const fs::path out = dir_ / "work" / "out.mid";
    for (const Broken& c : cases) {
        SCOPED_TRACE(c.name);
        std::ofstream(binary, std::ios::binary | std::ios::trunc) << c.bytes;
        ASSERT_EQ(fs::file_size(binary), c.bytes.size());
        for (const char* command : {"info", "moduleinfo", "process", "bridge"}) {
            SCOPED_TRACE(command);
            std::string args = std::string(command) + " '" + bundle.string() + "'";
            if (args.starts_with("process"))
                args += " --in '" + example_ + "' --out '" + out.string() + "'";
            const Outcome r = run(args);
            EXPECT_TRUE(r.exited) << r.err;
            EXPECT_EQ(r.status, 1);
            EXPECT_THAT(r.lastLine, StartsWith("velto-host: " + binary.string() + ": "));
            EXPECT_THAT(r.lastLine, HasSubstr(c.message));
        }
        EXPECT_FALSE(fs::exists(out));
    }
}

//------------------------------------------------------------------------
// an output file that cannot be written
//------------------------------------------------------------------------

// A MIDI file whose transposed copy is some 50 kB: more than a small
// file-size limit lets through.
fs::path writeLongInput(const fs::path& path) {
    midi::File file;
    file.format = 0;
    midi::Track track;
    for (std::uint64_t i = 0; i < 6000; ++i) {
        track.events.push_back({i * 4, midi::kNoteOn, 60, 100});
        track.events.push_back({i * 4 + 2, midi::kNoteOff, 60, 0});
    }
    track.endTick = 6000 * 4;
    file.tracks.push_back(track);
    std::string error;
    EXPECT_TRUE(midi::writeFile(path.string(), file, error)) << error;
    return path;
}

struct WriteFailure {
    const char* name;
    const char* prefix; // shell commands run before the host
    const char* out;    // in the work folder
    const char* message;
};

TEST_F(HostFailuresTest, AFailedWriteLeavesTheEarlierFileAndNoTemporaryFile) {
    const fs::path in = writeLongInput(dir_ / "long.mid");
    const fs::path earlier = dir_ / "work" / "out.mid";
    std::ofstream(earlier) << "the earlier file";
    fs::create_directory(dir_ / "work" / "taken");
    std::ofstream(dir_ / "work" / "taken" / "inside.txt") << "kept";

    // A file-size limit (with its signal ignored) makes write() fail as a full
    // disk does; a folder cannot be renamed over; a missing folder holds no
    // temporary file.
    const WriteFailure cases[] = {
        {"a write that fails part-way", "trap '' XFSZ; ulimit -f 8;", "out.mid", "cannot write "},
        {"a folder at the output path", "", "taken", "cannot replace "},
        {"a folder that does not exist", "", "missing/out.mid", "cannot create "},
    };
    for (const WriteFailure& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path out = dir_ / "work" / c.out;
        const Outcome r = run("process '" + std::string(host::kTestBundle) + "' --in '" +
                                  in.string() + "' --out '" + out.string() + "' --rows 1",
                              c.prefix);
        EXPECT_TRUE(r.exited) << r.err;
        EXPECT_EQ(r.status, 1);
        EXPECT_THAT(r.lastLine,
                    StartsWith(std::string("velto-host: ") + c.message + out.string() + ": "));
        EXPECT_TRUE(slurp(earlier) == "the earlier file") << "the earlier file was overwritten";
        EXPECT_EQ(slurp(dir_ / "work" / "taken" / "inside.txt"), "kept");
        EXPECT_EQ(workFiles(), (std::vector<std::string>{"out.mid", "taken"}));
    }

    // Without the limit the same command replaces the earlier file whole,
    // keeping its permissions.
    fs::permissions(earlier,
                    fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    const Outcome r = run("process '" + std::string(host::kTestBundle) + "' --in '" + in.string() +
                          "' --out '" + earlier.string() + "' --rows 1");
    ASSERT_EQ(r.status, 0) << r.err;
    midi::File written;
    std::string error;
    ASSERT_TRUE(midi::readFile(earlier.string(), written, error)) << error;
    ASSERT_EQ(written.tracks.size(), 1u);
    EXPECT_EQ(std::count_if(written.tracks[0].events.begin(), written.tracks[0].events.end(),
                            [](const midi::Event& e) { return e.isNoteOn(); }),
              6000);
    EXPECT_EQ(fs::status(earlier).permissions(),
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    EXPECT_EQ(workFiles(), (std::vector<std::string>{"out.mid", "taken"}));
}

// Replacing the output must not replace what the path is: a symbolic link
// still points where it did, and a pipe stays a pipe and gets the file.
TEST_F(HostFailuresTest, ALinkOrAPipeAtTheOutputPathStaysWhatItIs) {
    const fs::path target = dir_ / "work" / "real.mid";
    const fs::path link = dir_ / "work" / "link.mid";
    std::ofstream(target) << "the earlier file";
    fs::create_symlink(target, link);
    const fs::path pipe = dir_ / "work" / "pipe";
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    // The reading end is open before the host writes, so its open does not wait;
    // the example's output fits in the pipe's buffer.
    const int reader = ::open(pipe.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);

    for (const fs::path& out : {link, pipe}) {
        SCOPED_TRACE(out.filename().string());
        const Outcome r = run("process '" + std::string(host::kTestBundle) + "' --in '" + example_ +
                              "' --out '" + out.string() + "' --rows 1");
        EXPECT_EQ(r.status, 0) << r.err;
    }
    EXPECT_TRUE(fs::is_symlink(link));
    std::error_code ec;
    EXPECT_EQ(fs::read_symlink(link, ec), target);
    std::string error;
    midi::File written;
    EXPECT_TRUE(midi::readFile(target.string(), written, error)) << error;
    EXPECT_TRUE(fs::is_fifo(pipe));
    std::vector<std::uint8_t> piped(64 * 1024);
    const ssize_t got = ::read(reader, piped.data(), piped.size());
    ::close(reader);
    ASSERT_GT(got, 0);
    EXPECT_TRUE(midi::parse(piped.data(), static_cast<std::size_t>(got), written, error)) << error;
    EXPECT_EQ(workFiles(), (std::vector<std::string>{"link.mid", "pipe", "real.mid"}));
}

} // namespace
} // namespace velto::testing
