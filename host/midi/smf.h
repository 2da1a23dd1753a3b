#pragma once
// Standard MIDI Files (formats 0 and 1): a careful reader for files that come
// from users, and a writer.
//
// The reader treats every byte as hostile: each length is checked against
// what is left of its chunk before it is used, variable-length numbers are
// at most four bytes, and the file, the number of tracks and the number of
// events are bounded. A file that breaks a rule is refused with one line
// saying what and where ("track 2, byte 0x1f3: ..."); nothing is guessed.
// Running status, note-on at velocity 0, system exclusive (F0 and F7 forms),
// meta events and chunks of unknown type (skipped) are read as the format
// defines them. A track that ends without its end-of-track event is taken to
// end with its last event.
//
// The writer writes no running status and always closes each track with its
// end-of-track event. No VST 3 dependency; any thread.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace velto::midi {

inline constexpr std::size_t kMaxFileBytes = 32u * 1024u * 1024u;
inline constexpr std::size_t kMaxEvents = 2'000'000;
inline constexpr std::uint32_t kMaxVariableLength = 0x0FFFFFFF;

enum : std::uint8_t {
    kNoteOff = 0x80,
    kNoteOn = 0x90,
    kPolyPressure = 0xA0,
    kControlChange = 0xB0,
    kProgramChange = 0xC0,
    kChannelPressure = 0xD0,
    kPitchBend = 0xE0,
    kSysEx = 0xF0,
    kSysExEscape = 0xF7,
    kMeta = 0xFF,
};

enum : std::uint8_t {
    kMetaTrackName = 0x03,
    kMetaEndOfTrack = 0x2F,
    kMetaTempo = 0x51,
    kMetaTimeSignature = 0x58,
};

// One event at an absolute time in ticks. A channel message keeps its status
// byte (with the channel) and up to two data bytes; system exclusive and meta
// events keep their bytes in the track's payload.
struct Event {
    std::uint64_t tick = 0;
    std::uint8_t status = 0;         // 0x80..0xEF, 0xF0, 0xF7 or 0xFF
    std::uint8_t data1 = 0;          // channel messages: first data byte; meta: its type
    std::uint8_t data2 = 0;          // channel messages: second data byte (or 0)
    std::uint32_t payloadOffset = 0; // sysex and meta: where their bytes start
    std::uint32_t payloadSize = 0;   // sysex and meta: how many bytes

    bool isChannelMessage() const { return status >= 0x80 && status < 0xF0; }
    std::uint8_t kind() const { return status & 0xF0; }    // channel messages
    std::uint8_t channel() const { return status & 0x0F; } // channel messages
    // A note-on at velocity 0 is a note-off.
    bool isNoteOn() const { return kind() == kNoteOn && data2 > 0 && isChannelMessage(); }
    bool isNoteOff() const {
        return isChannelMessage() && (kind() == kNoteOff || (kind() == kNoteOn && data2 == 0));
    }
};

struct Track {
    std::vector<Event> events;         // in file order, ticks never decreasing
    std::vector<std::uint8_t> payload; // sysex and meta bytes
    std::uint64_t endTick = 0;         // tick of the end-of-track event (at least the last event's)

    // Appends an event that carries bytes (sysex or meta).
    void addBytesEvent(std::uint64_t tick, std::uint8_t status, std::uint8_t metaType,
                       const std::uint8_t* bytes, std::size_t size);
    // The bytes of a sysex or meta event.
    const std::uint8_t* bytesOf(const Event& e) const { return payload.data() + e.payloadOffset; }
};

struct File {
    std::uint16_t format = 1;     // 0: one track; 1: tracks played together
    std::uint16_t division = 480; // the header's division word, as read
    std::vector<Track> tracks;

    // Ticks per quarter note, or 0 for a timecode division.
    int ticksPerQuarter() const { return (division & 0x8000) ? 0 : division; }
    // Frames per second (24, 25, 29.97 for the drop-frame code or 30) and
    // ticks per frame of a timecode division; 0 for ticks per quarter note.
    double framesPerSecond() const;
    int ticksPerFrame() const { return (division & 0x8000) ? (division & 0xFF) : 0; }
    std::size_t eventCount() const;
};

// Reads a whole file image. On failure `out` is left as it was and `error`
// holds one line.
bool parse(const std::uint8_t* data, std::size_t size, File& out, std::string& error);

// Reads a file from disk (at most kMaxFileBytes).
bool readFile(const std::string& path, File& out, std::string& error);

// The file image. Tracks keep their event order; a gap between two events
// longer than the format's largest delta time is bridged with empty text
// events. False (with `error`) for a file the format cannot hold: no tracks,
// more than one track in format 0, more than 65 535 tracks, a division of 0,
// a status byte that is no event, a payload beyond its track or ticks out of
// order.
bool write(const File& file, std::vector<std::uint8_t>& out, std::string& error);

// Writes the image to disk, replacing any file at `path` only once the whole
// image is written (see replace_file.h).
bool writeFile(const std::string& path, const File& file, std::string& error);

} // namespace velto::midi
