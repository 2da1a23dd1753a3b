#pragma once
// Unpacking a zip archive from a hostile source into a folder, in process, on
// libarchive. Main or any thread; blocks for the whole unpacking.

#include <cstdint>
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
};

// Unpacks `archivePath` beneath the existing folder `destination`. Only
// regular files, folders and symbolic links whose target is a relative path
// without ".." are written; files get mode 0644 and folders 0755 (less under
// the umask), never the archive's owners or permission bits. On a failure
// some entries may already be written: the caller removes the folder.
ZipExtractStatus extractZip(const std::string& archivePath, const std::string& destination,
                            const ZipLimits& limits = {});

} // namespace velto::platform
