// The input read as UTF-8 and as UTF-16 units: every conversion gives
// well-formed text, well-formed text survives a round trip unchanged, and a
// fixed array holds the longest prefix that fits without half a pair.
#include "editor/page_rules.h"
#include "fuzz/fuzz_check.h"
#include "platform/utf16.h"

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

namespace {

using namespace velto;

bool isHigh(char16_t u) {
    return u >= 0xD800 && u <= 0xDBFF;
}
bool isLow(char16_t u) {
    return u >= 0xDC00 && u <= 0xDFFF;
}

// No surrogate outside a high-low pair.
bool pairsOnly(std::u16string_view units) {
    for (std::size_t i = 0; i < units.size(); ++i) {
        if (isHigh(units[i]) && i + 1 < units.size() && isLow(units[i + 1]))
            ++i;
        else if (isHigh(units[i]) || isLow(units[i]))
            return false;
    }
    return true;
}

void checkAsUtf8(std::string_view text) {
    const std::u16string units = platform::utf16FromUtf8(text);
    fuzz::check(pairsOnly(units), "UTF-16 of UTF-8 holds a lone surrogate");
    const std::string back = platform::utf8FromUtf16(units.c_str(), units.size());
    fuzz::check(editor::isValidUtf8(back), "UTF-8 back is ill-formed");
    const std::string_view upToNul = text.substr(0, text.find('\0'));
    if (editor::isValidUtf8(upToNul)) fuzz::check(back == upToNul, "round trip changed the text");
}

void checkAsUtf16(const uint8_t* data, std::size_t size) {
    std::u16string units(size / 2, u'\0');
    std::memcpy(units.data(), data, units.size() * 2);
    const std::string text = platform::utf8FromUtf16(units.c_str(), units.size());
    fuzz::check(editor::isValidUtf8(text), "UTF-8 of UTF-16 is ill-formed");
    // What the text should hold: the units up to the first NUL, with every
    // surrogate outside a pair as U+FFFD.
    std::u16string expected;
    for (std::size_t i = 0; i < units.size() && units[i] != 0; ++i) {
        if (isHigh(units[i]) && i + 1 < units.size() && isLow(units[i + 1])) {
            expected += units[i];
            expected += units[++i];
        } else {
            expected += isHigh(units[i]) || isLow(units[i]) ? char16_t(0xFFFD) : units[i];
        }
    }
    fuzz::check(platform::utf16FromUtf8(text) == expected, "UTF-16 round trip");
}

void checkFixedArray(std::string_view text, std::size_t capacity) {
    const std::u16string full = platform::utf16FromUtf8(text);
    char16_t out[64];
    platform::utf16FromUtf8(text, out, capacity);
    std::size_t fits = std::min(full.size(), capacity - 1);
    if (fits > 0 && fits < full.size() && isHigh(full[fits - 1]) && isLow(full[fits])) --fits;
    fuzz::check(std::u16string_view(out, fits) == std::u16string_view(full.data(), fits),
                "fixed array is not the prefix");
    fuzz::check(out[fits] == 0, "fixed array not terminated where the prefix ends");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    checkAsUtf8(text);
    checkAsUtf16(data, size);
    if (size > 0) checkFixedArray(text.substr(1), 1 + data[0] % 63);
    return 0;
}
