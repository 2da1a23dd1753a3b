#include "host/preview/request_rules.h"

#include "editor/page_rules.h"

#include <cstdint>
#include <cstdio>
#include <random>

namespace velto::host::preview {

namespace {

char lower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (lower(a[i]) != lower(b[i])) return false;
    return true;
}

bool startsWithIgnoringCase(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() &&
           equalsIgnoringCase(text.substr(0, prefix.size()), prefix);
}

// Every byte is looked at whatever the outcome, so the time taken says
// nothing about how much of a guess was right.
bool equalInConstantTime(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    unsigned difference = 0;
    for (std::size_t i = 0; i < a.size(); ++i)
        difference |= static_cast<unsigned>(static_cast<unsigned char>(a[i])) ^
                      static_cast<unsigned char>(b[i]);
    return difference == 0;
}

// "name:<port>" with `name` one of the loopback names.
bool loopbackAuthority(std::string_view authority, int port) {
    const std::string suffix = ":" + std::to_string(port);
    if (authority.size() <= suffix.size() ||
        authority.substr(authority.size() - suffix.size()) != suffix)
        return false;
    const std::string_view name = authority.substr(0, authority.size() - suffix.size());
    return name == "127.0.0.1" || equalsIgnoringCase(name, "localhost");
}

std::string_view trimmed(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t'))
        text.remove_suffix(1);
    return text;
}

} // namespace

std::string makeToken() {
    std::random_device device;
    std::string token;
    for (int i = 0; i < 4; ++i) {
        char part[9];
        std::snprintf(part, sizeof part, "%08x", static_cast<std::uint32_t>(device()));
        token += part;
    }
    return token;
}

bool hostAllowed(std::string_view host, int port) {
    return loopbackAuthority(trimmed(host), port);
}

bool originAllowed(const std::optional<std::string_view>& origin, int port) {
    if (!origin) return true;
    const std::string_view value = trimmed(*origin);
    static constexpr std::string_view kScheme = "http://";
    if (!startsWithIgnoringCase(value, kScheme)) return false;
    return loopbackAuthority(value.substr(kScheme.size()), port);
}

std::optional<std::string> pathBehindToken(std::string_view target, std::string_view token) {
    static constexpr std::string_view kPrefix = "/t/";
    const std::size_t end = target.find_first_of("?#");
    if (end != std::string_view::npos) target = target.substr(0, end);
    if (target.size() < kPrefix.size() + token.size() + 1 || token.empty() ||
        target.substr(0, kPrefix.size()) != kPrefix)
        return std::nullopt;
    const bool tokenMatches =
        equalInConstantTime(target.substr(kPrefix.size(), token.size()), token);
    const std::string_view rest = target.substr(kPrefix.size() + token.size());
    if (!tokenMatches || rest.front() != '/') return std::nullopt;
    return std::string(rest);
}

HeadScan scanRequestHead(std::string_view bytes, const HeadLimits& limits) {
    const auto refuse = [](int status) { return HeadScan{HeadScan::Verdict::Refused, 0, status}; };
    const std::size_t requestEnd = bytes.find('\n');
    if (requestEnd == std::string_view::npos)
        return bytes.size() >= limits.maxRequestLine ? refuse(414) : HeadScan{};
    if (requestEnd + 1 > limits.maxRequestLine) return refuse(414);
    std::size_t headers = 0;
    for (std::size_t at = requestEnd + 1;;) {
        const std::size_t end = bytes.find('\n', at);
        const std::size_t blockSoFar =
            (end == std::string_view::npos ? bytes.size() : end + 1) - (requestEnd + 1);
        const std::size_t lineSoFar = (end == std::string_view::npos ? bytes.size() : end + 1) - at;
        // An unfinished line may not yet be as long as the limit allows, or
        // the next byte could never be taken.
        if (end == std::string_view::npos) {
            if (lineSoFar >= limits.maxHeaderLine || blockSoFar >= limits.maxHeaderBytes)
                return refuse(431);
            return HeadScan{};
        }
        if (lineSoFar > limits.maxHeaderLine || blockSoFar > limits.maxHeaderBytes)
            return refuse(431);
        const std::string_view line = bytes.substr(at, end + 1 - at);
        if (line == "\r\n") return HeadScan{HeadScan::Verdict::Complete, end + 1, 0};
        if (++headers > limits.maxHeaders) return refuse(431);
        at = end + 1;
    }
}

std::string insertAfterHead(std::string_view html, std::string_view tag) {
    std::size_t at = 0;
    for (std::size_t i = html.find('<'); i != std::string_view::npos; i = html.find('<', i + 1)) {
        if (!startsWithIgnoringCase(html.substr(i), "<head")) continue;
        const char next = i + 5 < html.size() ? html[i + 5] : '\0';
        if (next != '>' && next != ' ' && next != '\t' && next != '\n' && next != '\r') continue;
        const std::size_t close = html.find('>', i);
        if (close == std::string_view::npos) break;
        at = close + 1;
        break;
    }
    if (at == 0) {
        std::size_t lead = 0;
        while (lead < html.size() && (html[lead] == ' ' || html[lead] == '\n' ||
                                      html[lead] == '\r' || html[lead] == '\t'))
            ++lead;
        if (startsWithIgnoringCase(html.substr(lead), "<!doctype")) {
            const std::size_t close = html.find('>', lead);
            if (close != std::string_view::npos) at = close + 1;
        }
    }
    std::string out;
    out.reserve(html.size() + tag.size());
    out.append(html.substr(0, at));
    out.append(tag);
    out.append(html.substr(at));
    return out;
}

std::string contentTypeForPath(std::string_view path) {
    std::string type = editor::mimeTypeForPath(path);
    if (type.compare(0, 5, "text/") == 0 || type == "application/json" || type == "image/svg+xml")
        type += "; charset=utf-8";
    return type;
}

} // namespace velto::host::preview
