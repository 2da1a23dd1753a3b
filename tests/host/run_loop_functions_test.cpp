// Timers and watches that call functions: registered while their scoped
// owner lives, gone when it stops or goes, even from inside their own call.

#include "host/run_loop.h"
#include "host/run_loop_functions.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <utility>

namespace velto::host {
namespace {

using namespace std::chrono_literals;

TEST(ScopedTimer, CallsItsFunctionUntilStoppedOrDestroyed) {
    RunLoop loop;
    int calls = 0;
    std::optional<ScopedTimer> timer(std::in_place, loop, 5, [&] { ++calls; });
    ASSERT_TRUE(timer->active());
    EXPECT_EQ(loop.fireTimers(), 1);
    EXPECT_EQ(calls, 1);

    ScopedTimer moved = std::move(*timer);
    timer.reset(); // the moved-from owner leaves the registration alone
    EXPECT_EQ(loop.timerCount(), 1u);
    EXPECT_EQ(loop.fireTimers(), 1);
    EXPECT_EQ(calls, 2);

    moved.stop();
    EXPECT_EQ(loop.timerCount(), 0u);
    EXPECT_EQ(loop.fireTimers(), 0);
    EXPECT_EQ(calls, 2);
}

// The owner goes inside the call; the loop's reference keeps the function
// alive until it returns (ASan catches the use after free otherwise).
TEST(ScopedTimer, MayBeDestroyedFromInsideItsOwnCall) {
    RunLoop loop;
    std::optional<ScopedTimer> timer;
    int calls = 0;
    timer.emplace(loop, 1, [&] {
        timer.reset();
        ++calls;
    });
    EXPECT_EQ(loop.fireTimers(), 1);
    EXPECT_FALSE(timer);
    EXPECT_EQ(loop.fireTimers(), 0);
    EXPECT_EQ(calls, 1);
}

TEST(ScopedWatch, CallsItsFunctionWithTheReadableDescriptor) {
    RunLoop loop;
    int fds[2];
    ASSERT_EQ(::pipe2(fds, O_CLOEXEC | O_NONBLOCK), 0);
    int seen = -1, calls = 0;
    {
        ScopedWatch watch(loop, fds[0], [&](int fd) {
            char byte;
            while (::read(fd, &byte, 1) == 1) {
            }
            seen = fd;
            ++calls;
        });
        ASSERT_TRUE(watch.active());
        EXPECT_EQ(loop.runOnce(0ms), 0);
        ASSERT_EQ(::write(fds[1], "x", 1), 1);
        EXPECT_TRUE(loop.runUntil([&] { return calls == 1; }, 10s));
        EXPECT_EQ(seen, fds[0]);
    }
    EXPECT_EQ(loop.eventHandlerCount(), 0u);
    ::close(fds[0]);
    ::close(fds[1]);
}

} // namespace
} // namespace velto::host
