// The CC activity feed: what record keeps, and how drain hands it out at most
// once per 33 ms per controller.

#include "ccmap/cc_activity_feed.h"

#include <gtest/gtest.h>

#include <vector>

namespace velto {
namespace {

// A time well past the feed's start (lastSentMs starts at 0).
constexpr int64_t kT0 = 1000;

std::vector<CcActivityRecord> drainAll(CcActivityFeed& feed, int64_t now, uint32_t capacity = 128) {
    std::vector<CcActivityRecord> out(capacity);
    out.resize(feed.drain(now, out.data(), capacity));
    return out;
}

TEST(CcActivityFeed, RecordKeepsTheValueClampedAndTheChannel) {
    struct Case {
        int value;
        uint8_t expected;
    };
    // A value beyond the controller range is all the way up (200 & 0x7F would
    // be 72) or all the way down, never wrapped.
    for (const Case c : {Case{200, 127}, Case{128, 127}, Case{127, 127}, Case{64, 64}, Case{0, 0},
                         Case{-1, 0}, Case{-200, 0}}) {
        CcActivityFeed feed;
        feed.record(5, 1, c.value);
        const auto records = drainAll(feed, kT0);
        ASSERT_EQ(records.size(), 1u) << c.value;
        EXPECT_EQ(records[0].cc, 5);
        EXPECT_EQ(records[0].channel, 1);
        EXPECT_EQ(records[0].value, c.expected) << c.value;
    }
}

TEST(CcActivityFeed, ControllersOutsideTheRangeAreIgnored) {
    CcActivityFeed feed;
    feed.record(128, 1, 10);
    feed.record(-1, 1, 10);
    EXPECT_FALSE(feed.pending());
    EXPECT_TRUE(drainAll(feed, kT0).empty());
    feed.record(127, 16, 10);
    EXPECT_TRUE(feed.pending());
    ASSERT_EQ(drainAll(feed, kT0).size(), 1u);
}

TEST(CcActivityFeed, EachControllerAtMostOncePer33MsWithItsLatestValue) {
    CcActivityFeed feed;
    feed.record(7, 2, 10);
    feed.record(7, 3, 90); // replaces the waiting value
    feed.record(1, 1, 5);
    auto records = drainAll(feed, kT0);
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].cc, 1); // lowest controller first
    EXPECT_EQ(records[1].cc, 7);
    EXPECT_EQ(records[1].channel, 3);
    EXPECT_EQ(records[1].value, 90);
    EXPECT_FALSE(feed.pending());

    feed.record(7, 3, 91);
    EXPECT_TRUE(drainAll(feed, kT0 + 32).empty()); // handed out 32 ms ago
    EXPECT_TRUE(feed.pending());
    records = drainAll(feed, kT0 + 33);
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].value, 91);
    EXPECT_FALSE(feed.pending());
}

TEST(CcActivityFeed, AFullOutputLeavesTheRestWaiting) {
    CcActivityFeed feed;
    for (int cc = 0; cc < 3; ++cc)
        feed.record(cc, 1, cc);
    CcActivityRecord none[1];
    EXPECT_EQ(feed.drain(kT0, nullptr, 1), 0u);
    EXPECT_EQ(feed.drain(kT0, none, 0), 0u);
    auto records = drainAll(feed, kT0, 2);
    ASSERT_EQ(records.size(), 2u);
    EXPECT_TRUE(feed.pending());
    records = drainAll(feed, kT0 + 1, 2);
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].cc, 2);
    EXPECT_FALSE(feed.pending());
}

} // namespace
} // namespace velto
