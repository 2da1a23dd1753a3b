// KernelEngine's kernel calls when a chunk holds more events than the kernel
// takes in one call: the chunk is cut at event frames, nothing is lost, and
// the one-by-one and the batched kernel entries give the same results.

#include "product/params.h"
#include "products/tonara/params.h"
#include "tests/engine/engine_test_support.h"
#include "tests/support/alloc_guard.h"

#include <gmock/gmock.h>

#include <map>
#include <tuple>
#include <utility>
#include <vector>

namespace velto::test {
namespace {

using ::testing::Each;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::Le;

struct CallShape {
    std::vector<uint32_t> processFrames; // frames of each process call
    std::vector<int> pushesPerCall;      // events pushed before each process call
};

CallShape callShape(const ScriptedKernel& kernel) {
    CallShape shape;
    int pushes = 0;
    for (const KernelCall& call : kernel.calls()) {
        if (call.entry == KernelEntry::PushEvent) ++pushes;
        if (call.entry != KernelEntry::Process) continue;
        shape.processFrames.push_back(call.frame);
        shape.pushesPerCall.push_back(pushes);
        pushes = 0;
    }
    return shape;
}

// Records per (frame, status).
std::map<std::pair<int, int>, int> recordsByFrame(const KernelEngine& engine) {
    std::map<std::pair<int, int>, int> counts;
    for (const Record& r : midiRecords(engine))
        ++counts[{r.frame, r.status}];
    return counts;
}

// Every test here runs on each table of the scripted kernel.
class EngineSplit : public ScriptedEngineTest, public ::testing::WithParamInterface<int> {
protected:
    void SetUp() override {
        ScriptedEngineTest::SetUp();
        useTable(kernel.table(GetParam()));
    }
};

INSTANTIATE_TEST_SUITE_P(Entries, EngineSplit, ::testing::Range(0, ScriptedKernel::kTables),
                         [](const ::testing::TestParamInfo<int>& entries) {
                             return ScriptedKernel::tableName(entries.param);
                         });

TEST_P(EngineSplit, SeventyNotesAtDistinctFramesComeOutAtTheirFrames) {
    setUpEngine();
    std::vector<Record> expected;
    for (int i = 0; i < 70; ++i) {
        engine->pushNoteOn(30 + i, 1.0, i, 0, 0);
        expected.push_back(Record{i, 0x90, 30 + i, 127});
    }
    run(128);
    EXPECT_EQ(midiRecords(*engine), expected);
    const CallShape shape = callShape(kernel);
    EXPECT_THAT(shape.processFrames, ElementsAre(64u, 64u));
    EXPECT_THAT(shape.pushesPerCall, ElementsAre(64, 6));
    EXPECT_TRUE(drained().empty());
}

// Only a note the kernel refuses is reported; accepted notes and controllers
// (which never reach the kernel) leave nothing behind.
TEST_P(EngineSplit, OnlyARefusedNoteIsReported) {
    setUpEngine();
    engine->pushNoteOn(60, 1.0, 0, 0, 0);
    engine->pushNoteOn(61, 1.5, 5, 0, 0); // between the two velocity ranges
    engine->pushController(7, 100, 6, 0, 0);
    engine->pushNoteOff(60, 7, 0, 0);
    run(64);
    EXPECT_THAT(midiRecords(*engine),
                ElementsAre(Record{0, 0x90, 60, 127}, Record{7, 0x80, 60, 0}));
    const std::vector<Diagnostic> ring = drained();
    ASSERT_EQ(ring.size(), 1u);
    EXPECT_EQ(ring[0].code, uint32_t(VELTO_DIAG_EVENT_REJECTED));
    EXPECT_EQ(ring[0].severity, VELTO_SEVERITY_ERROR);
}

TEST_P(EngineSplit, EightyNotesAtOneFrameComeOutInTheBlockThenTheirNoteOffs) {
    setUpEngine();
    for (int i = 0; i < 80; ++i)
        engine->pushNoteOn(20 + i, 1.0, 10, 0, 0);
    for (int i = 0; i < 80; ++i)
        engine->pushNoteOff(20 + i, 11, 0, 0);
    run(64);

    // 64 note-ons at 10; the other 16 one frame later, with as many of the
    // note-offs as the call takes; the remaining note-offs one frame later.
    const std::map<std::pair<int, int>, int> expected = {
        {{10, 0x90}, 64}, {{11, 0x90}, 16}, {{11, 0x80}, 48}, {{12, 0x80}, 32}};
    EXPECT_EQ(recordsByFrame(*engine), expected);
    const std::vector<Record> records = midiRecords(*engine);
    ASSERT_EQ(records.size(), 160u);
    for (int i = 0; i < 80; ++i) {
        EXPECT_EQ(records[std::size_t(i)].status, 0x90);
        EXPECT_EQ(records[std::size_t(i)].data1, 20 + i); // arrival order is kept
        EXPECT_EQ(records[std::size_t(80 + i)].status, 0x80);
        EXPECT_EQ(records[std::size_t(80 + i)].data1, 20 + i);
    }
    const CallShape shape = callShape(kernel);
    EXPECT_THAT(shape.processFrames, ElementsAre(11u, 1u, 52u));
    EXPECT_THAT(shape.pushesPerCall, ElementsAre(64, 64, 32));
    EXPECT_TRUE(drained().empty());
}

struct PileUp {
    int32_t blockFrames;
    int32_t frame;
    int notes;
    std::vector<uint32_t> processFrames;
    std::map<int, int> notesAtFrame;
};

TEST_P(EngineSplit, APileUpMovesLaterButNeverPastTheBlock) {
    const PileUp cases[] = {
        // At a chunk's last frame: the rest go into the next chunk's first frame.
        {300, 127, 100, {128, 128, 44}, {{127, 64}, {128, 36}}},
        // At the block's last frame: further one-frame calls at that frame.
        {64, 63, 100, {64, 1}, {{63, 100}}},
        {64, 63, 200, {64, 1, 1, 1}, {{63, 200}}},
        {1, 0, 130, {1, 1, 1}, {{0, 130}}},
    };
    for (const PileUp& c : cases) {
        SCOPED_TRACE(::testing::Message()
                     << c.notes << " at " << c.frame << " of " << c.blockFrames);
        setUpEngine();
        for (int i = 0; i < c.notes; ++i)
            engine->pushNoteOn(i % 128, 0.5, c.frame, 0, 0);
        run(c.blockFrames);
        std::map<int, int> got;
        for (const Record& r : midiRecords(*engine))
            ++got[r.frame];
        EXPECT_EQ(got, c.notesAtFrame);
        const CallShape shape = callShape(kernel);
        EXPECT_EQ(shape.processFrames, c.processFrames);
        EXPECT_THAT(shape.pushesPerCall, Each(Le(VELTO_KERNEL_MAX_EVENTS)));
        EXPECT_TRUE(drained().empty());
    }
}

TEST_P(EngineSplit, RepublishedParametersTakeTheirPlaceInTheKernelsLimit) {
    setUpEngine();
    engine->setParamValue(kParamSemitones, 5);
    for (int i = 0; i < 64; ++i)
        engine->pushNoteOn(40 + i, 1.0, 0, 0, 0);
    run(64);
    const CallShape shape = callShape(kernel);
    EXPECT_THAT(shape.pushesPerCall, ElementsAre(64, 1));
    const std::vector<Record> records = midiRecords(*engine);
    ASSERT_EQ(records.size(), 64u);
    for (int i = 0; i < 63; ++i)
        EXPECT_EQ(records[std::size_t(i)], (Record{0, 0x90, 45 + i, 127})) << i;
    EXPECT_EQ(records[63], (Record{1, 0x90, 108, 127}));
    for (const KernelCall& push : pushes())
        EXPECT_EQ(push.result, 0.0);
}

TEST_P(EngineSplit, AParameterAtACutFrameStillShiftsEveryNoteOfItsFrame) {
    setUpEngine();
    for (int i = 0; i < 70; ++i)
        engine->pushNoteOn(60, 1.0, 3, 0, 0);
    engine->pushParamNormalized(kParamSemitones, toNormalized(VELTO_PARAMS[kParamSemitones], 2), 3);
    run(64);
    // The kernel applies a frame's parameters before its notes, so the change
    // queued last at frame 3 shifts all its notes, those that go on to frame
    // 4 included.
    const std::map<std::pair<int, int>, int> expected = {{{3, 0x90}, 63}, {{4, 0x90}, 7}};
    EXPECT_EQ(recordsByFrame(*engine), expected);
    for (const Record& r : midiRecords(*engine))
        EXPECT_EQ(r.data1, 62);
    ASSERT_FALSE(pushes().empty());
    EXPECT_EQ(pushes()[0].kind, uint32_t(VELTO_KERNEL_EVENT_PARAMETER));
    EXPECT_EQ(pushes()[0].frame, 3u);
    EXPECT_EQ(engine->paramValue(kParamSemitones), 2.0);
}

TEST_P(EngineSplit, OnlyTheQueueBoundRefusesAndItSaysSoOncePerBlock) {
    setUpEngine(48000, 512);
    for (int i = 0; i < KernelEngine::kMaxQueuedEvents; ++i)
        ASSERT_TRUE(engine->pushNoteOn(i % 128, 1.0, i % 512, 0, 0)) << i;
    EXPECT_FALSE(engine->pushNoteOn(1, 1.0, 0, 0, 0));
    EXPECT_FALSE(engine->pushNoteOff(1, 0, 0, 0));
    run(512);
    // Four notes at each frame: every call takes whole frames, so every note
    // keeps its frame.
    const std::vector<Record> records = midiRecords(*engine);
    ASSERT_EQ(records.size(), 2048u);
    for (std::size_t i = 0; i < records.size(); ++i)
        EXPECT_EQ(records[i].frame, int(i / 4)) << i;
    std::vector<Diagnostic> ring = drained();
    ASSERT_EQ(ring.size(), 1u);
    EXPECT_EQ(ring[0].code, 22u);
    EXPECT_EQ(ring[0].severity, VELTO_SEVERITY_ERROR);
    EXPECT_EQ(ring[0].phase, VELTO_PHASE_PROCESS);

    // A block that fits says nothing.
    engine->pushNoteOn(60, 1.0, 0, 0, 0);
    run(64);
    EXPECT_EQ(drained().size(), 1u);
}

using CallFields = std::tuple<KernelEntry, uint32_t, uint32_t, uint32_t, uint32_t, double, double>;

CallFields fields(const KernelCall& c) {
    return {c.entry, c.handle, c.kind, c.frame, c.a, c.value, c.result};
}

TEST_P(EngineSplit, CrowdedBlocksAllocateNothing) {
    setUpEngine(48000, 1024);
    AllocationGuard guard;
    for (int block = 0; block < 20; ++block) {
        for (int i = 0; i < 300; ++i)
            engine->pushNoteOn(i % 128, 0.5, (i / 100) * 500 + 1, 0, 0);
        engine->pushParamNormalized(kParamSemitones, 0.5, 501);
        for (int i = 0; i < 300; ++i)
            engine->pushNoteOff(i % 128, 1023, 0, 0);
        run(1024);
    }
    EXPECT_EQ(guard.allocations(), 0u);
    EXPECT_EQ(guard.deallocations(), 0u);
    EXPECT_EQ(engine->midiOutputCount(), 600);
}

// One block with everything the kernel can refuse or the engine must order,
// run once on each table: the kernel sees the same pushes and process calls
// and the engine makes the same records and diagnostics.
struct PathResult {
    std::vector<CallFields> pushesAndProcesses;
    int callsWithPushes = 0;
    std::vector<Record> records;
    std::vector<uint32_t> diagnostics;
    int batchedPushes = 0;
    int batchedReads = 0;
    int singleCounts = 0;
};

class EnginePaths : public ScriptedEngineTest {
protected:
    PathResult runMixedBlock(const velto_kernel_api* table) {
        kernel.reset();
        kernel.script().failingProcessCalls = {3}; // the third call of the first block
        useTable(table);
        setUpEngine(48000, 512);
        engine->setParamValue(kParamOctave, 1);                          // republished
        engine->pushParamNormalized(kParamSemitones, 0.5 + 2.0 / 72, 0); // frame 0: kept
        engine->pushNoteOn(61, 1.5, 2, 0, 0);                            // refused: velocity
        engine->pushNoteOn(200, 0.5, 2, 0, 0);                           // refused: pitch
        engine->pushController(7, 100, 5, 0, 0);                         // not for the kernel
        for (int i = 0; i < 70; ++i)
            engine->pushNoteOn(30 + i, 0.25, 20, 0, 0); // a pile-up
        engine->pushController(7, 90, 20, 0, 0);
        engine->pushParamNormalized(kParamSemitones, 0.5 + 4.0 / 72, 21);
        for (int i = 0; i < 70; ++i)
            engine->pushNoteOff(30 + i, 300, 0, 0);
        engine->pushNoteOn(62, 1.0, -1, 0, 0);  // before the block
        engine->pushNoteOn(63, 1.0, 512, 0, 0); // after it
        run(512);
        kernel.script().failingProcessCalls.clear();
        for (int i = 0; i < 3; ++i)
            engine->pushNoteOn(70 + i, 1.0, 511, 0, 0);
        run(512);

        PathResult result;
        bool pushed = false;
        for (const KernelCall& call : kernel.calls()) {
            if (call.entry == KernelEntry::PushEvent || call.entry == KernelEntry::Process)
                result.pushesAndProcesses.push_back(fields(call));
            pushed = pushed || call.entry == KernelEntry::PushEvent;
            if (call.entry == KernelEntry::Process) {
                result.callsWithPushes += pushed;
                pushed = false;
            }
            result.batchedPushes += call.entry == KernelEntry::PushEvents;
            result.batchedReads += call.entry == KernelEntry::ReadOutputs;
            result.singleCounts += call.entry == KernelEntry::OutputCount;
        }
        result.records = midiRecords(*engine);
        for (const Diagnostic& d : drained())
            result.diagnostics.push_back(d.code);
        return result;
    }
};

TEST_F(EnginePaths, BatchedAndOneByOneEntriesGiveTheSameResults) {
    const PathResult single = runMixedBlock(kernel.api());
    const PathResult batched = runMixedBlock(kernel.batchedApi());

    EXPECT_EQ(single.batchedPushes, 0);
    EXPECT_EQ(single.batchedReads, 0);
    // Batched: one push per call that has events, one read per successful
    // call, and no count read outside them.
    std::size_t processes = 0;
    for (const CallFields& call : batched.pushesAndProcesses)
        processes += std::get<0>(call) == KernelEntry::Process;
    EXPECT_EQ(std::size_t(batched.batchedReads), processes - 1); // one call failed
    EXPECT_EQ(batched.singleCounts, batched.batchedReads);
    EXPECT_EQ(batched.batchedPushes, batched.callsWithPushes);
    EXPECT_GT(batched.callsWithPushes, 3);

    EXPECT_EQ(single.pushesAndProcesses, batched.pushesAndProcesses);
    EXPECT_EQ(single.records, batched.records);
    EXPECT_EQ(single.diagnostics, batched.diagnostics);
    // The one-entry call makes the same pushes, processes and reads.
    const PathResult oneEntry = runMixedBlock(kernel.oneEntryApi());
    EXPECT_EQ(oneEntry.pushesAndProcesses, batched.pushesAndProcesses);
    EXPECT_EQ(oneEntry.batchedPushes, batched.batchedPushes);
    EXPECT_EQ(oneEntry.batchedReads, batched.batchedReads);
    EXPECT_EQ(oneEntry.records, batched.records);
    EXPECT_EQ(oneEntry.diagnostics, batched.diagnostics);
    // The refused velocity and pitch, the failed call, and the six note-offs
    // of the next call: a failed call leaves its 64 events in the kernel.
    EXPECT_THAT(single.diagnostics, ElementsAre(22u, 22u, 4u, 22u, 22u, 22u, 22u, 22u, 22u));
    // What the second block delivered, on either path.
    EXPECT_THAT(single.records,
                ElementsAreArray({Record{511, 0x90, 86, 127}, Record{511, 0x90, 87, 127},
                                  Record{511, 0x90, 88, 127}}));
}

} // namespace
} // namespace velto::test
