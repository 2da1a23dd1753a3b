#include "ccmap/cc_map_json.h"
#include "fuzz/persistence/round_trip.h"
#include "fuzz/read_error_check.h"
#include "fuzz/strict_json.h"

#include <cmath>
#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace velto;
    CcMap map;
    json::ReadError error;
    if (!parseCcMapJson(reinterpret_cast<const char*>(data), size, map, &error)) {
        fuzz::checkRefusal(error, reinterpret_cast<const char*>(data), size);
        return 0;
    }
    fuzz::check(map.count <= kCcMapCapacity, "count");
    for (uint32_t i = 0; i < map.count; ++i) {
        const CcBinding& b = map.bindings[i];
        fuzz::check(b.param < 3 && b.cc <= 127 && b.channel <= 16, "binding range");
        fuzz::check(std::isfinite(b.min) && std::isfinite(b.max), "finite range");
    }
    std::string text;
    writeCcMapJson(text, map);
    fuzz::checkStrictJson(text, "CC map");
    CcMap back;
    fuzz::check(parseCcMapJson(text.data(), text.size(), back), "re-parse");
    fuzz::check(sameBindings(map, back), "bindings");
    std::string again;
    writeCcMapJson(again, back);
    fuzz::check(again == text, "written twice");
    return 0;
}
