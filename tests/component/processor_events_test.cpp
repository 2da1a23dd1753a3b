// Notes and parameter changes through the built bundle: what a host hands
// `process` comes back transposed in the same block at the same frames.

#include "tests/component/processor_support.h"

#include "diagnostics/note_counters.h"
#include "host/messages.h"

#include <algorithm>
#include <optional>

namespace velto::testing {
namespace {

using namespace Steinberg;
using namespace Steinberg::Vst;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

using ProcessorEventsTest = RunningProcessorTest;

TEST_F(ProcessorEventsTest, NotesComeBackTransposedAtTheirFrames) {
    auto plugin = started();
    ASSERT_TRUE(plugin);
    host::ProcessBlock block;
    block.inputChanges.addPoint(kSemitones, 0, semitonesValue(7));
    // Frame 200 of a 300-frame block lies in the engine's second 128-frame chunk.
    block.inputEvents.add(host::noteOn(200, 60, 0.8f));
    block.inputEvents.add(host::noteOn(0, 48, 1.0f));
    block.inputEvents.add(host::noteOff(299, 48));
    ASSERT_EQ(plugin->process(block, 300), kResultOk);
    EXPECT_THAT(notesOut(block.outputEvents),
                ElementsAre(on(0, 55, 1.0f), on(200, 67, midiVelocity(102)), off(299, 55)));

    // The next block, one octave down as well; a note-off pairs with its note-on.
    block.clearInputs();
    block.inputChanges.addPoint(kOctave, 0, octaveValue(-1));
    block.inputEvents.add(host::noteOff(10, 60));
    block.inputEvents.add(host::noteOn(20, 60, 0.5f));
    ASSERT_EQ(plugin->process(block, 300), kResultOk);
    EXPECT_THAT(notesOut(block.outputEvents),
                ElementsAre(off(10, 67), on(20, 55, midiVelocity(64))));
}

// It also releases the note it ends, so a later note of the same pitch pairs
// with its own note-off.
TEST_F(ProcessorEventsTest, VelocityZeroNoteOnIsANoteOff) {
    auto plugin = started();
    ASSERT_TRUE(plugin);
    host::ProcessBlock block;
    block.inputChanges.addPoint(kSemitones, 0, semitonesValue(2));
    block.inputChanges.addPoint(kSemitones, 45, semitonesValue(5));
    block.inputEvents.add(host::noteOn(5, 64, 0.7f));
    block.inputEvents.add(host::noteOn(40, 64, 0.0f));
    block.inputEvents.add(host::noteOn(50, 64, 1.0f));
    block.inputEvents.add(host::noteOff(60, 64));
    ASSERT_EQ(plugin->process(block, 64), kResultOk);
    EXPECT_THAT(notesOut(block.outputEvents), ElementsAre(on(5, 66, midiVelocity(89)), off(40, 66),
                                                          on(50, 69, 1.0f), off(60, 69)));
}

// A velocity below half a MIDI step would round to 0, which MIDI reads as a
// note-off: the note would be lost and its note-off doubled.
TEST_F(ProcessorEventsTest, AQuietNoteOnStaysANoteOn) {
    auto plugin = started();
    ASSERT_TRUE(plugin);
    host::ProcessBlock block;
    block.inputEvents.add(host::noteOn(3, 60, 0.003f));
    block.inputEvents.add(host::noteOff(9, 60));
    ASSERT_EQ(plugin->process(block, 64), kResultOk);
    EXPECT_THAT(notesOut(block.outputEvents), ElementsAre(on(3, 60, midiVelocity(1)), off(9, 60)));
}

// A note keeps its channel (a drum on channel 10 stays there), on bus 0 with
// the live flag set; a controller event is dropped, and so is pressure on a
// key that is not sounding yet.
TEST_F(ProcessorEventsTest, NotesKeepTheirChannelAndControllerEventsAreDropped) {
    auto plugin = started();
    ASSERT_TRUE(plugin);
    host::ProcessBlock block;
    block.inputEvents.add(host::polyPressure(1, 60, 0.5f, 9));
    block.inputEvents.add(host::legacyMidiCC(2, 74, 100));
    block.inputEvents.add(host::noteOn(3, 60, 1.0f, 9));
    block.inputEvents.add(host::noteOn(4, 61, 1.0f));
    block.inputEvents.failReadAt(3); // an entry the host cannot read
    ASSERT_EQ(plugin->process(block, 64), kResultOk);
    EXPECT_THAT(notesOut(block.outputEvents), ElementsAre(on(3, 60, 1.0f, 9)));
    ASSERT_EQ(block.outputEvents.events().size(), 1u);
    const Event& e = block.outputEvents.events()[0];
    EXPECT_EQ(e.busIndex, 0);
    EXPECT_EQ(e.flags, Event::kIsLive);
    EXPECT_EQ(e.ppqPosition, 0.0);
    EXPECT_EQ(e.noteOn.noteId, -1);
    EXPECT_EQ(e.noteOn.tuning, 0.0f);
    EXPECT_EQ(e.noteOn.length, 0);
}

// One key held on two channels is two notes: each note-off releases the note
// its own channel's note-on started, even when the shift changed in between
// (the second strike sounds higher) and the later strike is released first.
TEST_F(ProcessorEventsTest, TheSameKeyOnTwoChannelsIsReleasedSeparately) {
    auto plugin = started();
    ASSERT_TRUE(plugin);
    host::ProcessBlock block;
    block.inputChanges.addPoint(kSemitones, 10, semitonesValue(2));
    block.inputEvents.add(host::noteOn(0, 60, 1.0f, 0));
    block.inputEvents.add(host::noteOn(20, 60, 1.0f, 1));
    block.inputEvents.add(host::noteOff(30, 60, 0.0f, 1));
    ASSERT_EQ(plugin->process(block, 64), kResultOk);
    EXPECT_THAT(notesOut(block.outputEvents),
                ElementsAre(on(0, 60, 1.0f, 0), on(20, 62, 1.0f, 1), off(30, 62, 0.0f, 1)));

    block.clearInputs();
    block.inputEvents.add(host::noteOff(5, 60, 0.0f, 0));
    ASSERT_EQ(plugin->process(block, 64), kResultOk);
    EXPECT_THAT(notesOut(block.outputEvents), ElementsAre(off(5, 60, 0.0f, 0)));
}

// A note-off's release velocity comes back to the nearest MIDI step (half a
// step at most away); a host value outside [0, 1] is clamped.
TEST_F(ProcessorEventsTest, NoteOffVelocityComesBack) {
    auto plugin = started();
    ASSERT_TRUE(plugin);
    const float velocities[] = {0.5f, 0.0f, 1.0f, 0.3f, 1.5f, -0.2f};
    host::ProcessBlock block;
    for (int i = 0; i < 6; ++i) {
        block.inputEvents.add(host::noteOn(2 * i, int16(60 + i), 1.0f, 3));
        block.inputEvents.add(host::noteOff(2 * i + 1, int16(60 + i), velocities[i], 3));
    }
    ASSERT_EQ(plugin->process(block, 64), kResultOk);
    const std::vector<NoteOut> out = notesOut(block.outputEvents);
    ASSERT_EQ(out.size(), 12u);
    for (int i = 0; i < 6; ++i) {
        const NoteOut& o = out[std::size_t(2 * i + 1)];
        EXPECT_EQ(o.type, Event::kNoteOffEvent);
        EXPECT_EQ(o.channel, 3);
        const float want = std::clamp(velocities[i], 0.0f, 1.0f);
        EXPECT_NEAR(o.velocity, want, 0.5f / 127.0f) << "velocity " << velocities[i];
    }
    EXPECT_EQ(out[1].velocity, midiVelocity(64)); // 63.5 rounds up
}

// Pressure follows its note: moved by the interval the note was started with
// (not the one in force now), on its channel; nothing for a note that was
// shifted out of range, for the same key on another channel, or once the note
// has ended.
TEST_F(ProcessorEventsTest, PolyPressureFollowsItsNote) {
    auto plugin = started();
    ASSERT_TRUE(plugin);
    host::ProcessBlock block;
    block.inputChanges.addPoint(kSemitones, 0, semitonesValue(12));
    block.inputChanges.addPoint(kSemitones, 10, semitonesValue(5));
    block.inputEvents.add(host::noteOn(0, 60, 1.0f, 2));
    block.inputEvents.add(host::noteOn(1, 120, 1.0f, 2)); // 132: dropped
    block.inputEvents.add(host::polyPressure(20, 60, 0.5f, 2));
    block.inputEvents.add(host::polyPressure(21, 60, 0.5f, 4));
    block.inputEvents.add(host::polyPressure(22, 120, 0.5f, 2));
    block.inputEvents.add(host::noteOff(30, 60, 0.0f, 2));
    block.inputEvents.add(host::polyPressure(40, 60, 0.7f, 2));
    ASSERT_EQ(plugin->process(block, 64), kResultOk);
    EXPECT_THAT(notesOut(block.outputEvents),
                ElementsAre(on(0, 72, 1.0f, 2), pressure(20, 72, midiVelocity(64), 2),
                            off(30, 72, 0.0f, 2)));
    const Event& e = block.outputEvents.events()[1];
    EXPECT_EQ(e.busIndex, 0);
    EXPECT_EQ(e.flags, Event::kIsLive);
    EXPECT_EQ(e.polyPressure.noteId, -1);
}

// The note counts the feed drain brings back: note events read in, and those
// added to the host's list (a note shifted out of range is not); a reset
// zeroes both, and counting goes on from there.
TEST_F(ProcessorEventsTest, FeedDrainReportsNoteCountsAndResetZeroesThem) {
    auto plugin = started();
    ASSERT_TRUE(plugin);
    auto drain = [&plugin]() -> std::optional<NoteCounters> {
        plugin->toController().clear();
        EXPECT_EQ(plugin->notifyProcessor(host::makeMessage("velto.diag.feedDrain")), kResultOk);
        const auto sent = plugin->toController().messages("velto.diag.counters");
        if (sent.size() != 1) return std::nullopt;
        const auto bytes = sent[0].json();
        NoteCounters c;
        if (!bytes || !noteCountersFromBytes(bytes->data(), bytes->size(), c)) return std::nullopt;
        return c;
    };
    auto noteBlock = [&plugin] {
        host::ProcessBlock block;
        block.inputChanges.addPoint(kSemitones, 0, semitonesValue(12));
        block.inputEvents.add(host::noteOn(0, 60, 1.0f));
        block.inputEvents.add(host::noteOn(1, 120, 1.0f)); // 132: dropped
        block.inputEvents.add(host::noteOff(30, 60));
        block.inputEvents.add(host::legacyMidiCC(31, 7, 100)); // not a note event
        EXPECT_EQ(plugin->process(block, 64), kResultOk);
        EXPECT_EQ(notesOut(block.outputEvents).size(), 2u);
    };
    EXPECT_EQ(drain(), (NoteCounters{0, 0}));
    noteBlock();
    EXPECT_EQ(drain(), (NoteCounters{3, 2}));
    host::ProcessBlock silent;
    ASSERT_EQ(plugin->process(silent, 64), kResultOk);
    EXPECT_EQ(drain(), (NoteCounters{3, 2}));

    EXPECT_EQ(plugin->notifyProcessor(host::makeMessage("velto.diag.resetCounters")), kResultOk);
    EXPECT_EQ(drain(), (NoteCounters{0, 0}));
    noteBlock();
    noteBlock();
    EXPECT_EQ(drain(), (NoteCounters{6, 4}));
}

// Every point of a host's parameter queue reaches the engine at its frame, so
// each note is shifted by the value in force where it lies.
TEST_F(ProcessorEventsTest, AutomationPointsReachTheEngineInOrder) {
    auto plugin = started();
    ASSERT_TRUE(plugin);
    host::ProcessBlock block;
    block.inputChanges.addPoint(kSemitones, 0, semitonesValue(2));
    block.inputChanges.addPoint(kSemitones, 100, semitonesValue(5));
    block.inputChanges.addPoint(kSemitones, 200, semitonesValue(-3));
    block.inputChanges.addPoint(kOctave, 150, octaveValue(1));
    block.inputChanges.addPoint(7, 120, 1.0); // not a parameter of this product
    for (int32 frame : {50, 100, 170, 250})
        block.inputEvents.add(host::noteOn(frame, 60, 1.0f));
    ASSERT_EQ(plugin->process(block, 300), kResultOk);
    // A change and a note at the same frame: the change comes first.
    EXPECT_THAT(notesOut(block.outputEvents), ElementsAre(on(50, 62, 1.0f), on(100, 65, 1.0f),
                                                          on(170, 77, 1.0f), on(250, 69, 1.0f)));

    // The last point of each queue is what the processor now holds.
    const auto state = plugin->componentState();
    ASSERT_TRUE(state);
    EXPECT_EQ(
        *state,
        R"({"params":{"tonara.on":1,"tonara.semitones":-3,"tonara.octave":1},"variation":16})");
}

TEST_F(ProcessorEventsTest, UnreadablePointsAndMissingQueuesAreSkipped) {
    auto plugin = started();
    ASSERT_TRUE(plugin);
    host::ProcessBlock block;
    block.inputChanges.addMissingQueue();
    host::ParamValueQueue* queue = block.inputChanges.addQueue(kSemitones);
    ASSERT_TRUE(queue);
    int32 index = 0;
    queue->addPoint(0, semitonesValue(12), index);
    queue->addPoint(10, semitonesValue(24), index);
    queue->failReadAt(1);
    block.inputChanges.addQueue(kOctave); // a queue without points
    block.inputEvents.add(host::noteOn(20, 60, 1.0f));
    ASSERT_EQ(plugin->process(block, 64), kResultOk);
    EXPECT_THAT(notesOut(block.outputEvents), ElementsAre(on(20, 72, 1.0f)));
}

// A host list that refuses an add ends the drain: nothing more is offered in
// that block, and the next block starts afresh.
TEST_F(ProcessorEventsTest, AFullOutputListEndsTheDrain) {
    auto plugin = started();
    ASSERT_TRUE(plugin);
    host::ProcessBlock block;
    block.outputEvents.setCapacity(1);
    for (int32 frame : {10, 20, 30})
        block.inputEvents.add(host::noteOn(frame, 60, 1.0f));
    ASSERT_EQ(plugin->process(block, 64), kResultOk);
    EXPECT_THAT(notesOut(block.outputEvents), ElementsAre(on(10, 60, 1.0f)));
    EXPECT_EQ(block.outputEvents.refusedAdds(), 1) << "the drain stops at the first refusal";

    block.clearInputs();
    block.inputEvents.add(host::noteOn(5, 62, 1.0f));
    ASSERT_EQ(plugin->process(block, 64), kResultOk);
    EXPECT_THAT(notesOut(block.outputEvents), ElementsAre(on(5, 62, 1.0f)));
}

TEST_F(ProcessorEventsTest, TurnedOffPassesNotesUnchanged) {
    auto plugin = started();
    ASSERT_TRUE(plugin);
    host::ProcessBlock block;
    block.inputChanges.addPoint(kSemitones, 0, semitonesValue(5));
    block.inputChanges.addPoint(kOn, 0, 0.0);
    block.inputEvents.add(host::noteOn(8, 60, 1.0f));
    ASSERT_EQ(plugin->process(block, 64), kResultOk);
    EXPECT_THAT(notesOut(block.outputEvents), ElementsAre(on(8, 60, 1.0f)));
}

// Hosts run the kernel at their own rate; only a kernel that had to run at
// 48 000 Hz for another host rate adds latency, and the built-in transposer
// takes every rate.
TEST_F(ProcessorEventsTest, NoLatencyAtAnyHostRate) {
    auto plugin = makeInstance(processorOnly());
    ASSERT_TRUE(plugin);
    EXPECT_EQ(plugin->processor()->getLatencySamples(), 0u) << "before setup";
    for (double rate : {22050.0, 44100.0, 48000.0, 96000.0, 192000.0}) {
        ASSERT_EQ(plugin->setupProcessing(rate, 512), kResultOk) << rate;
        ASSERT_EQ(plugin->setActive(true), kResultOk) << rate;
        EXPECT_EQ(plugin->processor()->getLatencySamples(), 0u) << rate;
        ASSERT_EQ(plugin->setActive(false), kResultOk);
    }
}

// A block longer than the host announced produces nothing; its events are lost.
TEST_F(ProcessorEventsTest, ABlockBeyondTheAnnouncedSizeProducesNothing) {
    auto plugin = started(44100, 256);
    ASSERT_TRUE(plugin);
    host::ProcessBlock block;
    block.inputEvents.add(host::noteOn(10, 60, 1.0f));
    ASSERT_EQ(plugin->process(block, 257), kResultOk);
    EXPECT_THAT(notesOut(block.outputEvents), IsEmpty());
    block.clearInputs();
    block.inputEvents.add(host::noteOn(10, 61, 1.0f));
    ASSERT_EQ(plugin->process(block, 256), kResultOk);
    EXPECT_THAT(notesOut(block.outputEvents), ElementsAre(on(10, 61, 1.0f)));
}

} // namespace
} // namespace velto::testing
