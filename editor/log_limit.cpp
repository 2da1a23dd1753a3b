#include "editor/log_limit.h"

#include <cstdio>

namespace velto::editor {

std::string cutLogText(std::string_view text, std::size_t limit) {
    std::size_t keep = text.size();
    if (keep > limit) {
        keep = limit;
        // Back to the start of a UTF-8 character (continuation bytes are 10xxxxxx).
        while (keep > 0 && (static_cast<unsigned char>(text[keep]) & 0xc0u) == 0x80u)
            --keep;
    }
    std::string out;
    out.reserve(keep + 32);
    for (std::size_t i = 0; i < keep; ++i) {
        const auto byte = static_cast<unsigned char>(text[i]);
        out.push_back(byte < 0x20u || byte == 0x7fu ? '?' : static_cast<char>(byte));
    }
    if (keep < text.size()) out += "... (" + std::to_string(text.size()) + " bytes)";
    return out;
}

std::string LogLimit::summary() {
    if (suppressed_ == 0) return {};
    std::string line = prefix_ + std::to_string(suppressed_) +
                       (suppressed_ == 1 ? " line suppressed\n" : " lines suppressed\n");
    suppressed_ = 0;
    return line;
}

std::string LogLimit::take(std::string_view lead, std::string_view text, Clock::time_point now) {
    std::string out;
    if (!started_ || now - windowStart_ >= std::chrono::seconds(1)) {
        out = summary();
        started_ = true;
        windowStart_ = now;
        inWindow_ = 0;
    }
    written_ = inWindow_ < perSecond_;
    if (!written_) {
        ++suppressed_;
        return out;
    }
    ++inWindow_;
    out += prefix_;
    out += lead;
    out += cutLogText(text, lineBytes_);
    out += '\n';
    return out;
}

std::string LogLimit::finish() {
    return summary();
}

bool LogLimit::write(std::string_view lead, std::string_view text) {
    const std::string out = take(lead, text, Clock::now());
    if (!out.empty()) std::fwrite(out.data(), 1, out.size(), stderr);
    return written_;
}

void LogLimit::flush() {
    const std::string out = finish();
    if (!out.empty()) std::fwrite(out.data(), 1, out.size(), stderr);
}

} // namespace velto::editor
