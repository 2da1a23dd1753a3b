#pragma once
// Checks a plug-in binary before the loader maps it. The loader trusts the
// file's headers: a binary cut short (an interrupted copy or download) is
// mapped past its end, and touching those pages kills the host with SIGBUS.
// A command-line host must refuse such a file with a reason instead.
//
// Any thread (it only reads the file).

#include <string>

namespace velto::host {

// True when the file at `path` is a 64-bit little-endian x86_64 ELF shared
// object whose header, program-header table, every loadable segment's file
// bytes and section-header table lie within the file. Otherwise false with a
// one-line reason in `error` that names the file.
bool checkElfBinary(const std::string& path, std::string& error);

} // namespace velto::host
