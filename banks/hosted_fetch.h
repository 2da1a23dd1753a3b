#pragma once
// The download and unpacking of one hosted bank into the cache: what the
// fetch helper program (<product>-fetch) runs, in its own process, so that no
// network, TLS or archive code runs inside the host. The plug-in side is
// banks/hosted_bank.h.
//
// Any thread; blocks its caller for the whole download (at most 30 s without
// a byte, 300 s in all) and unpacking. The archive is at most 2 GiB. What it
// may unpack is bounded by its own size (kUnpackRatio times the archive,
// though never less than kUnpackFloorBytes) and absolutely
// (kUnpackMaxBytes); the unpacking stops before the block that would cross
// a bound and the staging folder is removed. Every entry lands beneath the
// staging folder, and no top entry of the archive may be a link.
//
// Environment variables that exist for the tests only:
//   VELTO_TEST_CA_FILE                a PEM file whose CAs are trusted besides
//                                     the system's (verification stays on)
//   VELTO_TEST_FETCH_TIMEOUT_SECONDS  a shorter limit (1 to 29) for both the
//                                     wait for a byte and the whole transfer
//   VELTO_TEST_UNPACK_MAX_BYTES       a lower absolute unpack limit
//   VELTO_TEST_UNPACK_FLOOR_BYTES     a lower floor under the ratio limit
// The two unpack settings can only lower the limits, never raise them.

#include "banks/fetch_protocol.h"

#include <cstdint>
#include <functional>
#include <string>

namespace velto {

inline constexpr std::uint64_t kUnpackRatio = 32;
inline constexpr std::uint64_t kUnpackFloorBytes = std::uint64_t{64} << 20;
inline constexpr std::uint64_t kUnpackMaxBytes = std::uint64_t{4} << 30;

// The bytes an archive of `archiveBytes` may unpack to, after the test settings.
std::uint64_t unpackLimitFor(std::uint64_t archiveBytes);

// Told how far the fetch got (phase, bytes done, bytes expected or 0) now and
// then; false cancels it, and it then fails with "the download was cancelled"
// leaving nothing behind.
using HostedFetchProgress = std::function<bool(FetchPhase, std::uint64_t, std::uint64_t)>;

// The local bank folder for a hosted bank under the cache root `root`: the
// cached one when it exists, else downloaded, checked and unpacked there. On
// true `outDir` is the folder and `outError` empty; on false `outError` holds
// one message and `outDir` is empty. An empty `root` fails with "cannot
// create the bank cache directory".
bool fetchHostedBankInto(const std::string& root, const std::string& url, const std::string& sha256,
                         std::string& outDir, std::string& outError,
                         const HostedFetchProgress& progress = {});

// The same under hostedBankCacheRoot().
bool fetchHostedBank(const std::string& url, const std::string& sha256, std::string& outDir,
                     std::string& outError, const HostedFetchProgress& progress = {});

} // namespace velto
