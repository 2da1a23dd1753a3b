#pragma once
// One https GET into memory, on libcurl's easy interface. The calling thread
// blocks until the transfer ends. Certificate and host-name verification are
// always on; nothing (cookies, credentials, cache) is kept on disk.

#include <cstdint>
#include <functional>
#include <string>

namespace velto::platform {

// A URL as the https client reads it.
struct ParsedUrl {
    bool valid = false; // false: not parseable at all
    std::string scheme; // lower case; empty when the text names no scheme
    std::string text;   // the URL as the client will request it (valid only)
};
ParsedUrl parseUrl(const std::string& url);

struct HttpsGetLimits {
    long connectSeconds = 30;   // connecting, and the longest wait for any byte
    long transferSeconds = 300; // the whole transfer
    std::uint64_t maxBodyBytes = std::uint64_t{2} << 30;
    std::string extraCaFile; // a PEM file trusted besides the system's CAs
};

enum class HttpsGetStatus {
    body,           // HTTP 200: `body` holds the bytes (possibly none)
    httpStatus,     // another HTTP status: `httpStatus`
    transportError, // `message` holds the client's description
    insecureScheme, // the address or a redirect is not https
    tooLarge,       // the body is larger than maxBodyBytes (not kept)
    cancelled,      // the progress function asked to stop
};

struct HttpsGetResult {
    HttpsGetStatus status = HttpsGetStatus::transportError;
    long httpStatus = 0;
    std::string message;
    std::string body;
};

// Told the bytes received and the bytes announced (0: not known) now and
// then while the transfer runs, at least once a second; false stops it.
using HttpsGetProgress = std::function<bool(std::uint64_t done, std::uint64_t total)>;

// Main or any thread; blocks for at most `limits.transferSeconds`. Redirects
// are followed to https addresses only.
HttpsGetResult httpsGet(const std::string& url, const HttpsGetLimits& limits,
                        const HttpsGetProgress& progress = {});

} // namespace velto::platform
