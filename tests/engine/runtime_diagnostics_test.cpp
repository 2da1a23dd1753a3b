// The diagnostic ring and the realtime queue on their own.

#include "engine/runtime_diagnostics.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace velto {
namespace {

TEST(DiagnosticRing, StartsEmptyWithSequenceOne) {
    const velto_runtime_diagnostic_ring ring = makeRuntimeDiagnosticRing();
    EXPECT_EQ(ring.reserved, 1u);
    EXPECT_EQ(ring.nextSequence, 1u);
    EXPECT_EQ(ring.count, 0u);
    EXPECT_EQ(ring.dropped, 0u);
    EXPECT_EQ(ring.firstErrorSequence, 0u);
}

TEST(DiagnosticRing, KeepsTheFirst32AndCountsTheRestWithoutReusingSequences) {
    velto_runtime_diagnostic_ring ring = makeRuntimeDiagnosticRing();
    for (uint32_t i = 0; i < 34; ++i)
        recordDiagnostic(ring, 100 + i, VELTO_SEVERITY_INFO, VELTO_PHASE_LOAD, "m", nullptr);
    ASSERT_EQ(ring.count, 32u);
    EXPECT_EQ(ring.dropped, 2u);
    EXPECT_EQ(ring.nextSequence, 35u);
    for (uint32_t i = 0; i < 32; ++i) {
        EXPECT_EQ(ring.records[i].sequence, i + 1);
        EXPECT_EQ(ring.records[i].code, 100 + i);
    }
}

TEST(DiagnosticRing, CutsLongTextsAndStoresNullAsEmpty) {
    velto_runtime_diagnostic_ring ring = makeRuntimeDiagnosticRing();
    const std::string longMessage(300, 'm');
    const std::string longDetail(200, 'd');
    recordDiagnostic(ring, 1, VELTO_SEVERITY_ERROR, VELTO_PHASE_STATE, longMessage.c_str(),
                     longDetail.c_str());
    recordDiagnostic(ring, 2, VELTO_SEVERITY_ERROR, VELTO_PHASE_STATE, nullptr, nullptr);
    EXPECT_EQ(std::string(ring.records[0].message), std::string(191, 'm'));
    EXPECT_EQ(std::string(ring.records[0].detail), std::string(127, 'd'));
    EXPECT_STREQ(ring.records[1].message, "");
    EXPECT_STREQ(ring.records[1].detail, "");
    EXPECT_EQ(ring.records[0].severity, VELTO_SEVERITY_ERROR);
    EXPECT_EQ(ring.records[0].phase, VELTO_PHASE_STATE);
}

TEST(DiagnosticRing, FirstErrorIsTheFirstStoredErrorOrFatal) {
    velto_runtime_diagnostic_ring ring = makeRuntimeDiagnosticRing();
    recordDiagnostic(ring, 25, VELTO_SEVERITY_WARNING, VELTO_PHASE_PROCESS, "w", "");
    EXPECT_EQ(ring.firstErrorSequence, 0u);
    recordDiagnostic(ring, 4, VELTO_SEVERITY_ERROR, VELTO_PHASE_PROCESS, "e", "");
    recordDiagnostic(ring, 1, VELTO_SEVERITY_FATAL, VELTO_PHASE_CONFIGURE, "f", "");
    EXPECT_EQ(ring.firstErrorSequence, 2u);
}

TEST(DiagnosticRing, AnErrorThatFindsTheRingFullIsNotTheFirstError) {
    velto_runtime_diagnostic_ring ring = makeRuntimeDiagnosticRing();
    for (int i = 0; i < 32; ++i)
        recordDiagnostic(ring, 25, VELTO_SEVERITY_WARNING, VELTO_PHASE_PROCESS, "w", "");
    recordDiagnostic(ring, 4, VELTO_SEVERITY_ERROR, VELTO_PHASE_PROCESS, "e", "");
    EXPECT_EQ(ring.firstErrorSequence, 0u);
    EXPECT_EQ(ring.dropped, 1u);
}

TEST(RealtimeQueue, DrainsEntriesInOrderWithTextChosenByCode) {
    struct Case {
        uint32_t code;
        uint8_t severity;
        const char* message;
    };
    const Case cases[] = {
        {4, VELTO_SEVERITY_ERROR, "audio process callback failed; output was cleared"},
        {2, VELTO_SEVERITY_FATAL, "sample-rate adapter failed; output was cleared"},
        {22, VELTO_SEVERITY_ERROR, "runtime diagnostic observed on the audio callback"},
        {19, VELTO_SEVERITY_WARNING, "runtime diagnostic observed on the audio callback"},
    };
    velto_runtime_diagnostic_ring ring = makeRuntimeDiagnosticRing();
    recordDiagnostic(ring, 14, VELTO_SEVERITY_ERROR, VELTO_PHASE_CONFIGURE, "setup", nullptr);
    RealtimeDiagnosticQueue queue;
    EXPECT_FALSE(queue.pending());
    for (const Case& c : cases)
        queue.record(c.code, c.severity, VELTO_PHASE_PROCESS);
    EXPECT_TRUE(queue.pending());
    queue.drainInto(ring);
    EXPECT_FALSE(queue.pending());

    ASSERT_EQ(ring.count, 5u);
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const velto_runtime_diagnostic& d = ring.records[i + 1];
        EXPECT_EQ(d.sequence, i + 2);
        EXPECT_EQ(d.code, cases[i].code);
        EXPECT_EQ(d.severity, cases[i].severity);
        EXPECT_EQ(d.phase, VELTO_PHASE_PROCESS);
        EXPECT_STREQ(d.message, cases[i].message);
        EXPECT_STREQ(d.detail, "audio callback");
    }
    EXPECT_EQ(ring.firstErrorSequence, 1u);
    queue.drainInto(ring); // nothing new
    EXPECT_EQ(ring.count, 5u);
}

TEST(RealtimeQueue, AFullQueueLosesEntriesAndTheDrainTurnsThemIntoOneWarning) {
    RealtimeDiagnosticQueue queue;
    for (int i = 0; i < 40; ++i)
        queue.record(4, VELTO_SEVERITY_ERROR, VELTO_PHASE_PROCESS);
    velto_runtime_diagnostic_ring ring = makeRuntimeDiagnosticRing();
    queue.drainInto(ring);
    // The 32 kept entries fill a fresh ring, so the warning (sequence 33)
    // counts as dropped there.
    ASSERT_EQ(ring.count, 32u);
    EXPECT_EQ(ring.dropped, 1u);
    EXPECT_EQ(ring.nextSequence, 34u);
    EXPECT_FALSE(queue.pending());
    // The lost count was taken: a second drain reports nothing.
    velto_runtime_diagnostic_ring later = makeRuntimeDiagnosticRing();
    queue.drainInto(later);
    EXPECT_EQ(later.nextSequence, 1u);
}

TEST(RealtimeQueue, KeepsWorkingAcrossManyWrapsOfItsSlots) {
    RealtimeDiagnosticQueue queue;
    for (uint32_t round = 0; round < 100; ++round) {
        for (uint32_t i = 0; i < 20; ++i)
            queue.record(round * 20 + i, 0, 0);
        velto_runtime_diagnostic_ring ring = makeRuntimeDiagnosticRing();
        queue.drainInto(ring);
        ASSERT_EQ(ring.count, 20u);
        for (uint32_t i = 0; i < 20; ++i)
            ASSERT_EQ(ring.records[i].code, round * 20 + i);
    }
}

TEST(RealtimeQueue, OverflowWarningNamesTheLostCount) {
    velto_runtime_diagnostic_ring ring = makeRuntimeDiagnosticRing();
    recordRealtimeOverflow(ring, 8);
    ASSERT_EQ(ring.count, 1u);
    const velto_runtime_diagnostic& d = ring.records[0];
    EXPECT_EQ(d.code, 25u);
    EXPECT_EQ(d.severity, VELTO_SEVERITY_WARNING);
    EXPECT_EQ(d.phase, VELTO_PHASE_PROCESS);
    EXPECT_STREQ(d.message, "audio diagnostic queue overflowed");
    EXPECT_STREQ(d.detail, "dropped=8; source=audio callback");
    EXPECT_EQ(ring.firstErrorSequence, 0u);
}

} // namespace
} // namespace velto
