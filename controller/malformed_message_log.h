#pragma once
// The standard error lines for the editor's malformed messages, limited: a
// page that sends thousands of bad messages a second must not flood the
// host's log. The first few lines of each second are written; the rest are
// counted, and the count is written as one line when the next second's first
// malformed message comes (or the editor closes), so none goes unmentioned.
//
// Used on the thread that owns it (the host's main thread).

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>

namespace velto {

class MalformedMessageLog {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr unsigned kLinesPerSecond = 10;

    // What to write for the line `line` (newline included) at `now`: the
    // line, or nothing when it is suppressed; the count of those suppressed
    // in the second before comes first.
    std::string take(std::string_view line, Clock::time_point now);
    // The count of the lines suppressed since the last one written, or empty.
    std::string finish();

    // take(line, now) and finish() written to the standard error stream.
    void write(std::string_view line);
    void flush();

private:
    Clock::time_point windowStart_{};
    bool started_ = false;
    unsigned inWindow_ = 0;
    std::size_t suppressed_ = 0; // since the last count written
};

} // namespace velto
