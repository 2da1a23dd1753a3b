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

// A file whose header has been read and accepted: where its whole frames lie
// and how to decode them. Points into the caller's bytes, at least 8 bytes
// past their start (behind the data chunk's header); the decoder relies on it.
struct WavStream {
    const uint8_t* data = nullptr;
    std::size_t frames = 0;
    uint16_t formatTag = 0;
    uint16_t channels = 0;
    uint16_t bits = 0;
    double sampleRate = 48000.0;
};

// True on success. On failure `error` holds one line ("no data chunk", ...)
// and `out` may be partly written.
bool decodeWav(const std::vector<uint8_t>& bytes, WavAudio& out, std::string& error);

// The header half of decodeWav: the same checks and messages, without
// touching the samples, so a caller can size its buffer before decoding.
bool readWavStream(const uint8_t* bytes, std::size_t size, WavStream& out, std::string& error);

// Writes the stream's `frames` mono samples to `out`, exactly as decodeWav
// would give them.
void decodeWavStream(const WavStream& stream, float* out);

} // namespace velto
