#pragma once
// The browser preview's request rules, as plain functions: which requests may
// reach the page's server at all (loopback Host and Origin only, the session's
// token in every path), and how a served page is given the shim that stands
// in for the web view's message handler. Any thread.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace velto::host::preview {

// 32 hexadecimal digits from std::random_device: the secret part of every
// address the preview serves, so no other page or user on the machine can
// reach the plug-in by guessing a port.
std::string makeToken();

// True for "127.0.0.1:<port>" and "localhost:<port>" (the name in any case).
// Anything else, a name that merely resolves to the loopback address
// included, is a DNS-rebinding attempt.
bool hostAllowed(std::string_view host, int port);

// True when there is no Origin (a same-origin GET, a tool) or when it is
// "http://127.0.0.1:<port>" or "http://localhost:<port>".
bool originAllowed(const std::optional<std::string_view>& origin, int port);

// The part of a raw request target after "/t/<token>" (it begins with "/"),
// query and fragment removed, or nothing when the target does not carry
// `token`. The token is compared in constant time.
std::optional<std::string> pathBehindToken(std::string_view target, std::string_view token);

// What a request's head may be before the server reads any of it: the
// request line, the header block after it and the number of header lines,
// each capped, so that an endless line or a flood of headers costs a bounded
// buffer and a refusal instead of memory without end.
struct HeadLimits {
    std::size_t maxRequestLine = 8192;  // bytes, its CRLF included
    std::size_t maxHeaderLine = 8192;   // bytes, its CRLF included
    std::size_t maxHeaderBytes = 16384; // the block after the request line, blank line included
    std::size_t maxHeaders = 64;
};

struct HeadScan {
    enum class Verdict {
        Incomplete, // nothing wrong yet: more bytes may complete it
        Complete,   // `length` bytes make the head, its blank line included
        Refused,    // answer `status` and close
    };
    Verdict verdict = Verdict::Incomplete;
    std::size_t length = 0;
    int status = 0; // 414 (request line), 431 (headers)
};

// Looks at the bytes a connection has sent so far. The head ends at the first
// empty line ("\r\n\r\n"); lines end at "\n". A verdict other than
// Incomplete stays the same whatever bytes follow.
HeadScan scanRequestHead(std::string_view bytes, const HeadLimits& limits);

// The page with `tag` inserted right after its <head ...> tag; without one,
// after a leading <!DOCTYPE ...> (so the page keeps its standards mode), or
// else at the very start.
std::string insertAfterHead(std::string_view html, std::string_view tag);

// The Content-Type for a served file: its MIME type, with "; charset=utf-8"
// for text.
std::string contentTypeForPath(std::string_view path);

} // namespace velto::host::preview
