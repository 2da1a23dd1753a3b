// Dynara's built bundle playing a MIDI track, as a DAW plays one through a
// MIDI effect: velocities follow the curve from the point in time a setting
// applies, and everything else comes back as it went in, on its channel.

#include "host/midi/render.h"
#include "tests/support/bundle_under_test.h"

#include <gmock/gmock.h>

#include <cstdint>
#include <ostream>
#include <vector>

namespace velto::testing {
namespace {

using host::ParameterPoint;
using host::RenderResult;
using host::RenderSettings;

// One channel message as it comes back: tick, status (kind and channel) and
// both data bytes.
struct Message {
    std::uint64_t tick;
    int status;
    int data1;
    int data2;
    bool operator==(const Message&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Message& m) {
    return out << "{" << m.tick << " " << std::hex << m.status << std::dec << " " << m.data1 << " "
               << m.data2 << "}";
}

constexpr int kOn = 0x90, kOff = 0x80, kPressure = 0xA0;
constexpr std::uint64_t kBeat = 480; // a quarter note at 120 bpm: 0.5 s

// One track: per beat a note-on of each velocity below, each on its own
// channel, released half a beat later with release velocity 40; a poly
// pressure on the first note.
midi::File track(const std::vector<int>& velocities) {
    midi::File file;
    file.format = 0;
    file.division = kBeat;
    midi::Track t;
    std::uint64_t tick = 0;
    int channel = 0;
    for (int v : velocities) {
        const auto ch = static_cast<std::uint8_t>(channel);
        t.events.push_back(
            {tick, static_cast<std::uint8_t>(kOn | ch), 60, static_cast<std::uint8_t>(v)});
        if (channel == 0) t.events.push_back({tick + 10, kPressure, 60, 77});
        t.events.push_back({tick + kBeat / 2, static_cast<std::uint8_t>(kOff | ch), 60, 40});
        tick += kBeat;
        channel = (channel + 3) % 16;
    }
    t.endTick = tick;
    file.tracks.push_back(t);
    return file;
}

std::vector<Message> messages(const midi::Track& t) {
    std::vector<Message> out;
    for (const midi::Event& e : t.events)
        if (e.isChannelMessage()) out.push_back({e.tick, e.status, e.data1, e.data2});
    return out;
}

// The input's messages with each note-on's velocity replaced, in order.
std::vector<Message> withVelocities(const midi::File& in, const std::vector<int>& velocities) {
    std::vector<Message> out = messages(in.tracks[0]);
    std::size_t next = 0;
    for (Message& m : out)
        if ((m.status & 0xF0) == kOn) m.data2 = velocities.at(next++);
    return out;
}

class DynaraRender : public BundleTest {
protected:
    RenderResult render(const midi::File& file, std::vector<ParameterPoint> points,
                        std::int32_t block = 512) {
        RenderSettings settings;
        settings.blockSize = block;
        settings.points = std::move(points);
        RenderResult result;
        std::string error;
        EXPECT_TRUE(host::renderMidiFile(module_, file, settings, result, error)) << error;
        return result;
    }
};

ParameterPoint at(double seconds, const char* name, double plain) {
    return {seconds, name, plain, "test"};
}

const std::vector<int> kPlayed = {1, 16, 32, 64, 96, 127};

TEST_F(DynaraRender, TheDefaultsLeaveEveryMessageAsItCame) {
    const midi::File in = track(kPlayed);
    const RenderResult out = render(in, {});
    ASSERT_EQ(out.output.tracks.size(), 1u);
    EXPECT_EQ(messages(out.output.tracks[0]), messages(in.tracks[0]));
}

// Settings by title or ID, as a user gives them on the command line, for
// every block size:
// (v / 127) ^ 1/2 x 127 rounded, then held between 20 and 100.
TEST_F(DynaraRender, VelocitiesFollowTheCurveAndTheRangeAtEveryBlockSize) {
    const midi::File in = track(kPlayed);
    for (std::int32_t block : {512, 64, 7, 1}) {
        SCOPED_TRACE(block);
        const RenderResult out =
            render(in, {at(0, "Curve", 50), at(0, "floor", 20), at(0, "3", 100)}, block);
        ASSERT_EQ(out.output.tracks.size(), 1u);
        EXPECT_EQ(messages(out.output.tracks[0]), withVelocities(in, {20, 45, 64, 90, 100, 100}));
    }
}

// Note-ons every 0.5 s: a change at 1 s applies to the third, one a frame
// after 1.5 s misses the fourth and reaches the fifth; turning Dynara off at
// 2.5 s lets the sixth pass.
TEST_F(DynaraRender, AutomationAppliesFromItsTime) {
    const midi::File in = track({64, 64, 64, 64, 64, 64});
    const RenderResult out =
        render(in, {at(1.0, "Curve", -50), at(1.5 + 1.0 / 48000, "Curve", 100), at(2.5, "On", 0)});
    ASSERT_EQ(out.output.tracks.size(), 1u);
    // 64 at -50 %: (64 / 127) ^ 2 x 127 = 32.25; at +100 %: ^ 1/4, 107.004.
    EXPECT_EQ(messages(out.output.tracks[0]), withVelocities(in, {64, 64, 32, 32, 107, 64}));
}

TEST_F(DynaraRender, ACeilingBelowTheFloorSendsEveryNoteAtTheFloor) {
    const midi::File in = track(kPlayed);
    const RenderResult out = render(in, {at(0, "dynara.floor", 90), at(0, "dynara.ceiling", 10)});
    ASSERT_EQ(out.output.tracks.size(), 1u);
    EXPECT_EQ(messages(out.output.tracks[0]), withVelocities(in, {90, 90, 90, 90, 90, 90}));
}

} // namespace
} // namespace velto::testing
