// The transport ring between an audio thread that never waits and a consumer
// that drains the newest fact: every fact drained is one the producer pushed,
// whole, and newer than the one drained before.

#include "diagnostics/transport_facts.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace velto {
namespace {

// Fact number i carries i in every field the consumer can check.
TransportFact numberedFact(uint64_t i) {
    TransportFact fact;
    fact.atFrame = i;
    fact.playing = (i & 1) != 0;
    fact.tempo = double(i);
    fact.numerator = int32_t(i % 13);
    fact.ppqPosition = double(i) * 0.5;
    fact.loopEndPpq = -double(i);
    fact.projectTimeSamples = int64_t(i) * 3;
    return fact;
}

bool whole(const TransportFact& fact) {
    const uint64_t i = fact.atFrame;
    return fact.playing == ((i & 1) != 0) && fact.tempo == double(i) &&
           fact.numerator == int32_t(i % 13) && fact.ppqPosition == double(i) * 0.5 &&
           fact.loopEndPpq == -double(i) && fact.projectTimeSamples == int64_t(i) * 3;
}

TEST(DiagnosticTransportRingConcurrency, DrainedFactsAreWholeAndInOrder) {
    constexpr uint64_t kFacts = 200'000;
    DiagnosticTransportRing ring;
    std::atomic<bool> done{false};

    std::thread producer([&] {
        for (uint64_t i = 1; i <= kFacts; ++i)
            ring.push(numberedFact(i));
        done.store(true, std::memory_order_release);
    });

    uint64_t last = 0;
    uint64_t drained = 0;
    int torn = 0;
    int outOfOrder = 0;
    TransportFact fact;
    auto drain = [&] {
        while (ring.drainLatest(fact)) {
            ++drained;
            if (!whole(fact)) ++torn;
            if (fact.atFrame <= last) ++outOfOrder;
            last = fact.atFrame;
        }
    };
    while (!done.load(std::memory_order_acquire))
        drain();
    producer.join();
    drain();

    EXPECT_EQ(torn, 0);
    EXPECT_EQ(outOfOrder, 0);
    EXPECT_GT(drained, 0u);
    EXPECT_EQ(last, kFacts); // the newest fact is never lost
}

} // namespace
} // namespace velto
