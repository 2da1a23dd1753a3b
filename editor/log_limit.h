#pragma once
// Lines for the standard error stream that a peer (the helper program, or the
// page through it) makes us write: each cut to a few hundred bytes with a
// note of its full length, control bytes shown as '?', and at most a few lines
// a second, the rest counted and summed up in one line. A helper or page that
// sends thousands of long errors leaves a short log and a host that runs on.
//
// One LogLimit per conversation; used on the thread that owns it (the host's
// main thread in the plug-in, the GTK thread in the helper).

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>

namespace velto::editor {

inline constexpr std::size_t kLogLineBytes = 300;
inline constexpr unsigned kLogLinesPerSecond = 20;

class LogLimit {
public:
    using Clock = std::chrono::steady_clock;

    // `prefix` starts every line ("velto-plugin-shell: ", "<product>-editor: ").
    explicit LogLimit(std::string prefix, std::size_t lineBytes = kLogLineBytes,
                      unsigned linesPerSecond = kLogLinesPerSecond)
        : prefix_(std::move(prefix)), lineBytes_(lineBytes), perSecond_(linesPerSecond) {}

    // What to write for the line `lead` + `text` at `now` (only `text`, the
    // peer's part, is cut); empty when the line is suppressed. A summary of
    // the lines suppressed in the second before comes first.
    std::string take(std::string_view lead, std::string_view text, Clock::time_point now);
    // The summary of lines suppressed since the last line written, or empty.
    std::string finish();

    // take / finish written to the standard error stream; write says whether
    // the line was written (not suppressed).
    bool write(std::string_view lead, std::string_view text);
    void flush();

    std::size_t suppressed() const { return suppressed_; }

private:
    std::string summary();

    std::string prefix_;
    std::size_t lineBytes_;
    unsigned perSecond_;
    Clock::time_point windowStart_{};
    bool started_ = false;
    unsigned inWindow_ = 0;
    std::size_t suppressed_ = 0; // since the last summary
    bool written_ = false;       // the last line taken was written
};

// `text` as one printable line of at most `limit` bytes: control bytes and
// DEL become '?', the cut falls between UTF-8 characters, and a cut line ends
// in "... (N bytes)" with the full length.
std::string cutLogText(std::string_view text, std::size_t limit);

} // namespace velto::editor
