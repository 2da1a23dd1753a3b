#pragma once
// The time of every tick of a MIDI file: the file's tempo changes (from any
// of its tracks) turn ticks into seconds and back, and seconds into sample
// frames at a rate. A timecode division has no tempo: its ticks are a fixed
// fraction of a second. Without a tempo event the tempo is 120 beats per
// minute (500 000 microseconds per quarter note), as the format defines.

#include "host/midi/smf.h"

#include <cstdint>
#include <vector>

namespace velto::midi {

class TempoMap {
public:
    explicit TempoMap(const File& file);

    // Seconds from the start of the file to `tick`.
    double secondsAt(std::uint64_t tick) const;
    // The tick nearest to `seconds` (0 for negative times).
    std::uint64_t tickAt(double seconds) const;
    // Microseconds per quarter note in force at `tick` (500 000 for a timecode division).
    std::uint32_t tempoAt(std::uint64_t tick) const;
    // Quarter notes from the start to `tick` (0 for a timecode division).
    double quartersAt(std::uint64_t tick) const;

    // The sample frame nearest to `tick` at `rate`, and back.
    std::int64_t frameAt(std::uint64_t tick, double rate) const;
    std::uint64_t tickAtFrame(std::int64_t frame, double rate) const;

    // The tempo changes in force, in order (the first at tick 0).
    struct Segment {
        std::uint64_t tick;
        double seconds; // time at `tick`
        std::uint32_t microsPerQuarter;
    };
    const std::vector<Segment>& segments() const { return segments_; }

private:
    const Segment& segmentFor(std::uint64_t tick) const;
    double secondsPerTick(const Segment& s) const;

    double ticksPerQuarter_ = 0; // 0 for a timecode division
    double secondsPerTimecodeTick_ = 0;
    std::vector<Segment> segments_;
};

} // namespace velto::midi
