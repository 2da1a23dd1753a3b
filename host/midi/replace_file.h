#pragma once
// Replacing a file as a whole: the bytes go to a temporary file beside the
// target, which is renamed over the target only once every byte is on disk.
// A failed write (a full disk, a file-size limit) leaves whatever was at the
// path before untouched and no temporary file behind. A symbolic link keeps
// its place and the file it names is replaced; a device or pipe at the path
// is written directly.

#include <cstddef>
#include <string>

namespace velto::midi {

// False with a one-line reason in `error` (naming `path` and the system's
// reason) when the file cannot be created, written or put in place.
bool replaceFile(const std::string& path, const void* bytes, std::size_t size, std::string& error);

} // namespace velto::midi
