#pragma once
// Hosted banks: a bank package published as a zip archive at an https
// address, named by its URL and the pinned SHA-256 of the archive, and kept in
// a per-user cache folder named by that digest. Also the folder picker for
// user-folder banks, which this build does not provide.
//
// Main thread (the controller's): fetchHostedBank blocks its caller for the
// whole download (at most 30 s without a byte, 300 s in all). The archive is
// at most 2 GiB; it is unpacked in process with every entry kept beneath its
// staging folder.
//
// Two environment variables exist for the tests only:
//   VELTO_TEST_CA_FILE                a PEM file whose CAs are trusted besides
//                                     the system's (verification stays on)
//   VELTO_TEST_FETCH_TIMEOUT_SECONDS  a shorter limit (1 to 29) for both the
//                                     wait for a byte and the whole transfer

#include <string>

namespace velto {

// $XDG_DATA_HOME (else $HOME/.local/share) + "/Velto/banks", created with its
// missing parents; empty when there is no such folder and none can be made.
std::string hostedBankCacheRoot();

// True when `sha256` is exactly 64 lower-case hexadecimal digits: the only
// pin that can ever equal a digest, and the only one that may name a cache
// folder.
bool isPinnedSha256(const std::string& sha256);

// The local bank folder for a hosted bank: the cached one when it exists,
// else downloaded, checked and unpacked into the cache. On true `outDir` is
// the folder and `outError` empty; on false `outError` holds one message and
// `outDir` is empty.
bool fetchHostedBank(const std::string& url, const std::string& sha256, std::string& outDir,
                     std::string& outError);

// This build has no folder picker: false, with "this build has no folder
// picker".
bool pickBankFolder(std::string& outPath, std::string& outError);

} // namespace velto
