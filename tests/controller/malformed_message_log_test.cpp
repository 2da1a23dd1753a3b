// The limit on the malformed-message lines, on a clock the test moves.

#include "controller/malformed_message_log.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

namespace velto {
namespace {

using namespace std::chrono_literals;
using Clock = MalformedMessageLog::Clock;

constexpr unsigned kLimit = MalformedMessageLog::kLinesPerSecond;

TEST(MalformedMessageLog, WritesTheFirstLinesOfASecondAndCountsTheRest) {
    MalformedMessageLog log;
    const Clock::time_point t0 = Clock::time_point() + 100s;
    for (unsigned i = 0; i < kLimit; ++i)
        EXPECT_EQ(log.take("line " + std::to_string(i) + "\n", t0 + i * 10ms),
                  "line " + std::to_string(i) + "\n");
    // The rest of that second: nothing written, each one counted.
    for (int i = 0; i < 7; ++i)
        EXPECT_EQ(log.take("more\n", t0 + 999ms), "");
    // The next second begins with the count, then its own first line.
    EXPECT_EQ(log.take("next\n", t0 + 1s),
              "velto-plugin-shell: 7 more malformed bridge messages suppressed\nnext\n");
    // A quiet second in between: no count to give, the window starts again.
    EXPECT_EQ(log.take("later\n", t0 + 5s), "later\n");
    EXPECT_EQ(log.finish(), "");
}

TEST(MalformedMessageLog, FinishGivesTheCountOfTheLastSecond) {
    MalformedMessageLog log;
    const Clock::time_point t0 = Clock::time_point() + 100s;
    for (unsigned i = 0; i <= kLimit; ++i)
        log.take("x\n", t0);
    EXPECT_EQ(log.finish(), "velto-plugin-shell: 1 more malformed bridge message suppressed\n");
    EXPECT_EQ(log.finish(), ""); // counted once
    // The window is still the same second: the next one is suppressed too.
    EXPECT_EQ(log.take("x\n", t0 + 500ms), "");
    EXPECT_EQ(log.take("y\n", t0 + 1500ms),
              "velto-plugin-shell: 1 more malformed bridge message suppressed\ny\n");
}

} // namespace
} // namespace velto
