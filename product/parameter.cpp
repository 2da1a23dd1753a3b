#include "product/parameter.h"

#include "platform/utf16.h"
#include "product/entry_guard.h"

#include <string>

namespace velto {
namespace {

using Steinberg::Vst::ParamValue;
using Steinberg::Vst::String128;
using Steinberg::Vst::TChar;

// Text into a VST 3 string of at most 128 units (127 and the terminating NUL).
void toString128(const char* text, String128 out) {
    platform::utf16FromUtf8(text != nullptr ? std::string_view(text) : std::string_view(), out,
                            128);
}

// A VST 3 string as ASCII, at most 255 characters; anything outside ASCII
// becomes '?', so it can never match a label or read as a digit.
std::string string16ToAscii(const TChar* text) {
    std::string out;
    for (std::size_t i = 0; text != nullptr && text[i] != 0 && i < 255; ++i)
        out.push_back(text[i] < 0x80 ? static_cast<char>(text[i]) : '?');
    return out;
}

} // namespace

VeltoParameter::VeltoParameter(const velto_param_desc& desc) : desc_(&desc) {
    info.id = desc.id;
    toString128(desc.name, info.title);
    toString128(desc.name, info.shortTitle);
    toString128(desc.units, info.units);
    info.stepCount = paramStepCount(desc);
    info.defaultNormalizedValue = desc.default_normalized;
    info.unitId = Steinberg::Vst::kRootUnitId;
    info.flags = Steinberg::Vst::ParameterInfo::kCanAutomate;
    setNormalized(desc.default_normalized);
}

// Both are reached from the host through the SDK's edit controller: nothing
// thrown may pass back through it (an empty text, or no value, instead).
void VeltoParameter::toString(ParamValue normalized, String128 string) const {
    string[0] = 0;
    guardedEntry("IEditController::getParamStringByValue",
                 [&] { toString128(paramDisplayText(*desc_, normalized).c_str(), string); });
}

bool VeltoParameter::fromString(const TChar* string, ParamValue& normalized) const {
    return guardedEntry("IEditController::getParamValueByString", false, [&] {
        const std::string ascii = string16ToAscii(string);
        return paramParseText(*desc_, ascii.c_str(), normalized);
    });
}

ParamValue VeltoParameter::toPlain(ParamValue normalized) const {
    return velto::toPlain(*desc_, normalized);
}

ParamValue VeltoParameter::toNormalized(ParamValue plain) const {
    return velto::toNormalized(*desc_, plain);
}

} // namespace velto
