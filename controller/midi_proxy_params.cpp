#include "controller/midi_proxy_params.h"

#include "platform/utf16.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace velto {

using namespace Steinberg;
using namespace Steinberg::Vst;

namespace {

// Text into a VST 3 string of at most 128 units (127 and the terminating NUL).
void toString128(const char* text, String128 out) {
    platform::utf16FromUtf8(text != nullptr ? std::string_view(text) : std::string_view(), out,
                            128);
}

double maxValue(const MidiProxy& proxy) {
    return double(midiProxyMaxValue(proxy.controller));
}

} // namespace

MidiProxy midiProxyAt(uint32_t index) {
    MidiProxy proxy;
    midiProxyFromId(kMidiProxyFirstId + index, proxy);
    return proxy;
}

void midiProxyInfo(const MidiProxy& proxy, ParameterInfo& info) {
    info = ParameterInfo{};
    info.id = midiProxyId(proxy.channel, proxy.controller);
    char title[32];
    std::snprintf(title, sizeof title, "MIDI CC %u|%u", unsigned(proxy.channel),
                  unsigned(proxy.controller));
    toString128(title, info.title);
    toString128(title, info.shortTitle);
    info.stepCount = static_cast<int32>(midiProxyMaxValue(proxy.controller));
    info.defaultNormalizedValue = midiProxyDefaultNormalized(proxy);
    info.unitId = kRootUnitId;
    info.flags = ParameterInfo::kIsHidden;
}

double midiProxyDefaultNormalized(const MidiProxy& proxy) {
    return proxy.controller == kMidiProxyPitchBend ? 8192.0 / 16383.0 : 0.0;
}

double midiProxyToPlain(const MidiProxy& proxy, double normalized) {
    return std::round(std::clamp(normalized, 0.0, 1.0) * maxValue(proxy));
}

double midiProxyToNormalized(const MidiProxy& proxy, double plain) {
    return std::clamp(plain / maxValue(proxy), 0.0, 1.0);
}

void midiProxyText(const MidiProxy& proxy, double normalized, String128 out) {
    char text[16];
    std::snprintf(text, sizeof text, "%d", int(midiProxyToPlain(proxy, normalized)));
    toString128(text, out);
}

bool midiProxyParse(const MidiProxy& proxy, const TChar* text, double& normalized) {
    if (text == nullptr) return false;
    std::size_t i = 0;
    while (text[i] == ' ')
        ++i;
    long value = 0;
    std::size_t digits = 0;
    for (; text[i] >= '0' && text[i] <= '9' && digits < 6; ++i, ++digits)
        value = value * 10 + (text[i] - '0');
    while (text[i] == ' ')
        ++i;
    if (digits == 0 || text[i] != 0) return false;
    normalized = midiProxyToNormalized(proxy, double(value));
    return true;
}

} // namespace velto
