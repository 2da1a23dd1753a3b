#include "tests/support/alloc_guard.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <memory>
#include <new>
#include <string>
#include <thread>
#include <vector>

namespace {

using velto::test::AllocationGuard;

// Keeps the optimiser from removing an allocation whose result is unused.
void* volatile gSink = nullptr;

TEST(AllocationGuard, CountsEveryFormOfOperatorNew) {
    AllocationGuard guard;
    int* single = new int(1);
    gSink = single;
    delete single;
    char* array = new char[16];
    gSink = array;
    delete[] array;
    gSink = ::operator new(8, std::nothrow);
    ::operator delete(gSink, std::nothrow);
    struct alignas(64) Wide {
        char bytes[64];
    };
    Wide* wide = new Wide;
    gSink = wide;
    delete wide;
    std::vector<int> grown;
    grown.push_back(1);
    gSink = grown.data();
    EXPECT_EQ(guard.allocations(), 5u);
    EXPECT_GE(guard.deallocations(), 4u);
}

TEST(AllocationGuard, CountsMallocWhereTheBuildCanInterposeIt) {
    AllocationGuard guard;
    void* p = std::malloc(32);
    gSink = p;
    std::free(p);
    EXPECT_EQ(guard.allocations(), velto::test::mallocCounted() ? 1u : 0u);
}

TEST(AllocationGuard, IgnoresAllocationsOutsideTheScopeAndOnOtherThreads) {
    std::atomic<int> stage{0};
    std::thread other([&] {
        while (stage.load() != 1) {
        }
        auto onOther = std::make_unique<std::string>(200, 'y');
        gSink = onOther.get();
        stage.store(2);
    });
    auto before = std::make_unique<std::string>(100, 'x');
    std::size_t counted = 0;
    {
        AllocationGuard guard;
        stage.store(1);
        while (stage.load() != 2) {
        }
        counted = guard.allocations();
    }
    other.join();
    auto after = std::make_unique<std::string>(100, 'z');
    EXPECT_EQ(counted, 0u);
}

} // namespace
