#pragma once
// The frame reader on any bytes: the first input byte chooses how the stream
// is cut into pieces, the rest is the stream. The frames read must be the
// same whatever the pieces, stay within the reader's limits, and written back
// give exactly the bytes they were read from; a reader that failed yields
// nothing more.

#include "editor/editor_protocol.h"
#include "fuzz/fuzz_check.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace velto::fuzz {

// Reads every frame of `stream` fed in pieces of `piece` bytes (at least 1).
inline std::vector<editor::Frame> readFrames(const std::string& stream, std::size_t piece,
                                             bool& failed) {
    editor::FrameReader reader;
    std::vector<editor::Frame> frames;
    editor::Frame frame;
    for (std::size_t at = 0; at < stream.size(); at += piece) {
        // An exact-size copy of the piece, so that a read past it is caught.
        const std::vector<char> bytes(stream.begin() + std::ptrdiff_t(at),
                                      stream.begin() +
                                          std::ptrdiff_t(std::min(stream.size(), at + piece)));
        reader.feed(bytes.data(), bytes.size());
        while (reader.next(frame))
            frames.push_back(frame);
    }
    failed = reader.failed();
    check(!failed || !reader.next(frame), "a failed reader stays failed");
    return frames;
}

// The frames of the input, checked; what each side's fuzzer then takes.
inline std::vector<editor::Frame> checkedFrames(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return {};
    const std::size_t piece = 1 + data[0] % 64 * (data[0] >= 128 ? 97 : 1);
    const std::string stream(reinterpret_cast<const char*>(data) + 1, size - 1);
    bool failedWhole = false;
    bool failedPieces = false;
    const std::vector<editor::Frame> whole = readFrames(stream, stream.size() + 1, failedWhole);
    const std::vector<editor::Frame> pieces = readFrames(stream, piece, failedPieces);
    check(failedWhole == failedPieces && whole.size() == pieces.size(), "same frames in pieces");
    std::string written;
    for (std::size_t i = 0; i < whole.size(); ++i) {
        const editor::Frame& f = whole[i];
        check(f.kind == pieces[i].kind && f.payload == pieces[i].payload, "same frame in pieces");
        check(editor::isKnownFrameKind(static_cast<std::uint32_t>(f.kind)), "known kind");
        check(f.payload.size() <= editor::kMaxFramePayload, "payload within the limit");
        editor::appendFrame(written, f.kind, f.payload);
    }
    check(stream.compare(0, written.size(), written) == 0, "frames are the stream's own bytes");
    return whole;
}

} // namespace velto::fuzz
