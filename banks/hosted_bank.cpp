#include "banks/hosted_bank.h"

#include "platform/https_get.h"
#include "platform/sha256.h"
#include "platform/zip_extract.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <system_error>

namespace velto {

namespace fs = std::filesystem;

namespace {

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

// Step 5: the body, or false with the message.
bool download(const std::string& url, std::string& body, std::string& outError) {
    platform::HttpsGetResult result = platform::httpsGet(url, downloadLimits());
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

// Step 9.
bool unpack(const std::string& archive, const std::string& staging, std::string& outError) {
    const platform::ZipExtractStatus status = platform::extractZip(archive, staging);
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
    }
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
        if (name.empty() || name[0] == '.' || !entry.is_directory(error)) continue;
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
bool install(const std::string& dir, const std::string& body, std::string& outError) {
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
    } else if (unpack(archive, staging, outError) && !moveIntoCache(topFolder(staging), dir)) {
        outError = "cannot move the unpacked bank into the cache";
    }
    fs::remove_all(staging, error);
    return outError.empty();
}

} // namespace

std::string hostedBankCacheRoot() {
    fs::path base;
    if (const char* data = std::getenv("XDG_DATA_HOME"); data != nullptr && data[0] == '/')
        base = data;
    else if (const char* home = std::getenv("HOME"); home != nullptr && home[0] == '/')
        base = fs::path(home) / ".local" / "share";
    else
        return {};
    const fs::path root = base / "Velto" / "banks";
    std::error_code error;
    fs::create_directories(root, error);
    if (!fs::is_directory(root, error)) return {};
    return root.string();
}

bool isPinnedSha256(const std::string& sha256) {
    if (sha256.size() != 64) return false;
    for (const char c : sha256)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    return true;
}

bool fetchHostedBank(const std::string& url, const std::string& sha256, std::string& outDir,
                     std::string& outError) {
    outDir.clear();
    outError.clear();
    if (!isPinnedSha256(sha256)) {
        outError = "a hosted bank must pin a 64-hex sha256";
        return false;
    }
    const std::string root = hostedBankCacheRoot();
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
    if (!checkUrl(url, requestUrl, outError) || !download(requestUrl, body, outError)) return false;
    const std::string digest = sha256Hex(body.data(), body.size());
    if (digest != sha256) {
        outError = "downloaded bytes hash to " + digest.substr(0, 16) +
                   "\u2026 which does not match the pinned sha256";
        return false;
    }
    if (!install(dir, body, outError)) return false;
    outDir = dir;
    return true;
}

bool pickBankFolder(std::string& outPath, std::string& outError) {
    outPath.clear();
    outError = "this build has no folder picker";
    return false;
}

} // namespace velto
