// Many plug-in instances in one host process, as a DAW runs a project: each
// processes notes on an audio thread of its own with its own transposition,
// while the main thread saves and restores every instance's state and ticks
// the controllers' timers. And 64 instances on 16 audio threads, each thread
// playing four of them in turn, while the main thread sets up, plays and
// releases further instances. The instances share one kernel module, which
// keeps each instance's state apart and takes no lock between them, so a
// note that comes back shifted by another instance's setting, a note-off
// that releases another instance's note, or a state that comes back changed,
// is a race between instances; ThreadSanitizer watches for the races that do
// not show.

#include "tests/component/processor_support.h"

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace velto::testing {
namespace {

using namespace Steinberg;
using namespace Steinberg::Vst;

constexpr int kInstances = 16;
constexpr int32 kBlock = 256;
constexpr int kMinBlocks = 150; // per instance, however fast the main thread is
constexpr int kRounds = 30;     // main-thread save and restore rounds
constexpr const char* kCcMap = R"({"version":1,"bindings":[{"cc":74,"path":"tonara.semitones"}]})";

struct Instance {
    std::unique_ptr<host::PluginInstance> plugin;
    int semitones = 0;
    int octave = 0;
    bool withController = false;
    std::string savedComponent; // what every save must give back
    std::string savedController;
    // Written by the instance's audio thread, read after it is joined.
    int blocks = 0;
    int wrongBlocks = 0;
    std::string firstWrong;

    int shift() const { return semitones + 12 * octave; }
};

// One block of the audio thread: the instance's own settings at frame 0 (as
// a host replays automation), a note-on and its note-off.
void playBlock(Instance& in, host::ProcessBlock& block, int n) {
    const int32 at = (n * 37) % 190;
    const auto pitch = static_cast<int16>(48 + n % 24);
    block.clearInputs();
    block.inputChanges.addPoint(kSemitones, 0, semitonesValue(in.semitones));
    block.inputChanges.addPoint(kOctave, 0, octaveValue(in.octave));
    block.inputEvents.add(host::noteOn(at, pitch, midiVelocity(100)));
    block.inputEvents.add(host::noteOff(200, pitch));
    const tresult result = in.plugin->process(block, kBlock);
    const auto shifted = static_cast<int16>(pitch + in.shift());
    const std::vector<NoteOut> expected = {on(at, shifted, midiVelocity(100)), off(200, shifted)};
    const std::vector<NoteOut> got = notesOut(block.outputEvents);
    ++in.blocks;
    if (result == kResultOk && got == expected) return;
    if (in.wrongBlocks++ > 0) return;
    in.firstWrong = "block " + std::to_string(n) + ": result " + std::to_string(result) + ", " +
                    ::testing::PrintToString(got) + " instead of " +
                    ::testing::PrintToString(expected);
}

class InstancesConcurrencyTest : public RunningProcessorTest {
protected:
    // Instance `i`: its own shift from -36 to +36 (two alike at most), and a
    // connected controller with a CC map for every other one.
    bool makeInstances() {
        for (int i = 0; i < kInstances; ++i) {
            Instance& in = instances_[i];
            in.semitones = (i * 5) % 25 - 12;
            in.octave = i % 5 - 2;
            in.withController = i % 2 == 0;
            host::InstanceOptions options =
                in.withController ? host::InstanceOptions{} : processorOnly();
            options.connection = host::Connection::Direct;
            in.plugin = started(48000, kBlock, options);
            if (!in.plugin) return false;
            const std::string doc = R"({"params":{"tonara.semitones":)" +
                                    std::to_string(in.semitones) + R"(,"tonara.octave":)" +
                                    std::to_string(in.octave) + "}}";
            EXPECT_EQ(in.plugin->setComponentState(doc), kResultOk);
            if (in.withController) {
                EXPECT_EQ(in.plugin->transferComponentState(), kResultOk);
                // The controller hands its map to the processor over the connection.
                EXPECT_EQ(in.plugin->setControllerState(std::string(R"({"ccMap":)") + kCcMap + "}"),
                          kResultOk);
                in.savedController = in.plugin->controllerState().value_or("");
            }
            in.savedComponent = in.plugin->componentState().value_or("");
            const std::string member =
                R"("tonara.semitones":)" + std::to_string(in.semitones) + ",";
            EXPECT_NE(in.savedComponent.find(member), std::string::npos) << in.savedComponent;
            EXPECT_EQ(in.savedComponent.find(kCcMap) != std::string::npos, in.withController)
                << in.savedComponent;
        }
        return !::testing::Test::HasFailure();
    }

    // Saves and restores every instance once, checking each save.
    void saveAndRestoreAll() {
        for (Instance& in : instances_) {
            const auto component = in.plugin->componentState();
            ASSERT_TRUE(component);
            EXPECT_EQ(*component, in.savedComponent);
            EXPECT_EQ(in.plugin->setComponentState(*component), kResultOk);
            if (!in.withController) continue;
            const auto controller = in.plugin->controllerState();
            ASSERT_TRUE(controller);
            EXPECT_EQ(*controller, in.savedController);
            EXPECT_EQ(in.plugin->setControllerState(*controller), kResultOk);
            EXPECT_EQ(in.plugin->transferComponentState(), kResultOk);
        }
        module_->context().runLoop().fireTimers();
    }

    Instance instances_[kInstances];
};

TEST_F(InstancesConcurrencyTest,
       EachInstanceTransposesByItsOwnSettingWhileStatesAreSavedAndRestored) {
    ASSERT_TRUE(makeInstances());
    std::atomic<bool> stop{false};
    std::atomic<int> ready{0};
    std::atomic<bool> go{false};
    std::vector<std::thread> audio;
    for (Instance& in : instances_) {
        audio.emplace_back([&in, &stop, &ready, &go] {
            host::ProcessBlock block;
            ready.fetch_add(1, std::memory_order_release);
            while (!go.load(std::memory_order_acquire))
                std::this_thread::yield();
            for (int n = 0; !stop.load(std::memory_order_acquire) || n < kMinBlocks; ++n)
                playBlock(in, block, n);
        });
    }
    // Every audio thread is running before the first save, so they overlap.
    while (ready.load(std::memory_order_acquire) < kInstances)
        std::this_thread::yield();
    go.store(true, std::memory_order_release);
    for (int round = 0; round < kRounds && !HasFatalFailure(); ++round)
        saveAndRestoreAll();
    stop.store(true, std::memory_order_release);
    for (std::thread& t : audio)
        t.join();

    for (int i = 0; i < kInstances; ++i) {
        SCOPED_TRACE("instance " + std::to_string(i) + ", shift " +
                     std::to_string(instances_[i].shift()));
        EXPECT_GE(instances_[i].blocks, kMinBlocks);
        EXPECT_EQ(instances_[i].wrongBlocks, 0) << instances_[i].firstWrong;
        // The controller took its settings from the processor's state.
        if (IEditController* controller = instances_[i].plugin->controller()) {
            EXPECT_DOUBLE_EQ(controller->getParamNormalized(kSemitones),
                             semitonesValue(instances_[i].semitones));
            EXPECT_DOUBLE_EQ(controller->getParamNormalized(kOctave),
                             octaveValue(instances_[i].octave));
        }
    }
    // The states still hold after the audio threads stopped.
    saveAndRestoreAll();
}

// --- 64 instances on 16 threads --------------------------------------------

constexpr int kThreads = 16;
constexpr int kPerThread = 4;
constexpr int kThreadedBlocks = 120; // per instance, at least
constexpr int kChurned = 6;          // instances set up and released meanwhile

// One instance's run: its shift changes every block, and each block releases
// the note the previous one struck, which must come back as the note that
// note-on produced, whatever the shift is now.
struct Voice {
    std::unique_ptr<host::PluginInstance> plugin;
    host::ProcessBlock block;
    int base = 0;
    int blocks = 0;
    int wrongBlocks = 0;
    int held = -1; // the pitch struck by the last block, or -1
    int heldOut = 0;
    std::string firstWrong;
};

void playVoiceBlock(Voice& v, int id) {
    const int n = v.blocks;
    const int shift = v.base + n % 3;
    const int32 at = 20 + (id * 13 + n * 31) % 200;
    const auto pitch = static_cast<int16>(40 + (id + n) % 40);
    v.block.clearInputs();
    v.block.inputChanges.addPoint(kSemitones, 0, semitonesValue(shift));
    std::vector<NoteOut> expected;
    if (v.held >= 0) {
        v.block.inputEvents.add(host::noteOff(10, static_cast<int16>(v.held)));
        expected.push_back(off(10, static_cast<int16>(v.heldOut)));
    }
    v.block.inputEvents.add(host::noteOn(at, pitch, midiVelocity(100)));
    expected.push_back(on(at, static_cast<int16>(pitch + shift), midiVelocity(100)));
    const tresult result = v.plugin->process(v.block, kBlock);
    const std::vector<NoteOut> got = notesOut(v.block.outputEvents);
    v.held = pitch;
    v.heldOut = pitch + shift;
    ++v.blocks;
    if (result == kResultOk && got == expected) return;
    if (v.wrongBlocks++ > 0) return;
    v.firstWrong = "block " + std::to_string(n) + ": result " + std::to_string(result) + ", " +
                   ::testing::PrintToString(got) + " instead of " +
                   ::testing::PrintToString(expected);
}

class InstancesOnManyThreadsTest : public RunningProcessorTest {
protected:
    bool startVoice(Voice& v, int id) {
        v.plugin = started(48000, kBlock, processorOnly());
        v.base = (id * 11) % 67 - 33; // -33 to +33, and up to 2 more per block
        return v.plugin != nullptr;
    }
};

TEST_F(InstancesOnManyThreadsTest, SixtyFourInstancesOnSixteenThreadsEachPlayExactly) {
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
            for (int n = 0; !stop.load(std::memory_order_acquire) || n < kThreadedBlocks; ++n)
                for (int i = 0; i < kPerThread; ++i)
                    playVoiceBlock(voices[std::size_t(t * kPerThread + i)], t * kPerThread + i);
        });
    }
    // Meanwhile the main thread creates and destroys kernel instances of
    // other plug-in instances, as a host does when a track is added or
    // removed during playback.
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
        EXPECT_GE(voices[id].blocks, kThreadedBlocks);
        EXPECT_EQ(voices[id].wrongBlocks, 0) << voices[id].firstWrong;
    }
}

} // namespace
} // namespace velto::testing
