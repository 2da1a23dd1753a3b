// The CC map store on one thread: publication, reclaiming by the reading
// side's progress, and a reading scope that outlives other readers' progress.

#include "ccmap/cc_map_store.h"

#include <gtest/gtest.h>

namespace velto {
namespace {

CcMap mapWithCc(uint8_t cc, uint32_t count = 1) {
    CcMap map;
    map.count = count;
    for (uint32_t i = 0; i < count; ++i)
        map.bindings[i].cc = cc;
    return map;
}

void passReader(const CcMapStore& store) {
    CcMapReadScope scope(store);
}

TEST(CcMapStore, StartsEmptyAndReadersSeeEachPublication) {
    CcMapStore store;
    {
        CcMapReadScope scope(store);
        EXPECT_EQ(scope.map().count, 0u);
    }
    EXPECT_FALSE(store.takeChanged());
    ASSERT_TRUE(store.publish(mapWithCc(7, 3)));
    EXPECT_TRUE(store.takeChanged());
    EXPECT_FALSE(store.takeChanged());
    CcMapReadScope scope(store);
    EXPECT_TRUE(sameBindings(scope.map(), mapWithCc(7, 3)));
}

TEST(CcMapStore, AReplacedMapIsFreedAfterTheReadersMovedOnByTwo) {
    CcMapStore store;
    ASSERT_TRUE(store.publish(mapWithCc(1))); // replaces the store's own map: nothing retired
    EXPECT_EQ(store.retiredCount(), 0u);
    ASSERT_TRUE(store.publish(mapWithCc(2)));
    EXPECT_EQ(store.retiredCount(), 1u);
    store.collect();
    EXPECT_EQ(store.retiredCount(), 1u); // the readers stood still

    const uint64_t epoch = store.readerEpoch();
    passReader(store);
    EXPECT_EQ(store.readerEpoch(), epoch + 1);
    store.collect();
    EXPECT_EQ(store.retiredCount(), 1u);
    passReader(store);
    store.collect();
    EXPECT_EQ(store.retiredCount(), 0u);
}

TEST(CcMapStore, AnOpenScopeKeepsItsMapWhateverOtherReadersDo) {
    CcMapStore store;
    ASSERT_TRUE(store.publish(mapWithCc(1, 64)));
    CcMapReadScope slow(store);
    for (uint8_t cc = 2; cc < 6; ++cc) {
        ASSERT_TRUE(store.publish(mapWithCc(cc)));
        for (int i = 0; i < 4; ++i)
            passReader(store); // a fast reader, many times over
        store.collect();
    }
    // The epoch waits for the slow reader, so its map is still there (ASan
    // would see a freed one) and unchanged.
    EXPECT_TRUE(sameBindings(slow.map(), mapWithCc(1, 64)));
    EXPECT_EQ(store.retiredCount(), 4u);
}

} // namespace
} // namespace velto
