// Transport facts: the raw record, what counts as a change, the ring on one
// thread, the "velto.transport" text, and the controller-side adoption with
// its lifecycle events and throttle on a clock the test moves by hand.

#include "diagnostics/transport_adoption.h"
#include "diagnostics/transport_facts.h"
#include "tests/support/alloc_guard.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>
#include <limits>
#include <memory>
#include <string>
#include <vector>

namespace velto {
namespace {

TEST(TransportFact, TheDefaultRecordsBytesAreTheWireFormat) {
    unsigned char expected[88] = {};
    const double tempo = 120.0;
    const int32_t four = 4;
    std::memcpy(expected + 24, &tempo, 8);
    std::memcpy(expected + 32, &four, 4);
    std::memcpy(expected + 36, &four, 4);
    const TransportFact fact;
    EXPECT_EQ(std::memcmp(&fact, expected, sizeof expected), 0);
}

TEST(TransportFact, OnlyExactly88BytesAreAFact) {
    TransportFact sent;
    sent.atFrame = 0x0102030405060708ull;
    sent.playing = true;
    sent.tempo = 133.5;
    sent.projectTimeSamples = -7;
    unsigned char bytes[89] = {};
    std::memcpy(bytes, &sent, sizeof sent);
    TransportFact got;
    got.tempo = 1.0;
    EXPECT_FALSE(transportFactFromBytes(bytes, 87, got));
    EXPECT_FALSE(transportFactFromBytes(bytes, 89, got));
    EXPECT_FALSE(transportFactFromBytes(nullptr, 88, got));
    EXPECT_EQ(got.tempo, 1.0); // untouched
    ASSERT_TRUE(transportFactFromBytes(bytes, 88, got));
    EXPECT_EQ(got.atFrame, sent.atFrame);
    EXPECT_TRUE(got.playing);
    EXPECT_EQ(got.tempo, 133.5);
    EXPECT_EQ(got.projectTimeSamples, -7);
}

TEST(TransportFact, OnlyTimeMovingOnIsNoChange) {
    using Edit = void (*)(TransportFact&);
    struct Case {
        const char* field;
        Edit edit;
        bool differs;
    };
    const std::vector<Case> cases = {
        {"atFrame", [](TransportFact& f) { f.atFrame = 99; }, false},
        {"ppqPosition", [](TransportFact& f) { f.ppqPosition = 3.5; }, false},
        {"barPositionPpq", [](TransportFact& f) { f.barPositionPpq = 4; }, false},
        {"projectTimeSamples", [](TransportFact& f) { f.projectTimeSamples = 512; }, false},
        {"source", [](TransportFact& f) { f.source = 1; }, true},
        {"playing", [](TransportFact& f) { f.playing = true; }, true},
        {"recording", [](TransportFact& f) { f.recording = true; }, true},
        {"looping", [](TransportFact& f) { f.looping = true; }, true},
        {"hasTempo", [](TransportFact& f) { f.hasTempo = true; }, true},
        {"hasTimeSignature", [](TransportFact& f) { f.hasTimeSignature = true; }, true},
        {"hasPosition", [](TransportFact& f) { f.hasPosition = true; }, true},
        {"hasLoop", [](TransportFact& f) { f.hasLoop = true; }, true},
        {"canSetTempo", [](TransportFact& f) { f.canSetTempo = true; }, true},
        {"tempo", [](TransportFact& f) { f.tempo = 121; }, true},
        {"numerator", [](TransportFact& f) { f.numerator = 3; }, true},
        {"denominator", [](TransportFact& f) { f.denominator = 8; }, true},
        {"loopStartPpq", [](TransportFact& f) { f.loopStartPpq = 1; }, true},
        {"loopEndPpq", [](TransportFact& f) { f.loopEndPpq = 8; }, true},
        {"sampleRate", [](TransportFact& f) { f.sampleRate = 48000; }, true},
    };
    const TransportFact base;
    for (const Case& c : cases) {
        TransportFact other = base;
        c.edit(other);
        EXPECT_EQ(other.differsFrom(base), c.differs) << c.field;
        EXPECT_EQ(base.differsFrom(other), c.differs) << c.field;
    }
}

TEST(DiagnosticTransportRing, ThirtyThreeFactsLoseTheFirst) {
    DiagnosticTransportRing ring;
    TransportFact out;
    EXPECT_FALSE(ring.drainLatest(out));
    for (uint64_t i = 1; i <= 33; ++i) {
        TransportFact fact;
        fact.atFrame = i;
        ring.push(fact);
    }
    EXPECT_EQ(ring.overflows(), 1u);
    ASSERT_TRUE(ring.drainLatest(out));
    EXPECT_EQ(out.atFrame, 33u);
    EXPECT_FALSE(ring.drainLatest(out));

    TransportFact next;
    next.atFrame = 34;
    ring.push(next);
    ASSERT_TRUE(ring.drainLatest(out));
    EXPECT_EQ(out.atFrame, 34u);
    EXPECT_EQ(ring.overflows(), 1u);
}

TEST(DiagnosticTransportRing, PushAndDrainNeitherAllocateNorFree) {
    DiagnosticTransportRing ring;
    TransportFact fact;
    TransportFact out;
    int drained = 0;
    test::AllocationGuard guard;
    for (uint64_t i = 0; i < 100; ++i) {
        fact.atFrame = i;
        ring.push(fact);
        if (i % 7 == 0) drained += ring.drainLatest(out) ? 1 : 0;
    }
    EXPECT_EQ(guard.allocations(), 0u);
    EXPECT_EQ(guard.deallocations(), 0u);
    EXPECT_EQ(drained, 15);
}

TransportFact playingFact() {
    TransportFact fact;
    fact.atFrame = 4096;
    fact.source = uint8_t(TransportSource::host);
    fact.playing = true;
    fact.looping = true;
    fact.hasTempo = fact.hasTimeSignature = fact.hasPosition = fact.hasLoop = true;
    fact.tempo = 100000; // every number goes through the shortest double form
    fact.numerator = 7;
    fact.denominator = 8;
    fact.ppqPosition = 12.5;
    fact.barPositionPpq = 10.5;
    fact.loopStartPpq = 8;
    fact.loopEndPpq = 16;
    fact.sampleRate = 44100;
    fact.projectTimeSamples = 220500;
    return fact;
}

// The text the editor page reads (its browser test hands the page the same
// file): everything about the transport inside "state", and "capabilities"
// beside it inside "frame".
std::string transportMessageFixture() {
    std::ifstream file(VELTO_TRANSPORT_MESSAGE_FIXTURE, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), {});
}

TEST(TransportJson, AFullFact) {
    std::string out;
    writeDiagnosticTransportJson(out, playingFact());
    const std::string expected = transportMessageFixture();
    ASSERT_FALSE(expected.empty()) << VELTO_TRANSPORT_MESSAGE_FIXTURE;
    EXPECT_EQ(out, expected);
    const auto message = nlohmann::json::parse(out, nullptr, false);
    ASSERT_FALSE(message.is_discarded());
    const auto& frame = message["frame"];
    EXPECT_EQ(message.size(), 2u);
    EXPECT_EQ(frame.size(), 4u); // atFrame, source, state, capabilities
    EXPECT_EQ(frame["state"].size(), 11u);
    EXPECT_EQ(frame["state"]["tempo"], 100000);
    EXPECT_EQ(frame["state"]["timeSignature"]["denominator"], 8);
    EXPECT_EQ(frame["state"]["projectTimeSamples"], 220500);
    EXPECT_EQ(frame["capabilities"]["loop"], true);
}

TEST(TransportJson, WhatIsNotSuppliedOrNotFiniteIsNull) {
    using Edit = void (*)(TransportFact&);
    struct Case {
        const char* what;
        Edit edit;
        const char* expectedPart;
    };
    const std::vector<Case> cases = {
        {"no loop", [](TransportFact& f) { f.hasLoop = false; },
         R"("loopStartPpq":null,"loopEndPpq":null,)"},
        {"loop end not finite",
         [](TransportFact& f) { f.loopEndPpq = std::numeric_limits<double>::infinity(); },
         R"("loopStartPpq":8,"loopEndPpq":null,)"},
        {"sample rate 0", [](TransportFact& f) { f.sampleRate = 0; }, R"("sampleRate":null,)"},
        {"sample rate negative", [](TransportFact& f) { f.sampleRate = -1; },
         R"("sampleRate":null,)"},
        {"tempo NaN", [](TransportFact& f) { f.tempo = std::numeric_limits<double>::quiet_NaN(); },
         R"("tempo":null,)"},
        {"position infinite",
         [](TransportFact& f) { f.ppqPosition = -std::numeric_limits<double>::infinity(); },
         R"("ppqPosition":null,)"},
        {"source beyond the table", [](TransportFact& f) { f.source = 9; }, R"("source":"none",)"},
        {"internal source", [](TransportFact& f) { f.source = 2; }, R"("source":"internal",)"},
    };
    for (const Case& c : cases) {
        TransportFact fact = playingFact();
        c.edit(fact);
        std::string out;
        writeDiagnosticTransportJson(out, fact);
        EXPECT_NE(out.find(c.expectedPart), std::string::npos) << c.what << ": " << out;
        EXPECT_FALSE(nlohmann::json::parse(out, nullptr, false).is_discarded()) << c.what;
    }
}

//--- the controller's adoption ---

int64_t gClockNs = 0;

bool testClock(int64_t& ns) {
    ns = gClockNs;
    return true;
}

class TransportAdoptionTest : public ::testing::Test {
protected:
    void SetUp() override {
        gClockNs = 1'000'000'000;
        log = std::make_unique<DiagnosticLifecycleLog>(&testClock);
        subscribe(kDiagnosticFeedTransport | kDiagnosticFeedLifecycle, 10);
    }

    void subscribe(uint32_t mask, double hz) {
        subscription = DiagnosticSubscription{};
        subscription.subscribe(mask, hz);
    }
    TransportOutlet outlet() {
        return TransportOutlet{attached, subscription, [this] { ++lifecyclePublished; },
                               [this](const std::string& text) { sent.push_back(text); }};
    }
    void advanceMs(double ms) { gClockNs += int64_t(ms * 1e6); }
    void adopt(const TransportFact& fact) { adoption.adopt(fact, *log, outlet()); }
    size_t takeSent() {
        const size_t n = sent.size();
        sent.clear();
        return n;
    }

    std::unique_ptr<DiagnosticLifecycleLog> log;
    DiagnosticSubscription subscription;
    bool attached = true;
    TransportAdoption adoption;
    int lifecyclePublished = 0;
    std::vector<std::string> sent;
};

TransportFact withTempo(double tempo, bool supplied = true) {
    TransportFact fact;
    fact.hasTempo = supplied;
    fact.tempo = tempo;
    return fact;
}

TEST_F(TransportAdoptionTest, TempoChangesBetweenFactsThatBothSupplyIt) {
    adopt(withTempo(120)); // the first fact: nothing to compare with
    EXPECT_EQ(log->count(), 0u);
    TransportFact second = withTempo(121);
    second.atFrame = 512;
    adopt(second);
    ASSERT_EQ(log->count(), 1u);
    const DiagnosticLifecycleEvent& event = *log->newest();
    EXPECT_EQ(event.kind, DiagnosticLifecycleKind::tempoChanged);
    EXPECT_EQ(event.atFrame, 512);
    ASSERT_EQ(event.detailCount, 2u);
    EXPECT_STREQ(event.details[0].name, "tempo");
    EXPECT_EQ(event.details[0].number, 121);
    EXPECT_STREQ(event.details[1].name, "previous");
    EXPECT_EQ(event.details[1].number, 120);
    EXPECT_EQ(lifecyclePublished, 1);

    adopt(withTempo(121));       // same tempo
    adopt(withTempo(90, false)); // not supplied: no change, nothing stored
    EXPECT_EQ(adoption.lastTempo(), 121);
    adopt(withTempo(140)); // supplied again after a fact without it: stored only
    EXPECT_EQ(adoption.lastTempo(), 140);
    EXPECT_EQ(log->count(), 1u);
}

TEST_F(TransportAdoptionTest, MetreChangesWithTheirPreviousPair) {
    TransportFact fact;
    fact.hasTimeSignature = true;
    adopt(fact);
    fact.numerator = 3;
    fact.atFrame = 100;
    adopt(fact);
    fact.denominator = 8;
    adopt(fact);
    ASSERT_EQ(log->count(), 2u);
    const DiagnosticLifecycleEvent& event = *log->newest();
    EXPECT_EQ(event.kind, DiagnosticLifecycleKind::timeSignatureChanged);
    ASSERT_EQ(event.detailCount, 4u);
    const char* names[] = {"numerator", "denominator", "previousNumerator", "previousDenominator"};
    const double values[] = {3, 8, 3, 4};
    for (unsigned i = 0; i < 4; ++i) {
        EXPECT_STREQ(event.details[i].name, names[i]);
        EXPECT_EQ(event.details[i].number, values[i]) << names[i];
    }
    EXPECT_EQ(lifecyclePublished, 2);
}

TEST_F(TransportAdoptionTest, ChangedFactsGoOutAtOnceUnchangedOnlyWhilePlayingAtTheRate) {
    TransportFact fact; // stopped
    adopt(fact);
    EXPECT_EQ(takeSent(), 1u); // the first fact is a change
    adopt(fact);
    advanceMs(5000);
    adopt(fact);
    EXPECT_EQ(takeSent(), 0u); // stopped and unchanged: never

    fact.playing = true;
    adopt(fact);
    EXPECT_EQ(takeSent(), 1u); // a change goes out however soon
    for (int step = 1; step <= 10; ++step) {
        advanceMs(25); // at 10 Hz, one of every four 25 ms steps
        fact.ppqPosition += 0.1;
        adopt(fact);
        EXPECT_EQ(takeSent(), step % 4 == 0 ? 1u : 0u) << step * 25 << " ms";
    }
}

TEST_F(TransportAdoptionTest, TheThrottleFollowsTheSubscriptionRate) {
    struct Case {
        double hz;
        double intervalMs;
    };
    // 0 or less counts as 30; the rate is used between 1 and 30.
    for (const Case c : {Case{10, 100}, Case{0, 1000.0 / 30}, Case{-5, 1000.0 / 30},
                         Case{30, 1000.0 / 30}, Case{0.25, 1000}}) {
        TransportAdoption fresh;
        subscribe(kDiagnosticFeedTransport, c.hz);
        TransportFact fact;
        fact.playing = true;
        fresh.adopt(fact, *log, outlet());
        advanceMs(c.intervalMs - 0.5);
        fresh.adopt(fact, *log, outlet());
        EXPECT_EQ(takeSent(), 1u) << c.hz << " Hz";
        advanceMs(1);
        fresh.adopt(fact, *log, outlet());
        EXPECT_EQ(takeSent(), 1u) << c.hz << " Hz";
    }
}

TEST_F(TransportAdoptionTest, NothingGoesOutWithoutAnEditorSubscribedToTransport) {
    attached = false;
    adopt(withTempo(120));
    subscribe(kDiagnosticFeedLifecycle, 30);
    attached = true;
    adopt(withTempo(130));
    EXPECT_TRUE(sent.empty());
    EXPECT_EQ(lifecyclePublished, 1); // the lifecycle event does not depend on the feed
    EXPECT_EQ(adoption.lastSentMs(), -1);
}

TEST_F(TransportAdoptionTest, ASubscriptionGetsTheHeldFactAndForgetsIt) {
    adoption.subscribed(*log, outlet()); // nothing held: nothing sent
    EXPECT_TRUE(sent.empty());
    adopt(withTempo(120));
    takeSent();

    advanceMs(10);
    adoption.subscribed(*log, outlet());
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(nlohmann::json::parse(sent[0])["frame"]["state"]["tempo"], 120);
    EXPECT_EQ(adoption.lastSentMs(), log->nowMs());
    EXPECT_FALSE(adoption.hasLastFact());
    takeSent();

    // The next fact is new again: it goes out at once, and a tempo move
    // against the forgotten fact is no lifecycle event.
    adopt(withTempo(125));
    EXPECT_EQ(takeSent(), 1u);
    EXPECT_EQ(log->count(), 0u);

    subscribe(kDiagnosticFeedLifecycle, 0); // a subscription without "transport"
    adoption.subscribed(*log, outlet());
    EXPECT_TRUE(sent.empty());
    EXPECT_FALSE(adoption.hasLastFact());
}

} // namespace
} // namespace velto
