#include "product/params.h"

#include "platform/c_number.h"

#include <algorithm>
#include <cmath>
#include <cstring>

extern "C" {

double velto_param_normalize(const velto_param_desc* desc, double plain) {
    return desc ? velto::toNormalized(*desc, plain) : 0.0;
}

} // extern "C"

namespace velto {
namespace {

double clamp01(double x) {
    return std::clamp(x, 0.0, 1.0);
}

// Index of a list entry for a normalized value.
double listIndex(const velto_param_desc& desc, double x) {
    const double n = desc.value_count - 1;
    return std::clamp(std::floor(n * x + 0.5), 0.0, std::max(n, 0.0));
}

// A number read from text, taken as a plain value and normalized (no
// quantization: parsing does not snap to steps).
double normalizeParsed(const velto_param_desc& desc, double v) {
    switch (desc.kind) {
    case VELTO_PARAM_KIND_LIST:
        if (desc.value_count < 2) return 0.0;
        return std::clamp(v, 0.0, double(desc.value_count - 1)) / double(desc.value_count - 1);
    case VELTO_PARAM_KIND_TOGGLE:
        return v == 0.0 ? 0.0 : 1.0;
    default:
        if (desc.min == desc.max) return 0.0;
        return clamp01((v - desc.min) / (desc.max - desc.min));
    }
}

std::string formatNumber(double value) {
    char buffer[64];
    const std::size_t n = platform::formatShortestDouble(value, buffer, sizeof buffer);
    return std::string(buffer, n);
}

} // namespace

double toPlain(const velto_param_desc& desc, double x) {
    switch (desc.kind) {
    case VELTO_PARAM_KIND_LIST:
        return listIndex(desc, x);
    case VELTO_PARAM_KIND_TOGGLE:
        return x >= 0.5 ? 1.0 : 0.0;
    default: {
        double plain = desc.min + clamp01(x) * (desc.max - desc.min);
        // The quantum counts from 0, not from min.
        if (desc.step != 0.0) plain = desc.step * std::floor(plain / desc.step + 0.5);
        return plain;
    }
    }
}

double toNormalized(const velto_param_desc& desc, double plain) {
    switch (desc.kind) {
    case VELTO_PARAM_KIND_LIST:
        if (desc.value_count > 1)
            return std::clamp(plain, 0.0, double(desc.value_count - 1)) /
                   double(desc.value_count - 1);
        return 0.0;
    case VELTO_PARAM_KIND_TOGGLE:
        return plain == 0.0 ? 0.0 : 1.0;
    default:
        if (desc.min == desc.max) return 0.0;
        return clamp01((plain - desc.min) / (desc.max - desc.min));
    }
}

int32_t paramStepCount(const velto_param_desc& desc) {
    switch (desc.kind) {
    case VELTO_PARAM_KIND_LIST:
        return std::max(desc.value_count - 1, int32_t(1));
    case VELTO_PARAM_KIND_TOGGLE:
        return 1;
    default:
        return 0;
    }
}

const char* paramKindName(const velto_param_desc& desc) {
    switch (desc.kind) {
    case VELTO_PARAM_KIND_LIST:
        return "list";
    case VELTO_PARAM_KIND_TOGGLE:
        return "toggle";
    default:
        return "continuous";
    }
}

std::string paramDisplayText(const velto_param_desc& desc, double x) {
    switch (desc.kind) {
    case VELTO_PARAM_KIND_LIST: {
        const double index = listIndex(desc, x);
        if (desc.value_strings == nullptr) return formatNumber(index);
        if (index < 0 || index > desc.value_count - 1) return std::string();
        return desc.value_strings[static_cast<int>(index)];
    }
    case VELTO_PARAM_KIND_TOGGLE:
        return x >= 0.5 ? "on" : "off";
    default:
        return formatNumber(toPlain(desc, x));
    }
}

bool paramParseText(const velto_param_desc& desc, const char* text, double& normalized) {
    if (text == nullptr) return false;
    char ascii[256];
    std::size_t length = 0;
    while (length < sizeof ascii - 1 && text[length] != '\0') {
        ascii[length] = text[length];
        ++length;
    }
    ascii[length] = '\0';

    if (desc.kind == VELTO_PARAM_KIND_TOGGLE) {
        if (std::strcmp(ascii, "on") == 0 || std::strcmp(ascii, "true") == 0) {
            normalized = 1.0;
            return true;
        }
        if (std::strcmp(ascii, "off") == 0 || std::strcmp(ascii, "false") == 0) {
            normalized = 0.0;
            return true;
        }
    }
    if (desc.kind == VELTO_PARAM_KIND_LIST && desc.value_strings != nullptr) {
        for (int32_t i = 0; i < desc.value_count; ++i) {
            if (std::strcmp(ascii, desc.value_strings[i]) != 0) continue;
            normalized = desc.value_count > 1 ? double(i) / double(desc.value_count - 1) : 0.0;
            return true;
        }
    }
    double value = 0.0;
    if (platform::readLeadingDouble(ascii, value) == 0) return false;
    // "nan", "inf" and a number too large for a double read as numbers, but
    // no parameter can take them.
    if (!std::isfinite(value)) return false;
    normalized = normalizeParsed(desc, value);
    return true;
}

} // namespace velto
