#include "host/text.h"

#include "platform/utf16.h"

namespace velto::host {

std::string utf8(const Steinberg::char16* text, std::size_t max) {
    return platform::utf8FromUtf16(text, max);
}

std::u16string utf16(std::string_view text) {
    return platform::utf16FromUtf8(text);
}

void toString128(std::string_view text, Steinberg::Vst::String128 out) {
    platform::utf16FromUtf8(text, out, 128);
}

} // namespace velto::host
