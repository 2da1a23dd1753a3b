// 64 Dynara instances on 16 audio threads, each thread playing four of them
// in turn while the main thread sets up, plays and releases further
// instances, as a DAW adds and removes tracks during playback. Each instance
// raises soft notes to a floor of its own that changes every block, so a
// note that comes back at another instance's floor, on another channel or
// at another frame is a race between instances; ThreadSanitizer watches for
// the races that do not show.

#include "tests/support/bundle_under_test.h"

#include <atomic>
#include <cmath>
#include <string>
#include <thread>
#include <vector>

namespace velto::testing {
namespace {

using namespace Steinberg;
using namespace Steinberg::Vst;

constexpr ParamID kFloor = 2;
constexpr int32 kBlock = 256;
constexpr int kThreads = 16;
constexpr int kPerThread = 4;
constexpr int kBlocks = 120; // per instance, at least
constexpr int kChurned = 6;  // instances set up and released meanwhile

struct Voice {
    std::unique_ptr<host::PluginInstance> plugin;
    host::ProcessBlock block;
    int base = 0;
    int blocks = 0;
    int wrongBlocks = 0;
    std::string firstWrong;
};

// What came back from one block, in a form that prints.
struct NoteBack {
    int type, frame, pitch, channel, velocity; // velocity as a 7-bit value
    bool operator==(const NoteBack&) const = default;
};

void PrintTo(const NoteBack& n, std::ostream* os) {
    *os << (n.type == Event::kNoteOnEvent ? "on" : "off") << "(" << n.frame << ", " << n.pitch
        << ", ch " << n.channel << ", v " << n.velocity << ")";
}

std::vector<NoteBack> notesBack(const host::EventList& list) {
    std::vector<NoteBack> out;
    for (const Event& e : list.events()) {
        if (e.type == Event::kNoteOnEvent)
            out.push_back({e.type, e.sampleOffset, e.noteOn.pitch, e.noteOn.channel,
                           static_cast<int>(std::lround(e.noteOn.velocity * 127))});
        else if (e.type == Event::kNoteOffEvent)
            out.push_back({e.type, e.sampleOffset, e.noteOff.pitch, e.noteOff.channel,
                           static_cast<int>(std::lround(e.noteOff.velocity * 127))});
    }
    return out;
}

// One block of instance `id`: its floor for this block at frame 0, a soft
// note-on that the floor raises and a note-off that keeps its velocity.
void playVoiceBlock(Voice& v, int id) {
    const int n = v.blocks;
    const int floor = v.base + n % 3;
    const int32 at = 20 + (id * 13 + n * 31) % 200;
    const auto pitch = static_cast<int16>(30 + (id + n) % 60);
    const auto channel = static_cast<int16>(id % 16);
    v.block.clearInputs();
    v.block.inputChanges.addPoint(kFloor, 0, (floor - 1) / 126.0);
    v.block.inputEvents.add(host::noteOn(at, pitch, 1 / 127.0f, channel));
    v.block.inputEvents.add(host::noteOff(240, pitch, 50 / 127.0f, channel));
    const tresult result = v.plugin->process(v.block.prepare(kBlock));
    const std::vector<NoteBack> expected = {{Event::kNoteOnEvent, at, pitch, channel, floor},
                                            {Event::kNoteOffEvent, 240, pitch, channel, 50}};
    const std::vector<NoteBack> got = notesBack(v.block.outputEvents);
    ++v.blocks;
    if (result == kResultOk && got == expected) return;
    if (v.wrongBlocks++ > 0) return;
    v.firstWrong = "block " + std::to_string(n) + ": result " + std::to_string(result) + ", " +
                   ::testing::PrintToString(got) + " instead of " +
                   ::testing::PrintToString(expected);
}

class DynaraOnManyThreads : public BundleTest {
protected:
    static bool startVoice(Voice& v, int id) {
        v.plugin = makeInstance(processorOnly());
        v.base = 2 + (id * 7) % 120; // 2 to 121, and up to 2 more per block
        if (!v.plugin || v.plugin->setupProcessing(48000, kBlock) != kResultOk ||
            v.plugin->setActive(true) != kResultOk)
            return false;
        v.plugin->setProcessing(true);
        return true;
    }
};

TEST_F(DynaraOnManyThreads, SixtyFourInstancesOnSixteenThreadsEachPlayExactly) {
    std::vector<Voice> voices(kThreads * kPerThread);
    for (int id = 0; id < static_cast<int>(voices.size()); ++id)
        ASSERT_TRUE(startVoice(voices[std::size_t(id)], id)) << "instance " << id;

    std::atomic<bool> stop{false};
    std::atomic<int> ready{0};
    std::vector<std::thread> audio;
    for (int t = 0; t < kThreads; ++t) {
        audio.emplace_back([&, t] {
            ready.fetch_add(1, std::memory_order_release);
            while (ready.load(std::memory_order_acquire) < kThreads)
                std::this_thread::yield();
            for (int n = 0; !stop.load(std::memory_order_acquire) || n < kBlocks; ++n)
                for (int i = 0; i < kPerThread; ++i)
                    playVoiceBlock(voices[std::size_t(t * kPerThread + i)], t * kPerThread + i);
        });
    }
    while (ready.load(std::memory_order_acquire) < kThreads)
        std::this_thread::yield();
    for (int c = 0; c < kChurned && !HasFatalFailure(); ++c) {
        Voice extra;
        ASSERT_TRUE(startVoice(extra, 1000 + c));
        for (int n = 0; n < 3; ++n)
            playVoiceBlock(extra, 1000 + c);
        EXPECT_EQ(extra.wrongBlocks, 0) << "extra instance " << c << ": " << extra.firstWrong;
    }
    stop.store(true, std::memory_order_release);
    for (std::thread& t : audio)
        t.join();

    for (std::size_t id = 0; id < voices.size(); ++id) {
        SCOPED_TRACE("instance " + std::to_string(id));
        EXPECT_GE(voices[id].blocks, kBlocks);
        EXPECT_EQ(voices[id].wrongBlocks, 0) << voices[id].firstWrong;
    }
}

} // namespace
} // namespace velto::testing
