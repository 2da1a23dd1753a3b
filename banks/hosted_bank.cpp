#include "banks/hosted_bank.h"

#include <cstdlib>
#include <filesystem>
#include <system_error>

namespace velto {

namespace fs = std::filesystem;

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
    (void)url;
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
    outError = "this build cannot download hosted banks";
    return false;
}

bool pickBankFolder(std::string& outPath, std::string& outError) {
    outPath.clear();
    outError = "this build has no folder picker";
    return false;
}

} // namespace velto
