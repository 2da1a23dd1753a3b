// The transpose kernel through its C entry points: handles, refusals and
// their status values, event ordering and limits, and what the transposer
// does to notes.

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "products/tonara/params.h"
#include "tests/kernel/kernel_fixture.h"

namespace velto::test {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

using Events = std::vector<OutEvent>;

// The handles' N: handle = slot + N x (generation - 1) + 1.
constexpr uint32_t kSlots = VELTO_KERNEL_MAX_INSTANCES;

TEST_F(KernelTest, AbiVersionIsTwo) {
    EXPECT_EQ(k.abi_version(), 2);
}

TEST_F(KernelTest, HandlesNameSlotAndGeneration) {
    EXPECT_EQ(k.create(128, 0, 0, 48000), 1);
    EXPECT_EQ(k.create(128, 0, 0, 48000), 2);
    EXPECT_EQ(k.destroy(1), 0);
    EXPECT_EQ(k.destroy(1), 1);
    const uint32_t second = kSlots + 1; // slot 0, generation 2
    EXPECT_EQ(k.create(128, 0, 0, 48000), second);

    // Slot 0 now has output; the stale handle must not reach it.
    on(second, 3, 60);
    ASSERT_EQ(run(second), (Events{noteOn(3, 60)}));
    EXPECT_EQ(k.push_event(1, kOn, 0, 60, 0.5), 1);
    EXPECT_EQ(k.process(1, 128), 1);
    EXPECT_EQ(k.reset(1), 1);
    EXPECT_EQ(k.destroy(1), 1);
    EXPECT_EQ(k.event_output_count(1), 0);
    EXPECT_EQ(k.event_output_kind(1, 0), 0);
    EXPECT_EQ(k.event_output_frame(1, 0), 0);
    EXPECT_EQ(k.event_output_a(1, 0), 0);
    EXPECT_EQ(k.event_output_b(1, 0), 0);
    EXPECT_EQ(k.event_output_a(second, 0), 60);

    // Never given out: a free slot, slot 1 one generation on, slot 0 one
    // generation on from now, and the largest handle.
    for (uint32_t unknown : {0u, 3u, kSlots + 2, 2 * kSlots + 1, 4294967295u}) {
        EXPECT_EQ(k.push_event(unknown, kOn, 0, 60, 0.5), 1) << unknown;
        EXPECT_EQ(k.process(unknown, 1), 1) << unknown;
    }

    k.runtime_init(); // every earlier handle is invalid afterwards
    EXPECT_EQ(k.process(2, 128), 1);
    EXPECT_EQ(k.process(second, 128), 1);
    EXPECT_EQ(k.create(128, 0, 0, 48000), 1);
}

TEST_F(KernelTest, RefusedCreationsReturnZeroAndTakeNoSlot) {
    struct Case {
        uint32_t maxBlock, in, out;
        double rate;
    };
    const Case refused[] = {
        {129, 0, 0, 48000}, {0, 0, 0, 48000},    {128, 1, 0, 48000}, {128, 0, 2, 48000},
        {128, 0, 0, 0},     {128, 0, 0, -44100}, {128, 0, 0, kNaN},  {128, 0, 0, kInf},
    };
    for (const Case& c : refused) {
        EXPECT_EQ(k.create(c.maxBlock, c.in, c.out, c.rate), 0)
            << c.maxBlock << " " << c.in << " " << c.out << " " << c.rate;
    }
    EXPECT_EQ(k.create(1, 0, 0, 1e-30), 1); // tiny but positive
}

// Every slot holds an instance of its own, however many there are: each
// keeps its parameters and its last output while later ones are created (the
// script-style table grows its arrays on the way), and past the last slot
// creation is refused until one is freed.
TEST_F(KernelTest, EverySlotHoldsItsOwnInstanceUpToTheLastAndAFreedOneIsReused) {
    // Instance i shifts by i % 25 - 12 and has played one note.
    auto shiftOf = [](uint32_t i) { return (int)(i % 25) - 12; };
    auto played = [&](uint32_t h) { return (uint32_t)(60 + shiftOf(h)); };
    for (uint32_t i = 1; i <= kSlots; ++i) {
        ASSERT_EQ(k.create(128, 0, 0, 44100), i);
        param(i, 0, kParamSemitones, shiftOf(i));
        on(i, i % 100, 60);
        ASSERT_EQ(run(i), (Events{noteOn(i % 100, played(i))})) << "instance " << i;
    }
    EXPECT_EQ(k.create(128, 0, 0, 44100), 0);
    for (uint32_t i = 1; i <= kSlots; i += i < 40 ? 1 : 37) {
        SCOPED_TRACE("instance " + std::to_string(i));
        EXPECT_EQ(outputs(i), (Events{noteOn(i % 100, played(i))}));
        off(i, 7, 60);
        EXPECT_EQ(run(i), (Events{noteOff(7, played(i))}));
    }
    EXPECT_EQ(k.destroy(6), 0);
    EXPECT_EQ(k.create(128, 0, 0, 44100), 5 + kSlots + 1); // slot 5, generation 2
    EXPECT_EQ(k.create(128, 0, 0, 44100), 0);
    EXPECT_EQ(k.destroy(kSlots), 0);
    EXPECT_EQ(k.create(128, 0, 0, 44100), 2 * kSlots); // the last slot, generation 2
}

// A slot serves generation after generation until the next handle would no
// longer fit 32 bits; then the lowest slot with generations left takes over,
// so no handle is ever given out twice and creation never stalls on a spent
// slot. Module initialisation starts every slot afresh. (A million creations:
// the built-in kernel only, the one the product ships; the reference, which
// follows the same rule, would take several times as long.)
#ifndef VELTO_TEST_REFERENCE_KERNEL
TEST_F(KernelTest, ASpentSlotGivesWayToTheNextAndNoHandleComesTwice) {
    const uint32_t last = 4294967294u / kSlots + 1; // slot 0's last generation
    uint32_t wrong = 0, first = 0;
    for (uint32_t generation = 1; generation <= last; ++generation) {
        const uint32_t expected = 1 + kSlots * (generation - 1);
        const double handle = k.create(128, 0, 0, 48000);
        if (handle != expected && wrong++ == 0) first = generation;
        k.destroy(expected);
    }
    EXPECT_EQ(wrong, 0u) << "first at generation " << first;
    EXPECT_EQ(k.process(1 + kSlots * (last - 1), 128), 1);
    EXPECT_EQ(k.create(128, 0, 0, 48000), 2); // slot 1, generation 1
    EXPECT_EQ(k.create(128, 0, 0, 48000), 3); // slot 0 is passed over
    EXPECT_EQ(k.destroy(2), 0);
    EXPECT_EQ(k.create(128, 0, 0, 48000), kSlots + 2); // slot 1, generation 2

    k.runtime_init();
    EXPECT_EQ(k.create(128, 0, 0, 48000), 1);
}
#endif

TEST_F(KernelTest, PushStatusFollowsTheCheckOrder) {
    uint32_t h = create(64);
    struct Case {
        const char* what;
        uint32_t handle, kind, frame, a;
        double value;
        double status;
    };
    const Case cases[] = {
        {"unknown handle before anything else", h + 1, 9, 99, 999, kNaN, 1},
        {"frame at block size before the kind", h, 9, 64, 999, kNaN, 1},
        {"unknown kind 0", h, 0, 0, 0, 0, 2},
        {"unknown kind 6", h, 6, 0, 0, 0, 2},
        {"parameter index 3", h, kParam, 0, 3, 0, 2},
        {"parameter any finite value", h, kParam, 0, 2, 1e6, 0},
        {"parameter infinite", h, kParam, 0, 1, kInf, 3},
        {"parameter minus infinity", h, kParam, 0, 1, -kInf, 3},
        {"parameter NaN", h, kParam, 0, 1, kNaN, 3},
        {"note-on pitch 128", h, kOn, 0, 128, 0.5, 2},
        {"note-on velocity 1.5", h, kOn, 0, 60, 1.5, 2},
        {"note-on velocity below 0", h, kOn, 0, 60, -0.1, 2},
        {"note-on velocity above 3", h, kOn, 0, 60, 3.5, 2},
        {"note-on NaN is refused by validation", h, kOn, 0, 60, kNaN, 2},
        {"note-on velocity 0", h, kOn, 0, 60, 0, 0},
        {"note-on velocity 1", h, kOn, 0, 60, 1, 0},
        {"note-on velocity 2", h, kOn, 0, 60, 2, 0},
        {"note-on velocity 3", h, kOn, 0, 127, 3, 0},
        {"note-off release velocity 0.2", h, kOff, 0, 60, 0.2, 0},
        {"note-off release velocity 1", h, kOff, 0, 60, 1, 0},
        {"note-off value 1.5", h, kOff, 0, 60, 1.5, 2},
        {"note-off value below 0", h, kOff, 0, 60, -0.1, 2},
        {"note-off NaN is refused by validation", h, kOff, 0, 60, kNaN, 2},
        {"note-off pitch 128", h, kOff, 0, 128, 0, 2},
        {"note-off value -0", h, kOff, 0, 0, -0.0, 0},
        {"control change 128", h, kCc, 0, 128, 0.5, 2},
        {"control change value 1.5", h, kCc, 0, 7, 1.5, 2},
        {"control change accepted", h, kCc, 63, 7, 1, 0},
        {"poly pressure pitch 128", h, kPressure, 0, 128, 0.5, 2},
        {"poly pressure value 1.5", h, kPressure, 0, 60, 1.5, 2},
        {"poly pressure accepted", h, kPressure, 63, 60, 1, 0},
        {"frame earlier than the last", h, kOn, 62, 60, 0.5, 4},
        {"equal frame accepted", h, kOn, 63, 60, 0.5, 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(push(c.handle, c.kind, c.frame, c.a, c.value), c.status) << c.what;
    }
}

TEST_F(KernelTest, QueueHoldsSixtyFourEventsPerCall) {
    uint32_t h = create();
    for (uint32_t i = 0; i < 64; ++i)
        on(h, 10 + i, i % 128);
    EXPECT_EQ(push(h, kOn, 100, 1, 0.5), 3);
    EXPECT_EQ(push(h, kOn, 5, 1, 0.5), 3); // the full queue is checked before the frame order
    Events out = run(h);
    ASSERT_EQ(out.size(), 64u);
    EXPECT_EQ(out.front(), noteOn(10, 0));
    EXPECT_EQ(out.back(), noteOn(73, 63));
    EXPECT_EQ(push(h, kOn, 0, 1, 0.5), 0); // emptied by the successful call
}

TEST_F(KernelTest, EventEarlierThanTheLastIsRefusedAndNotQueued) {
    uint32_t h = create();
    EXPECT_EQ(push(h, kOn, 10, 60, 0.5), 0);
    EXPECT_EQ(push(h, kOn, 10, 61, 0.5), 0);
    EXPECT_EQ(push(h, kOn, 5, 62, 0.5), 4);
    EXPECT_EQ(run(h), (Events{noteOn(10, 60), noteOn(10, 61)}));
}

TEST_F(KernelTest, ProcessStatusValues) {
    uint32_t h = create(64);
    EXPECT_EQ(k.process(h + 1, 64), 1);
    EXPECT_EQ(k.process(h, 65), 1);
    EXPECT_EQ(k.process(h, 64), 0);
    EXPECT_EQ(k.process(h, 0), 0);
    EXPECT_EQ(k.reset(h + 1), 1);
    EXPECT_EQ(k.reset(h), 0);
    EXPECT_EQ(k.destroy(h + 1), 1);
}

TEST_F(KernelTest, NotesAreShiftedAtTheFrameTheyArrive) {
    uint32_t h = create();
    param(h, 0, kParamSemitones, 7);
    param(h, 0, kParamOctave, -1);
    on(h, 30, 60, 0.3);
    on(h, 31, 61, 2.5);
    off(h, 90, 60);
    EXPECT_EQ(run(h), (Events{noteOn(30, 55, (double)0.3f), noteOn(31, 56, 2.5), noteOff(90, 55)}));
    EXPECT_EQ(k.event_output_a(h, 3), 0); // past the count
}

TEST_F(KernelTest, ParameterValuesAreRoundedAndClamped) {
    struct Case {
        const char* what;
        std::vector<std::pair<uint32_t, double>> params;
        double expected; // note 60 after the changes
    };
    const Case cases[] = {
        {"semitones 2.5 rounds up", {{kParamSemitones, 2.5}}, 63},
        {"semitones -2.5 rounds up", {{kParamSemitones, -2.5}}, 58},
        {"semitones 40 clamps", {{kParamSemitones, 40}}, 96},
        {"semitones -40 clamps", {{kParamSemitones, -40}}, 24},
        {"value passes single precision first", {{kParamSemitones, 2.4999999}}, 63},
        {"octave 1.5 rounds up", {{kParamOctave, 1.5}}, 84},
        {"octave -3.5 clamps", {{kParamOctave, -3.5}}, 24},
        {"octave 10 clamps", {{kParamOctave, 10}}, 96},
        {"off at 0.49", {{kParamSemitones, 5}, {kParamOn, 0.49}}, 60},
        {"on at 0.5", {{kParamSemitones, 5}, {kParamOn, 0}, {kParamOn, 0.5}}, 65},
        {"semitones and octaves add", {{kParamSemitones, -36}, {kParamOctave, 3}}, 60},
    };
    for (const Case& c : cases) {
        k.runtime_init();
        uint32_t h = create();
        for (auto [index, value] : c.params)
            param(h, 0, index, value);
        on(h, 1, 60);
        EXPECT_EQ(run(h), (Events{noteOn(1, c.expected)})) << c.what;
    }
}

TEST_F(KernelTest, NotesShiftedOutOfRangeDisappear) {
    uint32_t h = create();
    param(h, 0, kParamSemitones, 36);
    param(h, 0, kParamOctave, 3);
    on(h, 1, 55);
    on(h, 2, 56);
    off(h, 3, 56);
    off(h, 4, 55);
    EXPECT_EQ(run(h), (Events{noteOn(1, 127), noteOff(4, 127)}));

    param(h, 0, kParamSemitones, -36);
    param(h, 0, kParamOctave, -3);
    on(h, 1, 71);
    on(h, 2, 72);
    EXPECT_EQ(run(h), (Events{noteOn(2, 0)}));
}

TEST_F(KernelTest, ParameterChangesTakeEffectBeforeNotesAtTheirFrame) {
    uint32_t h = create();
    on(h, 0, 50);
    on(h, 5, 60);
    param(h, 5, kParamSemitones, 12); // pushed after the note at its frame
    on(h, 5, 61);
    on(h, 6, 62);
    EXPECT_EQ(run(h), (Events{noteOn(0, 50), noteOn(5, 72), noteOn(5, 73), noteOn(6, 74)}));
}

TEST_F(KernelTest, EventsAtOrPastTheFrameCountAreDiscarded) {
    uint32_t h = create();
    on(h, 10, 60);
    on(h, 64, 61);
    on(h, 100, 62);
    EXPECT_EQ(run(h, 64), (Events{noteOn(10, 60)}));
    EXPECT_EQ(run(h), Events{});
}

TEST_F(KernelTest, ControlChangeIsRefusedAtProcessAndTheQueueStays) {
    uint32_t h = create();
    on(h, 0, 60);
    EXPECT_EQ(push(h, kCc, 10, 7, 0.5), 0);
    EXPECT_EQ(k.process(h, 128), 2);
    EXPECT_EQ(k.event_output_count(h), 0);
    EXPECT_EQ(k.process(h, 128), 2); // still queued

    int accepted = 0;
    while (push(h, kOn, 20, 61, 0.5) == 0)
        ++accepted;
    EXPECT_EQ(accepted, 62); // the two refused-at-process events still hold their places

    EXPECT_EQ(k.reset(h), 0);
    EXPECT_EQ(run(h), Events{});
}

TEST_F(KernelTest, ResetRestoresDefaultsAndEmptiesTheQueue) {
    uint32_t h = create();
    param(h, 0, kParamSemitones, 5);
    param(h, 0, kParamOn, 0);
    on(h, 1, 40);
    ASSERT_EQ(run(h), (Events{noteOn(1, 40)}));
    param(h, 0, kParamOn, 1);
    on(h, 2, 41);
    EXPECT_EQ(k.reset(h), 0);
    EXPECT_EQ(k.event_output_count(h), 0);
    EXPECT_EQ(run(h), Events{});
    on(h, 3, 42);
    EXPECT_EQ(run(h), (Events{noteOn(3, 42)}));
}

TEST_F(KernelTest, InstancesKeepTheirOwnParametersAndOutput) {
    uint32_t a = create();
    uint32_t b = create();
    param(a, 0, kParamSemitones, 1);
    param(b, 0, kParamSemitones, -1);
    on(a, 1, 60);
    on(b, 2, 60);
    EXPECT_EQ(k.process(a, 128), 0);
    EXPECT_EQ(k.process(b, 128), 0);
    EXPECT_EQ(outputs(a), (Events{noteOn(1, 61)}));
    EXPECT_EQ(outputs(b), (Events{noteOn(2, 59)}));
}

TEST_F(KernelTest, ViewsAreTheEmptyBufferWhateverTheHandle) {
    uint32_t h = create();
    float* first = nullptr;
    size_t count = 99;
    k.input_view(h, &first, &count);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(count, 0u);
    for (uint32_t handle : {0u, h, 77u}) {
        float* data = nullptr;
        count = 99;
        k.output_view(handle, &data, &count);
        EXPECT_EQ(data, first);
        EXPECT_EQ(count, 0u);
        k.input_view(handle, &data, &count);
        EXPECT_EQ(data, first);
    }
}

// ---------------------------------------------------------------------------
// A note-off releases exactly the note its note-on produced.
// ---------------------------------------------------------------------------

struct Step {
    enum Op { Param, On, Off, Run, Reset } op;
    uint32_t a = 0;
    double value = 0;
    uint32_t frame = 0;
};
Step P(uint32_t index, double value, uint32_t frame = 0) {
    return {Step::Param, index, value, frame};
}
Step N(uint32_t note, uint32_t frame = 0) {
    return {Step::On, note, 0.5, frame};
}
Step F(uint32_t note, uint32_t frame = 0) {
    return {Step::Off, note, 0, frame};
}
const Step R{Step::Run};
const Step Z{Step::Reset};

struct Scenario {
    const char* what;
    std::vector<Step> steps;
    Events expected; // the outputs of every run, in order
};

class NoteOffTest : public KernelTest {
protected:
    Events play(const std::vector<Step>& steps) {
        uint32_t h = create();
        Events all;
        for (const Step& s : steps) {
            switch (s.op) {
            case Step::Param:
                param(h, s.frame, s.a, s.value);
                break;
            case Step::On:
                on(h, s.frame, s.a, s.value);
                break;
            case Step::Off:
                off(h, s.frame, s.a);
                break;
            case Step::Run:
                for (const OutEvent& e : run(h))
                    all.push_back(e);
                break;
            case Step::Reset:
                EXPECT_EQ(k.reset(h), 0);
                break;
            }
        }
        return all;
    }
};

TEST_F(NoteOffTest, ReleasesTheNoteItsNoteOnProduced) {
    const Scenario scenarios[] = {
        {"semitones changed while held",
         {P(1, 7), N(60), R, P(1, 0), F(60), R},
         {noteOn(0, 67), noteOff(0, 67)}},
        {"octave changed while held",
         {P(2, 1), N(60), R, P(2, -1), F(60), R},
         {noteOn(0, 72), noteOff(0, 72)}},
        {"switched off while held",
         {P(1, 5), N(60), R, P(0, 0), F(60), R, N(60), F(60, 1), R},
         {noteOn(0, 65), noteOff(0, 65), noteOn(0, 60), noteOff(1, 60)}},
        {"switched on while held",
         {P(0, 0), P(1, 5), N(60), R, P(0, 1), F(60), R},
         {noteOn(0, 60), noteOff(0, 60)}},
        {"changed within one call",
         {P(1, 7), N(60, 0), P(1, 0, 5), F(60, 10), R},
         {noteOn(0, 67), noteOff(10, 67)}},
        {"same pitch struck twice with a change between",
         {P(1, 2), N(60), R, P(1, 4), N(60), R, F(60, 3), F(60, 4), R},
         {noteOn(0, 62), noteOn(0, 64), noteOff(3, 62), noteOff(4, 64)}},
        {"dropped note-on drops its note-off though now in range",
         {P(1, 36), P(2, 3), N(100), R, P(1, 0), P(2, 0), F(100), R, N(100), F(100, 1), R},
         {noteOn(0, 100), noteOff(1, 100)}},
        {"note-off follows its note-on out of the range of the current shift",
         {N(60), R, P(1, 36), P(2, 3), F(60), R},
         {noteOn(0, 60), noteOff(0, 60)}},
        {"held across a reset", {P(1, 7), N(60), R, Z, F(60), R}, {noteOn(0, 67), noteOff(0, 67)}},
        {"note-off without a note-on follows the current shift",
         {P(1, 3), F(60), R, N(60), F(60, 1), F(60, 2), R},
         {noteOff(0, 63), noteOn(0, 63), noteOff(1, 63), noteOff(2, 63)}},
        {"pitches are tracked separately",
         {P(1, 1), N(60), N(61), R, P(1, 2), F(61), F(60), R},
         {noteOn(0, 61), noteOn(0, 62), noteOff(0, 62), noteOff(0, 61)}},
    };
    for (const Scenario& s : scenarios) {
        k.runtime_init();
        EXPECT_EQ(play(s.steps), s.expected) << s.what;
    }
}

TEST_F(NoteOffTest, EightOverlappingStrikesOfOnePitchAreRemembered) {
    // Nine strikes of pitch 60 at semitones 1 to 9, then nine note-offs: the
    // first eight release what their note-ons produced; the ninth strike was
    // not remembered, so its note-off follows the current shift.
    std::vector<Step> steps;
    Events expected;
    for (int i = 1; i <= 9; ++i) {
        steps.insert(steps.end(), {P(1, i), N(60), R});
        expected.push_back(noteOn(0, 60 + i));
    }
    steps.push_back(P(1, 20));
    for (uint32_t i = 0; i < 9; ++i)
        steps.push_back(F(60, i));
    steps.push_back(R);
    for (int i = 1; i <= 8; ++i)
        expected.push_back(noteOff(i - 1, 60 + i));
    expected.push_back(noteOff(8, 80));
    EXPECT_EQ(play(steps), expected);
}

// ---------------------------------------------------------------------------
// Channels: a key is a pitch on a channel.
// ---------------------------------------------------------------------------

struct ChannelOut {
    double kind, frame, note, level, channel;
    bool operator==(const ChannelOut&) const = default;
};

std::ostream& operator<<(std::ostream& os, const ChannelOut& e) {
    return os << "{kind " << e.kind << ", frame " << e.frame << ", note " << e.note << ", level "
              << e.level << ", channel " << e.channel << "}";
}

class ChannelTest : public KernelTest {
protected:
    double push(uint32_t h, uint32_t kind, uint32_t frame, uint32_t a, uint32_t channel,
                double value) {
        return k.push_channel_event(h, kind, frame, a, channel, value);
    }
    std::vector<ChannelOut> run(uint32_t h) {
        EXPECT_EQ(k.process(h, 128), 0);
        std::vector<ChannelOut> out;
        for (uint32_t i = 0; i < k.event_output_count(h); ++i)
            out.push_back({k.event_output_kind(h, i), k.event_output_frame(h, i),
                           k.event_output_a(h, i), k.event_output_b(h, i),
                           k.event_output_channel(h, i)});
        return out;
    }
};

TEST_F(ChannelTest, ChannelsAbove15AreRefusedAndAParameterHasNone) {
    uint32_t h = create();
    EXPECT_EQ(push(h, kOn, 0, 60, 15, 0.5), 0);
    for (uint32_t kind : {kOn, kOff, kCc, kPressure})
        EXPECT_EQ(push(h, kind, 0, 60, 16, 0.5), 2) << "kind " << kind;
    EXPECT_EQ(push(h, kOn, 0, 60, 0xFFFFFFFFu, 0.5), 2);
    EXPECT_EQ(push(h, kParam, 0, kParamSemitones, 99, 2), 0);
    EXPECT_EQ(push(0, kOn, 0, 60, 16, 0.5), 1); // the handle is checked first
    EXPECT_EQ(k.event_output_channel(h, 0), 0); // nothing handed out yet
}

// The same key struck on channels 0 and 1 with a change between is two
// notes: each note-off, whatever their order, releases its own channel's
// note with its own velocity; pressure follows its channel's note.
TEST_F(ChannelTest, TheSameKeyOnTwoChannelsIsTwoNotes) {
    uint32_t h = create();
    ASSERT_EQ(push(h, kOn, 0, 60, 0, 0.5), 0);
    ASSERT_EQ(push(h, kParam, 1, kParamSemitones, 0, 3), 0);
    ASSERT_EQ(push(h, kOn, 2, 60, 1, 0.75), 0);
    ASSERT_EQ(push(h, kPressure, 3, 60, 0, 0.25), 0);
    ASSERT_EQ(push(h, kPressure, 4, 60, 1, 1), 0);
    ASSERT_EQ(push(h, kPressure, 5, 60, 2, 1), 0); // not sounding on channel 2
    ASSERT_EQ(push(h, kOff, 6, 60, 1, 0.5), 0);
    ASSERT_EQ(push(h, kOff, 7, 60, 0, 1), 0);
    ASSERT_EQ(push(h, kPressure, 8, 60, 0, 1), 0); // released
    EXPECT_EQ(run(h), (std::vector<ChannelOut>{{kOn, 0, 60, 0.5, 0},
                                               {kOn, 2, 63, 0.75, 1},
                                               {kPressure, 3, 60, 0.25, 0},
                                               {kPressure, 4, 63, 1, 1},
                                               {kOff, 6, 63, 0.5, 1},
                                               {kOff, 7, 60, 1, 0}}));
}

// Pressure goes to the key's newest sounding strike and vanishes with a
// dropped one; the plain push is channel 0.
TEST_F(ChannelTest, PressureFollowsTheNewestStrikeAndVanishesWithADroppedOne) {
    uint32_t h = create();
    ASSERT_EQ(push(h, kParam, 0, kParamSemitones, 0, 2), 0);
    ASSERT_EQ(push(h, kOn, 0, 60, 4, 0.5), 0);
    ASSERT_EQ(push(h, kParam, 1, kParamSemitones, 0, 30), 0);
    ASSERT_EQ(push(h, kOn, 1, 60, 4, 0.5), 0);
    ASSERT_EQ(push(h, kOn, 1, 100, 4, 0.5), 0); // 130: dropped
    ASSERT_EQ(push(h, kPressure, 2, 60, 4, 0.5), 0);
    ASSERT_EQ(push(h, kPressure, 2, 100, 4, 0.5), 0);
    ASSERT_EQ(k.push_event(h, kOn, 3, 10, 0.5), 0);
    ASSERT_EQ(push(h, kPressure, 4, 10, 0, 0.5), 0);
    EXPECT_EQ(run(h), (std::vector<ChannelOut>{{kOn, 0, 62, 0.5, 4},
                                               {kOn, 1, 90, 0.5, 4},
                                               {kPressure, 2, 90, 0.5, 4},
                                               {kOn, 3, 40, 0.5, 0},
                                               {kPressure, 4, 40, 0.5, 0}}));
}

} // namespace
} // namespace velto::test
