// One thread publishes CC maps while four threads read them: no reader ever
// sees a map that is half written or already freed (ThreadSanitizer and
// AddressSanitizer watch the same run).

#include "ccmap/cc_map_store.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace velto {
namespace {

// Map number k: k % 64 + 1 bindings, each carrying k in every field it can.
CcMap numberedMap(uint32_t k) {
    CcMap map;
    map.count = k % kCcMapCapacity + 1;
    for (uint32_t i = 0; i < map.count; ++i) {
        CcBinding& b = map.bindings[i];
        b.param = k;
        b.cc = uint8_t(k & 0x7F);
        b.channel = uint8_t(k % 17);
        b.min = double(k);
        b.max = -double(k);
    }
    return map;
}

// Every binding in use tells the same map number.
bool wholeMap(const CcMap& map) {
    if (map.count == 0) return true; // the store's own empty map
    const uint32_t k = map.bindings[0].param;
    if (map.count != k % kCcMapCapacity + 1) return false;
    for (uint32_t i = 0; i < map.count; ++i) {
        const CcBinding& b = map.bindings[i];
        if (b.param != k || b.cc != uint8_t(k & 0x7F) || b.channel != uint8_t(k % 17) ||
            b.min != double(k) || b.max != -double(k))
            return false;
    }
    return true;
}

TEST(CcMapStoreConcurrency, ReadersNeverSeeAPartialOrFreedMap) {
    constexpr uint32_t kPublications = 3000;
    constexpr int kReaders = 4;
    CcMapStore store;
    std::atomic<bool> done{false};
    std::atomic<int> torn{0};
    std::atomic<uint64_t> reads{0};
    std::atomic<int> started{0};

    std::vector<std::thread> readers;
    for (int r = 0; r < kReaders; ++r) {
        readers.emplace_back([&] {
            uint32_t lastSeen = 0;
            started.fetch_add(1);
            while (!done.load(std::memory_order_acquire)) {
                CcMapReadScope scope(store);
                const CcMap& map = scope.map();
                if (!wholeMap(map)) torn.fetch_add(1);
                // Publications are seen in order by each reader.
                if (map.count > 0) {
                    if (map.bindings[0].param < lastSeen) torn.fetch_add(1);
                    lastSeen = map.bindings[0].param;
                }
                reads.fetch_add(1, std::memory_order_relaxed);
            }
        });
    }
    while (started.load() < kReaders)
        std::this_thread::yield();
    for (uint32_t k = 1; k <= kPublications; ++k) {
        ASSERT_TRUE(store.publish(numberedMap(k)));
        if (k % 8 == 0) store.collect();
    }
    done.store(true, std::memory_order_release);
    for (std::thread& t : readers)
        t.join();
    EXPECT_EQ(torn.load(), 0);
    EXPECT_GT(reads.load(), 0u);

    // With the readers gone, two passes of the reading side free every
    // replaced map.
    for (int i = 0; i < 2; ++i)
        CcMapReadScope pass(store);
    store.collect();
    EXPECT_EQ(store.retiredCount(), 0u);
    CcMapReadScope last(store);
    EXPECT_TRUE(sameBindings(last.map(), numberedMap(kPublications)));
}

} // namespace
} // namespace velto
