// parseNumber reads plain decimals on a faster path than strtod: both must read
// the same bytes to the same bits.
#include "fuzz/persistence/round_trip.h"
#include "platform/c_number.h"
#include "json/json_reader.h"

#include <cmath>
#include <cstdint>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace velto;
    const char* begin = reinterpret_cast<const char*>(data);
    json::Reader r = json::makeReader(begin, size);
    json::skipWhitespace(r);
    const char* start = r.cursor;
    double ours = 0.0;
    const bool ok = json::parseNumber(r, &ours);
    double theirs = 0.0;
    const std::size_t used = platform::readLeadingDouble(start, begin + size, theirs);
    fuzz::check(ok == (used != 0), "accepted");
    if (!ok) return 0;
    fuzz::check(r.cursor == start + used, "length");
    fuzz::check(std::memcmp(&ours, &theirs, sizeof ours) == 0 ||
                    (std::isnan(ours) && std::isnan(theirs)),
                "value");
    return 0;
}
