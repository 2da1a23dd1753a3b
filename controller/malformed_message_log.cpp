#include "controller/malformed_message_log.h"

#include <cstdio>

namespace velto {

std::string MalformedMessageLog::finish() {
    if (suppressed_ == 0) return {};
    std::string line = "velto-plugin-shell: " + std::to_string(suppressed_) +
                       (suppressed_ == 1 ? " more malformed bridge message suppressed\n"
                                         : " more malformed bridge messages suppressed\n");
    suppressed_ = 0;
    return line;
}

std::string MalformedMessageLog::take(std::string_view line, Clock::time_point now) {
    std::string out;
    if (!started_ || now - windowStart_ >= std::chrono::seconds(1)) {
        out = finish();
        started_ = true;
        windowStart_ = now;
        inWindow_ = 0;
    }
    if (inWindow_ >= kLinesPerSecond) {
        ++suppressed_;
        return out;
    }
    ++inWindow_;
    out += line;
    return out;
}

void MalformedMessageLog::write(std::string_view line) {
    const std::string out = take(line, Clock::now());
    if (!out.empty()) std::fwrite(out.data(), 1, out.size(), stderr);
}

void MalformedMessageLog::flush() {
    const std::string out = finish();
    if (!out.empty()) std::fwrite(out.data(), 1, out.size(), stderr);
}

} // namespace velto
