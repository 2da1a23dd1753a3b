#pragma once
// The hidden MIDI proxy parameters as the controller publishes them to the
// host (numbering in product/midi_proxies.h). They are not objects in the
// parameter container: 2096 of them would cost every instance two megabytes
// of parameter objects, so their info and conversions are made on request and
// the controller keeps only their values.
//
// A proxy is hidden and not automatable, and its title begins "MIDI CC "
// ("MIDI CC 3|64": host channel 3, controller 64), which hosts that hide such
// proxies recognise. Its plain value is the MIDI value: 0 to 127, or 0 to
// 16383 for pitch bend.
//
// Pure functions; main thread in practice, any thread in fact.

#include "product/midi_proxies.h"

#include "pluginterfaces/vst/ivsteditcontroller.h"
#include "pluginterfaces/vst/ivstunits.h"

namespace velto {

// The host's view of proxy `proxy`.
void midiProxyInfo(const MidiProxy& proxy, Steinberg::Vst::ParameterInfo& info);
// The proxy at position `index` (0 to kMidiProxyCount - 1) in id order.
MidiProxy midiProxyAt(uint32_t index);
// Pitch bend rests in the middle, everything else at 0.
double midiProxyDefaultNormalized(const MidiProxy& proxy);
double midiProxyToPlain(const MidiProxy& proxy, double normalized);
double midiProxyToNormalized(const MidiProxy& proxy, double plain);
// The MIDI value as decimal digits.
void midiProxyText(const MidiProxy& proxy, double normalized, Steinberg::Vst::String128 out);
// Decimal digits (spaces around them allowed) as a normalized value; false
// for anything else.
bool midiProxyParse(const MidiProxy& proxy, const Steinberg::Vst::TChar* text, double& normalized);

} // namespace velto
