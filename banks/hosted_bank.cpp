#include "banks/hosted_bank.h"

#include "platform/module_path.h"

#include <sys/socket.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <system_error>
#include <vector>

namespace velto {

namespace fs = std::filesystem;

namespace {

// Bytes taken from the helper in one read() at most, so that the host's main
// thread never spends long on it; the rest comes with the next call.
constexpr std::size_t kReadPiece = 4096;
constexpr int kReadPiecesPerCall = 16;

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

std::string cachedHostedBank(const std::string& sha256, std::string& outRoot) {
    outRoot = hostedBankCacheRoot();
    if (outRoot.empty() || !isPinnedSha256(sha256)) return {};
    const std::string dir = outRoot + "/" + sha256;
    std::error_code error;
    return fs::is_directory(dir, error) ? dir : std::string();
}

std::string defaultFetchHelperPath(const char* programName) {
    const std::string image =
        platform::imagePathContaining(reinterpret_cast<const void*>(&defaultFetchHelperPath));
    const std::size_t slash = image.rfind('/');
    if (slash == std::string::npos || programName == nullptr) return {};
    return image.substr(0, slash + 1) + programName;
}

bool pickBankFolder(std::string& outPath, std::string& outError) {
    outPath.clear();
    outError = "this build has no folder picker";
    return false;
}

//------------------------------------------------------------------------
// HostedBankFetch
//------------------------------------------------------------------------

bool HostedBankFetch::start(const std::string& program, const std::string& url,
                            const std::string& sha256, const std::string& root,
                            std::string& error) {
    cancel();
    reader_ = FetchAnswerReader{};
    phase_ = FetchPhase::download;
    done_ = total_ = 0;
    expectedDir_ = root + "/" + sha256;
    const std::vector<std::string> arguments = {"--url",        url,  "--sha256",    sha256,
                                                "--cache-root", root, "--socket-fd", "3"};
    return platform::spawnHelper(program, arguments, helper_, error);
}

HostedBankFetch::Status HostedBankFetch::read() {
    Status status;
    for (int i = 0; i < kReadPiecesPerCall && helper_.socket >= 0 && !status.finished; ++i) {
        char piece[kReadPiece];
        const ssize_t n = ::recv(helper_.socket, piece, sizeof piece, MSG_DONTWAIT);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
        if (n <= 0) {
            hangUp(status);
            break;
        }
        take(piece, std::size_t(n), status);
    }
    if (status.finished) platform::endHelper(helper_, kCancelGraceMs);
    return status;
}

void HostedBankFetch::take(const char* data, std::size_t length, Status& status) {
    if (status.finished) return;
    reader_.feed(data, length);
    FetchAnswer answer;
    while (!status.finished && reader_.next(answer)) {
        switch (answer.kind) {
        case FetchFrameKind::progress:
            phase_ = answer.phase;
            done_ = answer.done;
            total_ = answer.total;
            status.progressed = true;
            break;
        case FetchFrameKind::done:
            finish(status, true, std::move(answer.text));
            break;
        case FetchFrameKind::failed:
            finish(status, false, std::move(answer.text));
            break;
        }
    }
    if (reader_.failed() && !status.finished)
        finish(status, false, "the fetch helper sent a malformed answer");
    status.phase = phase_;
    status.done = done_;
    status.total = total_;
}

void HostedBankFetch::hangUp(Status& status) {
    if (!status.finished) finish(status, false, "the fetch helper ended without an answer");
}

// A "done" is believed only for the folder this fetch is for, and only when
// that is a real folder: whatever the helper says, the bank comes from there.
void HostedBankFetch::finish(Status& status, bool ok, std::string text) {
    status.finished = true;
    std::error_code error;
    if (ok && (text != expectedDir_ || expectedDir_.empty() ||
               !fs::is_directory(fs::symlink_status(expectedDir_, error)))) {
        ok = false;
        text = "the fetch helper named a folder other than the bank's";
    }
    status.ok = ok;
    (ok ? status.dir : status.error) = std::move(text);
    if (!ok && status.error.empty()) status.error = "download failed";
}

void HostedBankFetch::cancel() {
    if (helper_.socket >= 0) ::shutdown(helper_.socket, SHUT_RDWR);
    platform::endHelper(helper_, kCancelGraceMs);
}

} // namespace velto
