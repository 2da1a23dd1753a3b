#pragma once
// Decodes one WAV asset of a bank package (RIFF/WAVE; 1 or 2 channels; 16- or
// 24-bit integer PCM or 32-bit float, plain or extensible header) into mono
// float frames quantised to 16-bit steps. The bytes come from a bank folder or
// a download and are treated as hostile: every length is bounded by the file.
// Pure; any thread.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace velto {

struct WavAudio {
    std::vector<float> samples; // one mono frame each, a multiple of 1/32768 in [-1, 32767/32768]
    double sampleRate = 48000.0;
};

// True on success. On failure `error` holds one line ("no data chunk", ...)
// and `out` may be partly written.
bool decodeWav(const std::vector<uint8_t>& bytes, WavAudio& out, std::string& error);

// Where a header's bytes come from: the whole file in memory, or a file read
// piece by piece. `readAt` gives exactly `length` bytes at `offset` (which the
// walk keeps inside the size it was given) or false when they cannot be read.
class WavByteSource {
public:
    virtual bool readAt(uint64_t offset, uint8_t* into, std::size_t length) = 0;

protected:
    ~WavByteSource() = default;
};

// A file whose header has been read and accepted: where its whole frames lie
// and how to decode them.
struct WavHeader {
    uint64_t dataOffset = 0; // file offset of the first frame
    std::size_t frames = 0;
    uint16_t formatTag = 0;
    uint16_t channels = 0;
    uint16_t bits = 0;
    double sampleRate = 48000.0;

    std::size_t frameBytes() const { return std::size_t(channels) * (bits / 8u); }
};

// The header half of decodeWav over a file of `size` bytes: the same checks
// and messages, reading only the chunk headers and the "fmt " body, so that a
// caller can size its buffer (and refuse a file) before reading the samples.
// False with `error` set; a source that failed a read says so itself.
bool readWavHeader(WavByteSource& source, uint64_t size, WavHeader& out, std::string& error);

// Frames whose bytes are in memory. `data` must have at least 8 readable
// bytes before it (a chunk header, or a caller's headroom): the decoder
// loads words that begin a little before a frame.
struct WavStream {
    const uint8_t* data = nullptr;
    std::size_t frames = 0;
    uint16_t formatTag = 0;
    uint16_t channels = 0;
    uint16_t bits = 0;
};

// The frames of an accepted header whose bytes lie at `data`.
WavStream wavStreamAt(const WavHeader& header, const uint8_t* data, std::size_t frames);

// Writes the stream's `frames` mono samples to `out`, exactly as decodeWav
// would give them.
void decodeWavStream(const WavStream& stream, float* out);

} // namespace velto
