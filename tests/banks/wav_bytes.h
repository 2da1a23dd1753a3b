#pragma once
// Builds WAV files byte by byte, so a test can say exactly which chunks,
// sizes and fields a file has (including ones that lie).

#include <cstdint>
#include <string>
#include <vector>

namespace velto::testing {

using Bytes = std::vector<uint8_t>;

inline void putU16(Bytes& b, uint32_t v) {
    b.push_back(uint8_t(v));
    b.push_back(uint8_t(v >> 8));
}
inline void putU32(Bytes& b, uint32_t v) {
    putU16(b, v & 0xFFFF);
    putU16(b, v >> 16);
}

// A chunk with its id, a declared size (by default the body's) and a pad
// byte after an odd body.
inline void putChunk(Bytes& b, const char* id, const Bytes& body, int64_t declared = -1) {
    b.insert(b.end(), id, id + 4);
    putU32(b, declared < 0 ? uint32_t(body.size()) : uint32_t(declared));
    b.insert(b.end(), body.begin(), body.end());
    if (body.size() % 2) b.push_back(0);
}

inline Bytes fmtBody(uint16_t tag, uint16_t channels, uint32_t rate, uint16_t bits) {
    Bytes f;
    putU16(f, tag);
    putU16(f, channels);
    putU32(f, rate);
    putU32(f, rate * channels * (bits / 8)); // byte rate (not read)
    putU16(f, uint16_t(channels * (bits / 8)));
    putU16(f, bits);
    return f;
}

inline Bytes riff(const Bytes& chunks) {
    Bytes b = {'R', 'I', 'F', 'F'};
    putU32(b, uint32_t(4 + chunks.size()));
    b.insert(b.end(), {'W', 'A', 'V', 'E'});
    b.insert(b.end(), chunks.begin(), chunks.end());
    return b;
}

inline Bytes pcm16Data(const std::vector<int16_t>& samples) {
    Bytes d;
    for (int16_t s : samples)
        putU16(d, uint16_t(s));
    return d;
}

// A plain 16-bit PCM file.
inline Bytes wav16(const std::vector<int16_t>& samples, uint16_t channels = 1,
                   uint32_t rate = 48000) {
    Bytes chunks;
    putChunk(chunks, "fmt ", fmtBody(1, channels, rate, 16));
    putChunk(chunks, "data", pcm16Data(samples));
    return riff(chunks);
}

} // namespace velto::testing
