#include "banks/sampler_pad_overrides.h"
#include "fuzz/persistence/round_trip.h"
#include "fuzz/read_error_check.h"
#include "fuzz/strict_json.h"

#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace velto;
    SamplerPadOverrides pads;
    json::ReadError error;
    if (!parseSamplerPadOverridesJson(reinterpret_cast<const char*>(data), size, pads, &error)) {
        fuzz::checkRefusal(error, reinterpret_cast<const char*>(data), size);
        return 0;
    }
    fuzz::check(pads.size() <= kMaxSamplerPadOverrides, "count");
    for (std::size_t i = 0; i < pads.size(); ++i) {
        fuzz::check(pads[i].mask != 0 && pads[i].mask <= 0x7FFF, "mask");
        fuzz::check(pads[i].id.size() <= kMaxSamplerPadIdBytes, "id length");
        for (std::size_t j = 0; j < i; ++j)
            fuzz::check(pads[i].id != pads[j].id, "unique ids");
    }
    std::string text;
    writeSamplerPadOverridesJson(text, pads);
    fuzz::checkStrictJson(text, "pads");
    SamplerPadOverrides back;
    fuzz::check(parseSamplerPadOverridesJson(text.data(), text.size(), back), "re-parse");
    bool idsUnchanged = true;
    for (const SamplerPadOverride& pad : pads)
        idsUnchanged = idsUnchanged && fuzz::quotesUnchanged(pad.id);
    // Ids that do not come back as they were (bytes that are no UTF-8 became
    // U+FFFD) may merge or grow past the limit; once written they come back as
    // they are.
    if (idsUnchanged) fuzz::check(back == fuzz::writtenPads(pads), "pads");
    for (const SamplerPadOverride& pad : back)
        fuzz::check(fuzz::quotesUnchanged(pad.id), "written ids read back unchanged");
    std::string again;
    writeSamplerPadOverridesJson(again, back);
    if (idsUnchanged) fuzz::check(again == text, "written twice");
    SamplerPadOverrides third;
    fuzz::check(parseSamplerPadOverridesJson(again.data(), again.size(), third), "re-parse twice");
    fuzz::check(third == fuzz::writtenPads(back), "read twice");
    return 0;
}
