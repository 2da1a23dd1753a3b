/*
 * Converts between ticks, seconds and frames through a list of segments of constant tempo. The
 * constructor merges the tempo events of all tracks into segments that each hold a start tick, the
 * time at that tick and a tempo; a lookup finds its segment by binary search and goes on linearly
 * from its start. With a timecode division there is one segment and a fixed tick length, and tempo
 * events have no effect. The first segment starts at tick 0 and second 0, which the searches rely
 * on.
 */
#include "host/midi/tempo_map.h"

#include <algorithm>
#include <cmath>

namespace velto::midi {
namespace {

// Microseconds per quarter note, or 120 quarter notes per minute, in force until the first tempo
// event.
constexpr std::uint32_t kDefaultTempo = 500000;

struct TempoChange {
    std::uint64_t tick;
    std::uint32_t micros;
};

std::vector<TempoChange> tempoChanges(const File& file) {
    std::vector<TempoChange> changes;
    for (const Track& track : file.tracks)
        for (const Event& e : track.events) {
            // The size test guards the three reads below for a File that was not produced by
            // parse.
            if (e.status != kMeta || e.data1 != kMetaTempo || e.payloadSize != 3) continue;
            const std::uint8_t* p = track.bytesOf(e);
            const std::uint32_t micros =
                (std::uint32_t(p[0]) << 16) | (std::uint32_t(p[1]) << 8) | p[2];
            if (micros > 0) changes.push_back({e.tick, micros});
        }
    // Changes from several tracks are merged by time; at one tick the last
    // one read wins.
    std::stable_sort(changes.begin(), changes.end(),
                     [](const TempoChange& a, const TempoChange& b) { return a.tick < b.tick; });
    return changes;
}

} // namespace

TempoMap::TempoMap(const File& file) {
    if (const int tpq = file.ticksPerQuarter(); tpq > 0) {
        ticksPerQuarter_ = tpq;
    } else {
        // Neither factor may be 0, which parse ensures. 25 frames of 40 ticks give 0.001 seconds.
        secondsPerTimecodeTick_ = 1.0 / (file.framesPerSecond() * file.ticksPerFrame());
        segments_.push_back({0, 0.0, kDefaultTempo});
        return;
    }
    segments_.push_back({0, 0.0, kDefaultTempo});
    for (const TempoChange& c : tempoChanges(file)) {
        Segment& last = segments_.back();
        // Replacing the tempo in place keeps segment ticks strictly increasing; a change at tick 0
        // overrides the default this way.
        if (c.tick == last.tick) {
            last.microsPerQuarter = c.micros;
            continue;
        }
        // The stretch up to the change runs at the old tempo. At 480 ticks per quarter, a change
        // to 250000 at tick 960 starts at 1.0 seconds, and tick 1440 then falls at 1.25.
        const double seconds = last.seconds + double(c.tick - last.tick) * secondsPerTick(last);
        segments_.push_back({c.tick, seconds, c.micros});
    }
}

double TempoMap::secondsPerTick(const Segment& s) const {
    if (ticksPerQuarter_ == 0) return secondsPerTimecodeTick_;
    return s.microsPerQuarter / 1e6 / ticksPerQuarter_;
}

const TempoMap::Segment& TempoMap::segmentFor(std::uint64_t tick) const {
    // Finds the first segment starting after the tick, so a tick exactly on a change belongs to
    // the new tempo.
    auto it = std::upper_bound(segments_.begin(), segments_.end(), tick,
                               [](std::uint64_t t, const Segment& s) { return t < s.tick; });
    return *(it - 1); // the first segment starts at tick 0
}

double TempoMap::secondsAt(std::uint64_t tick) const {
    const Segment& s = segmentFor(tick);
    return s.seconds + double(tick - s.tick) * secondsPerTick(s);
}

std::uint64_t TempoMap::tickAt(double seconds) const {
    // Written as a negation so that NaN also gives 0, along with zero and negative times.
    if (!(seconds > 0)) return 0;
    auto it = std::upper_bound(segments_.begin(), segments_.end(), seconds,
                               [](double t, const Segment& s) { return t < s.seconds; });
    const Segment& s = *(it - 1);
    // Rounding to the nearest tick keeps a small floating-point error from landing one tick early.
    const double ticks = std::round((seconds - s.seconds) / secondsPerTick(s));
    return s.tick + static_cast<std::uint64_t>(ticks);
}

std::uint32_t TempoMap::tempoAt(std::uint64_t tick) const {
    return segmentFor(tick).microsPerQuarter;
}

double TempoMap::quartersAt(std::uint64_t tick) const {
    return ticksPerQuarter_ == 0 ? 0.0 : double(tick) / ticksPerQuarter_;
}

std::int64_t TempoMap::frameAt(std::uint64_t tick, double rate) const {
    return static_cast<std::int64_t>(std::llround(secondsAt(tick) * rate));
}

// Negative frames give tick 0. `rate` is in frames per second and must not be 0.
std::uint64_t TempoMap::tickAtFrame(std::int64_t frame, double rate) const {
    return tickAt(double(frame) / rate);
}

} // namespace velto::midi
