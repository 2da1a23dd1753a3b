#include "editor/log_limit.h"

#include <gtest/gtest.h>

namespace velto::editor {
namespace {

using namespace std::chrono_literals;
using Clock = LogLimit::Clock;

TEST(LogLimit, ALineIsCutPrintableAndSaysHowLongItWas) {
    struct Case {
        const char* what;
        std::string text;
        std::size_t limit;
        std::string line;
    };
    const Case cases[] = {
        {"short", "page failed to load", 300, "page failed to load"},
        {"exactly the limit", std::string(10, 'x'), 10, std::string(10, 'x')},
        {"one past it", std::string(11, 'x'), 10, std::string(10, 'x') + "... (11 bytes)"},
        {"control bytes and DEL", "a\nb\x1b[2Jc\x7f", 300, "a?b?[2Jc?"},
        {"a NUL", std::string("a\0b", 3), 300, "a?b"},
        // A cut inside a two-byte character keeps the character out whole.
        {"between characters",
         "abc\xc3\xa9"
         "def",
         4, "abc... (8 bytes)"},
        {"after a whole character",
         "abc\xc3\xa9"
         "def",
         5, "abc\xc3\xa9... (8 bytes)"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(cutLogText(c.text, c.limit), c.line) << c.what;
}

TEST(LogLimit, AtMostSoManyLinesASecondAndASummaryOfTheRest) {
    LogLimit log("tool: ", 20, 3);
    const Clock::time_point t0{};
    std::string out;
    for (int i = 0; i < 5; ++i)
        out += log.take("lead: ", "line " + std::to_string(i), t0 + std::chrono::milliseconds(i));
    EXPECT_EQ(out, "tool: lead: line 0\ntool: lead: line 1\ntool: lead: line 2\n");
    EXPECT_EQ(log.suppressed(), 2u);
    // Within the same second: still nothing.
    EXPECT_EQ(log.take("", "late", t0 + 999ms), "");
    // The next second starts with the summary, then the line.
    EXPECT_EQ(log.take("", "next", t0 + 1s), "tool: 3 lines suppressed\ntool: next\n");
    EXPECT_EQ(log.suppressed(), 0u);
    EXPECT_EQ(log.finish(), "") << "nothing left to sum up";
    for (int i = 0; i < 3; ++i)
        log.take("", "x", t0 + 1s);
    EXPECT_EQ(log.finish(), "tool: 1 line suppressed\n");
    EXPECT_EQ(log.finish(), "");
    // The lead is not cut; the peer's text is.
    EXPECT_EQ(log.take("editor helper: ", std::string(30, 'y'), t0 + 3s),
              "tool: editor helper: " + std::string(20, 'y') + "... (30 bytes)\n");
}

} // namespace
} // namespace velto::editor
