#pragma once
// Storage for one plug-in instance's state, placed at an offset of its own.
//
// Instances created one after another get their storage from the allocator at
// one regular distance from each other, and a host that plays some of them
// on one audio thread walks them at that distance, block after block. The
// processor's stride prefetcher learns the distance and reads ahead into the
// next instance in line, which another audio thread may be writing: every
// such read takes the line away from that thread, and it must fetch it back
// (seen as the first instances of each thread's group running at half speed
// or less). Padding alone does not help, since a fixed pad keeps the distance
// regular. Here the n-th storage starts at a line offset that no two
// neighbours in the creation order share a distance for: the offsets follow
// the triangular numbers times an odd step, so the difference between
// consecutive offsets changes by that step every time, and no distance
// repeats from one instance to the next.
//
// Any thread, not the audio thread (it allocates). Thread-safe.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <new>

namespace velto {

inline constexpr std::size_t kStaggerLine = 64;    // a cache line
inline constexpr std::size_t kStaggerOffsets = 64; // offsets 0 to 63 lines

// The line offset of the n-th storage, in bytes.
constexpr std::size_t staggerOffset(uint32_t n) noexcept {
    constexpr uint32_t kStep = 23; // odd: every offset is reached
    const uint32_t triangular =
        static_cast<uint32_t>((uint64_t(n) * (uint64_t(n) + 1) / 2) % kStaggerOffsets);
    return (kStep * triangular % kStaggerOffsets) * kStaggerLine;
}

namespace detail {
inline std::atomic<uint32_t> gStaggerCount{0};

// The block the storage lies in sits just before the storage, in the line
// the block reserves for it.
struct StaggerHeader {
    void* block;
};
} // namespace detail

// `size` bytes aligned to a cache line at the next offset, or null when the
// allocator has no memory.
inline void* allocateStaggered(std::size_t size) noexcept {
    const std::size_t offset =
        kStaggerLine + staggerOffset(detail::gStaggerCount.fetch_add(1, std::memory_order_relaxed));
    const std::size_t total = size + kStaggerLine * kStaggerOffsets;
    void* block = ::operator new (total, std::align_val_t{kStaggerLine}, std::nothrow);
    if (block == nullptr) return nullptr;
    auto* storage = static_cast<std::byte*>(block) + offset;
    new (storage - sizeof(detail::StaggerHeader)) detail::StaggerHeader{block};
    return storage;
}

// Frees what allocateStaggered returned; null does nothing.
inline void freeStaggered(void* storage) noexcept {
    if (storage == nullptr) return;
    auto* header = reinterpret_cast<detail::StaggerHeader*>(static_cast<std::byte*>(storage) -
                                                            sizeof(detail::StaggerHeader));
    ::operator delete (header->block, std::align_val_t{kStaggerLine});
}

} // namespace velto
