#include "tests/support/alloc_guard.h"

#include <cstdlib>
#include <new>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define VELTO_SANITIZED_BUILD 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) ||                         \
    __has_feature(memory_sanitizer)
#define VELTO_SANITIZED_BUILD 1
#endif
#endif

// The replacements must be visible to every library in the process, whatever
// the build's default symbol visibility.
#define VELTO_EXPORT __attribute__((visibility("default")))

namespace {

// Plain thread-locals (no constructors), so reading them from inside malloc
// never allocates.
thread_local int tMarkDepth = 0;
thread_local std::size_t tAllocations = 0;
thread_local std::size_t tDeallocations = 0;
// Requests of at least this many bytes fail on this thread (AllocationFailure).
thread_local std::size_t tFailFrom = static_cast<std::size_t>(-1);

inline void countAllocation() noexcept {
    if (tMarkDepth > 0) ++tAllocations;
}
inline void countDeallocation(void* p) noexcept {
    if (p != nullptr && tMarkDepth > 0) ++tDeallocations;
}

} // namespace

#ifndef VELTO_SANITIZED_BUILD
// glibc's own allocator, under the names it exports for interposers.
extern "C" {
void* __libc_malloc(std::size_t size);
void* __libc_calloc(std::size_t count, std::size_t size);
void* __libc_realloc(void* p, std::size_t size);
void __libc_free(void* p);

VELTO_EXPORT void* malloc(std::size_t size) {
    countAllocation();
    return __libc_malloc(size);
}
VELTO_EXPORT void* calloc(std::size_t count, std::size_t size) {
    countAllocation();
    return __libc_calloc(count, size);
}
VELTO_EXPORT void* realloc(void* p, std::size_t size) {
    countAllocation();
    return __libc_realloc(p, size);
}
VELTO_EXPORT void free(void* p) {
    countDeallocation(p);
    __libc_free(p);
}
}
namespace {
inline void* rawAllocate(std::size_t size) {
    return __libc_malloc(size == 0 ? 1 : size);
}
inline void rawFree(void* p) {
    __libc_free(p);
}
} // namespace
#else
namespace {
inline void* rawAllocate(std::size_t size) {
    return std::malloc(size == 0 ? 1 : size);
}
inline void rawFree(void* p) {
    std::free(p);
}
} // namespace
#endif

namespace {

void* allocateOrNull(std::size_t size) noexcept {
    countAllocation();
    if (size >= tFailFrom) return nullptr;
    return rawAllocate(size);
}

void* allocateOrThrow(std::size_t size) {
    void* p = allocateOrNull(size);
    if (p == nullptr) throw std::bad_alloc();
    return p;
}

void* allocateAlignedOrNull(std::size_t size, std::align_val_t alignment) noexcept {
    countAllocation();
    if (size >= tFailFrom) return nullptr;
    const std::size_t align = static_cast<std::size_t>(alignment);
    const std::size_t rounded = (size + align - 1) / align * align;
    return std::aligned_alloc(align, rounded == 0 ? align : rounded);
}

void* allocateAlignedOrThrow(std::size_t size, std::align_val_t alignment) {
    void* p = allocateAlignedOrNull(size, alignment);
    if (p == nullptr) throw std::bad_alloc();
    return p;
}

void release(void* p) noexcept {
    countDeallocation(p);
    rawFree(p);
}

void releaseAligned(void* p) noexcept {
    release(p);
}

} // namespace

VELTO_EXPORT void* operator new(std::size_t size) {
    return allocateOrThrow(size);
}
VELTO_EXPORT void* operator new[](std::size_t size) {
    return allocateOrThrow(size);
}
VELTO_EXPORT void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    return allocateOrNull(size);
}
VELTO_EXPORT void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
    return allocateOrNull(size);
}
VELTO_EXPORT void* operator new(std::size_t size, std::align_val_t a) {
    return allocateAlignedOrThrow(size, a);
}
VELTO_EXPORT void* operator new[](std::size_t size, std::align_val_t a) {
    return allocateAlignedOrThrow(size, a);
}
VELTO_EXPORT void* operator new(std::size_t size, std::align_val_t a,
                                const std::nothrow_t&) noexcept {
    return allocateAlignedOrNull(size, a);
}
VELTO_EXPORT void* operator new[](std::size_t size, std::align_val_t a,
                                  const std::nothrow_t&) noexcept {
    return allocateAlignedOrNull(size, a);
}

VELTO_EXPORT void operator delete(void* p) noexcept {
    release(p);
}
VELTO_EXPORT void operator delete[](void* p) noexcept {
    release(p);
}
VELTO_EXPORT void operator delete(void* p, std::size_t) noexcept {
    release(p);
}
VELTO_EXPORT void operator delete[](void* p, std::size_t) noexcept {
    release(p);
}
VELTO_EXPORT void operator delete(void* p, const std::nothrow_t&) noexcept {
    release(p);
}
VELTO_EXPORT void operator delete[](void* p, const std::nothrow_t&) noexcept {
    release(p);
}
VELTO_EXPORT void operator delete(void* p, std::align_val_t) noexcept {
    releaseAligned(p);
}
VELTO_EXPORT void operator delete[](void* p, std::align_val_t) noexcept {
    releaseAligned(p);
}
VELTO_EXPORT void operator delete(void* p, std::size_t, std::align_val_t) noexcept {
    releaseAligned(p);
}
VELTO_EXPORT void operator delete[](void* p, std::size_t, std::align_val_t) noexcept {
    releaseAligned(p);
}
VELTO_EXPORT void operator delete(void* p, std::align_val_t, const std::nothrow_t&) noexcept {
    releaseAligned(p);
}
VELTO_EXPORT void operator delete[](void* p, std::align_val_t, const std::nothrow_t&) noexcept {
    releaseAligned(p);
}

namespace velto::test {

AllocationGuard::AllocationGuard() noexcept
    : allocationsAtStart_(tAllocations), deallocationsAtStart_(tDeallocations) {
    ++tMarkDepth;
}

AllocationGuard::~AllocationGuard() {
    --tMarkDepth;
}

std::size_t AllocationGuard::allocations() const noexcept {
    return tAllocations - allocationsAtStart_;
}

std::size_t AllocationGuard::deallocations() const noexcept {
    return tDeallocations - deallocationsAtStart_;
}

AllocationFailure::AllocationFailure(std::size_t fromBytes) noexcept : previous_(tFailFrom) {
    tFailFrom = fromBytes;
}

AllocationFailure::~AllocationFailure() {
    tFailFrom = previous_;
}

bool mallocCounted() noexcept {
#ifdef VELTO_SANITIZED_BUILD
    return false;
#else
    return true;
#endif
}

} // namespace velto::test
