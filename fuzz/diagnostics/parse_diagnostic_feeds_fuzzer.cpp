// The feed-array reader on arbitrary bytes: it stays inside the range, leaves
// the mask alone on failure, sets only known bits, and the names of the bits it
// read give the same mask again.
#include "diagnostics/hello_blocks.h"
#include "fuzz/fuzz_check.h"
#include "fuzz/read_error_check.h"
#include "json/json_writer.h"

#include <cstdint>
#include <string>

namespace {

constexpr const char* kNames[] = {"host",      "transport", "midiIn", "midiOut", "meters", "scope",
                                  "lifecycle", "counters",  "params", "presets", "clock"};

bool read(const char* data, size_t size, unsigned& mask) {
    velto::json::Reader r = velto::json::makeReader(data, size);
    const bool ok = velto::parseDiagnosticFeedArray(r, mask);
    velto::fuzz::check(r.cursor >= data && r.cursor <= data + size, "cursor in range");
    return ok && velto::json::finished(r);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace velto;
    const char* text = reinterpret_cast<const char*>(data);
    unsigned mask = 0x80000000u;
    {
        json::Reader r = json::makeReader(text, size);
        if (!parseDiagnosticFeedArray(r, mask)) {
            fuzz::check(mask == 0x80000000u, "mask untouched on failure");
            json::ReadError error;
            json::report(r, text, &error);
            fuzz::checkRefusal(error, text, size);
            return 0;
        }
    }
    fuzz::check((mask & ~0x80000000u & ~0x7FFu) == 0, "only known bits");
    unsigned plain = 0;
    if (!read(text, size, plain)) return 0;

    std::string again = "[";
    for (unsigned bit = 0; bit < 11; ++bit) {
        if (!(plain & (1u << bit))) continue;
        if (again.size() > 1) again += ',';
        jsonAppendQuoted(again, kNames[bit]);
    }
    again += ']';
    unsigned back = 0;
    fuzz::check(read(again.data(), again.size(), back), "names re-read");
    fuzz::check(back == plain, "same mask");
    return 0;
}
