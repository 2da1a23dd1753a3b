#include "banks/wav_decoder.h"
#include "fuzz/fuzz_check.h"

#include <cmath>
#include <cstdint>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::vector<uint8_t> bytes(data, data + size);
    velto::WavAudio audio;
    std::string error;
    if (!velto::decodeWav(bytes, audio, error)) {
        velto::fuzz::check(!error.empty(), "a refusal names its reason");
        return 0;
    }
    velto::fuzz::check(!audio.samples.empty(), "frames");
    velto::fuzz::check(audio.samples.size() <= size / 2, "no more frames than bytes allow");
    velto::fuzz::check(audio.sampleRate > 0, "rate");
    for (float s : audio.samples) {
        const double q = double(s) * 32768.0;
        velto::fuzz::check(q >= -32768.0 && q <= 32767.0 && q == std::floor(q), "16-bit grid");
    }
    return 0;
}
