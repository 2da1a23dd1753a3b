#include "fuzz/fuzz_check.h"
#include "host/preview/page_errors.h"
#include "host/preview/request_rules.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace {

using namespace velto::host::preview;
using velto::fuzz::check;

constexpr std::string_view kToken = "0123456789abcdef0123456789abcdef";

std::string lowered(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

std::string_view trimmed(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t'))
        text.remove_suffix(1);
    return text;
}

// The loopback authorities, written out.
bool loopback(std::string_view authority, int port) {
    const std::string suffix = ":" + std::to_string(port);
    return authority == "127.0.0.1" + suffix || lowered(authority) == "localhost" + suffix;
}

void checkHead(std::string_view bytes, const HeadLimits& limits) {
    const HeadScan scan = scanRequestHead(bytes, limits);
    if (scan.verdict == HeadScan::Verdict::Refused)
        check(scan.status == 414 || scan.status == 431, "a refusal is 414 or 431");
    if (scan.verdict == HeadScan::Verdict::Complete) {
        check(scan.length <= bytes.size() && scan.length >= 3, "the head lies in the bytes");
        const std::string_view head = bytes.substr(0, scan.length);
        check(head.substr(head.size() - 3) == "\n\r\n", "the head ends with an empty line");
        const std::size_t requestLine = head.find('\n') + 1;
        check(requestLine <= limits.maxRequestLine, "the request line keeps to its limit");
        check(head.size() - requestLine <= limits.maxHeaderBytes, "the block keeps to its limit");
    }
    // Read in pieces, the gate sees every prefix first: each is still open
    // or already has the same verdict.
    for (std::size_t cut : {bytes.size() / 3, bytes.size() / 2, bytes.size() - bytes.size() / 8}) {
        if (cut >= bytes.size()) continue;
        const HeadScan part = scanRequestHead(bytes.substr(0, cut), limits);
        if (part.verdict == HeadScan::Verdict::Incomplete) continue;
        check(part.verdict == scan.verdict && part.status == scan.status &&
                  part.length == scan.length,
              "a verdict stays as more bytes come");
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    // An exact-size copy, so that a read past the end is caught.
    const std::vector<char> copy(data + 2, data + size);
    const std::string_view text(copy.data(), copy.size());
    const int port = 1 + (data[0] << 8 | data[1]) % 65535;

    checkHead(text, HeadLimits{});
    checkHead(text, HeadLimits{24, 12, 40, 3});

    check(hostAllowed(text, port) == loopback(trimmed(text), port), "Host as written out");
    const std::string_view origin = trimmed(text);
    const bool originOk = origin.size() >= 7 && lowered(origin.substr(0, 7)) == "http://" &&
                          loopback(origin.substr(7), port);
    check(originAllowed(text, port) == originOk, "Origin as written out");
    check(originAllowed(std::nullopt, port), "no Origin is allowed");

    // The token's part of a path: exact, and nothing else gets through.
    const std::string_view path = text.substr(0, text.find_first_of("?#"));
    const std::optional<std::string> behind =
        pathBehindToken("/t/" + std::string(kToken) + std::string(text), kToken);
    check(behind.has_value() == (!path.empty() && path.front() == '/'), "the token's own paths");
    if (behind) check(*behind == path, "the path behind the token");
    if (const std::optional<std::string> any = pathBehindToken(text, kToken))
        check(text.substr(0, 3 + kToken.size()) == "/t/" + std::string(kToken) &&
                  text.substr(3 + kToken.size(), any->size()) == *any,
              "a path only behind the token");
    std::string wrong = "/t/" + std::string(kToken) + "/";
    wrong[3 + data[0] % kToken.size()] ^= 1;
    check(!pathBehindToken(wrong + std::string(text), kToken), "a wrong token");

    const std::string tag = "<script src=\"s\"></script>";
    const std::string page = insertAfterHead(text, tag);
    check(page.size() == text.size() + tag.size() && page.find(tag) != std::string::npos,
          "the shim goes in whole");
    (void)contentTypeForPath(text);

    if (const std::optional<std::string> line = pageErrorLine(text, "http://127.0.0.1:1/t/x/")) {
        for (const char c : *line)
            check(static_cast<unsigned char>(c) >= 0x20 && c != 0x7f, "no control characters");
        check(line->size() < kPageErrorMessageLimit + 400, "a line is short");
    }
    return 0;
}
