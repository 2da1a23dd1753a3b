#include "banks/hosted_fetch.h"

#include "banks/hosted_bank.h"
#include "platform/https_get.h"
#include "platform/sha256.h"
#include "platform/zip_extract.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <system_error>

namespace velto {

namespace fs = std::filesystem;

namespace {

const char kCancelled[] = "the download was cancelled";

platform::HttpsGetLimits downloadLimits() {
    platform::HttpsGetLimits limits;
    if (const char* ca = std::getenv("VELTO_TEST_CA_FILE"); ca != nullptr) limits.extraCaFile = ca;
    if (const char* text = std::getenv("VELTO_TEST_FETCH_TIMEOUT_SECONDS"); text != nullptr) {
        const long seconds = std::strtol(text, nullptr, 10);
        if (seconds > 0 && seconds < limits.connectSeconds) {
            limits.connectSeconds = seconds;
            limits.transferSeconds = seconds;
        }
    }
    return limits;
}

// A test setting that may only lower `limit`.
std::uint64_t loweredBy(const char* name, std::uint64_t limit) {
    const char* text = std::getenv(name);
    if (text == nullptr || *text < '0' || *text > '9') return limit;
    const unsigned long long value = std::strtoull(text, nullptr, 10);
    return std::min<std::uint64_t>(limit, value);
}

// Step 5: the body, or false with the message.
bool download(const std::string& url, std::string& body, std::string& outError,
              const HostedFetchProgress& progress) {
    platform::HttpsGetProgress told;
    if (progress)
        told = [&progress](std::uint64_t done, std::uint64_t total) {
            return progress(FetchPhase::download, done, total);
        };
    platform::HttpsGetResult result = platform::httpsGet(url, downloadLimits(), told);
    switch (result.status) {
    case platform::HttpsGetStatus::body:
        body = std::move(result.body);
        break;
    case platform::HttpsGetStatus::httpStatus:
        outError = "HTTP " + std::to_string(result.httpStatus);
        return false;
    case platform::HttpsGetStatus::transportError:
        outError = result.message;
        break;
    case platform::HttpsGetStatus::insecureScheme:
        outError = "hosted banks must be served over https";
        return false;
    case platform::HttpsGetStatus::tooLarge:
        outError = "the downloaded archive is larger than 2 GiB";
        return false;
    case platform::HttpsGetStatus::cancelled:
        outError = kCancelled;
        return false;
    }
    if (body.empty() && outError.empty()) outError = "download failed";
    return outError.empty();
}

// Step 4.
bool checkUrl(const std::string& url, std::string& requestUrl, std::string& outError) {
    // The URL parser reads up to a NUL: the address fetched would be another.
    const bool cut = url.find('\0') != std::string::npos;
    const platform::ParsedUrl parsed = cut ? platform::ParsedUrl{} : platform::parseUrl(url);
    if (!parsed.valid) {
        outError = "hosted bank url is not a valid URL";
        return false;
    }
    if (parsed.scheme != "https") {
        outError = "hosted banks must be served over https";
        return false;
    }
    requestUrl = parsed.text;
    return true;
}

std::string stagingPath(const std::string& dir) {
    std::random_device device;
    std::uniform_int_distribution<int> draw(0, 999999);
    return dir + ".staging-" + std::to_string(draw(device));
}

// Step 8: the archive reaches its name only complete.
bool writeArchive(const std::string& path, const std::string& body) {
    const std::string partial = path + ".part";
    {
        std::ofstream file(partial, std::ios::binary | std::ios::trunc);
        file.write(body.data(), static_cast<std::streamsize>(body.size()));
        file.close();
        if (!file) return false;
    }
    std::error_code error;
    fs::rename(partial, path, error);
    return !error;
}

// Step 9, within the limits for an archive of `archiveBytes`.
bool unpack(const std::string& archive, const std::string& staging, std::uint64_t archiveBytes,
            std::string& outError, const HostedFetchProgress& progress) {
    platform::ZipLimits limits;
    limits.maxUnpackedBytes = unpackLimitFor(archiveBytes);
    platform::ZipProgress told;
    if (progress)
        told = [&progress](std::uint64_t unpacked) {
            return progress(FetchPhase::unpack, unpacked, 0);
        };
    const platform::ZipExtractStatus status = platform::extractZip(archive, staging, limits, told);
    std::error_code ignored;
    fs::remove(archive, ignored);
    switch (status) {
    case platform::ZipExtractStatus::unpacked:
        return true;
    case platform::ZipExtractStatus::unreadable:
        outError = "the downloaded archive is not a readable zip";
        break;
    case platform::ZipExtractStatus::unsafeEntry:
        outError = "the downloaded archive holds an entry that would land outside its folder";
        break;
    case platform::ZipExtractStatus::tooLarge:
        outError = "the downloaded archive unpacks to too many entries or bytes";
        break;
    case platform::ZipExtractStatus::cancelled:
        outError = kCancelled;
        break;
    }
    return false;
}

// A link at the archive's top would become (or sit beside) the cache entry
// and point wherever it says, the cache root itself for a link to ".".
bool topHoldsNoLink(const fs::path& staging, std::string& outError) {
    std::error_code error;
    for (const fs::directory_entry& entry : fs::directory_iterator(staging, error)) {
        if (!entry.is_symlink(error)) continue;
        outError = "the downloaded archive holds a link at its top (" +
                   entry.path().filename().string() +
                   "); a bank's top entries must be files "
                   "or folders";
        return false;
    }
    if (!error) return true;
    outError = "cannot read the unpacked archive";
    return false;
}

// Step 10: staging itself when it holds bank.json, else its one visible
// folder when there is exactly one, else staging itself.
fs::path topFolder(const fs::path& staging) {
    std::error_code error;
    if (fs::exists(staging / "bank.json", error)) return staging;
    fs::path only;
    int folders = 0;
    for (const fs::directory_entry& entry : fs::directory_iterator(staging, error)) {
        const std::string name = entry.path().filename().string();
        if (name.empty() || name[0] == '.' || !fs::is_directory(entry.symlink_status(error)))
            continue;
        only = entry.path();
        ++folders;
    }
    return folders == 1 ? only : staging;
}

// Step 11. A folder already at `dir` came from another fetch of the same
// digest that finished first: it holds the same verified archive's content
// and may be in use, so it is kept rather than removed under its reader.
bool moveIntoCache(const fs::path& top, const fs::path& dir) {
    std::error_code error;
    if (!fs::is_directory(fs::symlink_status(dir, error))) fs::remove(dir, error);
    fs::rename(top, dir, error);
    if (!error) return true;
    return fs::is_directory(fs::symlink_status(dir, error));
}

// Steps 7 to 12, after the digest matched.
bool install(const std::string& dir, const std::string& body, std::string& outError,
             const HostedFetchProgress& progress) {
    const std::string staging = stagingPath(dir);
    std::error_code error;
    fs::remove_all(staging, error);
    if (!fs::create_directories(staging, error)) {
        outError = "cannot create the staging directory";
        return false;
    }
    const std::string archive = staging + "/bank.zip";
    if (!writeArchive(archive, body)) {
        outError = "cannot write the downloaded archive";
    } else if (unpack(archive, staging, body.size(), outError, progress) &&
               topHoldsNoLink(staging, outError) && !moveIntoCache(topFolder(staging), dir)) {
        outError = "cannot move the unpacked bank into the cache";
    }
    fs::remove_all(staging, error);
    return outError.empty();
}

} // namespace

std::uint64_t unpackLimitFor(std::uint64_t archiveBytes) {
    const std::uint64_t most = loweredBy("VELTO_TEST_UNPACK_MAX_BYTES", kUnpackMaxBytes);
    const std::uint64_t floor = loweredBy("VELTO_TEST_UNPACK_FLOOR_BYTES", kUnpackFloorBytes);
    // The archive is at most 2 GiB, so the product stays far below 2^64.
    const std::uint64_t byRatio = std::max(floor, archiveBytes * kUnpackRatio);
    return std::min(most, byRatio);
}

bool fetchHostedBankInto(const std::string& root, const std::string& url, const std::string& sha256,
                         std::string& outDir, std::string& outError,
                         const HostedFetchProgress& progress) {
    outDir.clear();
    outError.clear();
    if (!isPinnedSha256(sha256)) {
        outError = "a hosted bank must pin a 64-hex sha256";
        return false;
    }
    if (root.empty()) {
        outError = "cannot create the bank cache directory";
        return false;
    }
    const std::string dir = root + "/" + sha256;
    std::error_code error;
    if (fs::is_directory(dir, error)) {
        outDir = dir;
        return true;
    }
    std::string requestUrl, body;
    if (!checkUrl(url, requestUrl, outError) || !download(requestUrl, body, outError, progress))
        return false;
    const std::string digest = sha256Hex(body.data(), body.size());
    if (digest != sha256) {
        outError = "downloaded bytes hash to " + digest.substr(0, 16) +
                   "\u2026 which does not match the pinned sha256";
        return false;
    }
    if (!install(dir, body, outError, progress)) return false;
    outDir = dir;
    return true;
}

bool fetchHostedBank(const std::string& url, const std::string& sha256, std::string& outDir,
                     std::string& outError, const HostedFetchProgress& progress) {
    if (!isPinnedSha256(sha256)) {
        outDir.clear();
        outError = "a hosted bank must pin a 64-hex sha256";
        return false;
    }
    return fetchHostedBankInto(hostedBankCacheRoot(), url, sha256, outDir, outError, progress);
}

} // namespace velto
