#include "banks/wav_decoder.h"

#include <bit>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <type_traits>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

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
    bool hasData = false;
    uint64_t dataOffset = 0;
    uint64_t dataBytes = 0;
};

// The fields of a "fmt " body of `size` bytes (at least 16); only the first 26
// bytes are ever read.
bool readFormat(WavByteSource& source, uint64_t body, uint32_t size, WavLayout& layout) {
    uint8_t fmt[26];
    const std::size_t wanted = size >= 40 ? 26 : 16;
    if (!source.readAt(body, fmt, wanted)) return false;
    layout.formatTag = u16(fmt);
    layout.channels = u16(fmt + 2);
    layout.sampleRate = u32(fmt + 4);
    layout.bits = u16(fmt + 14);
    if (size >= 40 && layout.formatTag == 0xFFFE) layout.formatTag = u16(fmt + 24);
    return true;
}

// Walks the chunks after the RIFF header; a later "fmt " or "data" replaces an
// earlier one. A chunk that claims more bytes than the file holds ends the
// walk (a "data" chunk keeps the bytes that are there). False when the source
// failed a read.
bool walkChunks(WavByteSource& source, uint64_t size, WavLayout& layout) {
    uint64_t header = 12;
    while (header <= size && size - header >= 8) {
        uint8_t id[8];
        if (!source.readAt(header, id, sizeof id)) return false;
        const uint32_t n = u32(id + 4);
        const uint64_t body = header + 8;
        const bool isData = std::memcmp(id, "data", 4) == 0;
        if (n > size - body) {
            if (isData && body < size) {
                layout.hasData = true;
                layout.dataOffset = body;
                layout.dataBytes = size - body;
            }
            break;
        }
        if (std::memcmp(id, "fmt ", 4) == 0 && n >= 16) {
            if (!readFormat(source, body, n, layout)) return false;
        } else if (isData) {
            layout.hasData = true;
            layout.dataOffset = body;
            layout.dataBytes = n;
        }
        header = body + n + (n & 1u); // body + n <= size, so no overflow
    }
    return true;
}

// The whole file in memory.
class MemorySource final : public WavByteSource {
public:
    explicit MemorySource(const uint8_t* bytes) : bytes_(bytes) {}
    bool readAt(uint64_t offset, uint8_t* into, std::size_t length) override {
        std::memcpy(into, bytes_ + offset, length);
        return true;
    }

private:
    const uint8_t* bytes_;
};

bool decodable(uint16_t tag, uint16_t bits) {
    return (tag == 1 && (bits == 16 || bits == 24)) || (tag == 3 && bits == 32);
}

// Integer PCM, all in integers. The mean of the channels is S / 2^k (S the
// channel sum, k = bits - 1 for mono and bits for stereo), which a double
// holds exactly, and so does its product with 32767. Rounding n = S * 32767
// over 2^k with halves away from zero is then floor((n + 2^(k-1) - [n < 0])
// / 2^k), an arithmetic shift. The mean lies in [-1, 1), so the result
// already lies in [-32767, 32766] and needs no clamp; q / 32768 is exact in a
// float.
int32_t sample16(const uint8_t* p) {
    return int16_t(u16(p));
}
int32_t sample24(const uint8_t* p) {
    // The third byte into the top of a 32-bit word; the arithmetic shift back
    // carries its sign.
    return int32_t((uint32_t(p[0]) << 8) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 24)) >> 8;
}

// Both channels of a 24-bit stereo frame from one unaligned 64-bit load that
// begins two bytes before the frame: each sample then sits in the top three
// bytes of a 32-bit word. The data of a stream begins at least 8 bytes into
// the file (behind its chunk header), so those two bytes are always there.
template <int Channels> int32_t sum24(const uint8_t* frame) {
    if constexpr (std::endian::native == std::endian::little) {
        if constexpr (Channels == 1) {
            uint32_t word;
            std::memcpy(&word, frame - 1, sizeof word);
            return int32_t(word) >> 8;
        } else {
            uint64_t word;
            std::memcpy(&word, frame - 2, sizeof word);
            return (int32_t(uint32_t(word >> 8)) >> 8) + (int32_t(uint32_t(word >> 32)) >> 8);
        }
    } else {
        return Channels == 1 ? sample24(frame) : sample24(frame) + sample24(frame + 3);
    }
}

template <int Bits, int Channels>
void decodeInteger(const uint8_t* frame, std::size_t frames, float* out) {
    constexpr std::size_t kSampleBytes = Bits / 8;
    constexpr std::size_t kFrameBytes = kSampleBytes * Channels;
    constexpr int kShift = Bits - 1 + (Channels - 1);
    // 16-bit sums times 32767 stay below 2^31; 24-bit ones need 64 bits.
    using Wide = std::conditional_t<Bits == 16, int32_t, int64_t>;
    constexpr Wide kHalf = Wide(1) << (kShift - 1);
    constexpr float kStep = 1.0f / 32768.0f;
    for (std::size_t f = 0; f < frames; ++f, frame += kFrameBytes) {
        int32_t sum;
        if constexpr (Bits == 16)
            sum = Channels == 1 ? sample16(frame) : sample16(frame) + sample16(frame + 2);
        else
            sum = sum24<Channels>(frame);
        const Wide n = Wide(sum) * 32767;
        const Wide q = (n + kHalf - Wide(n < 0)) >> kShift;
        out[f] = float(int32_t(q)) * kStep;
    }
}

#if defined(__x86_64__)
// 24-bit stereo, four frames (24 bytes) at a time with SSSE3, returning the
// number of frames done; the caller finishes the rest. Same arithmetic as
// decodeInteger<24, 2>, kept in 32 bits: with S = 2^9 H + L (0 <= L < 2^9),
// floor((32767 S + 2^23 - [S < 0]) / 2^24) equals
// floor((32767 H + floor((32767 L + 2^23 - [S < 0]) / 2^9)) / 2^15),
// and every term fits in 32 bits.
__attribute__((target("ssse3"))) std::size_t decode24StereoSsse3(const uint8_t* frame,
                                                                 std::size_t frames, float* out) {
    // Each sample into the top three bytes of a 32-bit lane.
    const __m128i firstTwo = _mm_setr_epi8(-1, 0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11);
    const __m128i lastTwo = _mm_setr_epi8(-1, 4, 5, 6, -1, 7, 8, 9, -1, 10, 11, 12, -1, 13, 14, 15);
    const __m128i lowMask = _mm_set1_epi32(511);
    const __m128i half = _mm_set1_epi32(1 << 23);
    const __m128 step = _mm_set1_ps(1.0f / 32768.0f);
    std::size_t f = 0;
    for (; frames - f >= 4; f += 4, frame += 24) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(frame));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(frame + 8));
        const __m128i sum = _mm_hadd_epi32(_mm_srai_epi32(_mm_shuffle_epi8(a, firstTwo), 8),
                                           _mm_srai_epi32(_mm_shuffle_epi8(b, lastTwo), 8));
        const __m128i high = _mm_srai_epi32(sum, 9);
        const __m128i low = _mm_and_si128(sum, lowMask);
        const __m128i highTimes = _mm_sub_epi32(_mm_slli_epi32(high, 15), high);
        const __m128i lowTimes = _mm_add_epi32(_mm_sub_epi32(_mm_slli_epi32(low, 15), low),
                                               _mm_add_epi32(half, _mm_srai_epi32(sum, 31)));
        const __m128i q = _mm_srai_epi32(_mm_add_epi32(highTimes, _mm_srai_epi32(lowTimes, 9)), 15);
        _mm_storeu_ps(out + f, _mm_mul_ps(_mm_cvtepi32_ps(q), step));
    }
    return f;
}

// The same eight frames (48 bytes) at a time with AVX2: each 128-bit lane
// does what one step of the SSSE3 loop does, the low lane on frames 0 to 3
// and the high lane on frames 4 to 7.
__attribute__((target("avx2"))) std::size_t decode24StereoAvx2(const uint8_t* frame,
                                                               std::size_t frames, float* out) {
    const __m256i firstTwo = _mm256_setr_epi8(-1, 0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11,
                                              -1, 0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11);
    const __m256i lastTwo =
        _mm256_setr_epi8(-1, 4, 5, 6, -1, 7, 8, 9, -1, 10, 11, 12, -1, 13, 14, 15, -1, 4, 5, 6, -1,
                         7, 8, 9, -1, 10, 11, 12, -1, 13, 14, 15);
    const __m256i lowMask = _mm256_set1_epi32(511);
    const __m256i half = _mm256_set1_epi32(1 << 23);
    const __m256 step = _mm256_set1_ps(1.0f / 32768.0f);
    std::size_t f = 0;
    for (; frames - f >= 8; f += 8, frame += 48) {
        const __m256i a = _mm256_loadu2_m128i(reinterpret_cast<const __m128i*>(frame + 24),
                                              reinterpret_cast<const __m128i*>(frame));
        const __m256i b = _mm256_loadu2_m128i(reinterpret_cast<const __m128i*>(frame + 32),
                                              reinterpret_cast<const __m128i*>(frame + 8));
        const __m256i sum =
            _mm256_hadd_epi32(_mm256_srai_epi32(_mm256_shuffle_epi8(a, firstTwo), 8),
                              _mm256_srai_epi32(_mm256_shuffle_epi8(b, lastTwo), 8));
        const __m256i high = _mm256_srai_epi32(sum, 9);
        const __m256i low = _mm256_and_si256(sum, lowMask);
        const __m256i highTimes = _mm256_sub_epi32(_mm256_slli_epi32(high, 15), high);
        const __m256i lowTimes =
            _mm256_add_epi32(_mm256_sub_epi32(_mm256_slli_epi32(low, 15), low),
                             _mm256_add_epi32(half, _mm256_srai_epi32(sum, 31)));
        const __m256i q =
            _mm256_srai_epi32(_mm256_add_epi32(highTimes, _mm256_srai_epi32(lowTimes, 9)), 15);
        _mm256_storeu_ps(out + f, _mm256_mul_ps(_mm256_cvtepi32_ps(q), step));
    }
    return f;
}
#endif

// Average to mono and quantise to 16-bit steps: 32767 in, 32768 out. A NaN
// float sample is taken as silence so every output keeps to the 16-bit grid.
float quantise(double mono) {
    if (std::isnan(mono)) return 0.0f;
    double q = std::round(mono * 32767.0);
    if (q < -32768.0) q = -32768.0;
    if (q > 32767.0) q = 32767.0;
    return float(q / 32768.0);
}

double float32(const uint8_t* p) {
    const uint32_t raw = u32(p);
    float f;
    std::memcpy(&f, &raw, sizeof f);
    return f;
}

// Float samples in double precision, as the quantiser defines them.
template <int Channels> void decodeFloat(const uint8_t* frame, std::size_t frames, float* out) {
    for (std::size_t f = 0; f < frames; ++f, frame += 4 * Channels) {
        double sum = float32(frame);
        if constexpr (Channels == 2) sum += float32(frame + 4);
        out[f] = quantise(sum / double(Channels));
    }
}

} // namespace

bool readWavHeader(WavByteSource& source, uint64_t size, WavHeader& out, std::string& error) {
    uint8_t riff[12];
    if (size < 44 || !source.readAt(0, riff, sizeof riff) || std::memcmp(riff, "RIFF", 4) != 0 ||
        std::memcmp(riff + 8, "WAVE", 4) != 0) {
        error = "not a RIFF/WAVE file";
        return false;
    }
    WavLayout layout;
    if (!walkChunks(source, size, layout)) {
        error = "cannot read the file";
        return false;
    }
    if (!layout.hasData || layout.dataBytes == 0) {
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
    if (!decodable(layout.formatTag, layout.bits)) {
        error = "unsupported WAV format tag " + std::to_string(layout.formatTag) + " / " +
                std::to_string(layout.bits) + "-bit";
        return false;
    }
    // A trailing partial frame is ignored. A data chunk holds at most 4 GiB,
    // so the count fits.
    out.dataOffset = layout.dataOffset;
    out.frames = std::size_t(layout.dataBytes / frameBytes);
    out.formatTag = layout.formatTag;
    out.channels = layout.channels;
    out.bits = layout.bits;
    return true;
}

WavStream wavStreamAt(const WavHeader& header, const uint8_t* data, std::size_t frames) {
    return {data, frames, header.formatTag, header.channels, header.bits};
}

void decodeWavStream(const WavStream& stream, float* out) {
    const bool stereo = stream.channels == 2;
    if (stream.formatTag == 1 && stream.bits == 16) {
        stereo ? decodeInteger<16, 2>(stream.data, stream.frames, out)
               : decodeInteger<16, 1>(stream.data, stream.frames, out);
    } else if (stream.formatTag == 1 && stream.bits == 24) {
        if (!stereo) {
            decodeInteger<24, 1>(stream.data, stream.frames, out);
            return;
        }
        std::size_t done = 0;
#if defined(__x86_64__)
        if (__builtin_cpu_supports("avx2"))
            done = decode24StereoAvx2(stream.data, stream.frames, out);
        if (__builtin_cpu_supports("ssse3"))
            done += decode24StereoSsse3(stream.data + 6 * done, stream.frames - done, out + done);
#endif
        decodeInteger<24, 2>(stream.data + 6 * done, stream.frames - done, out + done);
    } else if (stream.formatTag == 3 && stream.bits == 32) {
        stereo ? decodeFloat<2>(stream.data, stream.frames, out)
               : decodeFloat<1>(stream.data, stream.frames, out);
    }
}

bool decodeWav(const std::vector<uint8_t>& bytes, WavAudio& out, std::string& error) {
    MemorySource source(bytes.data());
    WavHeader header;
    const bool ok = readWavHeader(source, bytes.size(), header, error);
    out.sampleRate = header.sampleRate;
    if (!ok) return false;
    // Sized only after the header is accepted, so a refused file allocates nothing.
    out.samples.resize(header.frames);
    decodeWavStream(wavStreamAt(header, bytes.data() + header.dataOffset, header.frames),
                    out.samples.data());
    return true;
}

} // namespace velto
