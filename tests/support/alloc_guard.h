#pragma once
// Counts heap allocations made on one thread while a scope marks it, to prove
// that real-time code allocates nothing; and makes them fail, to prove that
// running out of memory is a refusal, not a crash.
//
// Linking velto_test_support replaces the global operator new and delete (every
// form). In builds without AddressSanitizer or ThreadSanitizer it also
// interposes malloc, calloc and realloc, so C allocations count too; the
// sanitizers own malloc, so under them only operator new is counted.
//
//   velto::test::AllocationGuard guard;
//   engine.processBlock(...);
//   EXPECT_EQ(guard.allocations(), 0u);

#include <cstddef>

namespace velto::test {

class AllocationGuard {
public:
    // Marks the calling thread; guards nest.
    AllocationGuard() noexcept;
    ~AllocationGuard();
    AllocationGuard(const AllocationGuard&) = delete;
    AllocationGuard& operator=(const AllocationGuard&) = delete;

    // Allocations (operator new of any form, and malloc, calloc, realloc where
    // counted) on this thread since the guard was made.
    std::size_t allocations() const noexcept;
    // Deallocations on this thread since the guard was made.
    std::size_t deallocations() const noexcept;

private:
    std::size_t allocationsAtStart_;
    std::size_t deallocationsAtStart_;
};

// Makes operator new (every form) on the calling thread fail for requests of
// at least `fromBytes` while it lives, as in a host that ran out of memory:
// the throwing forms throw std::bad_alloc, the nothrow forms return null.
// malloc is left alone. Nests; the innermost threshold applies.
class AllocationFailure {
public:
    explicit AllocationFailure(std::size_t fromBytes) noexcept;
    ~AllocationFailure();
    AllocationFailure(const AllocationFailure&) = delete;
    AllocationFailure& operator=(const AllocationFailure&) = delete;

private:
    std::size_t previous_;
};

// Whether malloc itself is counted in this build.
bool mallocCounted() noexcept;

} // namespace velto::test
