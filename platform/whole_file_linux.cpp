#include "platform/whole_file.h"

#include <algorithm>
#include <cerrno>
#include <new>
#include <system_error>

#include <fcntl.h>
#include <unistd.h>

namespace velto::platform {
namespace {

// A first guess for a file whose size fstat gave as 0 (files in /proc and
// the like have bytes all the same); the buffer doubles from there.
constexpr uint64_t kFirstPiece = 4096;

// No file is read that is larger than this, whatever limit a caller gives
// (so that the limit plus the byte that tells growth cannot overflow).
constexpr uint64_t kLargestLimit = uint64_t(1) << 62;

WholeFile refusal(WholeFileStatus status, uint64_t bytes = 0, int error = 0) {
    return WholeFile{status, bytes, error, false};
}

WholeFile grew(uint64_t bytes) {
    WholeFile result = refusal(WholeFileStatus::tooLarge, bytes);
    result.grew = true;
    return result;
}

// Fills `out` from offset 0 to the end. It is sized one byte beyond what the
// file should hold, so that a file that grew is noticed.
template <typename Bytes>
WholeFile readInto(const FileHandle& file, uint64_t size, uint64_t maxBytes, Bytes& out) {
    uint64_t filled = 0;
    uint64_t room = std::min(size > 0 ? size : kFirstPiece, maxBytes) + 1;
    out.resize(static_cast<std::size_t>(room));
    for (;;) {
        if (filled == room) {
            if (room > maxBytes) return grew(filled);
            room = std::min(room * 2, maxBytes + 1);
            out.resize(static_cast<std::size_t>(room));
        }
        const long n =
            readSomeAt(file, filled, out.data() + filled, static_cast<std::size_t>(room - filled));
        if (n < 0) return refusal(WholeFileStatus::readFailed, filled, errno);
        if (n == 0) break;
        filled += static_cast<uint64_t>(n);
    }
    if (filled > maxBytes) return grew(filled);
    out.resize(static_cast<std::size_t>(filled));
    return WholeFile{WholeFileStatus::ok, filled, 0, false};
}

template <typename Bytes>
WholeFile readWhole(const FileHandle& file, uint64_t maxBytes, Bytes& out) {
    out.clear();
    maxBytes = std::min(maxBytes, kLargestLimit);
    if (!file) return refusal(WholeFileStatus::notOpen, 0, errno);
    FileFacts facts;
    if (!fileFacts(file, facts)) return refusal(WholeFileStatus::readFailed, 0, errno);
    if (!facts.regular) return refusal(WholeFileStatus::notRegular);
    if (facts.size > maxBytes) return refusal(WholeFileStatus::tooLarge, facts.size);
    WholeFile result;
    try {
        result = readInto(file, facts.size, maxBytes, out);
    } catch (const std::bad_alloc&) {
        result = refusal(WholeFileStatus::noMemory, facts.size);
    }
    if (!result.ok()) Bytes().swap(out);
    return result;
}

std::string systemReason(int error) {
    return error == 0 ? std::string("(no reason given)")
                      : std::error_code(error, std::generic_category()).message();
}

} // namespace

FileHandle openForReading(const std::string& path) {
    int fd;
    do {
        fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    } while (fd < 0 && errno == EINTR);
    return FileHandle(fd);
}

std::string WholeFile::reason(uint64_t maxBytes) const {
    switch (status) {
    case WholeFileStatus::ok:
        return {};
    case WholeFileStatus::notOpen:
        return "cannot be opened: " + systemReason(error);
    case WholeFileStatus::notRegular:
        return "is not a regular file";
    case WholeFileStatus::tooLarge:
        if (grew)
            return "grew beyond the " + std::to_string(maxBytes) +
                   " bytes allowed while it was read";
        return "is " + std::to_string(bytes) + " bytes, more than the " + std::to_string(maxBytes) +
               " allowed";
    case WholeFileStatus::readFailed:
        return "cannot be read: " + systemReason(error);
    case WholeFileStatus::noMemory:
        return "is " + std::to_string(bytes) + " bytes, more than memory can hold";
    }
    return "cannot be read";
}

WholeFile readWholeFile(const FileHandle& file, uint64_t maxBytes, std::string& out) {
    return readWhole(file, maxBytes, out);
}

WholeFile readWholeFile(const FileHandle& file, uint64_t maxBytes, std::vector<uint8_t>& out) {
    return readWhole(file, maxBytes, out);
}

} // namespace velto::platform
