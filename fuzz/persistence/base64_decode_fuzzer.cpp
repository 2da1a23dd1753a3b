#include "fuzz/persistence/round_trip.h"
#include "json/json_writer.h"

#include <cstdint>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace velto;
    const std::string text(reinterpret_cast<const char*>(data), size);
    std::vector<uint8_t> bytes;
    if (!base64Decode(text, bytes, 1 << 16)) return 0;
    fuzz::check(bytes.size() <= (size / 4) * 3, "decoded size");
    std::string again;
    base64Append(again, bytes.data(), bytes.size());
    fuzz::check(again.size() == size, "encoded length");
    std::vector<uint8_t> back;
    fuzz::check(base64Decode(again, back, bytes.size()), "re-decode");
    fuzz::check(back == bytes, "bytes");
    return 0;
}
