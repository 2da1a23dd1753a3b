// The engine's event queue: both of its sorts are stable (events of one frame,
// or of one stamp, keep the order the host gave them) whatever the length,
// across the insertion runs and the merges of the bounded sort.

#include "engine/event_queue.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <vector>

namespace velto {
namespace {

// `pitch` records the arrival order, so stability is visible.
QueuedEvent eventAt(int32_t frame, int32_t order) {
    return QueuedEvent{0.0, 0, frame, order, 0, 0, kQueuedNoteOn, 0, 0};
}

std::vector<QueuedEvent> contents(const EventQueue& queue) {
    std::vector<QueuedEvent> events;
    for (int32_t i = 0; i < queue.count(); ++i)
        events.push_back(queue[i]);
    return events;
}

void fill(EventQueue& queue, const std::vector<int32_t>& frames) {
    queue.clear();
    for (size_t i = 0; i < frames.size(); ++i)
        *queue.slot(frames[i]) = eventAt(frames[i], static_cast<int32_t>(i));
}

std::vector<int32_t> arrivalOrder(const std::vector<QueuedEvent>& events) {
    std::vector<int32_t> order;
    for (const QueuedEvent& e : events)
        order.push_back(e.pitch);
    return order;
}

// Frames for `n` events: descending with repeats (every frame three times),
// so that runs, merges and ties all occur.
std::vector<int32_t> descendingWithTies(int32_t n) {
    std::vector<int32_t> frames;
    for (int32_t i = 0; i < n; ++i)
        frames.push_back((n - i) / 3);
    return frames;
}

std::vector<int32_t> expectedOrder(const std::vector<int32_t>& keys) {
    std::vector<int32_t> order(keys.size());
    for (size_t i = 0; i < order.size(); ++i)
        order[i] = static_cast<int32_t>(i);
    std::stable_sort(order.begin(), order.end(), [&](int32_t a, int32_t b) {
        return keys[static_cast<size_t>(a)] < keys[static_cast<size_t>(b)];
    });
    return order;
}

class EventQueueSort : public ::testing::TestWithParam<int32_t> {};

// Lengths around the 32-event insertion runs and the merge widths, and a
// full queue.
INSTANTIATE_TEST_SUITE_P(Lengths, EventQueueSort,
                         ::testing::Values(4, 31, 32, 33, 65, 100, EventQueue::kCapacity));

TEST_P(EventQueueSort, ByFrameIsStable) {
    auto queue = std::make_unique<EventQueue>();
    const std::vector<int32_t> frames = descendingWithTies(GetParam());
    fill(*queue, frames);
    ASSERT_TRUE(queue->outOfOrder());
    queue->sortByFrame();
    EXPECT_FALSE(queue->outOfOrder());
    EXPECT_EQ(arrivalOrder(contents(*queue)), expectedOrder(frames));
}

TEST_P(EventQueueSort, ByStampIsStableAndStampsOnlyTheUnstamped) {
    auto queue = std::make_unique<EventQueue>();
    const std::vector<int32_t> frames = descendingWithTies(GetParam());
    fill(*queue, frames);
    // The first event was stamped in an earlier block: it keeps its stamp.
    (*queue)[0].stamp = 5;
    (*queue)[0].stamped = 1;
    queue->stampAndSort(1000);
    std::vector<int32_t> stamps;
    for (size_t i = 0; i < frames.size(); ++i)
        stamps.push_back(i == 0 ? 5 : 1000 + frames[i]);
    const std::vector<QueuedEvent> sorted = contents(*queue);
    EXPECT_EQ(arrivalOrder(sorted), expectedOrder(stamps));
    EXPECT_EQ(sorted.front().stamp, 5u);
    EXPECT_TRUE(std::all_of(sorted.begin(), sorted.end(),
                            [](const QueuedEvent& e) { return e.stamped == 1; }));
}

TEST(EventQueue, ParametersMoveToTheFrontOfTheirRangeOnly) {
    auto queue = std::make_unique<EventQueue>();
    fill(*queue, {0, 4, 4, 4, 4, 9});
    (*queue)[2].type = kQueuedParameter;
    (*queue)[4].type = kQueuedParameter;
    (*queue)[5].type = kQueuedParameter; // outside the range: stays put
    queue->moveParametersFirst(1, 5);
    EXPECT_EQ(arrivalOrder(contents(*queue)), (std::vector<int32_t>{0, 2, 4, 1, 3, 5}));
}

TEST(EventQueue, AFullQueueRefusesAndReportsOncePerBlock) {
    auto queue = std::make_unique<EventQueue>();
    for (int32_t i = 0; i < EventQueue::kCapacity; ++i)
        ASSERT_NE(queue->slot(i), nullptr);
    EXPECT_EQ(queue->slot(0), nullptr);
    EXPECT_TRUE(queue->firstOverflowInBlock());
    EXPECT_FALSE(queue->firstOverflowInBlock());
    queue->clear();
    EXPECT_NE(queue->slot(0), nullptr);
    EXPECT_TRUE(queue->firstOverflowInBlock());
}

} // namespace
} // namespace velto
