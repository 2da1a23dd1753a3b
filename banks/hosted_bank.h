#pragma once
// Hosted banks, the plug-in's side: a bank package published as a zip
// archive at an https address, named by its URL and the pinned SHA-256 of the
// archive, and kept in a per-user cache folder named by that digest. The
// download and the unpacking run in the fetch helper program (<product>-fetch,
// beside the plug-in in the bundle; banks/hosted_fetch.h), so the plug-in
// maps no network, TLS or archive library and a fault in their parsers cannot
// take the host down. Also the folder picker for user-folder banks, which
// this build does not provide.
//
// Main thread (the controller's). Nothing here waits for the network: a
// HostedBankFetch is started, then read whenever its descriptor is readable
// (or on a timer), and every call returns at once.

#include "banks/fetch_protocol.h"
#include "platform/helper_process.h"

#include <cstdint>
#include <string>
#include <utility>

namespace velto {

// $XDG_DATA_HOME (else $HOME/.local/share) + "/Velto/banks", created with its
// missing parents; empty when there is no such folder and none can be made.
std::string hostedBankCacheRoot();

// True when `sha256` is exactly 64 lower-case hexadecimal digits: the only
// pin that can ever equal a digest, and the only one that may name a cache
// folder.
bool isPinnedSha256(const std::string& sha256);

// The cached folder of a pinned bank when it exists, else empty. Creates the
// cache root (`outRoot`, empty when it cannot be made).
std::string cachedHostedBank(const std::string& sha256, std::string& outRoot);

// The fetch helper `programName` beside the image that holds this code (the
// plug-in's Contents/x86_64-linux/<programName>); empty when that image is
// unknown.
std::string defaultFetchHelperPath(const char* programName);

// This build has no folder picker: false, with "this build has no folder
// picker".
bool pickBankFolder(std::string& outPath, std::string& outError);

// One download in its helper process. Destroying it cancels it.
class HostedBankFetch {
public:
    // How long a cancelled helper gets to clean up and go before it is ended.
    static constexpr int kCancelGraceMs = 40;

    struct Status {
        bool progressed = false; // phase and bytes changed since the last read
        bool finished = false;   // ok and dir or error hold the result
        bool ok = false;
        FetchPhase phase = FetchPhase::download;
        std::uint64_t done = 0;
        std::uint64_t total = 0;
        std::string dir;   // ok: the cached bank folder
        std::string error; // not ok: why
    };

    HostedBankFetch() = default;
    ~HostedBankFetch() { cancel(); }
    HostedBankFetch(const HostedBankFetch&) = delete;
    HostedBankFetch& operator=(const HostedBankFetch&) = delete;

    // Starts `program` for `url` and `sha256` into the cache root `root`.
    // False with the reason when it cannot be started.
    bool start(const std::string& program, const std::string& url, const std::string& sha256,
               const std::string& root, std::string& error);
    // The descriptor to watch for readability while running; -1 otherwise.
    int descriptor() const { return helper_.socket; }
    bool running() const { return helper_.pid > 0; }

    // Reads what the helper has sent, without waiting; a finished fetch has
    // ended its helper. Each call reads a bounded number of bytes.
    Status read();
    // Ends the download: the helper sees its socket close, removes what it
    // staged and exits; one that takes longer than kCancelGraceMs is ended.
    void cancel();

    // The reading rules on their own, without a process (what read() does
    // with the bytes it receives): `dir` is the only folder a "done" may name.
    void expectFolder(std::string dir) { expectedDir_ = std::move(dir); }
    void take(const char* data, std::size_t length, Status& status);
    // The helper closed its end (or the socket failed) before its last frame.
    void hangUp(Status& status);

private:
    void finish(Status& status, bool ok, std::string text);

    platform::HelperProcess helper_;
    FetchAnswerReader reader_;
    std::string expectedDir_;
    FetchPhase phase_ = FetchPhase::download;
    std::uint64_t done_ = 0;
    std::uint64_t total_ = 0;
};

} // namespace velto
