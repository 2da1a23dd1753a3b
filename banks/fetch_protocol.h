#pragma once
// The conversation between the plug-in and its fetch helper program
// (<product>-fetch), which downloads and unpacks one hosted bank per run. The
// plug-in starts the helper with the address, the pin and the cache root on
// its command line and only listens; it cancels by closing its end of the
// socket (or, failing that, by ending the helper).
//
// The helper writes frames: an 8-byte header (kind and payload length as
// little-endian 32-bit numbers), then the payload.
//
//   progress  20 bytes: the phase (1 download, 2 unpack) as a 32-bit number,
//             the bytes done and the bytes expected (0: not known) as 64-bit
//             numbers, all little-endian
//   done      the bank's folder in the cache (the helper's last frame)
//   failed    one line saying why (the helper's last frame)
//
// Everything the helper sends is read as hostile: an unknown kind, a progress
// payload of another size or a text longer than kMaxFetchText fails the
// reader for good.
//
// Any thread; a reader belongs to one thread.

#include <cstddef>
#include <cstdint>
#include <string>

namespace velto {

enum class FetchFrameKind : std::uint32_t { progress = 1, done = 2, failed = 3 };
enum class FetchPhase : std::uint32_t { download = 1, unpack = 2 };

inline constexpr std::size_t kFetchFrameHeaderBytes = 8;
inline constexpr std::uint32_t kFetchProgressBytes = 20;
inline constexpr std::uint32_t kMaxFetchText = 8192;

void appendFetchProgressFrame(std::string& out, FetchPhase phase, std::uint64_t done,
                              std::uint64_t total);
// kind: done or failed.
void appendFetchTextFrame(std::string& out, FetchFrameKind kind, const std::string& text);

struct FetchAnswer {
    FetchFrameKind kind = FetchFrameKind::failed;
    FetchPhase phase = FetchPhase::download; // progress only
    std::uint64_t done = 0;                  // progress only
    std::uint64_t total = 0;                 // progress only
    std::string text;                        // done and failed only
};

// Collects bytes as they arrive and hands out whole answers.
class FetchAnswerReader {
public:
    void feed(const char* data, std::size_t length);
    // The next whole answer; false when none is complete yet or the reader failed.
    bool next(FetchAnswer& answer);
    bool failed() const { return failed_; }

private:
    bool fail();

    std::string buffer_;
    std::size_t start_ = 0;
    bool failed_ = false;
};

} // namespace velto
