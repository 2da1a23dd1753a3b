/*
 * Checks the WAV decoder, which turns a file's bytes into mono float samples and a sample rate.
 * Test files are either built chunk by chunk with the helpers of wav_bytes.h or written by
 * libsndfile, whose own reading then serves as the reference. Expected samples come from quantised
 * or from literal fractions of 32768, and are compared exactly. Files that must decode go through
 * decoded, and refusals through decodeError, which returns the message for comparison.
 */
#include "banks/wav_decoder.h"
#include "tests/banks/wav_bytes.h"

#include <gtest/gtest.h>
#include <sndfile.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <unistd.h>

namespace velto {
namespace {

using namespace velto::testing;

std::string decodeError(const Bytes& bytes) {
    WavAudio audio;
    std::string error;
    EXPECT_FALSE(decodeWav(bytes, audio, error));
    return error;
}

WavAudio decoded(const Bytes& bytes) {
    WavAudio audio;
    std::string error;
    EXPECT_TRUE(decodeWav(bytes, audio, error)) << error;
    return audio;
}

// Both chunks declare their true sizes. With a 16-byte fmt the sample data starts at byte 44: 12
// for the RIFF header, 24 for the fmt chunk and 8 for the data header.
Bytes withFmt(const Bytes& fmt, const Bytes& data) {
    Bytes chunks;
    putChunk(chunks, "fmt ", fmt);
    putChunk(chunks, "data", data);
    return riff(chunks);
}

// The decoder's quantiser: mean of the channels, x32767 rounded, /32768.
float quantised(double mono) {
    // Halves round away from zero: 0.5 gives 16383.5, then 16384. Full scale 1.0 gives 32767 and
    // -1.0 gives -32767, so -32768 is reached just by clamping. NaN would come out as -1 here,
    // unlike in the decoder, so that case is tested with literal values.
    const double q = std::fmin(32767.0, std::fmax(-32768.0, std::round(mono * 32767.0)));
    return float(q / 32768.0);
}

// Writes `frames` frames of a deterministic test signal (full scale at both
// ends included) through libsndfile, returns the file's bytes and the frames
// libsndfile reads back, as doubles.
Bytes writeWithSndfile(int format, int channels, int rate, int frames, std::vector<double>& back) {
    char path[] = "/tmp/velto_wav_XXXXXX";
    // mkstemp creates the file and fills in the X's in place, which is why path is a writable
    // array. The descriptor is closed at once because libsndfile opens the file by name.
    const int fd = mkstemp(path);
    EXPECT_GE(fd, 0);
    close(fd);
    std::vector<double> signal(std::size_t(frames) * std::size_t(channels));
    for (std::size_t i = 0; i < signal.size(); ++i)
        signal[i] = i == 0 ? 1.0 : i == 1 ? -1.0 : std::sin(double(i) * 0.37) * 0.9;
    SF_INFO info{};
    info.samplerate = rate;
    info.channels = channels;
    info.format = format;
    SNDFILE* file = sf_open(path, SFM_WRITE, &info);
    EXPECT_NE(file, nullptr) << sf_strerror(nullptr);
    // The signal contains exactly 1.0. With clipping on, conversion to an integer format saturates
    // at full scale instead of wrapping to the opposite sign.
    sf_command(file, SFC_SET_CLIPPING, nullptr, SF_TRUE);
    sf_writef_double(file, signal.data(), frames);
    // Closing completes the file, so it has to come before the reading below.
    sf_close(file);
    SF_INFO readInfo{};
    file = sf_open(path, SFM_READ, &readInfo);
    // Room for all channels, interleaved; the libsndfile calls here count frames, not single
    // samples.
    back.assign(signal.size(), 0.0);
    EXPECT_EQ(sf_readf_double(file, back.data(), frames), frames);
    sf_close(file);
    std::ifstream in(path, std::ios::binary);
    // Stream buffer iterators copy the bytes unchanged, whereas formatted input would skip those
    // that look like white space.
    Bytes bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    std::remove(path);
    return bytes;
}

TEST(WavDecoder, MatchesLibsndfileForEverySupportedKind) {
    const int subtypes[] = {SF_FORMAT_PCM_16, SF_FORMAT_PCM_24, SF_FORMAT_FLOAT};
    for (int container : {SF_FORMAT_WAV, SF_FORMAT_WAVEX})
        for (int subtype : subtypes)
            for (int channels : {1, 2}) {
                SCOPED_TRACE(::testing::Message() << std::hex << (container | subtype) << std::dec
                                                  << " channels " << channels);
                std::vector<double> back;
                // 301 is 37 * 8 + 5, so a loop over blocks of eight leaves a remainder. In 24-bit
                // mono it also gives 903 data bytes, an odd size.
                const int frames = 301;
                const Bytes bytes =
                    writeWithSndfile(container | subtype, channels, 44100, frames, back);
                const WavAudio audio = decoded(bytes);
                EXPECT_EQ(audio.sampleRate, 44100.0);
                ASSERT_EQ(audio.samples.size(), std::size_t(frames));
                for (int f = 0; f < frames; ++f) {
                    double sum = 0;
                    for (int c = 0; c < channels; ++c)
                        sum += back[std::size_t(f * channels + c)];
                    ASSERT_EQ(audio.samples[std::size_t(f)], quantised(sum / channels))
                        << "frame " << f;
                }
            }
}

TEST(WavDecoder, QuantisesWithTheAsymmetricScale) {
    // 32767 / 32768 * 32767 is just above 32766, so the largest 16-bit value comes out one step
    // lower. The divisor 32768 and the factor 32767 differ on purpose in this scale.
    EXPECT_EQ(decoded(wav16({32767, -32768, 0})).samples,
              (std::vector<float>{32766 / 32768.f, -32767 / 32768.f, 0.f}));
    // Two channels make one frame here, and its mean is 0.
    EXPECT_EQ(decoded(wav16({16384, -16384}, 2)).samples, std::vector<float>{0.f});
    // Float beyond full scale clamps; NaN becomes silence, so every frame stays on the grid.
    Bytes chunks;
    putChunk(chunks, "fmt ", fmtBody(3, 1, 48000, 32));
    Bytes data;
    for (float f : {2.0f, -2.0f, NAN, INFINITY}) {
        uint32_t raw;
        // Copies the bit pattern; a cast would convert the number instead. putU32 then stores it
        // low byte first.
        std::memcpy(&raw, &f, 4);
        putU32(data, raw);
    }
    putChunk(chunks, "data", data);
    EXPECT_EQ(decoded(riff(chunks)).samples,
              (std::vector<float>{32767 / 32768.f, -1.f, 0.f, 32767 / 32768.f}));
}

// Integer PCM is decoded without floating point; the double quantiser above
// is the definition it must match. Checked at every rounding edge: each
// 16-bit value and each stereo 16-bit sum, and for 24 bits every value or sum
// whose product with 32767 lies within two steps of a half (plus the extremes
// and a sweep between), in both signs.
TEST(WavDecoder, IntegerPcmMatchesTheDoubleQuantiserAtEveryRoundingEdge) {
    for (int bits : {16, 24})
        for (int channels : {1, 2}) {
            SCOPED_TRACE(::testing::Message() << bits << "-bit, channels " << channels);
            const int shift = bits - 1 + (channels - 1); // the mean is sum / 2^shift
            // The range of a frame's sum: -32768 to 32767 for 16-bit mono, -65536 to 65534 for
            // stereo.
            const int64_t lowest = -(int64_t(channels) << (bits - 1));
            const int64_t highest = -lowest - channels;
            const int64_t modulus = int64_t(1) << shift, half = modulus / 2;
            std::vector<int64_t> sums;
            for (int64_t sum = lowest; sum <= highest; ++sum) {
                // How far sum * 32767 lies above a multiple of the modulus; half the modulus is a
                // rounding tie. The second % is needed because the first gives a negative result
                // for negative sums. The product stays near 2^39 at most, well within 64 bits.
                const int64_t residue = ((sum * 32767) % modulus + modulus) % modulus;
                if (bits == 16 || std::abs(residue - half) <= 2 || sum % 4099 == 0 ||
                    sum - lowest < 3 || highest - sum < 3)
                    sums.push_back(sum);
            }
            Bytes data;
            for (int64_t sum : sums) {
                // A stereo sum of -3 becomes -2 and -1, and the highest 16-bit sum, 65534, becomes
                // 32767 twice.
                const int64_t first = sum >> (channels - 1); // floor halves: both fit
                for (int64_t value : channels == 1 ? std::vector<int64_t>{sum}
                                                   : std::vector<int64_t>{first, sum - first})
                    for (int byte = 0; byte < bits / 8; ++byte)
                        data.push_back(uint8_t(uint64_t(value) >> (8 * byte)));
            }
            // Every count up to a few frames past two vectors of eight, then
            // all: the eight-frame loop, the four-frame loop after it and the
            // scalar tail all meet the edges.
            const std::size_t frameBytes = std::size_t(channels * bits / 8);
            // Takes the counts 1 to 19 and then the full list.
            for (std::size_t count = 1; count <= sums.size();
                 count = count < 19 ? count + 1 : sums.size()) {
                const Bytes prefix(data.begin(), data.begin() + std::ptrdiff_t(count * frameBytes));
                const WavAudio audio =
                    decoded(withFmt(fmtBody(1, uint16_t(channels), 48000, uint16_t(bits)), prefix));
                ASSERT_EQ(audio.samples.size(), count);
                // The modulus is a power of two, so this division is exact and adds no rounding of
                // its own to the reference.
                for (std::size_t i = 0; i < count; ++i)
                    ASSERT_EQ(audio.samples[i], quantised(double(sums[i]) / double(modulus)))
                        << "sum " << sums[i] << " of " << count << " frames";
                // At the full count the loop's step would yield the same count again, so without
                // this the loop would not end.
                if (count == sums.size()) break;
            }
        }
}

TEST(WavDecoder, WalksChunks) {
    const Bytes samples = pcm16Data({1000, -1000, 3000});
    {
        SCOPED_TRACE("odd LIST chunk before data is skipped with its pad byte");
        Bytes chunks;
        putChunk(chunks, "fmt ", fmtBody(1, 1, 22050, 16));
        // Three bytes plus padding: a walk that forgot the pad byte would look for the next chunk
        // id one byte too early.
        putChunk(chunks, "LIST", Bytes{'a', 'b', 'c'});
        putChunk(chunks, "data", samples);
        putChunk(chunks, "smpl", Bytes(36, 7)); // after data: ignored
        const WavAudio audio = decoded(riff(chunks));
        EXPECT_EQ(audio.sampleRate, 22050.0);
        EXPECT_EQ(audio.samples.size(), 3u);
    }
    {
        SCOPED_TRACE("a data chunk that claims more than the file holds keeps what is there");
        Bytes chunks;
        putChunk(chunks, "fmt ", fmtBody(1, 1, 48000, 16));
        // The samples start at byte 44. Adding this size in 32 bits would wrap round to 28, so the
        // bound has to be worked out without such a sum.
        putChunk(chunks, "data", samples, 0xFFFFFFF0);
        EXPECT_EQ(decoded(riff(chunks)).samples.size(), 3u);
    }
    {
        SCOPED_TRACE(
            "a later fmt replaces an earlier one; a short fmt is skipped; rate 0 is 48000");
        Bytes chunks;
        putChunk(chunks, "fmt ", fmtBody(1, 2, 44100, 16));
        putChunk(chunks, "fmt ", fmtBody(1, 1, 0, 16));
        // Fourteen zero bytes: if this fmt were used, the channel count would be 0 and the file
        // refused.
        putChunk(chunks, "fmt ", Bytes(14, 0));
        putChunk(chunks, "data", samples);
        const WavAudio audio = decoded(riff(chunks));
        EXPECT_EQ(audio.sampleRate, 48000.0);
        // Six bytes are three mono frames. Under the first, stereo fmt they would be one.
        EXPECT_EQ(audio.samples.size(), 3u);
    }
    {
        SCOPED_TRACE("extensible 40-byte fmt with a float sub-format");
        // The fields after the basic 16 bytes put the sub-format at byte 24, where 3 means float.
        // The tag 0xFFFE itself says nothing about the sample type.
        Bytes fmt = fmtBody(0xFFFE, 1, 48000, 32);
        putU16(fmt, 22);
        putU16(fmt, 32);
        putU32(fmt, 0);
        putU16(fmt, 3);
        fmt.resize(40, 0);
        Bytes chunks;
        putChunk(chunks, "fmt ", fmt);
        Bytes data;
        // 0.5 * 32767 = 16383.5 rounds up to the 16384 expected below.
        putU32(data, 0x3F000000); // 0.5f
        putChunk(chunks, "data", data);
        EXPECT_EQ(decoded(riff(chunks)).samples, std::vector<float>{16384 / 32768.f});
    }
    {
        SCOPED_TRACE("a 16-bit stereo data chunk of 7 bytes holds one frame");
        Bytes chunks;
        putChunk(chunks, "fmt ", fmtBody(1, 2, 48000, 16));
        // A frame takes 4 bytes, so 3 are left over. putChunk adds a pad byte after them; counting
        // it as data would wrongly make a second frame.
        putChunk(chunks, "data", Bytes{0, 0, 0, 0, 1, 2, 3});
        EXPECT_EQ(decoded(riff(chunks)).samples.size(), 1u);
    }
}

TEST(WavDecoder, RefusesWithItsMessages) {
    const Bytes valid = wav16({1, 2, 3, 4});
    // The whole file has 52 bytes; 43 is one short of the 44-byte minimum.
    Bytes riffOnly43(valid.begin(), valid.begin() + 43);
    Bytes notWave = valid;
    // Byte 8 is the first letter of WAVE, after the RIFF id and the size.
    notWave[8] = 'X';
    Bytes emptyData;
    putChunk(emptyData, "fmt ", fmtBody(1, 1, 48000, 16));
    putChunk(emptyData, "data", {});
    emptyData.resize(emptyData.size() + 8, 0); // room for the 44-byte minimum
    Bytes dataOnly;
    // Forty bytes take the file past the minimum size, so the missing fmt is what gets reported,
    // as a channel count of 0.
    putChunk(dataOnly, "data", Bytes(40, 1));
    Bytes fmtSizeLies;
    // The declared size reaches far beyond the file, so the data chunk behind it is not found.
    putChunk(fmtSizeLies, "fmt ", fmtBody(1, 1, 48000, 16), 0x7FFFFFFF);
    putChunk(fmtSizeLies, "data", pcm16Data({1, 2}));
    Bytes ext30;
    Bytes fmt30 = fmtBody(0xFFFE, 1, 48000, 32);
    // Too short to hold the full 40-byte extensible form, so the tag stays 0xFFFE, which is the
    // 65534 in the message.
    fmt30.resize(30, 0);
    const struct {
        const char* what;
        Bytes bytes;
        const char* message;
    } cases[] = {
        {"empty", {}, "not a RIFF/WAVE file"},
        {"43 bytes starting with RIFF", riffOnly43, "not a RIFF/WAVE file"},
        {"not WAVE", notWave, "not a RIFF/WAVE file"},
        {"data of size 0", riff(emptyData), "no data chunk"},
        {"fmt size runs past the end", riff(fmtSizeLies), "no data chunk"},
        {"no fmt", riff(dataOnly), "unsupported channel count 0"},
        {"three channels", withFmt(fmtBody(1, 3, 48000, 16), Bytes(60, 0)),
         "unsupported channel count 3"},
        {"4 bits", withFmt(fmtBody(1, 1, 48000, 4), Bytes(40, 0)),
         "empty or unreadable data chunk"},
        {"shorter than a frame", withFmt(fmtBody(1, 2, 48000, 24), Bytes(5, 0)),
         "empty or unreadable data chunk"},
        {"8-bit", withFmt(fmtBody(1, 1, 48000, 8), Bytes(40, 0)),
         "unsupported WAV format tag 1 / 8-bit"},
        {"32-bit int", withFmt(fmtBody(1, 1, 48000, 32), Bytes(40, 0)),
         "unsupported WAV format tag 1 / 32-bit"},
        {"64-bit float", withFmt(fmtBody(3, 1, 48000, 64), Bytes(40, 0)),
         "unsupported WAV format tag 3 / 64-bit"},
        {"short extensible", withFmt(fmt30, Bytes(40, 0)),
         "unsupported WAV format tag 65534 / 32-bit"},
    };
    // The exact message matters, as it shows which check stopped the file. At 4 bits a sample has
    // no whole byte, and the data chunk is blamed; at 8 bits the format is.
    for (const auto& c : cases)
        EXPECT_EQ(decodeError(c.bytes), c.message) << c.what;
}

TEST(WavDecoder, TruncatedFilesNeverReadPastTheirEnd) {
    std::vector<double> back;
    const Bytes whole = writeWithSndfile(SF_FORMAT_WAVEX | SF_FORMAT_PCM_24, 2, 48000, 50, back);
    // Every prefix either decodes (whole frames that are present) or is refused;
    // under AddressSanitizer an out-of-bounds read would stop the test.
    for (std::size_t length = 0; length <= whole.size(); ++length) {
        // Each prefix is copied to its own buffer, so bytes past the cut are outside the
        // allocation instead of still being readable from whole.
        const Bytes prefix(whole.begin(), whole.begin() + std::ptrdiff_t(length));
        WavAudio audio;
        std::string error;
        if (decodeWav(prefix, audio, error))
            EXPECT_LE(audio.samples.size() * 6, length);
        else
            EXPECT_FALSE(error.empty());
    }
}

} // namespace
} // namespace velto
