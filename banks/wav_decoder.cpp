#include "banks/wav_decoder.h"

#include <cmath>
#include <cstddef>
#include <cstring>

namespace velto {
namespace {

uint16_t u16(const uint8_t* p) {
    return uint16_t(p[0] | (p[1] << 8));
}
uint32_t u32(const uint8_t* p) {
    return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}

struct WavLayout {
    uint16_t formatTag = 0;
    uint16_t channels = 0;
    uint32_t sampleRate = 0;
    uint16_t bits = 0;
    const uint8_t* data = nullptr;
    std::size_t dataBytes = 0;
};

void readFormat(const uint8_t* body, uint32_t size, WavLayout& layout) {
    layout.formatTag = u16(body);
    layout.channels = u16(body + 2);
    layout.sampleRate = u32(body + 4);
    layout.bits = u16(body + 14);
    if (size >= 40 && layout.formatTag == 0xFFFE) layout.formatTag = u16(body + 24);
}

// Walks the chunks after the RIFF header; a later "fmt " or "data" replaces an
// earlier one. A chunk that claims more bytes than the file holds ends the
// walk (a "data" chunk keeps the bytes that are there).
WavLayout walkChunks(const std::vector<uint8_t>& bytes) {
    WavLayout layout;
    const std::size_t size = bytes.size();
    std::size_t header = 12;
    while (header <= size && size - header >= 8) {
        const uint8_t* id = bytes.data() + header;
        const uint32_t n = u32(id + 4);
        const std::size_t body = header + 8;
        const bool isData = std::memcmp(id, "data", 4) == 0;
        if (n > size - body) {
            if (isData && body < size) {
                layout.data = bytes.data() + body;
                layout.dataBytes = size - body;
            }
            break;
        }
        if (std::memcmp(id, "fmt ", 4) == 0 && n >= 16) {
            readFormat(bytes.data() + body, n, layout);
        } else if (isData) {
            layout.data = bytes.data() + body;
            layout.dataBytes = n;
        }
        header = body + n + (n & 1u); // body + n <= size, so no overflow
    }
    return layout;
}

// One channel's value as a double in [-1, 1) (floats as they are).
double pcm16(const uint8_t* p) {
    return int16_t(u16(p)) / 32768.0;
}
double pcm24(const uint8_t* p) {
    int32_t v = int32_t(uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16));
    if (v & 0x800000) v -= 0x1000000;
    return v / 8388608.0;
}
double float32(const uint8_t* p) {
    const uint32_t raw = u32(p);
    float f;
    std::memcpy(&f, &raw, sizeof f);
    return f;
}

// Average to mono and quantise to 16-bit steps: 32767 in, 32768 out. A NaN
// float sample is taken as silence so every output keeps to the 16-bit grid.
float quantise(double mono) {
    if (std::isnan(mono)) return 0.0f;
    double q = std::round(mono * 32767.0);
    if (q < -32768.0) q = -32768.0;
    if (q > 32767.0) q = 32767.0;
    return float(q / 32768.0);
}

using SampleReader = double (*)(const uint8_t*);

// One pass over whole frames; the reader is a template argument so the loop
// inlines it.
template <SampleReader Read>
void decodeFrames(const WavLayout& layout, std::size_t sampleBytes, std::size_t frameBytes,
                  std::vector<float>& out) {
    const uint8_t* frame = layout.data;
    const std::size_t channels = layout.channels;
    for (float& sample : out) {
        double sum = 0.0;
        for (std::size_t c = 0; c < channels; ++c)
            sum += Read(frame + c * sampleBytes);
        sample = quantise(sum / double(channels));
        frame += frameBytes;
    }
}

using FrameDecoder = void (*)(const WavLayout&, std::size_t, std::size_t, std::vector<float>&);

// The decoder for a (format tag, bits) pair, or null for one we do not decode.
FrameDecoder decoderFor(uint16_t tag, uint16_t bits) {
    if (tag == 1 && bits == 16) return decodeFrames<pcm16>;
    if (tag == 1 && bits == 24) return decodeFrames<pcm24>;
    if (tag == 3 && bits == 32) return decodeFrames<float32>;
    return nullptr;
}

} // namespace

bool decodeWav(const std::vector<uint8_t>& bytes, WavAudio& out, std::string& error) {
    if (bytes.size() < 44 || std::memcmp(bytes.data(), "RIFF", 4) != 0 ||
        std::memcmp(bytes.data() + 8, "WAVE", 4) != 0) {
        error = "not a RIFF/WAVE file";
        return false;
    }
    const WavLayout layout = walkChunks(bytes);
    if (layout.data == nullptr || layout.dataBytes == 0) {
        error = "no data chunk";
        return false;
    }
    if (layout.channels != 1 && layout.channels != 2) {
        error = "unsupported channel count " + std::to_string(layout.channels);
        return false;
    }
    out.sampleRate = layout.sampleRate == 0 ? 48000.0 : double(layout.sampleRate);
    const std::size_t sampleBytes = layout.bits / 8u;
    const std::size_t frameBytes = uint16_t(layout.channels * sampleBytes);
    if (layout.bits < 8 || layout.dataBytes < frameBytes) {
        error = "empty or unreadable data chunk";
        return false;
    }
    // Checked before sizing the output, so a refused file allocates nothing.
    const FrameDecoder decode = decoderFor(layout.formatTag, layout.bits);
    if (decode == nullptr) {
        error = "unsupported WAV format tag " + std::to_string(layout.formatTag) + " / " +
                std::to_string(layout.bits) + "-bit";
        return false;
    }
    out.samples.resize(layout.dataBytes / frameBytes);
    decode(layout, sampleBytes, frameBytes, out.samples);
    return true;
}

} // namespace velto
