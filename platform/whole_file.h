#pragma once
// Reading a whole file into memory through an open descriptor, so that the
// open is the caller's choice: beneath a folder (openBeneath) or by a path
// the user named (openForReading). Only regular files are read, never more
// than a given number of bytes, and a refusal says why. Any thread; blocking
// file-system calls, never for the audio thread.

#include "platform/open_beneath.h"

#include <cstdint>
#include <string>
#include <vector>

namespace velto::platform {

// Opens `path` for reading (close-on-exec, and non-blocking so that a FIFO
// cannot stall the open). Links are followed: the path is the user's choice.
// An empty handle with errno set when it cannot be opened.
FileHandle openForReading(const std::string& path);

enum class WholeFileStatus {
    ok,
    notOpen,    // the handle holds no descriptor (the open before failed)
    notRegular, // a folder, FIFO, device or socket: no length to read
    tooLarge,   // more than the limit; nothing is kept
    readFailed, // the system refused a read
    noMemory,   // the bytes could not be held
};

struct WholeFile {
    WholeFileStatus status = WholeFileStatus::notOpen;
    uint64_t bytes = 0; // the bytes read; for tooLarge, at least the size that was too large
    int error = 0;      // errno for notOpen and readFailed (0: not known)
    bool grew = false;  // tooLarge: the file grew beyond the limit while it was read

    bool ok() const { return status == WholeFileStatus::ok; }
    // Why it was refused, to follow the file's name ("is not a regular
    // file"); empty when it was read.
    std::string reason(uint64_t maxBytes) const;
};

// Every byte of the open file into `out` (emptied first, and left empty on
// any refusal), from its start whatever the descriptor's position. A file
// that is larger than `maxBytes`, or grows beyond it while it is read, is
// refused as too large. An empty file is read (as no bytes).
WholeFile readWholeFile(const FileHandle& file, uint64_t maxBytes, std::string& out);
WholeFile readWholeFile(const FileHandle& file, uint64_t maxBytes, std::vector<uint8_t>& out);

} // namespace velto::platform
