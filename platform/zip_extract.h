#pragma once
// Unpacking a zip archive from a hostile source into a folder, in process, on
// libarchive. Any thread; blocks for the whole unpacking.

#include <cstdint>
#include <functional>
#include <string>

namespace velto::platform {

struct ZipLimits {
    std::uint64_t maxEntries = 100000;
    std::uint64_t maxUnpackedBytes = std::uint64_t{8} << 30;
};

enum class ZipExtractStatus {
    unpacked,
    unreadable,  // not a zip, truncated, damaged, encrypted, or cannot be written
    unsafeEntry, // an entry that would land outside the folder, a device file, a hard link
    tooLarge,    // more entries or unpacked bytes than the limits allow
    cancelled,   // the progress function asked to stop
};

// Told the bytes written so far after every block; false stops the unpacking.
using ZipProgress = std::function<bool(std::uint64_t unpacked)>;

// Unpacks `archivePath` beneath the existing folder `destination`. Only
// regular files, folders and symbolic links whose target is a relative path
// without ".." are written; files get mode 0644 and folders 0755 (less under
// the umask), never the archive's owners or permission bits. A block that
// would take the bytes written past maxUnpackedBytes is not written. On a
// failure some entries may already be written: the caller removes the folder.
ZipExtractStatus extractZip(const std::string& archivePath, const std::string& destination,
                            const ZipLimits& limits = {}, const ZipProgress& progress = {});

} // namespace velto::platform
