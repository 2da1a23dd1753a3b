// The engine on the real transpose kernel, and on its script-style
// reference: which calls the engine makes under the module lock, and many
// instances of each at once.

#include "product/params.h"
#include "products/tonara/kernel/reference_kernel.h"
#include "products/tonara/kernel/transpose_kernel.h"
#include "products/tonara/params.h"
#include "tests/engine/engine_test_support.h"
#include "tests/engine/stress_script.h"
#include "tests/support/alloc_guard.h"

#include <gmock/gmock.h>

#include <memory>
#include <vector>

namespace velto::test {
namespace {

using ::testing::ElementsAre;

// Runs the engine on the real transpose kernel: tests queue notes and parameter changes, process
// blocks without audio channels, then compare the MIDI output and the diagnostics. Parameters
// arrive by two routes: setParamValue takes plain units such as 7 semitones, while
// pushParamNormalized takes a value from 0 to 1 tied to a frame, which this helper computes from
// plain units. Live engines count towards a process-wide limit, so an engine must not outlive its
// test.
double semitones(double plain) {
    return toNormalized(VELTO_PARAMS[kParamSemitones], plain);
}

class TransposerEngine : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(engine->setup(48000, 512)); }
    void run(int32_t frames) { engine->processBlock(nullptr, 0, nullptr, 0, frames); }
    std::vector<Diagnostic> drained() {
        // Draining comes before the read, so that diagnostics from the blocks just run are in the
        // ring.
        engine->drainRuntimeDiagnostics();
        return ringRecords(engine->diagnosticRing());
    }

    // GoogleTest builds a new fixture for each test, so parameters start at their defaults and the
    // kernel instance is given back afterwards.
    std::unique_ptr<KernelEngine> engine = std::make_unique<KernelEngine>();
};

TEST_F(TransposerEngine, UsesTheBuiltInModuleInitialisedOnce) {
    ASSERT_NE(KernelModule::builtIn(), nullptr);
    EXPECT_TRUE(engine->hasKernel());
    EXPECT_TRUE(KernelModule::builtIn()->initialised());
    EXPECT_FALSE(engine->rateConverted()); // the transposer runs at any positive rate
    KernelEngine second;
    ASSERT_TRUE(second.setup(44100, 256));
    EXPECT_FALSE(second.rateConverted());
    EXPECT_EQ(second.latencyFrames(), 0);
}

TEST_F(TransposerEngine, ActivationBuildsNoAudioPathForTheEventOnlyKernel) {
    // The transposer has no audio channels: no setup, at any rate, builds
    // the rate adapter's FIFOs or filter tables.
    const uint64_t builds = RateTables::buildCount();
    for (const double rate : {44100.0, 96000.0, 48000.0}) {
        ASSERT_TRUE(engine->setup(rate, 512));
        EXPECT_FALSE(engine->rateAdapter().ready()) << rate;
        EXPECT_EQ(engine->rateAdapter().inputFifo().capacity(), 0u) << rate;
    }
    EXPECT_EQ(RateTables::buildCount(), builds);
}

TEST_F(TransposerEngine, ANoteAtFrame200OfA300FrameBlockComesBackShiftedAtFrame200) {
    engine->setParamValue(kParamSemitones, 7);
    engine->setParamValue(kParamOctave, -1);
    engine->pushNoteOn(60, 0.5, 200, 0, 9);
    run(300);
    EXPECT_THAT(midiRecords(*engine), ElementsAre(Record{200, 0x99, 55, 64}));
    engine->pushNoteOff(60, 0.25, 299, 0, 9);
    run(300);
    EXPECT_THAT(midiRecords(*engine), ElementsAre(Record{299, 0x89, 55, 32}));
}

// The transposer through only the one-by-one entries without channels, as a
// kernel built before them has: it pairs a note-off with the oldest strike of
// its key on any channel, and the engine gives each output its note's channel.
// One key held on two channels is still released separately while the shift
// holds.
TEST_F(TransposerEngine, WithoutChannelEntriesTheEngineKeepsTheChannels) {
    static velto_kernel_api plain = [] {
        velto_kernel_api copy = *velto_transpose_kernel();
        copy.push_events = nullptr;
        copy.read_outputs = nullptr;
        copy.run_call = nullptr;
        copy.push_channel_event = nullptr;
        copy.event_output_channel = nullptr;
        return copy;
    }();
    engine.reset();
    KernelModule module(&plain);
    engine = std::make_unique<KernelEngine>(&module);
    ASSERT_TRUE(engine->setup(48000, 512));
    engine->setParamValue(kParamSemitones, 12);
    engine->pushNoteOn(120, 0.5, 4, 0, 5); // 132: dropped
    engine->pushNoteOn(60, 0.5, 4, 0, 0);
    engine->pushNoteOn(60, 0.5, 4, 0, 1);
    engine->pushPolyPressure(60, 0.5, 8, 0, 1);
    engine->pushNoteOff(60, 0.25, 9, 0, 1);
    engine->pushNoteOff(60, 0.0, 200, 0, 0);
    run(300);
    EXPECT_THAT(midiRecords(*engine), ElementsAre(Record{4, 0x90, 72, 64}, Record{4, 0x91, 72, 64},
                                                  Record{8, 0xA1, 72, 64}, Record{9, 0x81, 72, 32},
                                                  Record{200, 0x80, 72, 0}));
    engine.reset(); // before the module goes
}

TEST_F(TransposerEngine, AParameterQueuedAfterANoteAtTheSameFrameShiftsIt) {
    engine->pushNoteOn(60, 1.0, 5, 0, 0);
    engine->pushParamNormalized(kParamSemitones, semitones(2), 5);
    engine->pushNoteOn(60, 1.0, 4, 0, 0);
    run(64);
    // The note at frame 4 was pushed last yet comes out first and unshifted, so frame order beats
    // push order; at frame 5 the change applies before the note.
    EXPECT_THAT(midiRecords(*engine),
                ElementsAre(Record{4, 0x90, 60, 127}, Record{5, 0x90, 62, 127}));
}

TEST_F(TransposerEngine, VelocitiesTravelAndComeBackRounded) {
    struct Case {
        double velocity;
        bool delivered;
        int data2;
    };
    const Case cases[] = {
        {0.5, true, 64}, {1.0, true, 127}, {1.0 / 127, true, 1}, {2.5, true, 64}, {1.5, false, 0}};
    for (const Case& c : cases) {
        engine->pushNoteOn(60, c.velocity, 3, 0, 0);
        run(64);
        if (c.delivered) {
            ASSERT_EQ(engine->midiOutputCount(), 1) << c.velocity;
            EXPECT_EQ(engine->midiOutput()[0].data2, c.data2) << c.velocity;
        } else {
            EXPECT_EQ(engine->midiOutputCount(), 0) << c.velocity;
        }
    }
    // Drained once after all five runs, so a single record also proves that 2.5 raised no
    // diagnostic.
    const std::vector<Diagnostic> ring = drained();
    ASSERT_EQ(ring.size(), 1u); // the refused 1.5
    EXPECT_EQ(ring[0].code, 22u);
}

TEST_F(TransposerEngine, NoNoteIsLostInACrowdedChunk) {
    std::vector<Record> expected;
    for (int i = 0; i < 70; ++i) {
        engine->pushNoteOn(20 + i, 1.0, i, 0, 0);
        expected.push_back(Record{i, 0x90, 20 + i, 127});
    }
    // 80 note-offs at one frame: the call that reaches it takes the 6 notes
    // left over and 58 of them; the other 22 follow one frame later.
    for (int i = 0; i < 80; ++i)
        engine->pushNoteOff(i, 100, 0, 0);
    // The 150 events split into calls of 64, 64 and 22, so note-off 57 is the last at frame 100
    // and 58 the first at 101.
    for (int i = 0; i < 80; ++i)
        expected.push_back(Record{i < 58 ? 100 : 101, 0x80, i, 0});
    run(128);
    EXPECT_EQ(midiRecords(*engine), expected);
    EXPECT_TRUE(drained().empty());
}

TEST_F(TransposerEngine, NotesShiftedPast127VanishWithoutDiagnostics) {
    engine->setParamValue(kParamSemitones, 36);
    engine->setParamValue(kParamOctave, 3);
    engine->pushNoteOn(55, 1.0, 0, 0, 0);
    engine->pushNoteOn(56, 1.0, 1, 0, 0);
    run(64);
    // The shift is 36 + 3 * 12 = 72: 55 lands on 127, the highest MIDI note, while 56 would be 128
    // and is dropped.
    EXPECT_THAT(midiRecords(*engine), ElementsAre(Record{0, 0x90, 127, 127}));
    EXPECT_TRUE(drained().empty());
}

// Every slot of the kernel taken (the fixture's engine holds one, the test
// takes the rest through the kernel's own entries): one engine more is
// refused with the fatal diagnostics, and takes a slot once one is freed.
TEST_F(TransposerEngine, AnEngineBeyondTheKernelsLastSlotIsRefused) {
    const velto_kernel_api& k = *velto_transpose_kernel();
    std::vector<uint32_t> taken;
    for (double handle; (handle = k.create(128, 0, 0, 48000)) != 0;)
        taken.push_back(static_cast<uint32_t>(handle));
    EXPECT_EQ(taken.size(), VELTO_KERNEL_MAX_INSTANCES - 1u);
    KernelEngine last;
    ::testing::internal::CaptureStderr();
    EXPECT_FALSE(last.setup(48000, 128));
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "velto-plugin-shell: kernel setup failed at 48000 Hz\n");
    const std::vector<Diagnostic> ring = ringRecords(last.diagnosticRing());
    ASSERT_EQ(ring.size(), 2u);
    EXPECT_EQ(ring[0].code, 1u);
    EXPECT_EQ(ring[1].code, 15u);
    EXPECT_EQ(k.destroy(taken.back()), 0); // a freed slot is taken again
    taken.pop_back();
    EXPECT_TRUE(last.setup(48000, 128));
    for (uint32_t handle : taken)
        k.destroy(handle);
}

TEST_F(TransposerEngine, BlocksAllocateNothingOnTheRealKernel) {
    // Created after SetUp, so the allocations made while setting up the engine are not counted.
    AllocationGuard guard;
    for (int block = 0; block < 200; ++block) {
        for (int i = 0; i < 30; ++i) {
            // The stride of 17 wraps within the block (from block 19 on, i = 29 passes 511), so
            // notes are pushed out of frame order and the engine must order them without
            // allocating.
            engine->pushNoteOn(40 + i, 0.75, (i * 17 + block) % 512, 0, 0);
            engine->pushNoteOff(40 + i, (i * 29 + 3) % 512, 0, 0);
        }
        engine->pushParamNormalized(kParamSemitones, (block % 9) / 9.0, block % 512);
        engine->setParamValue(kParamOctave, block % 3 - 1);
        run(512);
    }
    EXPECT_EQ(guard.allocations(), 0u);
    EXPECT_EQ(guard.deallocations(), 0u);
}

// A copy of the built-in table whose creation, destruction and processing
// entries first look whether the module lock is held, by trying to take it
// (single-threaded, so a failed try means the engine holds it).
struct LockProbe {
    static inline KernelModule* module = nullptr;
    // [0]: calls naming an instance (process, run_call); [1]: creation and
    // destruction. How many were made, and how many under the module lock.
    static inline int calls[2] = {};
    static inline int locked[2] = {};

    static void note(int which) {
        ++calls[which];
        if (!module->tryLockModule())
            ++locked[which];
        else
            module->unlockModule();
    }
    static const velto_kernel_api& inner() { return *velto_transpose_kernel(); }
    static double create(uint32_t maxBlock, uint32_t in, uint32_t out, double rate) {
        note(1);
        return inner().create(maxBlock, in, out, rate);
    }
    static double destroy(uint32_t handle) {
        note(1);
        return inner().destroy(handle);
    }
    static double process(uint32_t handle, uint32_t frames) {
        note(0);
        return inner().process(handle, frames);
    }
    static double runCall(uint32_t h, const velto_kernel_event* events, uint32_t count,
                          double* statuses, uint32_t frames, velto_kernel_output* outputs,
                          uint32_t capacity, double* outputCount) {
        note(0);
        return inner().run_call(h, events, count, statuses, frames, outputs, capacity, outputCount);
    }

    static velto_kernel_api table(uint32_t properties, bool oneEntry) {
        velto_kernel_api t = inner();
        t.create = create;
        t.destroy = destroy;
        t.process = process;
        t.run_call = oneEntry ? runCall : nullptr;
        t.properties = properties;
        return t;
    }
};

// A kernel that declares per-instance state is called without the module
// lock, however the engine calls it; one that declares nothing is called
// under it. Creation and destruction take the lock either way.
TEST(KernelLocks, OnlyAKernelWithSharedStateIsCalledUnderTheModuleLock) {
    struct Case {
        uint32_t properties;
        bool oneEntry;
        bool instanceCallsLocked;
    };
    const Case cases[] = {
        {VELTO_KERNEL_INSTANCE_STATE, true, false},
        {VELTO_KERNEL_INSTANCE_STATE, false, false},
        {0, true, true},
        {0, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.properties ? "per-instance state" : "shared state") +
                     (c.oneEntry ? ", one entry" : ", batched"));
        static velto_kernel_api table;
        table = LockProbe::table(c.properties, c.oneEntry);
        KernelModule module(&table);
        EXPECT_EQ(module.serialisesInstances(), c.instanceCallsLocked);
        LockProbe::module = &module;
        LockProbe::calls[0] = LockProbe::calls[1] = 0;
        LockProbe::locked[0] = LockProbe::locked[1] = 0;
        {
            KernelEngine engine(&module);
            ASSERT_TRUE(engine.setup(48000, 512));
            ASSERT_TRUE(engine.setup(48000, 512)); // destroys the first instance
            engine.pushNoteOn(60, 0.5, 10, 0, 0);
            engine.processBlock(nullptr, 0, nullptr, 0, 512);
            ASSERT_EQ(engine.midiOutputCount(), 1);
        }
        EXPECT_EQ(LockProbe::calls[0], 4); // four chunks
        EXPECT_EQ(LockProbe::locked[0], c.instanceCallsLocked ? 4 : 0);
        EXPECT_EQ(LockProbe::calls[1], 4); // two creations, two destructions
        EXPECT_EQ(LockProbe::locked[1], 4);
    }
    EXPECT_TRUE(KernelModule(velto_transpose_reference_kernel()).serialisesInstances());
    EXPECT_FALSE(KernelModule::builtIn()->serialisesInstances());
}

// 512 engines at once on the script-style reference (its table grown from 32
// slots on the way) and 512 on the built-in kernel: each pair, playing the
// same script, gives the same records.
TEST(ManyInstances, FiveHundredTwelveEnginesOnTheReferenceMatchTheBuiltIn) {
    constexpr int kEngines = 512;
    constexpr int kBlocks = 12;
    KernelModule reference(velto_transpose_reference_kernel());
    std::vector<std::unique_ptr<KernelEngine>> onReference, onBuiltIn;
    for (int i = 0; i < kEngines; ++i) {
        onReference.push_back(std::make_unique<KernelEngine>(&reference));
        onBuiltIn.push_back(std::make_unique<KernelEngine>());
        ASSERT_TRUE(onReference.back()->setup(48000, kStressMaxFrames)) << i;
        ASSERT_TRUE(onBuiltIn.back()->setup(48000, kStressMaxFrames)) << i;
    }
    int differing = 0;
    for (uint32_t i = 0; i < kEngines; ++i) {
        std::vector<uint64_t> want, got;
        playStressScript(*onBuiltIn[i], 7000 + i, kBlocks, want);
        playStressScript(*onReference[i], 7000 + i, kBlocks, got);
        EXPECT_GT(want.size(), 20u) << "engine " << i;
        if (got != want && differing++ < 3) ADD_FAILURE() << "engine " << i << " differs";
    }
    EXPECT_EQ(differing, 0);
}

} // namespace
} // namespace velto::test
