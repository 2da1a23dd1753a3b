// The realtime queue between a producing and a draining thread.

#include "engine/runtime_diagnostics.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

namespace velto {
namespace {

TEST(RealtimeQueueConcurrency, ADrainingThreadSeesEveryKeptEntryOnceAndInOrder) {
    constexpr uint32_t kEntries = 200000;
    constexpr uint32_t kFirstCode = 1000; // clear of the overflow warning's code
    RealtimeDiagnosticQueue queue;
    std::atomic<bool> done{false};
    std::thread producer([&] {
        for (uint32_t i = kFirstCode; i < kFirstCode + kEntries; ++i)
            queue.record(i, static_cast<uint8_t>(i % 4), static_cast<uint8_t>(i % 12));
        done.store(true);
    });

    std::vector<uint32_t> seen;
    uint64_t reportedLost = 0;
    std::size_t seenBeforeFirstLoss = SIZE_MAX;
    auto drainOnce = [&] {
        velto_runtime_diagnostic_ring ring = makeRuntimeDiagnosticRing();
        queue.drainInto(ring);
        for (uint32_t i = 0; i < ring.count; ++i) {
            const velto_runtime_diagnostic& d = ring.records[i];
            if (d.code == VELTO_DIAG_DIAGNOSTICS_OVERFLOW) {
                unsigned n = 0;
                ASSERT_EQ(std::sscanf(d.detail, "dropped=%u;", &n), 1) << d.detail;
                reportedLost += n;
                if (seenBeforeFirstLoss == SIZE_MAX) seenBeforeFirstLoss = seen.size();
                continue;
            }
            // An entry: severity and phase travel with the code.
            ASSERT_EQ(d.severity, d.code % 4);
            ASSERT_EQ(d.phase, d.code % 12);
            seen.push_back(d.code);
        }
    };
    while (!done.load())
        drainOnce();
    producer.join();
    drainOnce();
    EXPECT_FALSE(queue.pending());

    ASSERT_FALSE(seen.empty());
    for (std::size_t i = 1; i < seen.size(); ++i)
        ASSERT_LT(seen[i - 1], seen[i]) << i;
    EXPECT_GE(seen.front(), kFirstCode);
    EXPECT_LT(seen.back(), kFirstCode + kEntries);
    // Nothing is invented: kept and reported-lost entries never exceed what
    // was recorded (a warning that finds its ring full is itself dropped).
    EXPECT_LE(seen.size() + reportedLost, kEntries);
    // An entry is lost only while the queue holds 32 waiting ones, so the
    // first warning comes after at least those 32.
    if (reportedLost > 0) {
        EXPECT_GE(seenBeforeFirstLoss, RealtimeDiagnosticQueue::kCapacity);
    }
}

} // namespace
} // namespace velto
