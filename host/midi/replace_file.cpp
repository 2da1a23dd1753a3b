#include "host/midi/replace_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace velto::midi {
namespace {

std::string reason(const char* what, const std::string& path) {
    return std::string(what) + " " + path + ": " + std::strerror(errno);
}

bool writeAll(int fd, const char* bytes, std::size_t size) {
    while (size > 0) {
        const ssize_t n = ::write(fd, bytes, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        bytes += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

// The mode a new file gets from the umask; a replaced file keeps its own.
mode_t modeFor(const std::string& path) {
    struct stat existing {};
    if (::stat(path.c_str(), &existing) == 0) return existing.st_mode & 07777;
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return 0666 & ~mask;
}

// A device or pipe (/dev/stdout, a FIFO) is written as it is: renaming a
// file over it would replace it, and there is no earlier file to keep.
bool isSpecialFile(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode);
}

bool writeInPlace(const std::string& path, const void* bytes, std::size_t size,
                  std::string& error) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
    if (fd < 0) {
        error = reason("cannot open", path);
        return false;
    }
    bool ok = writeAll(fd, static_cast<const char*>(bytes), size);
    if (!ok) error = reason("cannot write", path);
    if (::close(fd) != 0 && ok) {
        ok = false;
        error = reason("cannot write", path);
    }
    return ok;
}

// A symbolic link keeps pointing where it did: the file it names is replaced.
std::string linkTarget(const std::string& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return path;
    char* resolved = ::realpath(path.c_str(), nullptr);
    if (resolved == nullptr) return path;
    std::string target(resolved);
    std::free(resolved);
    return target;
}

} // namespace

bool replaceFile(const std::string& given, const void* bytes, std::size_t size,
                 std::string& error) {
    if (isSpecialFile(given)) return writeInPlace(given, bytes, size, error);
    const std::string path = linkTarget(given);
    const std::string pattern = path + ".tmp-XXXXXX";
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    const int fd = ::mkstemp(name.data());
    if (fd < 0) {
        error = reason("cannot create", path);
        return false;
    }
    const std::string temporary(name.data());
    bool ok = ::fchmod(fd, modeFor(path)) == 0 &&
              writeAll(fd, static_cast<const char*>(bytes), size) && ::fsync(fd) == 0;
    if (!ok) error = reason("cannot write", path);
    if (::close(fd) != 0 && ok) {
        ok = false;
        error = reason("cannot write", path);
    }
    if (ok && ::rename(temporary.c_str(), path.c_str()) != 0) {
        ok = false;
        error = reason("cannot replace", path);
    }
    if (!ok) ::unlink(temporary.c_str());
    return ok;
}

} // namespace velto::midi
