#include "banks/sampler_pad_overrides.h"
#include "fuzz/persistence/round_trip.h"

#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace velto;
    SamplerPadOverrides pads;
    if (!parseSamplerPadOverridesJson(reinterpret_cast<const char*>(data), size, pads)) return 0;
    fuzz::check(pads.size() <= kMaxSamplerPadOverrides, "count");
    for (std::size_t i = 0; i < pads.size(); ++i) {
        fuzz::check(pads[i].mask != 0 && pads[i].mask <= 0x7FFF, "mask");
        fuzz::check(pads[i].id.size() <= kMaxSamplerPadIdBytes, "id length");
        for (std::size_t j = 0; j < i; ++j) fuzz::check(pads[i].id != pads[j].id, "unique ids");
    }
    std::string text;
    writeSamplerPadOverridesJson(text, pads);
    SamplerPadOverrides back;
    fuzz::check(parseSamplerPadOverridesJson(text.data(), text.size(), back), "re-parse");
    fuzz::check(back == fuzz::writtenPads(pads), "pads");
    std::string again;
    writeSamplerPadOverridesJson(again, back);
    fuzz::check(again == text, "written twice");
    return 0;
}
