#include "platform/zip_extract.h"

#include <archive.h>
#include <archive_entry.h>

#include <filesystem>
#include <memory>
#include <string_view>
#include <system_error>

namespace velto::platform {

namespace {

using Reader = std::unique_ptr<archive, decltype(&archive_read_free)>;
using Writer = std::unique_ptr<archive, decltype(&archive_write_free)>;

// A relative path that descends only: not empty, not absolute, no ".."
// component. Such a path, joined to a folder, stays beneath it.
bool descendsOnly(std::string_view path) {
    if (path.empty() || path.front() == '/') return false;
    std::size_t start = 0;
    while (start <= path.size()) {
        std::size_t end = path.find('/', start);
        if (end == std::string_view::npos) end = path.size();
        if (path.substr(start, end - start) == "..") return false;
        start = end + 1;
    }
    return true;
}

bool entryIsSafe(archive_entry* entry) {
    const char* name = archive_entry_pathname(entry);
    if (name == nullptr || !descendsOnly(name) || archive_entry_hardlink(entry) != nullptr)
        return false;
    switch (archive_entry_filetype(entry)) {
    case AE_IFREG:
    case AE_IFDIR:
        return true;
    case AE_IFLNK: {
        const char* target = archive_entry_symlink(entry);
        return target != nullptr && descendsOnly(target);
    }
    default:
        return false; // devices, fifos, sockets
    }
}

struct Unpacking {
    const ZipLimits& limits;
    const ZipProgress& progress;
    std::uint64_t unpacked = 0;
};

// Copies one entry's data, counting the bytes actually produced (a header's
// size is not trusted). A block must follow the one before it: an offset
// that skips ahead would write a hole that no count sees.
ZipExtractStatus copyData(archive* in, archive* out, Unpacking& run) {
    const void* block = nullptr;
    std::size_t size = 0;
    la_int64_t offset = 0;
    std::uint64_t position = 0;
    for (;;) {
        const int status = archive_read_data_block(in, &block, &size, &offset);
        if (status == ARCHIVE_EOF) return ZipExtractStatus::unpacked;
        if (status != ARCHIVE_OK || offset < 0 || std::uint64_t(offset) != position)
            return ZipExtractStatus::unreadable;
        if (size > run.limits.maxUnpackedBytes - run.unpacked) return ZipExtractStatus::tooLarge;
        if (archive_write_data_block(out, block, size, offset) != ARCHIVE_OK)
            return ZipExtractStatus::unreadable;
        position += size;
        run.unpacked += size;
        if (run.progress && !run.progress(run.unpacked)) return ZipExtractStatus::cancelled;
    }
}

Reader openZip(const std::string& archivePath) {
    Reader in(archive_read_new(), &archive_read_free);
    if (!in) return in;
    archive_read_support_format_zip(in.get());
    if (archive_read_open_filename(in.get(), archivePath.c_str(), 64 * 1024) != ARCHIVE_OK)
        in.reset();
    return in;
}

Writer openDisk() {
    Writer out(archive_write_disk_new(), &archive_write_free);
    if (!out) return out;
    // ARCHIVE_EXTRACT_SECURE_NOABSOLUTEPATHS is left out because every path
    // we write is the absolute destination joined to an entry name that
    // entryIsSafe has already proved relative; the working directory, which
    // relative writes would need, belongs to the whole host process.
    archive_write_disk_set_options(out.get(), ARCHIVE_EXTRACT_SECURE_SYMLINKS |
                                                  ARCHIVE_EXTRACT_SECURE_NODOTDOT);
    return out;
}

ZipExtractStatus writeEntry(archive* in, archive* out, archive_entry* entry,
                            const std::string& base, Unpacking& run) {
    if (!entryIsSafe(entry)) return ZipExtractStatus::unsafeEntry;
    const bool folder = archive_entry_filetype(entry) == AE_IFDIR;
    archive_entry_set_pathname(entry, (base + archive_entry_pathname(entry)).c_str());
    archive_entry_set_perm(entry, folder ? 0755 : 0644);
    // The disk writer would otherwise extend the file to the size the header
    // declares when the entry is finished, also after a refused block: only
    // the bytes written (and counted) may reach the disk.
    archive_entry_unset_size(entry);
    if (archive_write_header(out, entry) != ARCHIVE_OK) return ZipExtractStatus::unreadable;
    if (archive_entry_filetype(entry) == AE_IFREG) {
        const ZipExtractStatus copied = copyData(in, out, run);
        if (copied != ZipExtractStatus::unpacked) return copied;
    }
    return archive_write_finish_entry(out) == ARCHIVE_OK ? ZipExtractStatus::unpacked
                                                         : ZipExtractStatus::unreadable;
}

} // namespace

ZipExtractStatus extractZip(const std::string& archivePath, const std::string& destination,
                            const ZipLimits& limits, const ZipProgress& progress) {
    // The destination without links or "..", so that the secure flags judge
    // only the archive's own part of each path.
    std::error_code error;
    const std::filesystem::path real = std::filesystem::canonical(destination, error);
    if (error) return ZipExtractStatus::unreadable;
    const std::string base = real.string() + "/";
    const Reader in = openZip(archivePath);
    const Writer out = openDisk();
    if (!in || !out) return ZipExtractStatus::unreadable;
    std::uint64_t entries = 0;
    Unpacking run{limits, progress};
    archive_entry* entry = nullptr;
    for (;;) {
        const int status = archive_read_next_header(in.get(), &entry);
        if (status == ARCHIVE_EOF) break;
        if (status != ARCHIVE_OK) return ZipExtractStatus::unreadable;
        if (++entries > limits.maxEntries) return ZipExtractStatus::tooLarge;
        const ZipExtractStatus written = writeEntry(in.get(), out.get(), entry, base, run);
        if (written != ZipExtractStatus::unpacked) return written;
    }
    return archive_write_close(out.get()) == ARCHIVE_OK ? ZipExtractStatus::unpacked
                                                        : ZipExtractStatus::unreadable;
}

} // namespace velto::platform
