// KernelEngine's event-only blocks: intake, ordering, chunking, republishing,
// the kernel's per-chunk limit, refusals and the MIDI output conversion.

#include "product/params.h"
#include "products/tonara/params.h"
#include "tests/engine/engine_test_support.h"
#include "tests/support/alloc_guard.h"

#include <gmock/gmock.h>

#include <cmath>
#include <cstdio>
#include <limits>

namespace velto::test {
namespace {

using ::testing::ElementsAre;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// The normalized value of a plain semitone offset.
double semitones(double plain) {
    // Semitones run from -36 to 36, so a plain 12 becomes (12 + 36) / 72 = 2/3. Going through the
    // product's own table lets the tests speak in semitones while still exercising the intake's
    // conversion back to plain values.
    return toNormalized(VELTO_PARAMS[kParamSemitones], plain);
}

// One event as the kernel received it. The frame counts from the start of the chunk, not of the
// block; a is the note number or, for kind 1, the parameter index; value is the velocity or the
// plain parameter value. The status is what the kernel's entry returned.
struct Push {
    uint32_t kind;
    uint32_t frame;
    uint32_t a;
    double value;
    double status;
    // The doubles are compared exactly, so expected values must be ones the engine reproduces bit
    // for bit, such as 0.5 or 12.0. A NaN in either field would make a push unequal even to
    // itself.
    bool operator==(const Push& o) const {
        return kind == o.kind && frame == o.frame && a == o.a && value == o.value &&
               status == o.status;
    }
};

// GoogleTest finds this operator by argument-dependent lookup and uses it to print pushes when a
// matcher fails, instead of dumping raw bytes.
std::ostream& operator<<(std::ostream& os, const Push& p) {
    return os << "{kind " << p.kind << ", frame " << p.frame << ", a " << p.a << ", value "
              << p.value << ", status " << p.status << "}";
}

std::vector<Push> asPushes(const std::vector<KernelCall>& calls) {
    std::vector<Push> out;
    // Keeps call order, which the ordering tests rely on, and drops the other entries. The place
    // of a push relative to the Process calls is lost here, so tests that need it walk the raw
    // call list.
    for (const KernelCall& c : calls)
        if (c.entry == KernelEntry::PushEvent)
            out.push_back(Push{c.kind, c.frame, c.a, c.value, c.result});
    return out;
}

using EngineBlock = ScriptedEngineTest;

TEST_F(EngineBlock, RunsA300FrameBlockAsThreeChunksAndReturnsANoteAtItsBlockFrame) {
    setUpEngine(48000, 512);
    // The arguments in use here are the note, velocity, frame and, last, the channel. Frame 200
    // lies 72 frames into the second chunk, since 200 - 128 = 72, and channel 9 returns as the low
    // nibble of status 0x99.
    ASSERT_TRUE(engine->pushNoteOn(60, 0.5, 200, 0, 9));
    run(300);

    std::vector<uint32_t> chunks;
    std::vector<KernelEntry> order;
    for (const KernelCall& call : kernel.calls()) {
        if (call.entry == KernelEntry::Process) chunks.push_back(call.frame);
        if (call.entry == KernelEntry::Process || call.entry == KernelEntry::PushEvent)
            order.push_back(call.entry);
    }
    // 300 frames are 128 + 128 + 44: full chunks first, then the remainder.
    EXPECT_THAT(chunks, ElementsAre(128u, 128u, 44u));
    // Pushed during the second chunk, at its frame 72.
    EXPECT_THAT(order, ElementsAre(KernelEntry::Process, KernelEntry::PushEvent,
                                   KernelEntry::Process, KernelEntry::Process));
    // The kernel must see the frame relative to its chunk. Handing over 200 unchanged would point
    // past the end of a 128-frame chunk.
    EXPECT_THAT(asPushes(pushes()), ElementsAre(Push{VELTO_KERNEL_EVENT_NOTE_ON, 72, 60, 0.5, 0}));
    // Back at frame 200, on its input channel.
    EXPECT_THAT(midiRecords(*engine), ElementsAre(Record{200, 0x99, 60, 64}));
    EXPECT_EQ(engine->eventCount(), 0);
}

TEST_F(EngineBlock, DeliversEventsInFrameOrderKeepingArrivalOrderWithinAFrame) {
    setUpEngine();
    engine->pushNoteOn(63, 1.0, 3, 0, 0);
    engine->pushNoteOn(61, 1.0, 1, 0, 0);
    engine->pushNoteOn(70, 1.0, 7, 0, 0);
    // The form without a velocity sends 0, which is why the push and the record expected below
    // both end in a zero velocity.
    engine->pushNoteOff(71, 7, 0, 0);
    engine->pushNoteOn(64, 1.0, 5, 0, 0);
    // semitones(2) is 38/72, which the intake turns back into a plain 2. The engine must not
    // reorder this ahead of note 64, because the sort goes by frame alone and leaves ties as they
    // arrived.
    engine->pushParamNormalized(kParamSemitones, semitones(2), 5); // after the note, same frame
    run(64);

    // Sorted by frame, the arrival sequence 3, 1, 7, 7, 5, 5 becomes 1, 3, 5, 5, 7, 7. Both pairs
    // of equal frames keep their arrival order: the note before the parameter at 5, the note-on
    // before the note-off at 7.
    EXPECT_THAT(asPushes(pushes()),
                ElementsAre(Push{2, 1, 61, 1.0, 0}, Push{2, 3, 63, 1.0, 0}, Push{2, 5, 64, 1.0, 0},
                            Push{1, 5, 1, 2.0, 0}, Push{2, 7, 70, 1.0, 0}, Push{3, 7, 71, 0.0, 0}));
    // The kernel takes a frame's parameters before its notes: the note at 5
    // is already shifted by the new offset.
    EXPECT_THAT(midiRecords(*engine),
                ElementsAre(Record{1, 0x90, 61, 127}, Record{3, 0x90, 63, 127},
                            Record{5, 0x90, 66, 127}, Record{7, 0x90, 72, 127},
                            Record{7, 0x80, 73, 0}));
}

TEST_F(EngineBlock, SortsAFullQueueInReverseOrderStably) {
    setUpEngine(48000, 2048);
    // Frames 2047 down to 0, two notes per frame for the lower half.
    int pushed = 0;
    // Fully reversed input makes a sort do the most reordering. These 1024 single notes take up
    // half the queue.
    for (int frame = 2047; frame >= 1024; --frame, ++pushed)
        engine->pushNoteOn(60, 1.0, frame, 0, 0);
    // Frames 1023 down to 512 carry two notes each, another 1024 events, which fills the queue to
    // exactly 2048. Notes 10 and 11 share a frame, so only a stable sort keeps them in this order.
    for (int frame = 1023; frame >= 512; --frame) {
        engine->pushNoteOn(10, 1.0, frame, 0, 0);
        engine->pushNoteOn(11, 1.0, frame, 0, 0);
        pushed += 2;
    }
    ASSERT_EQ(pushed, 2048);
    run(2048);
    const std::vector<Push> got = asPushes(pushes());
    ASSERT_EQ(got.size(), 2048u);
    // Absolute frames are non-decreasing, and each frame of the lower half
    // keeps note 10 before note 11.
    std::vector<int> absolute;
    int offset = 0; // no pile-up at the last frame here: calls follow each other
    for (const KernelCall& call : kernel.calls()) {
        // Process is recorded after the pushes of its chunk, so the running total is still the
        // chunk's start when those pushes are seen. A note at block frame 600 arrives with offset
        // 512 and chunk frame 88.
        if (call.entry == KernelEntry::Process) offset += int(call.frame);
        if (call.entry == KernelEntry::PushEvent) absolute.push_back(offset + int(call.frame));
    }
    // The chunk lengths must add up to the whole block, otherwise the absolute frames rebuilt here
    // would mean nothing.
    EXPECT_EQ(offset, 2048);
    for (std::size_t i = 1; i < absolute.size(); ++i)
        ASSERT_LE(absolute[i - 1], absolute[i]) << i;
    // The paired frames are the lowest ones used, so after sorting they fill the first 1024
    // places: even places hold note 10 and odd places note 11.
    for (std::size_t i = 0; i < 1024; i += 2) {
        EXPECT_EQ(got[i].a, 10u) << i;
        EXPECT_EQ(got[i + 1].a, 11u) << i;
    }
}

TEST_F(EngineBlock, EventsOutsideTheBlockVanishWithTheQueue) {
    setUpEngine();
    // A 64-frame block accepts frames 0 to 63. These three pushes probe just below the range, just
    // above it, and its last valid frame.
    engine->pushNoteOn(60, 1.0, -1, 0, 0);
    engine->pushNoteOn(61, 1.0, 64, 0, 0);
    engine->pushNoteOn(62, 1.0, 63, 0, 0);
    run(64);
    EXPECT_THAT(asPushes(pushes()), ElementsAre(Push{2, 63, 62, 1.0, 0}));
    EXPECT_EQ(engine->eventCount(), 0);
    kernel.clearCalls();
    // A longer block follows on purpose: had the note at frame 64 been carried over instead of
    // dropped, a 128-frame block would have room to deliver it.
    run(128);
    EXPECT_TRUE(pushes().empty());
    EXPECT_TRUE(ringRecords(engine->diagnosticRing()).empty());
}

TEST_F(EngineBlock, RepublishesOnlyParametersTheKernelDoesNotHave) {
    setUpEngine();
    // setParamValue bypasses the event queue. The engine notices at the next block that the
    // kernel's copy differs and pushes the value at frame 0.
    engine->setParamValue(kParamSemitones, 12);
    run(64);
    EXPECT_THAT(asPushes(pushes()), ElementsAre(Push{1, 0, 1, 12.0, 0}));

    kernel.clearCalls();
    // A block with no change in between shows that a value is sent once, not in every block.
    run(64);
    engine->setParamValue(kParamSemitones, 12); // the kernel already has it
    run(64);
    EXPECT_TRUE(pushes().empty());

    engine->setParamValue(kParamOctave, -1);
    engine->setParamValue(3, 5); // no such parameter: ignored
    run(64);
    EXPECT_THAT(asPushes(pushes()), ElementsAre(Push{1, 0, 2, -1.0, 0}));
    EXPECT_EQ(engine->paramValue(kParamSemitones), 12.0);
    EXPECT_EQ(engine->paramValue(kParamOctave), -1.0);
}

TEST_F(EngineBlock, AParameterChangedAtFrameZeroIsNotRepublishedInThatBlock) {
    setUpEngine();
    engine->setParamValue(kParamSemitones, 12);
    // The stored 12 and the queued 18 compete for frame 0. Only the queued one may reach the
    // kernel; a 12 sent as well would be a needless extra push.
    engine->pushParamNormalized(kParamSemitones, semitones(18), 0);
    // Three chunks are run, so the check also covers the later ones: nothing is republished at
    // their starts either.
    run(300);
    EXPECT_THAT(asPushes(pushes()), ElementsAre(Push{1, 0, 1, 18.0, 0}));
    EXPECT_EQ(engine->paramValue(kParamSemitones), 18.0);
}

TEST_F(EngineBlock, ALaterChangeInTheBlockIsPrecededByTheRepublishedValue) {
    setUpEngine();
    engine->setParamValue(kParamSemitones, 12);
    // Up to frame 50 the kernel must work with 12, so here the stored value cannot be skipped in
    // favour of the queued one.
    engine->pushParamNormalized(kParamSemitones, semitones(18), 50);
    run(300);
    EXPECT_THAT(asPushes(pushes()), ElementsAre(Push{1, 0, 1, 12.0, 0}, Push{1, 50, 1, 18.0, 0}));
}

TEST_F(EngineBlock, AZeroFrameBlockStoresParametersForTheNextBlock) {
    setUpEngine();
    // Frame 10 lies outside a block of no frames, yet the parameter still takes effect. Parameter
    // values survive such a block, whereas the note pushed next is lost with the queue.
    engine->pushParamNormalized(kParamSemitones, semitones(-5), 10);
    engine->pushNoteOn(60, 1.0, 0, 0, 0);
    run(0);
    EXPECT_TRUE(kernel.calls().empty());
    EXPECT_EQ(engine->midiOutputCount(), 0);
    EXPECT_EQ(engine->eventCount(), 0);
    EXPECT_EQ(engine->paramValue(kParamSemitones), -5.0);

    engine->pushNoteOn(60, 1.0, 0, 0, 0);
    run(64);
    // The stored -5 goes out ahead of the note, so note 60 sounds as 55. The single note here also
    // proves that the one from the empty block did not return.
    EXPECT_THAT(asPushes(pushes()), ElementsAre(Push{1, 0, 1, -5.0, 0}, Push{2, 0, 60, 1.0, 0}));
    EXPECT_THAT(midiRecords(*engine), ElementsAre(Record{0, 0x90, 55, 127}));
}

TEST_F(EngineBlock, ABlockLongerThanAnnouncedIsRefusedAndItsEventsLost) {
    setUpEngine(48000, 256);
    engine->pushNoteOn(60, 1.0, 10, 0, 0);
    // 300 frames exceed the 256 given at setup. The block is refused as a whole, not cut down to
    // the announced length.
    run(300);
    EXPECT_TRUE(kernel.calls().empty());
    EXPECT_EQ(engine->midiOutputCount(), 0);
    // This block is valid and would have room for a note at frame 10, so the absence of pushes
    // shows that the refused block emptied the queue. It also adds no second diagnostic.
    run(256);
    EXPECT_TRUE(pushes().empty());
    const std::vector<Diagnostic> ring = drained();
    ASSERT_EQ(ring.size(), 1u);
    EXPECT_EQ(ring[0].code, 4u);
    EXPECT_EQ(ring[0].severity, VELTO_SEVERITY_ERROR);
    EXPECT_EQ(ring[0].message, "audio process callback failed; output was cleared");
}

TEST_F(EngineBlock, RefusedAndEmptyBlocksNeverRepeatThePreviousOutput) {
    setUpEngine(48000, 256);
    engine->pushNoteOn(60, 1.0, 10, 0, 0);
    run(64);
    ASSERT_EQ(engine->midiOutputCount(), 1);
    // The output count has to be cleared before any early return. Otherwise the caller would read
    // the previous block's note again and play it twice.
    run(0);
    EXPECT_EQ(engine->midiOutputCount(), 0);

    engine->pushNoteOn(60, 1.0, 10, 0, 0);
    run(64);
    ASSERT_EQ(engine->midiOutputCount(), 1);
    run(300);
    EXPECT_EQ(engine->midiOutputCount(), 0);
}

TEST_F(EngineBlock, AFailedChunkProducesNoOutputAndOneCode4) {
    setUpEngine();
    // Every chunk reports one note at its frame 1; the second chunk fails.
    kernel.script().failingProcessCalls = {1};
    kernel.script().fixedOutputs = {{2, 1, 60, 1.0}};
    run(300);
    // The chunks start at 0, 128 and 256, so their notes would fall at 1, 129 and 257. Only 129 is
    // missing: a failed chunk loses its own output but does not stop the chunks after it.
    EXPECT_THAT(midiRecords(*engine),
                ElementsAre(Record{1, 0x90, 60, 127}, Record{257, 0x90, 60, 127}));
    const std::vector<Diagnostic> ring = drained();
    ASSERT_EQ(ring.size(), 1u);
    EXPECT_EQ(ring[0].code, 4u);
    EXPECT_EQ(ring[0].severity, VELTO_SEVERITY_ERROR);
}

// Runs in a child process of its own, so "once per process" is this test's,
// and reports what it saw on standard error.
[[noreturn]] void requestOutputChannelsTwice() {
    ScriptedKernel& kernel = ScriptedKernel::get();
    kernel.reset();
    KernelModule module(kernel.api());
    KernelEngine engine(&module);
    // A separate exit code tells a failed setup apart from a wrong result, since the parent
    // expects 0.
    if (!engine.setup(48000, 256)) std::_Exit(3);
    // Drops the calls made during setup, so the count printed at the end covers the two refused
    // blocks only.
    kernel.clearCalls();
    float left[64], right[64];
    std::fill(std::begin(left), std::end(left), 1.0f);
    std::fill(std::begin(right), std::end(right), 1.0f);
    // The null in the middle must be skipped while the others are cleared, though it still counts
    // towards the 3 channels named in the message. Both real buffers start at 1.0 so that the
    // clearing can be seen.
    float* outputs[] = {left, nullptr, right};
    ::testing::internal::CaptureStderr();
    engine.pushNoteOn(60, 1.0, 0, 0, 0);
    // Two identical requests separate the two kinds of report: the text on standard error appears
    // once per process, while the diagnostic is recorded for each refused block.
    engine.processBlock(nullptr, 0, outputs, 3, 64);
    engine.processBlock(nullptr, 0, outputs, 3, 64);
    const std::string text = ::testing::internal::GetCapturedStderr();
    const std::string expected =
        "velto kernel_engine: processBlock requested 3 output channel(s) from a build "
        "that declares 0; refusing rather than reading the null planar output view an "
        "event-only product legally has\n";
    bool zeroed = true;
    for (int i = 0; i < 64; ++i)
        zeroed = zeroed && left[i] == 0.0f && right[i] == 0.0f;
    // Diagnostics raised during a block appear in the ring only after this call, so it must come
    // before the ring is read.
    engine.drainRuntimeDiagnostics();
    const velto_runtime_diagnostic_ring& ring = engine.diagnosticRing();
    const bool reported = ring.count == 2 && ring.records[0].code == 4 &&
                          ring.records[0].severity == VELTO_SEVERITY_ERROR &&
                          ring.records[1].code == 4;
    // Printed after the capture has ended, so that it reaches the real standard error, where the
    // parent matches it. The captured text is appended to make a mismatch readable.
    std::fprintf(stderr, "text-ok=%d zeroed=%d reported=%d kernel-calls=%zu\n%s", text == expected,
                 zeroed, reported, kernel.calls().size(), text.c_str());
    // std::_Exit need not flush open streams and runs no destructors, so the report is flushed
    // explicitly first.
    std::fflush(stderr);
    std::_Exit(0);
}

TEST(EngineOutputChannels, AreRefusedZeroedAndReportedOnStandardErrorOncePerProcess) {
    // This style starts the test binary afresh for the child, where a plain fork would inherit the
    // parent's state. A once-per-process flag already set by another test would otherwise suppress
    // the line expected here.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(requestOutputChannelsTwice(), ::testing::ExitedWithCode(0),
                "text-ok=1 zeroed=1 reported=1 kernel-calls=0");
}

TEST_F(EngineBlock, ABlockBeforeSetupIsRefusedAsFatalAndClearsOutputs) {
    float channel[16];
    // A non-zero fill, so that the clearing can be told apart from a buffer that was never
    // touched.
    std::fill(std::begin(channel), std::end(channel), 0.25f);
    float* outputs[] = {channel};
    engine->pushNoteOn(60, 1.0, 0, 0, 0);
    engine->processBlock(nullptr, 0, outputs, 1, 16);
    EXPECT_EQ(engine->eventCount(), 0);
    for (float sample : channel)
        EXPECT_EQ(sample, 0.0f);
    const std::vector<Diagnostic> ring = drained();
    ASSERT_EQ(ring.size(), 1u);
    EXPECT_EQ(ring[0].code, 4u);
    // Processing before setup ranks as fatal, while a block that is too long or a failing chunk
    // ranks as an error.
    EXPECT_EQ(ring[0].severity, VELTO_SEVERITY_FATAL);
    EXPECT_EQ(ring[0].phase, VELTO_PHASE_PROCESS);
}

TEST_F(EngineBlock, FortyFailingBlocksBeforeADrainKeep32AndCountTheOverflow) {
    // Eight more failures than the 32 that are kept. The excess is counted on the realtime side
    // and becomes a single warning at the drain.
    for (int i = 0; i < 40; ++i)
        run(64); // not set up: each block fails
    EXPECT_TRUE(engine->realtimeDiagnosticsPending());
    const std::vector<Diagnostic> ring = drained();
    EXPECT_FALSE(engine->realtimeDiagnosticsPending());
    ASSERT_EQ(ring.size(), 32u);
    for (uint32_t i = 0; i < 32; ++i) {
        EXPECT_EQ(ring[i].code, 4u) << i;
        EXPECT_EQ(ring[i].sequence, i + 1) << i;
    }
    // The overflow warning takes sequence 33 but finds the ring full.
    EXPECT_EQ(engine->diagnosticRing().dropped, 1u);
    // Sequence numbers start at 1: the 32 records take 1 to 32 and the warning takes 33, leaving
    // 34 as the next. The eight lost failures used no numbers, and for the same reason the ring's
    // dropped count is 1, not 8.
    EXPECT_EQ(engine->diagnosticRing().nextSequence, 34u);
}

// Pairs a raw kernel output, given as kind, frame, number and value, with the record it should
// become. The record is read only when produces is true.
struct ConversionRow {
    ScriptedOutput kernelOutput;
    bool produces;
    Record record;
};

// Kinds 2, 3, 4 and 5 map to status 0x90, 0x80, 0xB0 and 0xA0, and values are scaled by 127. Only
// a note-on uses the form with 2 added: 2.0 gives a note-on velocity of 1 but a full 127 for
// pressure or a controller. Kinds are compared exactly, so the neighbouring doubles of valid kinds
// catch any rounding or narrowing to float, and the huge, infinite and NaN kinds must be rejected
// too.
TEST_F(EngineBlock, ConvertsKernelOutputsToMidiRecords) {
    // One 64-frame chunk; every row is one kernel output of it.
    const ConversionRow rows[] = {
        {{2, 5, 60, 0.5}, true, {5, 0x90, 60, 64}}, // 63.5 rounds away from zero
        {{2, 5, 60, 1.0}, true, {5, 0x90, 60, 127}},
        {{2, 5, 60, 2.5}, true, {5, 0x90, 60, 64}}, // above 1: the velocity plus 2
        {{2, 5, 60, 3.0}, true, {5, 0x90, 60, 127}},
        {{2, 5, 60, 0.4999}, true, {5, 0x90, 60, 63}},
        // A note-on keeps a velocity of at least 1 (0 would make it a note-off).
        {{2, 5, 60, 1.5}, true, {5, 0x90, 60, 1}}, // 1.5 - 2 clamps
        {{2, 5, 60, 0.0}, true, {5, 0x90, 60, 1}},
        {{2, 5, 60, 0.003}, true, {5, 0x90, 60, 1}}, // 0.381 would round to 0
        {{2, 5, 60, 0.004}, true, {5, 0x90, 60, 1}},
        {{2, 5, 60, 0.012}, true, {5, 0x90, 60, 2}}, // 1.524
        {{2, 5, 60, kNaN}, true, {5, 0x90, 60, 1}},
        {{2, 5, -4, 0.5}, true, {5, 0x90, 0, 64}},
        {{2, 5, 300, 0.5}, true, {5, 0x90, 127, 64}},
        {{2, 5, kNaN, 0.5}, true, {5, 0x90, 0, 64}},
        {{3, 7, 64, 0.9}, true, {7, 0x80, 64, 114}}, // the release velocity
        {{5, 8, 61, 0.5}, true, {8, 0xA0, 61, 64}},  // poly pressure
        {{5, 8, 61, 2.0}, true, {8, 0xA0, 61, 127}},
        {{4, 9, 74, 0.5}, true, {9, 0xB0, 74, 64}},
        {{4, 9, 74, 2.0}, true, {9, 0xB0, 74, 127}},
        {{4, 9, 74, -1.0}, true, {9, 0xB0, 74, 0}},
        {{4, 9, 74, 0.003}, true, {9, 0xB0, 74, 0}},  // a controller may be 0
        {{2, -3, 60, 1.0}, true, {0, 0x90, 60, 127}}, // frames clamp into the chunk
        {{2, 500, 60, 1.0}, true, {63, 0x90, 60, 127}},
        {{2, kNaN, 60, 1.0}, true, {0, 0x90, 60, 127}},
        {{2, 5, 60, 2.0}, true, {5, 0x90, 60, 1}},    // 2 - 2
        {{2, 5, 60, kInf}, true, {5, 0x90, 60, 127}}, // inf - 2
        {{2, 5, kInf, 0.5}, true, {5, 0x90, 127, 64}},
        {{2, 5, -kInf, 0.5}, true, {5, 0x90, 0, 64}},
        {{3, 7, 64, kNaN}, true, {7, 0x80, 64, 0}},
        {{3, 7, 64, kInf}, true, {7, 0x80, 64, 127}},
        {{5, 8, 61, kNaN}, true, {8, 0xA0, 61, 0}},
        {{4, 9, 74, 1e308}, true, {9, 0xB0, 74, 127}}, // its double overflows
        {{4, 9, 74, -kInf}, true, {9, 0xB0, 74, 0}},
        {{4, 9, 74, kNaN}, true, {9, 0xB0, 74, 0}},
        {{2, kInf, 60, 1.0}, true, {63, 0x90, 60, 127}},
        {{2, -kInf, 60, 1.0}, true, {0, 0x90, 60, 127}},
        {{1, 9, 60, 0.5}, false, {}},
        {{0, 9, 60, 0.5}, false, {}},
        {{-0.0, 9, 60, 0.5}, false, {}},
        {{6, 9, 60, 0.5}, false, {}},
        {{7, 9, 60, 0.5}, false, {}},
        {{8, 9, 60, 0.5}, false, {}},
        {{10, 9, 60, 0.5}, false, {}},
        {{-2, 9, 60, 0.5}, false, {}},
        {{2.5, 9, 60, 0.5}, false, {}},
        {{std::nextafter(2.0, 3.0), 9, 60, 0.5}, false, {}},
        {{std::nextafter(3.0, 0.0), 9, 60, 0.5}, false, {}},
        {{std::nextafter(4.0, 5.0), 9, 60, 0.5}, false, {}},
        {{std::nextafter(5.0, 6.0), 9, 60, 0.5}, false, {}},
        {{3.5, 9, 60, 0.5}, false, {}},
        {{std::nextafter(7.0, 8.0), 9, 60, 0.5}, false, {}},
        {{std::nextafter(2.0, 0.0), 9, 60, 0.5}, false, {}},
        {{1e300, 9, 60, 0.5}, false, {}},
        {{kInf, 9, 60, 0.5}, false, {}},
        {{kNaN, 9, 60, 0.5}, false, {}},
    };
    // Expected records stay in row order although their frames go back and forth, for example from
    // 9 to 0 and then 63. The engine must pass on the kernel's order without sorting it.
    std::vector<Record> expected;
    for (const ConversionRow& row : rows)
        if (row.produces) expected.push_back(row.record);
    for (int which = 0; which < ScriptedKernel::kTables; ++which) {
        useTable(kernel.table(which));
        // The list has to start empty for each table. The 55 rows fit into one chunk's 64 outputs,
        // but a second copy would exceed that limit.
        kernel.script().fixedOutputs.clear();
        for (const ConversionRow& row : rows)
            kernel.script().fixedOutputs.push_back(row.kernelOutput);
        ASSERT_LE(kernel.script().fixedOutputs.size(), 64u); // one chunk's outputs
        setUpEngine();
        run(64);
        EXPECT_EQ(midiRecords(*engine), expected) << ScriptedKernel::tableName(which);
    }
}

// Every output comes back on the channel of the note event it came from:
// named by a kernel with the channel entries, matched by the engine for one
// without (which hears every note on channel 0). A chord at one frame across
// channels with its lowest note shifted out of range still matches.
TEST_F(EngineBlock, OutputsKeepTheirNotesChannelWithOrWithoutChannelEntries) {
    for (int which = 0; which < ScriptedKernel::kTables; ++which) {
        useTable(kernel.table(which));
        setUpEngine();
        engine->setParamValue(kParamSemitones, -12);
        // The dropped note comes first in its chord. Pairing outputs with inputs by position would
        // shift every channel by one and give note 48 channel 2 instead of 9, so the match has to
        // take account of the transposition.
        engine->pushNoteOn(5, 0.5, 3, 0, 2); // -7: dropped
        engine->pushNoteOn(60, 0.5, 3, 0, 9);
        engine->pushNoteOn(61, 0.5, 3, 0, 4);
        engine->pushNoteOff(61, 0.5, 6, 0, 4);
        engine->pushPolyPressure(60, 1.0, 7, 0, 9);
        // Block frame 130 is frame 2 of the second chunk. Its note 60 on channel 15 must not be
        // confused with the earlier note 60 on channel 9.
        engine->pushNoteOn(60, 0.5, 130, 0, 15); // the next chunk
        run(256);
        EXPECT_THAT(midiRecords(*engine),
                    ElementsAre(Record{3, 0x99, 48, 64}, Record{3, 0x94, 49, 64},
                                Record{6, 0x84, 49, 64}, Record{7, 0xA9, 48, 127},
                                Record{130, 0x9F, 48, 64}))
            << ScriptedKernel::tableName(which);
    }
}

// A kernel with the channel entries names each output's channel; the record
// carries it in the status nibble: truncated, its low 4 bits (as the intake
// keeps a channel's), 0 for NaN and values beyond 32 bits.
TEST_F(EngineBlock, KernelOutputChannelsBecomeTheStatusNibble) {
    // For example, 19.5 truncates to 19, whose low 4 bits are 3, and -1 has all low bits set,
    // which gives 15.
    const std::pair<double, int> channels[] = {{0, 0},     {3, 3},     {15, 15}, {15.9, 15},
                                               {16, 0},    {19.5, 3},  {-1, 15}, {kNaN, 0},
                                               {1e300, 0}, {-kInf, 0}, {kInf, 0}};
    // Starts at 1 because table 0 has no channel entries through which a kernel could name a
    // channel.
    for (int which = 1; which < ScriptedKernel::kTables; ++which) {
        useTable(kernel.table(which));
        std::vector<Record> expected;
        kernel.script().fixedOutputs.clear();
        for (const auto& [channel, nibble] : channels) {
            kernel.script().fixedOutputs.push_back({3, 4, 50, 0.5, channel});
            expected.push_back({4, 0x80 | nibble, 50, 64});
        }
        setUpEngine();
        run(64);
        EXPECT_EQ(midiRecords(*engine), expected) << ScriptedKernel::tableName(which);
    }
}

TEST_F(EngineBlock, OutputFramesAreOffsetByTheirChunk) {
    kernel.script().fixedOutputs = {{2, 10, 60, 1.0}, {2, 100, 61, 1.0}};
    setUpEngine();
    // In the second chunk frame 10 becomes 128 + 10 = 138. Frame 100 lies beyond its 72 frames, so
    // it is clamped to 71 and becomes 199.
    run(200); // chunks of 128 and 72
    EXPECT_THAT(midiRecords(*engine),
                ElementsAre(Record{10, 0x90, 60, 127}, Record{100, 0x90, 61, 127},
                            Record{138, 0x90, 60, 127}, Record{199, 0x90, 61, 127}));
}

TEST_F(EngineBlock, ReadsAtMost64OutputsPerChunkWhateverCountTheKernelReports) {
    for (int which = 0; which < ScriptedKernel::kTables; ++which)
        for (double reported : {1e9, kNaN, -3.0}) {
            useTable(kernel.table(which));
            kernel.script().reportedOutputCount = reported;
            kernel.script().fixedOutputs = {{2, 1, 60, 1.0}};
            setUpEngine();
            run(64);
            const std::size_t reads = kernel.callsOf(KernelEntry::OutputKind).size();
            EXPECT_EQ(reads, reported > 0 ? 64u : 0u) << reported;
            // The script supplies one real output, so the remaining 63 reads of the capped case
            // must add no records.
            EXPECT_EQ(engine->midiOutputCount(), reported > 0 ? 1 : 0) << reported;
        }
}

TEST_F(EngineBlock, KeepsAtMost2048MidiRecordsPerBlock) {
    kernel.script().fixedOutputs.assign(64, ScriptedOutput{2, 0, 60, 1.0});
    setUpEngine(48000, 16384);
    // The kernel offers 128 * 64 = 8192 outputs, four times what the engine keeps.
    run(16384); // 128 chunks of 64 outputs
    EXPECT_EQ(engine->midiOutputCount(), KernelEngine::kMaxMidiOutputs);
    // The earliest records win: 2048 / 64 = 32 chunks fill the list, so the last place belongs to
    // chunk 31, which starts at frame 3968.
    EXPECT_EQ(engine->midiOutput()[2047].frame, 31 * 128);
}

TEST_F(EngineBlock, ControllersAreQueuedButNotHandedToTheKernel) {
    setUpEngine();
    EXPECT_TRUE(engine->pushController(7, 100, 3, 0, 0));
    // Controller numbers and values must both stay within 0 to 127. A refused push takes no place
    // in the queue, hence the count of 1 below.
    EXPECT_FALSE(engine->pushController(128, 0, 3, 0, 0));
    EXPECT_FALSE(engine->pushController(7, 128, 3, 0, 0));
    EXPECT_EQ(engine->eventCount(), 1);
    run(64);
    EXPECT_TRUE(pushes().empty());
    EXPECT_TRUE(drained().empty());
}

TEST_F(EngineBlock, TheQueueHolds2048EventsOfAnyKind) {
    setUpEngine();
    // Mixing the kinds shows that they share one capacity; separate queues would still accept
    // events after this loop.
    for (int i = 0; i < KernelEngine::kMaxQueuedEvents; ++i) {
        const bool queued = i % 3 == 0   ? engine->pushNoteOn(60, 1.0, 0, 0, 0)
                            : i % 3 == 1 ? engine->pushNoteOff(60, 0, 0, 0)
                                         : engine->pushParamNormalized(0, 1.0, 0);
        ASSERT_TRUE(queued) << i;
    }
    EXPECT_FALSE(engine->pushNoteOn(60, 1.0, 0, 0, 0));
    EXPECT_FALSE(engine->pushNoteOff(60, 0, 0, 0));
    EXPECT_FALSE(engine->pushParamNormalized(0, 1.0, 0));
    EXPECT_FALSE(engine->pushController(1, 1, 0, 0, 0));
    EXPECT_EQ(engine->eventCount(), KernelEngine::kMaxQueuedEvents);
}

// One normalized value offered to the intake. The plain field matters only when queued is true.
struct IntakeCase {
    uint32_t index;
    double normalized;
    bool queued;
    double plain;
};

// Finite values beyond the range are clamped, so 1.5 gives 36, but NaN and infinity are refused
// outright. The on/off parameter snaps to the nearer end: 0.4 gives 0 and 0.6 gives 1.
TEST_F(EngineBlock, ParameterIntakeQueuesThePlainValue) {
    const IntakeCase cases[] = {
        {kParamOn, 0.4, true, 0.0},
        {kParamOn, 0.6, true, 1.0},
        {kParamSemitones, 0.5, true, 0.0},
        {kParamSemitones, 1.0, true, 36.0},
        {kParamSemitones, 1.5, true, 36.0},
        {kParamOctave, 0.0, true, -3.0},
        {kParamOctave, 0.6, true, 1.0},
        {3, 0.5, false, 0.0},
        {kParamSemitones, kNaN, false, 0.0},
        {kParamSemitones, std::numeric_limits<double>::infinity(), false, 0.0},
    };
    setUpEngine();
    for (const IntakeCase& c : cases) {
        // 99 is out of range for semitones, so no accepted case can produce it by chance. It also
        // relies on setParamValue storing values without clamping them.
        engine->setParamValue(kParamSemitones, 99); // a marker the case must replace
        engine->setParamValue(kParamOn, 99);
        engine->setParamValue(kParamOctave, 99);
        EXPECT_EQ(engine->pushParamNormalized(c.index, c.normalized, 0), c.queued)
            << c.index << " " << c.normalized;
        // An empty block applies queued parameters to the stored values without involving the
        // kernel.
        run(0);
        if (c.queued)
            EXPECT_EQ(engine->paramValue(c.index), c.plain) << c.index << " " << c.normalized;
        else
            EXPECT_EQ(engine->paramValue(kParamSemitones), 99.0);
    }
}

TEST_F(EngineBlock, ResetParamsRestoresDefaultsAndResetsTheInstance) {
    for (uint32_t i = 0; i < kParamCount; ++i)
        EXPECT_EQ(engine->paramValue(i), VELTO_PARAMS[i].default_plain) << VELTO_PARAMS[i].path;
    setUpEngine();
    engine->setParamValue(kParamSemitones, 7);
    engine->setVariation(3);
    // Hands the 7 to the kernel, so that the reset has something to undo on both sides.
    run(64);
    engine->pushNoteOn(60, 1.0, 0, 0, 0);
    kernel.clearCalls();
    engine->resetParams();

    EXPECT_EQ(engine->paramValue(kParamOn), 1.0);
    EXPECT_EQ(engine->paramValue(kParamSemitones), 0.0);
    EXPECT_EQ(engine->paramValue(kParamOctave), 0.0);
    EXPECT_EQ(engine->variation(), 16);
    EXPECT_EQ(engine->eventCount(), 0);
    // The reset must reach the instance that is already running, exactly once. Without it the
    // kernel would still hold 7 and the next block would have to push the default.
    ASSERT_EQ(kernel.callsOf(KernelEntry::Reset).size(), 1u);
    EXPECT_EQ(kernel.callsOf(KernelEntry::Reset).at(0).handle, engine->instanceToken());
    // Kernel and engine agree again: nothing to republish.
    run(64);
    EXPECT_TRUE(pushes().empty());
}

TEST_F(EngineBlock, AccessorsClampAndConvert) {
    // Variations are limited to 0 to 19, and out-of-range requests are clamped rather than
    // ignored.
    const std::pair<int, int> variations[] = {{-5, 0}, {0, 0}, {7, 7}, {19, 19}, {25, 19}};
    for (auto [in, stored] : variations) {
        engine->setVariation(in);
        EXPECT_EQ(engine->variation(), stored) << in;
    }
    engine->setParamValue(kParamSemitones, 12);
    EXPECT_DOUBLE_EQ(engine->paramNormalized(kParamSemitones), 48.0 / 72.0);
    // Index 3 is past the last parameter. Reading it gives 0 in both the plain and the normalized
    // form.
    EXPECT_EQ(engine->paramValue(3), 0.0);
    EXPECT_EQ(engine->paramNormalized(3), 0.0);
    EXPECT_EQ(engine->eventInputCount(), 1);
    EXPECT_EQ(engine->eventOutputCount(), 1);
    EXPECT_EQ(engine->eventRouteForInput(0), 0u);
    EXPECT_TRUE(engine->hasKernel());
    EXPECT_FALSE(engine->kernelTrapped());
}

TEST_F(EngineBlock, BlocksAndPushesAllocateNothing) {
    setUpEngine(44100, 1024);
    float channel[256] = {};
    float* outputs[] = {channel};
    ::testing::internal::CaptureStderr(); // the once-only output-channel line
    // Created after setup, which may allocate. From here on, every path a host can take during
    // playback is repeated 50 times.
    AllocationGuard guard;
    for (int block = 0; block < 50; ++block) {
        for (int i = 0; i < 40; ++i) {
            // The multipliers scatter the frames so that the sort has real work to do, and the
            // channel argument runs past 15 to take the masking path as well.
            engine->pushNoteOn(40 + i, 0.5, (i * 37 + block) % 1000, 0, uint32_t(i));
            engine->pushNoteOff(40 + i, (i * 53) % 1000, 0, uint32_t(i));
        }
        engine->pushParamNormalized(kParamSemitones, (block % 10) / 10.0, block);
        engine->pushParamNormalized(kParamOctave, 0.75, 0);
        engine->pushController(1, 64, 5, 0, 0);
        // Alternating 0 and 1 keeps the stored value changing, so the republishing path is
        // exercised as well.
        engine->setParamValue(kParamOn, block % 2);
        run(1000);
        run(0);
        run(2000);                                         // refused: too long
        engine->processBlock(nullptr, 0, outputs, 1, 256); // refused: outputs
    }
    // Both counts are read before the capture is fetched, because building that string may itself
    // allocate.
    const std::size_t allocations = guard.allocations();
    const std::size_t deallocations = guard.deallocations();
    ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(allocations, 0u);
    EXPECT_EQ(deallocations, 0u);
    // Guards against an empty success: zero allocations would prove nothing if every block had
    // been refused.
    EXPECT_GT(kernel.callsOf(KernelEntry::Process).size(), 0u);
}

} // namespace
} // namespace velto::test
