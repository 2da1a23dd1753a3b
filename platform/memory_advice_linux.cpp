#include "platform/memory_advice.h"

#include <cstdint>

#include <sys/mman.h>
#include <unistd.h>

namespace velto {

void adviseHugePages(void* data, std::size_t length) {
#ifdef MADV_HUGEPAGE
    constexpr std::uintptr_t kHugePage = std::uintptr_t(2) << 20;
    const auto begin = reinterpret_cast<std::uintptr_t>(data);
    if (length < kHugePage || begin > UINTPTR_MAX - length) return;
    // Only the whole huge pages inside the buffer: the advice covers whole
    // mappings' pages, and the bytes around the buffer belong to others.
    const std::uintptr_t first = (begin + kHugePage - 1) & ~(kHugePage - 1);
    const std::uintptr_t last = (begin + length) & ~(kHugePage - 1);
    if (last <= first) return;
    // A refusal (no huge page support) leaves ordinary pages, which is fine.
    (void)::madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
#else
    (void)data;
    (void)length;
#endif
}

uint64_t physicalMemoryBytes() {
    const long pages = ::sysconf(_SC_PHYS_PAGES);
    const long pageSize = ::sysconf(_SC_PAGESIZE);
    if (pages <= 0 || pageSize <= 0) return 0;
    return uint64_t(pages) * uint64_t(pageSize);
}

} // namespace velto
