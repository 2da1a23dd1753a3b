/*
 * Converts between the bytes of a Standard MIDI File and File, Track and Event values. Reading
 * goes through parse: readHeader checks the header and finds the first chunk, then a TrackReader
 * for each MTrk chunk moves a cursor through it and fills one Track, with a single event budget
 * shared by them all. Writing runs the other way: write emits the header and appendTrack builds
 * each track in its own buffer, because the chunk length comes before the events. Both directions
 * fill a local value and move it to the caller only on success. Messages gain context on the way
 * out, such as the track number or the path.
 */
#include "host/midi/smf.h"

#include "host/midi/replace_file.h"
#include "platform/whole_file.h"

#include <cstdio>
#include <cstring>
#include <limits>

namespace velto::midi {
namespace {

// Big-endian whatever the host's byte order. Each byte is widened before its shift, since a byte
// promoted to int and shifted by 24 could reach the sign bit. The caller has checked that four
// bytes are there.
std::uint32_t be32(const std::uint8_t* p) {
    return (std::uint32_t(p[0]) << 24) | (std::uint32_t(p[1]) << 16) | (std::uint32_t(p[2]) << 8) |
           p[3];
}
// The bytes 01 E0 give 480.
std::uint16_t be16(const std::uint8_t* p) {
    return std::uint16_t((p[0] << 8) | p[1]);
}

std::string hex(std::size_t value) {
    char text[32];
    std::snprintf(text, sizeof text, "0x%zx", value);
    return text;
}

std::string byteText(std::uint8_t value) {
    char text[8];
    std::snprintf(text, sizeof text, "0x%02X", value);
    return text;
}

// Data bytes after a channel status byte.
int dataBytes(std::uint8_t status) {
    // Masks off the channel: 0xC3 is a program change on channel nibble 3 and takes one data byte.
    const std::uint8_t kind = status & 0xF0;
    return (kind == kProgramChange || kind == kChannelPressure) ? 1 : 2;
}

// Reads one track chunk's events. Offsets in messages are file offsets.
class TrackReader {
public:
    // The range is [begin, end) within the whole file image, which must outlive the reader. The
    // budget is held by reference, so events read here reduce what later tracks may use.
    TrackReader(const std::uint8_t* file, std::size_t begin, std::size_t end, int number,
                std::size_t& eventBudget)
        : file_(file), pos_(begin), end_(end), number_(number), budget_(eventBudget) {}

    // Each pass takes one delta time and one event. On failure the track may be partly filled;
    // parse drops it.
    bool read(Track& track, std::string& error) {
        std::uint64_t tick = 0;
        std::uint8_t running = 0;
        while (pos_ < end_) {
            std::uint32_t delta = 0;
            if (!readVariable(delta, "delta time", error)) return false;
            // Event ticks are absolute while the file stores differences. The sum is 64 bits wide
            // because many four-byte deltas can add up to more than 32 bits hold.
            tick += delta;
            if (pos_ >= end_) return fail("the track ends inside an event", error);
            // Kept because pos_ moves on, while the messages below should point at the event's
            // first byte.
            const std::size_t at = pos_;
            std::uint8_t status = file_[pos_];
            // Running status: a byte below 0x80 is already the first data byte, so pos_ stays on
            // it for readChannelMessage to read. In 90 3C 40 00 3E 40 the second event starts at
            // 3E and reuses status 0x90.
            if (status < 0x80) {
                if (running == 0)
                    return failAt(at, "data byte " + byteText(status) + " without a status byte",
                                  error);
                status = running;
            } else {
                ++pos_;
            }
            // Spent before the kind of event is known, so an end-of-track event counts too
            // although it is not stored.
            if (budget_ == 0)
                return failAt(at, "more than " + std::to_string(kMaxEvents) + " events in the file",
                              error);
            --budget_;
            bool ended = false;
            if (status < 0xF0) {
                if (!readChannelMessage(track, tick, status, error)) return false;
                running = status;
            } else if (status == kSysEx || status == kSysExEscape) {
                // A system exclusive or meta event cancels running status, so a channel message
                // after it must bring its own status byte. Zero can mean "none" because real
                // status bytes start at 0x80.
                running = 0;
                if (!readBytesEvent(track, tick, status, 0, error)) return false;
            } else if (status == kMeta) {
                running = 0;
                if (!readMeta(track, tick, ended, error)) return false;
            } else {
                // Reached by 0xF1 to 0xF6 and 0xF8 to 0xFE.
                return failAt(at,
                              "status byte " + byteText(status) + " is not allowed in a MIDI file",
                              error);
            }
            if (ended) {
                track.endTick = tick;
                return true; // bytes after the end of the track are not events
            }
        }
        track.endTick = tick; // no end-of-track event: the track ends with its last event
        return true;
    }

private:
    bool fail(const std::string& what, std::string& error) { return failAt(pos_, what, error); }
    bool failAt(std::size_t at, const std::string& what, std::string& error) {
        error = "track " + std::to_string(number_) + ", byte " + hex(at) + ": " + what;
        return false;
    }

    // Seven bits per byte, highest group first; a set top bit means another byte follows. 81 48
    // gives (1 << 7) | 0x48 = 200. Four bytes make at most 28 bits, so the result never exceeds
    // kMaxVariableLength. Errors point at the number's first byte.
    bool readVariable(std::uint32_t& value, const char* what, std::string& error) {
        const std::size_t at = pos_;
        value = 0;
        for (int i = 0; i < 4; ++i) {
            if (pos_ >= end_)
                return failAt(at, std::string("the track ends inside a ") + what, error);
            const std::uint8_t b = file_[pos_++];
            value = (value << 7) | (b & 0x7F);
            if ((b & 0x80) == 0) return true;
        }
        return failAt(at, std::string("a ") + what + " longer than four bytes", error);
    }

    // Expects pos_ on the first data byte, whether the status was read or carried over. The event
    // is appended only after its data bytes have passed.
    bool readChannelMessage(Track& track, std::uint64_t tick, std::uint8_t status,
                            std::string& error) {
        Event e;
        e.tick = tick;
        e.status = status;
        const int n = dataBytes(status);
        // Zeroed so that a message with one data byte leaves data2 at 0.
        std::uint8_t data[2] = {0, 0};
        for (int i = 0; i < n; ++i) {
            if (pos_ >= end_)
                return fail("the track ends inside a " + byteText(status) + " message", error);
            // A set top bit marks a status byte, so the message was cut short; the reader refuses
            // it rather than resuming at the new status.
            if (file_[pos_] >= 0x80)
                return fail("byte " + byteText(file_[pos_]) + " where a data byte of a " +
                                byteText(status) + " message belongs",
                            error);
            data[i] = file_[pos_++];
        }
        e.data1 = data[0];
        e.data2 = data[1];
        track.events.push_back(e);
        return true;
    }

    bool readLength(std::uint32_t& length, const char* what, std::string& error) {
        const std::size_t at = pos_;
        if (!readVariable(length, "length", error)) return false;
        // Compared with what is left instead of adding length to pos_, which cannot wrap because
        // pos_ never passes end_. After success the caller may use length bytes from pos_ without
        // another check.
        if (length > end_ - pos_)
            return failAt(at,
                          std::string("a ") + what + " of " + std::to_string(length) +
                              " bytes with " + std::to_string(end_ - pos_) + " left in the track",
                          error);
        return true;
    }

    bool readBytesEvent(Track& track, std::uint64_t tick, std::uint8_t status, std::uint8_t type,
                        std::string& error) {
        std::uint32_t length = 0;
        if (!readLength(length, status == kMeta ? "meta event" : "system exclusive message", error))
            return false;
        // Copies the bytes, so the track does not depend on the file image. The status, type and
        // length bytes are not part of the payload.
        track.addBytesEvent(tick, status, type, file_ + pos_, length);
        pos_ += length;
        return true;
    }

    bool readMeta(Track& track, std::uint64_t tick, bool& ended, std::string& error) {
        // The 0xFF byte, which read() has just stepped over; a meta event never comes from running
        // status.
        const std::size_t at = pos_ - 1;
        if (pos_ >= end_) return fail("the track ends inside a meta event", error);
        const std::uint8_t type = file_[pos_++];
        if (type >= 0x80)
            return failAt(at, "meta event type " + byteText(type) + " has its top bit set", error);
        // Not stored as an event: it only sets ended, from which read() takes endTick. A length
        // other than 0 is accepted and its bytes are skipped.
        if (type == kMetaEndOfTrack) {
            std::uint32_t length = 0;
            if (!readLength(length, "meta event", error)) return false;
            pos_ += length;
            ended = true;
            return true;
        }
        // The index the next event will get. Taken as an index because appending may move the
        // vector's storage.
        const std::size_t before = track.events.size();
        if (!readBytesEvent(track, tick, kMeta, type, error)) return false;
        const Event& e = track.events[before];
        if (type == kMetaTempo) {
            // Checked before the three bytes are looked at. They form a big-endian number: 07 A1
            // 20 is 500 000 microseconds per quarter note.
            if (e.payloadSize != 3)
                return failAt(
                    at, "a tempo event of " + std::to_string(e.payloadSize) + " bytes (3 expected)",
                    error);
            const std::uint8_t* p = track.bytesOf(e);
            // With a tempo of 0 ticks would take no time, and seconds could not be turned back
            // into ticks.
            if (p[0] == 0 && p[1] == 0 && p[2] == 0)
                return failAt(at, "a tempo of 0 microseconds per quarter note", error);
        }
        return true;
    }

    const std::uint8_t* file_;
    // An offset into the whole file, not the chunk, so messages can print it as it is.
    std::size_t pos_;
    std::size_t end_;
    int number_;
    std::size_t& budget_;
};

// Fills format and division, and sets next to the offset of the first chunk after the header.
// Values may already be set when it fails, so the caller must not use them then.
bool readHeader(const std::uint8_t* data, std::size_t size, File& file, std::size_t& next,
                std::uint16_t& tracks, std::string& error) {
    // Eight bytes of chunk type and length plus six of fields. The fixed offsets and the size - 8
    // below rely on this check.
    if (size < 14) {
        error = "too short for a MIDI file (" + std::to_string(size) + " bytes)";
        return false;
    }
    if (std::memcmp(data, "MThd", 4) != 0) {
        error = "not a Standard MIDI File: it does not begin with \"MThd\"";
        return false;
    }
    const std::uint32_t length = be32(data + 4);
    if (length < 6 || length > size - 8) {
        error = "the header chunk claims " + std::to_string(length) + " bytes (6 expected, " +
                std::to_string(size - 8) + " in the file)";
        return false;
    }
    file.format = be16(data + 8);
    tracks = be16(data + 10);
    file.division = be16(data + 12);
    // Follows the claimed length, so a longer header is stepped over: a length of 8 puts the first
    // chunk at byte 16.
    next = 8 + std::size_t(length);
    if (file.format == 2) {
        error = "format 2 (independent patterns) is not supported; formats 0 and 1 are";
        return false;
    }
    if (file.format > 2) {
        error = "unknown format " + std::to_string(file.format);
        return false;
    }
    if (tracks == 0) {
        error = "the header announces no tracks";
        return false;
    }
    if (file.format == 0 && tracks != 1) {
        error = "a format 0 file has one track; the header announces " + std::to_string(tracks);
        return false;
    }
    if (file.division == 0) {
        error = "a division of 0 ticks per quarter note";
        return false;
    }
    // The top bit selects timecode, with the negated frame rate in the high byte and ticks per
    // frame in the low one. 0xE728 holds -25 and 40: 25 frames of 40 ticks, 1000 ticks a second.
    if ((file.division & 0x8000) && (file.framesPerSecond() == 0 || file.ticksPerFrame() == 0)) {
        error = "a timecode division with " +
                std::to_string(-int(std::int8_t(file.division >> 8))) + " frames per second and " +
                std::to_string(file.ticksPerFrame()) + " ticks per frame";
        return false;
    }
    return true;
}

// Collects seven-bit groups from the low end and emits them reversed, with the top bit set on all
// but the last: 200 becomes 81 48, and 0 a single 00. The value must not exceed
// kMaxVariableLength, or a fifth group would overrun the array; appendDelta and appendEvent ensure
// that.
void appendVariable(std::vector<std::uint8_t>& out, std::uint32_t value) {
    std::uint8_t bytes[4];
    int n = 0;
    bytes[n++] = value & 0x7F;
    while ((value >>= 7) != 0)
        bytes[n++] = std::uint8_t(0x80 | (value & 0x7F));
    while (n > 0)
        out.push_back(bytes[--n]);
}

void appendBe32(std::vector<std::uint8_t>& out, std::uint32_t value) {
    for (int shift = 24; shift >= 0; shift -= 8)
        out.push_back(std::uint8_t(value >> shift));
}

void appendBe16(std::vector<std::uint8_t>& out, std::uint16_t value) {
    out.push_back(std::uint8_t(value >> 8));
    out.push_back(std::uint8_t(value));
}

// Delta times longer than the format allows are bridged with empty text events.
void appendDelta(std::vector<std::uint8_t>& out, std::uint64_t delta) {
    // A delta of 0x10000000 is written as the maximum, an empty text event, then a delta of 1. The
    // maximum itself needs no bridge.
    while (delta > kMaxVariableLength) {
        appendVariable(out, kMaxVariableLength);
        out.insert(out.end(), {kMeta, 0x01, 0x00});
        delta -= kMaxVariableLength;
    }
    appendVariable(out, static_cast<std::uint32_t>(delta));
}

// The caller has already written the delta time. Each check comes before the first byte is
// appended, so a refused event adds nothing itself.
bool appendEvent(std::vector<std::uint8_t>& out, const Track& track, const Event& e,
                 std::string& error) {
    if (e.isChannelMessage()) {
        const int n = dataBytes(e.status);
        // data2 is checked only when it will be written.
        if (e.data1 >= 0x80 || (n == 2 && e.data2 >= 0x80)) {
            error = "a data byte above 127";
            return false;
        }
        out.push_back(e.status);
        out.push_back(e.data1);
        if (n == 2) out.push_back(e.data2);
        return true;
    }
    if (e.status != kSysEx && e.status != kSysExEscape && e.status != kMeta) {
        error = "status byte " + byteText(e.status) + " is no event of a MIDI file";
        return false;
    }
    // The offset is tested first so that the subtraction after it cannot wrap. The last test keeps
    // the length within what appendVariable can hold.
    if (e.payloadOffset > track.payload.size() ||
        e.payloadSize > track.payload.size() - e.payloadOffset ||
        e.payloadSize > kMaxVariableLength) {
        error = "an event whose bytes lie outside its track";
        return false;
    }
    if (e.status == kMeta && (e.data1 >= 0x80)) {
        error = "meta event type " + byteText(e.data1) + " has its top bit set";
        return false;
    }
    out.push_back(e.status);
    if (e.status == kMeta) out.push_back(e.data1);
    appendVariable(out, e.payloadSize);
    out.insert(out.end(), track.bytesOf(e), track.bytesOf(e) + e.payloadSize);
    return true;
}

bool appendTrack(std::vector<std::uint8_t>& out, const Track& track, int number,
                 std::string& error) {
    std::vector<std::uint8_t> body;
    std::uint64_t last = 0;
    for (const Event& e : track.events) {
        // Skipped without touching last, so its tick has no effect on later deltas; endTick alone
        // places the closing event.
        if (e.status == kMeta && e.data1 == kMetaEndOfTrack) continue; // written once, at the end
        if (e.tick < last) {
            error = "track " + std::to_string(number) + ": events out of time order";
            return false;
        }
        // Measured from the previous event written: ticks 0, 480, 480 give deltas 0, 480, 0. The
        // order check above keeps the unsigned difference from wrapping.
        appendDelta(body, e.tick - last);
        last = e.tick;
        if (!appendEvent(body, track, e, error)) {
            error = "track " + std::to_string(number) + ": " + error;
            return false;
        }
    }
    // An endTick before the last event, such as the default 0, closes the track right at that
    // event.
    appendDelta(body, track.endTick > last ? track.endTick - last : 0);
    body.insert(body.end(), {kMeta, kMetaEndOfTrack, 0x00});
    // The chunk's length field has 32 bits.
    if (body.size() > std::numeric_limits<std::uint32_t>::max()) {
        error = "track " + std::to_string(number) + " is too long for a MIDI file";
        return false;
    }
    out.insert(out.end(), {'M', 'T', 'r', 'k'});
    appendBe32(out, static_cast<std::uint32_t>(body.size()));
    out.insert(out.end(), body.begin(), body.end());
    return true;
}

} // namespace

// The event stores an offset, not a pointer, because payload may move as it grows. For the same
// reason bytes must not point into this track's own payload.
void Track::addBytesEvent(std::uint64_t tick, std::uint8_t status, std::uint8_t metaType,
                          const std::uint8_t* bytes, std::size_t size) {
    Event e;
    e.tick = tick;
    e.status = status;
    e.data1 = status == kMeta ? metaType : 0;
    // Taken before the insert, so it marks where the new bytes will begin.
    e.payloadOffset = static_cast<std::uint32_t>(payload.size());
    e.payloadSize = static_cast<std::uint32_t>(size);
    payload.insert(payload.end(), bytes, bytes + size);
    events.push_back(e);
}

double File::framesPerSecond() const {
    if ((division & 0x8000) == 0) return 0;
    // The high byte is a negative number in two's complement: 0xE2 is -30 and gives 30. An unknown
    // rate gives 0, which readHeader refuses.
    switch (-int(std::int8_t(division >> 8))) {
    case 24:
        return 24;
    case 25:
        return 25;
    case 29:
        return 30000.0 / 1001.0; // the drop-frame code runs at 29.97 frames per second
    case 30:
        return 30;
    default:
        return 0;
    }
}

std::size_t File::eventCount() const {
    std::size_t n = 0;
    for (const Track& t : tracks)
        n += t.events.size();
    return n;
}

// Keeps pos at or below size throughout, since each length is checked before pos moves past it;
// that is why the size - pos subtractions cannot wrap.
bool parse(const std::uint8_t* data, std::size_t size, File& out, std::string& error) {
    // A null pointer with size 0 passes, as an empty vector may give one; readHeader then reports
    // the file as too short.
    if (data == nullptr && size != 0) {
        error = "no data";
        return false;
    }
    if (size > kMaxFileBytes) {
        error = "a MIDI file of " + std::to_string(size) + " bytes (at most " +
                std::to_string(kMaxFileBytes) + " are read)";
        return false;
    }
    File file;
    std::size_t pos = 0;
    std::uint16_t announced = 0;
    if (!readHeader(data, size, file, pos, announced, error)) return false;
    std::size_t budget = kMaxEvents;
    // Counts tracks read, not chunks, so a skipped chunk does not stand in for an announced track.
    // Bytes after the last announced track are not looked at.
    while (file.tracks.size() < announced) {
        const int number = static_cast<int>(file.tracks.size()) + 1;
        if (size - pos < 8) {
            error = "the file ends before track " + std::to_string(number) +
                    " (the header announces " + std::to_string(announced) + ")";
            return false;
        }
        const std::uint32_t length = be32(data + pos + 4);
        if (length > size - pos - 8) {
            error = "track " + std::to_string(number) + ": its chunk at byte " + hex(pos) +
                    " claims " + std::to_string(length) + " bytes, " +
                    std::to_string(size - pos - 8) + " remain (the file is cut short)";
            return false;
        }
        const std::size_t begin = pos + 8;
        const bool isTrack = std::memcmp(data + pos, "MTrk", 4) == 0;
        // Moves on by the chunk's claimed length before the events are read, so the next chunk is
        // found even when this track ends early inside its chunk.
        pos = begin + length;
        if (!isTrack) continue; // chunks of other types are skipped, as the format asks
        Track track;
        if (!TrackReader(data, begin, begin + length, number, budget).read(track, error))
            return false;
        file.tracks.push_back(std::move(track));
    }
    out = std::move(file);
    return true;
}

bool readFile(const std::string& path, File& out, std::string& error) {
    std::vector<std::uint8_t> bytes;
    const platform::FileHandle file = platform::openForReading(path);
    const platform::WholeFile read = platform::readWholeFile(file, kMaxFileBytes, bytes);
    if (!read.ok()) {
        // The handle is tested only here, after the read has failed, to tell a file that did not
        // open from one that could not be read.
        if (!file)
            error = "cannot open " + path;
        else if (read.status == platform::WholeFileStatus::tooLarge)
            error = path + ": a MIDI file of " + std::to_string(read.bytes) + " bytes (at most " +
                    std::to_string(kMaxFileBytes) + " are read)";
        else
            error = "cannot read " + path;
        return false;
    }
    if (!parse(bytes.data(), bytes.size(), out, error)) {
        error = path + ": " + error;
        return false;
    }
    return true;
}

bool write(const File& file, std::vector<std::uint8_t>& out, std::string& error) {
    if (file.format > 1) {
        error = "only formats 0 and 1 are written";
        return false;
    }
    // The header stores the track count in 16 bits.
    if (file.tracks.empty() || file.tracks.size() > 0xFFFF ||
        (file.format == 0 && file.tracks.size() != 1)) {
        error = "a format " + std::to_string(file.format) + " file cannot hold " +
                std::to_string(file.tracks.size()) + " tracks";
        return false;
    }
    if (file.division == 0) {
        error = "a division of 0";
        return false;
    }
    std::vector<std::uint8_t> image;
    // The last four bytes are the header length, 6, in big-endian order: three 16-bit fields
    // follow.
    image.insert(image.end(), {'M', 'T', 'h', 'd', 0, 0, 0, 6});
    appendBe16(image, file.format);
    appendBe16(image, static_cast<std::uint16_t>(file.tracks.size()));
    appendBe16(image, file.division);
    for (std::size_t i = 0; i < file.tracks.size(); ++i)
        if (!appendTrack(image, file.tracks[i], static_cast<int>(i) + 1, error)) return false;
    out = std::move(image);
    return true;
}

// The image is complete in memory before the disk is touched, so a File that cannot be written
// leaves the path as it was.
bool writeFile(const std::string& path, const File& file, std::string& error) {
    std::vector<std::uint8_t> image;
    if (!write(file, image, error)) return false;
    return replaceFile(path, image.data(), image.size(), error);
}

} // namespace velto::midi
