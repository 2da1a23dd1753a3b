#include "banks/bank_json.h"
#include "fuzz/fuzz_check.h"
#include "fuzz/read_error_check.h"

#include <algorithm>
#include <cstdint>
#include <vector>

namespace {

// Nesting below the top value never exceeds the reader's limit.
int depthOf(const velto::JsonValue& v) {
    int deepest = 0;
    for (const velto::JsonValue& item : v.items)
        deepest = std::max(deepest, 1 + depthOf(item));
    for (const auto& member : v.members)
        deepest = std::max(deepest, 1 + depthOf(member.second));
    return deepest;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::vector<uint8_t> bytes(data, data + size);
    velto::JsonValue root;
    velto::json::ReadError error;
    if (!velto::parseJsonDocument(bytes, root, &error)) {
        velto::fuzz::checkRefusal(error, reinterpret_cast<const char*>(bytes.data()), bytes.size());
        return 0;
    }
    velto::fuzz::check(root.kind <= velto::JsonValue::kObject, "kind");
    velto::fuzz::check(depthOf(root) <= velto::JsonReader::kMaxDepth, "depth");
    for (const auto& member : root.members)
        velto::fuzz::check(root.find(member.first.c_str()) != nullptr ||
                               member.first.find('\0') != std::string::npos,
                           "find");
    return 0;
}
