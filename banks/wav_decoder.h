#pragma once
// Decodes one WAV asset of a bank package (RIFF/WAVE; 1 or 2 channels; 16- or
// 24-bit integer PCM or 32-bit float, plain or extensible header) into mono
// float frames quantised to 16-bit steps. The bytes come from a bank folder or
// a download and are treated as hostile: every length is bounded by the file.
// Pure; any thread.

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

} // namespace velto
