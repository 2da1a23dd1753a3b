#pragma once
// Opening files beneath a folder so that nothing on the way can lead out of
// it: no "..", no absolute path and no symbolic link is followed, the last
// name included, and the check is made by the kernel on the very walk that
// opens the file (no gap between checking a path and opening it in which a
// folder could be swapped for a link). Reading the opened file by descriptor.
// Any thread; blocking file-system calls, never for the audio thread.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace velto::platform {

// Owns one open descriptor (-1: none); closes it when destroyed.
class FileHandle {
public:
    FileHandle() = default;
    explicit FileHandle(int fd) noexcept : fd_(fd) {}
    FileHandle(FileHandle&& other) noexcept : fd_(other.release()) {}
    FileHandle& operator=(FileHandle&& other) noexcept;
    FileHandle(const FileHandle&) = delete;
    FileHandle& operator=(const FileHandle&) = delete;
    ~FileHandle();

    int fd() const noexcept { return fd_; }
    explicit operator bool() const noexcept { return fd_ >= 0; }
    int release() noexcept;

private:
    int fd_ = -1;
};

// The folder a caller named, opened as the anchor of later openBeneath calls.
// Links in `path` itself are followed: it is the user's choice of folder.
FileHandle openFolder(const std::string& path);

// Opens `relative` beneath `folder` for reading (close-on-exec, and
// non-blocking so that a FIFO cannot stall the open). `relative` is a path of
// names separated by "/"; empty and "." names are skipped (so "." is the
// folder itself). Refused (an empty handle, errno set) for a ".." (EXDEV), a
// leading "/" (EXDEV), an empty path (ENOENT), or a symbolic link anywhere on
// the way (ELOOP). Uses openat2 where the kernel has it, else the
// walk below.
FileHandle openBeneath(const FileHandle& folder, std::string_view relative);

// True when `relative` passes the rule openBeneath checks on the text
// before it opens anything: not empty, no leading "/", no NUL, no "..". The
// open itself then refuses links; this is for refusing a path a document
// names before anything is opened.
bool staysBeneath(std::string_view relative);

// The same rule by a walk of openat calls, one name at a time, each refusing
// to follow a link: what openBeneath falls back to on kernels without
// openat2. Exposed so that both can be held to the same cases.
FileHandle openBeneathByWalk(const FileHandle& folder, std::string_view relative);

// What fstat says about an open file.
struct FileFacts {
    bool regular = false;
    uint64_t size = 0;
    uint64_t device = 0;
    uint64_t inode = 0;
};
bool fileFacts(const FileHandle& file, FileFacts& out);

// Reads up to `length` bytes at the file's position (EINTR retried): the
// count read, 0 at the end, -1 on an error.
long readSome(const FileHandle& file, void* into, std::size_t length);
// The same at `offset`, leaving the position alone.
long readSomeAt(const FileHandle& file, uint64_t offset, void* into, std::size_t length);

} // namespace velto::platform
