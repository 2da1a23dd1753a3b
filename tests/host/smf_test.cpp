// Our Standard MIDI File reader and writer, and the tempo map: the shipped
// example (whose bytes a separate script writes by hand) read as its author
// meant it, writer round trips, and malformed files refused with a reason.

#include "host/midi/smf.h"
#include "host/midi/tempo_map.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

namespace velto::midi {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Reads the whole example as raw bytes. A stream that could not be opened yields an empty vector
// instead of an error, so the tests either check for emptiness or rely on parse refusing an empty
// image.
Bytes shippedScale() {
    std::ifstream in(VELTO_EXAMPLES_DIR "/scale.mid", std::ios::binary);
    // The stream buffer iterator hands over each byte unchanged, where istream_iterator would skip
    // bytes that look like whitespace. The empty braces make the end-of-stream iterator.
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

// The part of a note event that the tests compare. The defaulted operator== is what lets two
// vectors of notes be compared in one EXPECT_EQ. The channel is not kept.
struct Note {
    std::uint64_t tick;
    bool on;
    int pitch;
    int velocity;
    bool operator==(const Note&) const = default;
};

// Keeps the note events in track order and drops the rest. A note-on with velocity 0 comes out
// with on = false, yet its velocity stays 0, so the two ways of ending a note can still be told
// apart.
std::vector<Note> notes(const Track& track) {
    std::vector<Note> out;
    for (const Event& e : track.events)
        if (e.isNoteOn() || e.isNoteOff()) out.push_back({e.tick, e.isNoteOn(), e.data1, e.data2});
    return out;
}

// The scale as make_scale.py writes it: quarter notes of 420 ticks, the odd
// ones ended by note-off events at velocity 64, the even ones by note-on at 0.
std::vector<Note> expectedScale() {
    const int pitches[] = {60, 62, 64, 65, 67, 69, 71, 72};
    std::vector<Note> out;
    for (int i = 0; i < 8; ++i) {
        // A note starts each quarter of 480 ticks. The last, i = 7, starts at tick 3360 with
        // velocity 80 instead of 100.
        out.push_back({std::uint64_t(480 * i), true, pitches[i], i < 7 ? 100 : 80});
        // The index counts from 0, so pitch 60 (i = 0) ends at tick 420 with velocity 0 and pitch
        // 62 (i = 1) ends at 480 + 420 = 900 with velocity 64.
        out.push_back({std::uint64_t(480 * i + 420), false, pitches[i], i % 2 ? 64 : 0});
    }
    return out;
}

TEST(SmfRead, TheShippedScale) {
    const Bytes bytes = shippedScale();
    ASSERT_FALSE(bytes.empty()) << "examples/scale.mid is missing";
    File file;
    std::string error;
    ASSERT_TRUE(parse(bytes.data(), bytes.size(), file, error)) << error;
    EXPECT_EQ(file.format, 1);
    EXPECT_EQ(file.ticksPerQuarter(), 480);
    ASSERT_EQ(file.tracks.size(), 2u);

    // The first track holds the tempo data and no notes are expected from it. Its last event
    // changes the tempo at tick 1920, four quarters in, and the track ends at 3840, which is eight
    // quarters of 480.
    const Track& tempo = file.tracks[0];
    ASSERT_EQ(tempo.events.size(), 4u);
    EXPECT_EQ(tempo.events[0].status, kMeta);
    EXPECT_EQ(tempo.events[0].data1, kMetaTrackName);
    // The payload is a run of bytes inside the track with no terminating zero, so the string must
    // be built from pointer and size together.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(tempo.bytesOf(tempo.events[0])),
                          tempo.events[0].payloadSize),
              "Tempo");
    EXPECT_EQ(tempo.events[3].data1, kMetaTempo);
    EXPECT_EQ(tempo.events[3].tick, 1920u);
    EXPECT_EQ(tempo.endTick, 3840u);

    const Track& scale = file.tracks[1];
    // Guards the indexing of events 1 and 2 below, since a failed ASSERT leaves the test before
    // they are touched.
    ASSERT_GE(scale.events.size(), 3u);
    EXPECT_EQ(scale.events[1].status, kProgramChange);
    EXPECT_EQ(scale.events[2].status, kControlChange);
    EXPECT_EQ(scale.events[2].data1, 7);
    EXPECT_EQ(scale.events[2].data2, 100);
    EXPECT_EQ(notes(scale), expectedScale());
    // The end of the last note: 480 * 7 + 420 = 3780.
    EXPECT_EQ(scale.endTick, 3780u);
}

// Compares two files by meaning. The size checks are ASSERTs because the loops index both sides
// with the same counter. An ASSERT returns from this helper alone, so the calling test goes on
// after such a failure.
void expectSameFile(const File& a, const File& b) {
    ASSERT_EQ(a.tracks.size(), b.tracks.size());
    EXPECT_EQ(a.format, b.format);
    EXPECT_EQ(a.division, b.division);
    for (std::size_t t = 0; t < a.tracks.size(); ++t) {
        const Track& x = a.tracks[t];
        const Track& y = b.tracks[t];
        ASSERT_EQ(x.events.size(), y.events.size()) << "track " << t;
        EXPECT_EQ(x.endTick, y.endTick);
        for (std::size_t i = 0; i < x.events.size(); ++i) {
            const Event& e = x.events[i];
            const Event& f = y.events[i];
            EXPECT_EQ(e.tick, f.tick);
            EXPECT_EQ(e.status, f.status);
            EXPECT_EQ(e.data1, f.data1);
            EXPECT_EQ(e.data2, f.data2);
            // Payloads are compared by content, copied out through each track's own bytesOf, so
            // the two tracks may store the same bytes at different places.
            EXPECT_EQ(Bytes(x.bytesOf(e), x.bytesOf(e) + e.payloadSize),
                      Bytes(y.bytesOf(f), y.bytesOf(f) + f.payloadSize));
        }
    }
}

// Bytes cannot be compared with the shipped file, because the writer spells out status bytes that
// the original leaves to running status. So the parsed contents are compared instead, and a second
// write of the reread file must give the same bytes as the first.
TEST(SmfWrite, WhatIsWrittenReadsBackTheSame) {
    const Bytes original = shippedScale();
    File file;
    std::string error;
    ASSERT_TRUE(parse(original.data(), original.size(), file, error)) << error;
    Bytes written;
    ASSERT_TRUE(write(file, written, error)) << error;
    EXPECT_NE(written, original) << "the original uses running status, the writer does not";
    File again;
    ASSERT_TRUE(parse(written.data(), written.size(), again, error)) << error;
    expectSameFile(again, file);
    Bytes rewritten;
    ASSERT_TRUE(write(again, rewritten, error));
    EXPECT_EQ(rewritten, written);
}

TEST(SmfWrite, LongGapsAreBridgedAndBadEventsRefused) {
    File file;
    file.format = 0;
    file.tracks.resize(1);
    Track& track = file.tracks[0];
    // More than three times the longest delta time, so one delta cannot reach the second note. The
    // ull suffix keeps the product in 64 bits.
    const std::uint64_t far = 3ull * kMaxVariableLength + 5;
    track.events.push_back(Event{0, 0x90, 60, 100, 0, 0});
    track.events.push_back(Event{far, 0x80, 60, 0, 0, 0});
    track.endTick = far + 10;
    Bytes bytes;
    std::string error;
    ASSERT_TRUE(write(file, bytes, error)) << error;
    File back;
    ASSERT_TRUE(parse(bytes.data(), bytes.size(), back, error)) << error;
    ASSERT_EQ(back.tracks.size(), 1u);
    // Only the notes are looked at, so the check does not depend on what the writer puts between
    // them to cross the gap.
    const auto readNotes = notes(back.tracks[0]);
    ASSERT_EQ(readNotes.size(), 2u);
    EXPECT_EQ(readNotes[1].tick, far);
    EXPECT_EQ(back.tracks[0].endTick, far + 10);

    struct Bad {
        const char* name;
        Event event;
    };
    // Each event is appended after the note-off at tick far. Those at far + 1 keep the time order
    // and stay before endTick, so the named defect is the one thing left to refuse. The last case
    // asks for 4 payload bytes from a track that holds none.
    const Bad bad[] = {
        {"a data byte above 127", Event{far + 1, 0x90, 200, 1, 0, 0}},
        {"an event before the last", Event{1, 0x90, 60, 1, 0, 0}},
        {"a status that is no event", Event{far + 1, 0xF2, 0, 0, 0, 0}},
        {"bytes outside the track", Event{far + 1, kMeta, 1, 0, 0, 4}},
    };
    for (const Bad& b : bad) {
        SCOPED_TRACE(b.name);
        File broken = file;
        broken.tracks[0].events.push_back(b.event);
        // Filled beforehand so that a write that cleared the output or left half a file in it
        // would show.
        Bytes out = {1, 2, 3};
        EXPECT_FALSE(write(broken, out, error));
        EXPECT_FALSE(error.empty());
        EXPECT_EQ(out, (Bytes{1, 2, 3})) << "the output is untouched";
    }
    // The copied file was written successfully above, so the added empty track is the sole reason
    // for a refusal.
    File twoTracks = file;
    twoTracks.tracks.push_back(Track{});
    EXPECT_FALSE(write(twoTracks, bytes, error)) << "format 0 holds one track";
}

// A file with one track holding `body` (its chunk length as given, or the body's).
Bytes oneTrack(const Bytes& body, std::uint16_t format = 0, std::uint16_t tracks = 1,
               std::uint16_t division = 96, long chunkLength = -1) {
    // The header's numbers are big-endian. The high byte of the format is fixed at 0, so format
    // must stay below 256. The announced track count is independent of the single chunk that
    // follows, which lets a test announce none or two.
    Bytes out = {'M',
                 'T',
                 'h',
                 'd',
                 0,
                 0,
                 0,
                 6,
                 0,
                 std::uint8_t(format),
                 std::uint8_t(tracks >> 8),
                 std::uint8_t(tracks),
                 std::uint8_t(division >> 8),
                 std::uint8_t(division),
                 'M',
                 'T',
                 'r',
                 'k'};
    // A negative chunkLength means the true size of the body; any other value is written as given,
    // so that a chunk can claim more than it holds.
    const std::uint32_t length =
        chunkLength < 0 ? std::uint32_t(body.size()) : std::uint32_t(chunkLength);
    // Most significant byte first: a body of 8 bytes gives 0, 0, 0, 8.
    for (int shift = 24; shift >= 0; shift -= 8)
        out.push_back(std::uint8_t(length >> shift));
    out.insert(out.end(), body.begin(), body.end());
    return out;
}

// A delta time of 0 followed by the end-of-track meta event, whose payload length is 0.
const Bytes kEnd = {0x00, 0xFF, 0x2F, 0x00};

Bytes withEnd(Bytes body) {
    body.insert(body.end(), kEnd.begin(), kEnd.end());
    return body;
}

// One damaged image and a part of the message it must cause. The reason is searched for inside the
// error, so text before or after it, such as a track and byte position, does not matter.
struct Malformed {
    const char* name;
    Bytes bytes;
    const char* reason;
};

TEST(SmfRead, MalformedFilesAreRefusedWithTheReason) {
    const Bytes note = {0x00, 0x90, 60, 100};
    Bytes shortHeader = oneTrack(withEnd(note));
    // Bytes 4 to 7 hold the header's length, and 7 is the lowest of them.
    shortHeader[7] = 5;
    // The set top bit marks a timecode division. Its high byte 0xE6 is 230 - 256 = -26 as a signed
    // byte, and the low byte 0x28 gives 40 ticks per frame.
    Bytes badFps = oneTrack(withEnd(note), 0, 1, 0xE628); // -26 frames per second
    // The counts in the reasons follow from the bodies. A note and the end event make the 8 bytes
    // that remain; after the sysex length 0x20, three bytes and the four of the end event make 7.
    // The cases that are cut short leave out withEnd, because its bytes would complete the
    // message: 0x00 would serve as the missing velocity.
    const Malformed cases[] = {
        {"nothing", {}, "too short for a MIDI file (0 bytes)"},
        {"another format",
         {'R', 'I', 'F', 'F', 0, 0, 0, 0, 'R', 'M', 'I', 'D', 0, 0},
         "does not begin with \"MThd\""},
        {"a header of five bytes", shortHeader, "the header chunk claims 5 bytes"},
        {"format 2", oneTrack(withEnd(note), 2),
         "format 2 (independent patterns) is not supported"},
        {"format 7", oneTrack(withEnd(note), 7), "unknown format 7"},
        {"no tracks", oneTrack(withEnd(note), 1, 0), "the header announces no tracks"},
        {"format 0 with two tracks", oneTrack(withEnd(note), 0, 2),
         "a format 0 file has one track"},
        {"a division of 0", oneTrack(withEnd(note), 0, 1, 0), "a division of 0"},
        {"a timecode of 26 frames per second", badFps,
         "a timecode division with 26 frames per second"},
        {"a track missing", oneTrack(withEnd(note), 1, 2),
         "the file ends before track 2 (the header announces 2)"},
        {"a chunk longer than the file", oneTrack(withEnd(note), 0, 1, 96, 100),
         "claims 100 bytes, 8 remain"},
        {"running status with no status", oneTrack(withEnd({0x00, 60, 100})),
         "data byte 0x3C without a status byte"},
        {"a system common byte", oneTrack(withEnd({0x00, 0xF2, 1, 2})),
         "status byte 0xF2 is not allowed"},
        {"a real-time byte", oneTrack(withEnd({0x00, 0xF8})), "status byte 0xF8 is not allowed"},
        {"a delta time of five bytes",
         oneTrack(withEnd({0x81, 0x81, 0x81, 0x81, 0x01, 0x90, 60, 100})),
         "a delta time longer than four bytes"},
        {"a note cut short", oneTrack({0x00, 0x90, 60}), "the track ends inside a 0x90 message"},
        {"a status byte inside a message", oneTrack(withEnd({0x00, 0x90, 60, 0x80, 60, 0})),
         "byte 0x80 where a data byte of a 0x90 message belongs"},
        {"a delta time cut short", oneTrack({0x00, 0x90, 60, 100, 0x81}),
         "the track ends inside a delta time"},
        {"a sysex longer than its track", oneTrack(withEnd({0x00, 0xF0, 0x20, 1, 2, 0xF7})),
         "a system exclusive message of 32 bytes with 7 left in the track"},
        {"a meta event longer than its track", oneTrack({0x00, 0xFF, 0x01, 0x10, 'a'}),
         "a meta event of 16 bytes with 1 left in the track"},
        {"a meta event without its type", oneTrack({0x00, 0xFF}),
         "the track ends inside a meta event"},
        {"a tempo of two bytes", oneTrack(withEnd({0x00, 0xFF, 0x51, 0x02, 0x07, 0xA1})),
         "a tempo event of 2 bytes (3 expected)"},
        {"a tempo of zero", oneTrack(withEnd({0x00, 0xFF, 0x51, 0x03, 0, 0, 0})),
         "a tempo of 0 microseconds per quarter note"},
    };
    for (const Malformed& c : cases) {
        SCOPED_TRACE(c.name);
        File file;
        // A mark that no case would produce, showing that a refused parse leaves the caller's file
        // alone.
        file.division = 1234;
        std::string error;
        EXPECT_FALSE(parse(c.bytes.data(), c.bytes.size(), file, error));
        EXPECT_NE(error.find(c.reason), std::string::npos) << error;
        EXPECT_EQ(file.division, 1234) << "the output is untouched";
    }
}

TEST(SmfRead, ErrorsSayWhichTrackAndByte) {
    File file;
    std::string error;
    // The header takes 14 bytes and the chunk's type and length 8, so the body starts at byte 22.
    // 0xF4 is its sixth byte, at 22 + 5 = 27 = 0x1b. Tracks are counted from 1 in the message.
    const Bytes bytes = oneTrack(withEnd({0x00, 0x90, 60, 100, 0x10, 0xF4}));
    ASSERT_FALSE(parse(bytes.data(), bytes.size(), file, error));
    EXPECT_EQ(error, "track 1, byte 0x1b: status byte 0xF4 is not allowed in a MIDI file");
}

// Builds one chunk: four type characters, the body's size in big-endian order, then the body. The
// type must have at least four characters.
Bytes chunk(const char* type, const Bytes& body) {
    Bytes out(type, type + 4);
    for (int shift = 24; shift >= 0; shift -= 8)
        out.push_back(std::uint8_t(body.size() >> shift));
    out.insert(out.end(), body.begin(), body.end());
    return out;
}

TEST(SmfRead, WhatTheFormatAllowsIsRead) {
    // Format 1, two tracks, 96 ticks per quarter. The XYZW chunk does not count towards the two.
    Bytes file = chunk("MThd", {0, 1, 0, 2, 0, 96});
    const Bytes parts[] = {
        chunk("XYZW", {0xAA, 0xBB}),                 // a chunk of another type is skipped
        chunk("MTrk", {0x00, 0xF0, 0x02, 0x7E, 0xF7, // system exclusive
                       0x05, 0xF7, 0x01, 0xF8,       // an escape, at tick 5
                       0x00, 0x90, 60,   0x7F,       // note-on
                       0x81, 0x00, 60,   0x00,       // running status, velocity 0, 128 ticks on
                       0x00, 0xFF, 0x2F, 0x00,       // end of track
                       0xDE, 0xAD}),                 // bytes after the end: not events
        chunk("MTrk", {0x10, 0xC3, 0x05, 0x20, 0xB3, 0x07, 0x64}), // no end-of-track event
    };
    for (const Bytes& part : parts)
        file.insert(file.end(), part.begin(), part.end());

    File out;
    std::string error;
    ASSERT_TRUE(parse(file.data(), file.size(), out, error)) << error;
    ASSERT_EQ(out.tracks.size(), 2u);
    const Track& t1 = out.tracks[0];
    // The end-of-track event is kept as endTick and not as an event, so sysex, escape, note-on and
    // note-off are the four.
    ASSERT_EQ(t1.events.size(), 4u);
    EXPECT_EQ(t1.events[0].status, kSysEx);
    EXPECT_EQ(Bytes(t1.bytesOf(t1.events[0]), t1.bytesOf(t1.events[0]) + 2), (Bytes{0x7E, 0xF7}));
    EXPECT_EQ(t1.events[1].status, kSysExEscape);
    EXPECT_EQ(t1.events[1].tick, 5u);
    EXPECT_TRUE(t1.events[2].isNoteOn());
    // The delta 0x81 0x00 is 1 * 128 + 0 = 128, counted from the note-on at tick 5.
    EXPECT_EQ(t1.events[3].tick, 5u + 128u);
    EXPECT_TRUE(t1.events[3].isNoteOff()) << "running status, velocity 0";
    EXPECT_EQ(t1.endTick, 133u);
    const Track& t2 = out.tracks[1];
    ASSERT_EQ(t2.events.size(), 2u);
    // The low four bits of a status carry the channel, here 3.
    EXPECT_EQ(t2.events[0].status, kProgramChange | 3);
    // Deltas add up: 0x10 before the program change and 0x20 after it make 0x30.
    EXPECT_EQ(t2.events[1].tick, 0x30u);
    EXPECT_EQ(t2.endTick, 0x30u) << "a track without its end event ends with its last event";
}

// Every cut and every single damaged byte of the shipped file is either read
// or refused with a reason; nothing is read outside the image (the sanitizer
// builds watch).
TEST(SmfRead, EveryTruncationAndDamagedByteIsReadOrRefused) {
    const Bytes original = shippedScale();
    ASSERT_FALSE(original.empty());
    // Accepts either outcome and asks just that a refusal comes with a reason.
    auto check = [](const Bytes& bytes) {
        const auto image = std::make_unique<std::uint8_t[]>(bytes.size() + 1);
        std::copy(bytes.begin(), bytes.end(), image.get());
        File file;
        std::string error;
        if (!parse(image.get(), bytes.size(), file, error)) {
            EXPECT_FALSE(error.empty());
        }
    };
    int refused = 0;
    // Runs over each proper prefix, from no bytes at all to one byte less than the whole, so the
    // complete file is not among those that must be refused.
    for (std::size_t n = 0; n < original.size(); ++n) {
        const Bytes cut(original.begin(), original.begin() + std::ptrdiff_t(n));
        File file;
        std::string error;
        if (!parse(cut.data(), cut.size(), file, error)) ++refused;
        check(cut);
    }
    EXPECT_EQ(refused, int(original.size()))
        << "every truncated image misses an announced track or more";
    // The values sit at borders of the format: the lowest and highest data byte, the lowest status
    // byte, and the starts of system exclusive and meta events. Refusals are not counted here,
    // since some damage, such as another velocity, still leaves a readable file.
    for (std::size_t i = 0; i < original.size(); ++i)
        for (std::uint8_t value :
             std::initializer_list<std::uint8_t>{0x00, 0x7F, 0x80, 0xF0, 0xFF}) {
            Bytes damaged = original;
            damaged[i] = value;
            check(damaged);
        }
}

TEST(TempoMap, TicksToSecondsAndFramesAndBack) {
    const Bytes bytes = shippedScale();
    File file;
    std::string error;
    ASSERT_TRUE(parse(bytes.data(), bytes.size(), file, error)) << error;
    const TempoMap tempo(file);
    ASSERT_EQ(tempo.segments().size(), 2u);
    // At 480 ticks and 500000 microseconds per quarter, tick 960 is two quarters, or 1 second.
    EXPECT_DOUBLE_EQ(tempo.secondsAt(960), 1.0);
    EXPECT_DOUBLE_EQ(tempo.secondsAt(1920), 2.0);
    // One quarter past the change at tick 1920 adds 666667 microseconds to the first 2 seconds.
    EXPECT_NEAR(tempo.secondsAt(2400), 2.0 + 0.666667, 1e-9);
    // A tempo holds from its own tick on, so 1919 still has the old one.
    EXPECT_EQ(tempo.tempoAt(1919), 500000u);
    EXPECT_EQ(tempo.tempoAt(1920), 666667u);
    EXPECT_EQ(tempo.frameAt(1920, 48000), 96000);
    // The round trip can be exact because a tick is longer than a frame at each of these rates: at
    // 8000 Hz and the faster tempo it lasts about 8.3 frames, so rounding to a frame cannot lose
    // it.
    for (double rate : {8000.0, 44100.0, 48000.0, 96000.0})
        for (const Note& n : expectedScale())
            EXPECT_EQ(tempo.tickAtFrame(tempo.frameAt(n.tick, rate), rate), n.tick) << rate;

    File noTempo;
    noTempo.division = 96;
    noTempo.tracks.resize(1);
    EXPECT_DOUBLE_EQ(TempoMap(noTempo).secondsAt(96), 0.5) << "120 bpm without a tempo event";

    File timecode;
    // The high byte 0xE7 is -25 as a signed byte and 0x28 is 40, giving 25 * 40 = 1000 ticks per
    // second. Tick 500 is thus 0.5 seconds, with no tempo involved.
    timecode.division = 0xE728; // 25 frames per second, 40 ticks per frame
    timecode.tracks.resize(1);
    EXPECT_DOUBLE_EQ(TempoMap(timecode).secondsAt(500), 0.5);
    EXPECT_EQ(TempoMap(timecode).tickAt(1.25), 1250u);
}

} // namespace
} // namespace velto::midi
