#include "host/preview/page_errors.h"

#include <nlohmann/json.hpp>

#include <algorithm>

namespace velto::host::preview {

namespace {

constexpr std::size_t kSourceLimit = 200;

// Control characters (C0, DEL and the C1 range as UTF-8) become "?", so a
// page cannot move the cursor or recolour the terminal; the text is cut at
// `limit` bytes, never inside a UTF-8 sequence.
std::string printable(std::string_view text, std::size_t limit) {
    std::string out;
    out.reserve(std::min(text.size(), limit) + 3);
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        const bool c1 = c == 0xc2 && i + 1 < text.size() &&
                        static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
                        static_cast<unsigned char>(text[i + 1]) <= 0x9f;
        if (out.size() >= limit && (c & 0xc0) != 0x80) {
            out += "\xe2\x80\xa6"; // …
            break;
        }
        if (c1) {
            out += '?';
            ++i;
        } else if (c < 0x20 || c == 0x7f) {
            out += '?';
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

std::string textMember(const nlohmann::json& report, const char* name) {
    const auto it = report.find(name);
    return it != report.end() && it->is_string() ? it->get<std::string>() : std::string();
}

std::optional<long long> numberMember(const nlohmann::json& report, const char* name) {
    const auto it = report.find(name);
    if (it == report.end() || !it->is_number_integer()) return std::nullopt;
    return it->get<long long>();
}

} // namespace

std::optional<std::string> pageErrorLine(std::string_view report, std::string_view sessionAddress) {
    const nlohmann::json parsed = nlohmann::json::parse(report, nullptr, false);
    if (parsed.is_discarded() || !parsed.is_object()) return std::nullopt;
    const std::string kind = textMember(parsed, "kind");
    if (kind != "error" && kind != "rejection") return std::nullopt;
    std::string source = textMember(parsed, "source");
    if (!sessionAddress.empty() && source.compare(0, sessionAddress.size(), sessionAddress) == 0)
        source.erase(0, sessionAddress.size());
    std::string line = kind == "error" ? "page error: " : "page error (unhandled rejection): ";
    if (!source.empty()) {
        line += printable(source, kSourceLimit);
        for (const char* name : {"line", "column"}) {
            const std::optional<long long> at = numberMember(parsed, name);
            if (!at || *at <= 0) break;
            line += ':' + std::to_string(*at);
        }
        line += ": ";
    }
    // The session's address holds its token: a message naming a file of
    // the page names it as the source does.
    std::string message = textMember(parsed, "message");
    if (!sessionAddress.empty())
        for (std::size_t at = message.find(sessionAddress); at != std::string::npos;
             at = message.find(sessionAddress, at))
            message.erase(at, sessionAddress.size());
    line +=
        message.empty() ? std::string("(no message)") : printable(message, kPageErrorMessageLimit);
    return line;
}

LineLimiter::LineLimiter(std::size_t burst, Clock::duration interval)
    : burst_(static_cast<double>(burst)), interval_(interval), tokens_(burst_) {}

bool LineLimiter::admit(Clock::time_point now, std::size_t& heldBack) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (started_ && now > last_ && interval_.count() > 0)
        tokens_ = std::min(burst_, tokens_ + std::chrono::duration<double>(now - last_) /
                                                 std::chrono::duration<double>(interval_));
    if (!started_ || now > last_) last_ = now;
    started_ = true;
    if (tokens_ < 1.0) {
        ++refused_;
        return false;
    }
    tokens_ -= 1.0;
    heldBack = refused_;
    refused_ = 0;
    return true;
}

} // namespace velto::host::preview
