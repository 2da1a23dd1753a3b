#include "platform/open_beneath.h"

#include <cerrno>
#include <utility>

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace velto::platform {
namespace {

constexpr int kReadFlags = O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY;

// The names of `relative`, one at a time; false at the end.
bool nextName(std::string_view& rest, std::string_view& name) {
    while (!rest.empty()) {
        const std::size_t slash = rest.find('/');
        name = rest.substr(0, slash);
        rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
        if (!name.empty() && name != ".") return true;
    }
    return false;
}

// The rule both ways share, checked on the text before either runs (openat2
// would let a ".." that stays beneath through, the walk would not): 0, or the
// errno of the refusal.
int refusal(std::string_view relative) {
    if (relative.empty()) return ENOENT;
    if (relative.front() == '/' || relative.find('\0') != std::string_view::npos) return EXDEV;
    std::string_view rest = relative, name;
    while (nextName(rest, name))
        if (name == "..") return EXDEV;
    return 0;
}

FileHandle refused(int error) {
    errno = error;
    return FileHandle();
}

// -1 with errno ENOSYS (or EPERM under a filter that forbids it) where the
// kernel has no openat2.
int openat2Beneath(int folder, const std::string& relative) {
#ifdef SYS_openat2
    open_how how{};
    how.flags = static_cast<uint64_t>(kReadFlags);
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
    long fd;
    do {
        fd = ::syscall(SYS_openat2, folder, relative.c_str(), &how, sizeof how);
    } while (fd < 0 && errno == EINTR);
    return static_cast<int>(fd);
#else
    (void)folder;
    (void)relative;
    errno = ENOSYS;
    return -1;
#endif
}

int openNoFollow(int at, const std::string& name, int flags) {
    int fd;
    do {
        fd = ::openat(at, name.c_str(), flags | O_NOFOLLOW);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

} // namespace

FileHandle& FileHandle::operator=(FileHandle&& other) noexcept {
    if (this != &other) {
        FileHandle old(std::exchange(fd_, other.release()));
    }
    return *this;
}

FileHandle::~FileHandle() {
    if (fd_ >= 0) ::close(fd_);
}

int FileHandle::release() noexcept {
    return std::exchange(fd_, -1);
}

FileHandle openFolder(const std::string& path) {
    int fd;
    do {
        fd = ::open(path.empty() ? "." : path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    return FileHandle(fd);
}

bool staysBeneath(std::string_view relative) {
    return refusal(relative) == 0;
}

FileHandle openBeneath(const FileHandle& folder, std::string_view relative) {
    if (!folder) return refused(EBADF);
    if (const int error = refusal(relative)) return refused(error);
    const int fd = openat2Beneath(folder.fd(), std::string(relative));
    if (fd >= 0) return FileHandle(fd);
    // Only a missing system call falls back; every other refusal stands.
    if (errno != ENOSYS && errno != EPERM) return FileHandle();
    return openBeneathByWalk(folder, relative);
}

FileHandle openBeneathByWalk(const FileHandle& folder, std::string_view relative) {
    if (!folder) return refused(EBADF);
    if (const int error = refusal(relative)) return refused(error);
    std::string_view rest = relative, name;
    if (!nextName(rest, name)) name = "."; // "./": the folder itself
    FileHandle current;
    int at = folder.fd();
    for (;;) {
        std::string_view following;
        std::string_view after = rest;
        const bool last = !nextName(after, following);
        if (last) return FileHandle(openNoFollow(at, std::string(name), kReadFlags));
        // A folder on the way: O_PATH needs no read permission, and with
        // O_NOFOLLOW it would open a link itself, which the check refuses.
        FileHandle step(openNoFollow(at, std::string(name), O_PATH | O_CLOEXEC));
        if (!step) return step;
        struct stat info {};
        if (::fstat(step.fd(), &info) != 0) return FileHandle();
        if (S_ISLNK(info.st_mode)) return refused(ELOOP);
        if (!S_ISDIR(info.st_mode)) return refused(ENOTDIR);
        current = std::move(step);
        at = current.fd();
        name = following;
        rest = after;
    }
}

bool fileFacts(const FileHandle& file, FileFacts& out) {
    struct stat info {};
    if (!file || ::fstat(file.fd(), &info) != 0) return false;
    out.regular = S_ISREG(info.st_mode);
    out.size = info.st_size > 0 ? static_cast<uint64_t>(info.st_size) : 0;
    out.device = static_cast<uint64_t>(info.st_dev);
    out.inode = static_cast<uint64_t>(info.st_ino);
    return true;
}

long readSome(const FileHandle& file, void* into, std::size_t length) {
    ssize_t n;
    do {
        n = ::read(file.fd(), into, length);
    } while (n < 0 && errno == EINTR);
    return static_cast<long>(n);
}

long readSomeAt(const FileHandle& file, uint64_t offset, void* into, std::size_t length) {
    ssize_t n;
    do {
        n = ::pread(file.fd(), into, length, static_cast<off_t>(offset));
    } while (n < 0 && errno == EINTR);
    return static_cast<long>(n);
}

} // namespace velto::platform
