#pragma once
// What the preview says in the terminal when the page fails: the shim reports
// every uncaught error and unhandled rejection (a script's syntax error
// included) as a small JSON text, and the server prints one line for each,
// so a broken page does not just sit at its first screen. The text comes from
// the page, so it is cut short and stripped of control characters (nothing a
// page sends can drive the terminal), and a page that fails in a loop is
// rate-limited.

#include <chrono>
#include <cstddef>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace velto::host::preview {

// The longest message text a report keeps; the rest is cut with "…".
inline constexpr std::size_t kPageErrorMessageLimit = 400;

// One line (no line break) for a report from the shim,
//   {"kind":"error"|"rejection","message":…,"source":…,"line":…,"column":…}
// e.g. "page error: app.js:3:7: SyntaxError: Unexpected token '}'".
// `sessionAddress` ("http://127.0.0.1:<port>/t/<token>/") is taken off the
// front of a source and out of the message, so the token stays off the
// terminal. Nothing when the text is not such a report.
std::optional<std::string> pageErrorLine(std::string_view report, std::string_view sessionAddress);

// Lets `burst` lines through at once and then one per `interval`; counts
// what it holds back so the next line that passes can say so.
class LineLimiter {
public:
    using Clock = std::chrono::steady_clock;
    LineLimiter(std::size_t burst, Clock::duration interval);

    // True when a line may be printed now; `heldBack` is then the number of
    // lines refused since the last one that passed. Any thread.
    bool admit(Clock::time_point now, std::size_t& heldBack);

private:
    std::mutex mutex_;
    const double burst_;
    const Clock::duration interval_;
    double tokens_;
    Clock::time_point last_{};
    bool started_ = false;
    std::size_t refused_ = 0;
};

} // namespace velto::host::preview
