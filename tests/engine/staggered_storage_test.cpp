// Storage at staggered offsets: each one aligned to a cache line, usable to
// its last byte and freed from the block it lies in; the offsets of storages
// taken in a row never repeat a distance from one to the next.

#include "engine/staggered_storage.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

namespace velto {
namespace {

TEST(StaggeredStorageTest, ConsecutiveOffsetsNeverRepeatADistanceAndStayWithinTheSlack) {
    // Over several periods of the sequence, with the 32-bit wrap of the count.
    for (const uint32_t first : {0u, 1000u, 0xFFFFFF00u}) {
        uint32_t n = first;
        for (int i = 0; i < 600; ++i, ++n) {
            const auto a = static_cast<long>(staggerOffset(n));
            const auto b = static_cast<long>(staggerOffset(n + 1));
            const auto c = static_cast<long>(staggerOffset(n + 2));
            ASSERT_EQ(a % long(kStaggerLine), 0) << n;
            ASSERT_LT(a, long(kStaggerLine * kStaggerOffsets)) << n;
            ASSERT_NE(b - a, c - b) << "storages " << n << " to " << n + 2;
        }
    }
}

TEST(StaggeredStorageTest, StorageIsAlignedWholeAndFreedFromItsBlock) {
    std::vector<void*> taken;
    for (const std::size_t size : {1u, 63u, 64u, 4096u, 200000u}) {
        for (int i = 0; i < 70; ++i) { // more than the offsets: every one of them is used
            void* storage = allocateStaggered(size);
            ASSERT_NE(storage, nullptr);
            EXPECT_EQ(reinterpret_cast<uintptr_t>(storage) % kStaggerLine, 0u);
            std::memset(storage, 0xA5, size); // the sanitizers see a write past the block
            taken.push_back(storage);
        }
    }
    for (void* storage : taken)
        freeStaggered(storage); // the sanitizers see a free of anything but the block
    freeStaggered(nullptr);
}

} // namespace
} // namespace velto
