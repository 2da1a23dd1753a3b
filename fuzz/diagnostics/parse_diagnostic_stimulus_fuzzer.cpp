// The stimulus reader on arbitrary bytes: it stays inside the range and the
// kind it read, written back as a stimulus object, reads the same.
#include "diagnostics/hello_blocks.h"
#include "fuzz/fuzz_check.h"
#include "fuzz/strict_json.h"
#include "json/json_writer.h"

#include <cstdint>
#include <string>

namespace {

bool read(const char* data, size_t size, std::string& kind) {
    velto::json::Reader r = velto::json::makeReader(data, size);
    velto::DiagnosticStimulusFact fact;
    const bool ok = velto::parseDiagnosticStimulus(r, kind, fact);
    velto::fuzz::check(r.cursor >= data && r.cursor <= data + size, "cursor in range");
    return ok && velto::json::finished(r);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace velto;
    std::string kind;
    if (!read(reinterpret_cast<const char*>(data), size, kind)) return 0;
    std::string again = "{\"kind\":";
    jsonAppendQuoted(again, std::string_view(kind));
    again += '}';
    fuzz::checkStrictJson(again, "stimulus");
    std::string back;
    fuzz::check(read(again.data(), again.size(), back), "kind re-read");
    // A kind with escaped controls or bytes that are no UTF-8 comes back changed,
    // as a text that then stays as it is.
    if (fuzz::quotesUnchanged(kind))
        fuzz::check(back == kind, "same kind");
    else
        fuzz::check(fuzz::quotesUnchanged(back), "kind read back unchanged");
    return 0;
}
