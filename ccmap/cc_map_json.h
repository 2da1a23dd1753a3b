#pragma once
// The CC map's JSON text and the two editor messages that carry CC data.
//
// Text form: {"version":1,"bindings":[{"cc":74,"path":"product.semitones",...}]}
// with the optional binding members written only when they differ from the
// default binding. Any thread except the audio thread (these allocate).

#include "ccmap/cc_map.h"
#include "json/json_reader.h"

#include <cstddef>
#include <string>

namespace velto {

// Appends the text form. Bindings whose parameter lies outside the product's
// table are left out.
void writeCcMapJson(std::string& out, const CcMap& map);

// Appends {"type":"velto.ccMapChanged","map":<text form>}.
void writeCcMapChangedJson(std::string& out, const CcMap& map);

// Appends {"type":"velto.midiCc","cc":..,"channel":..,"value":..}.
void writeMidiCcJson(std::string& out, const CcActivityRecord& record);

// Reads a whole text that is one CC map object or a bare binding array, with
// only whitespace after it. On success `out` holds the bindings read (at most
// 64; bindings without a controller number or a known path are dropped); on
// failure `out` is left as it was.
bool parseCcMapJson(const char* data, std::size_t length, CcMap& out);

// The CC map reader used inside other documents (the state document's "ccMap",
// a bridge message's "map"). Reads one value at the cursor into `out`, which is
// cleared first: an object with a "bindings" array or a bare binding array
// sets `readMap`; any other value is skipped and leaves `readMap` false.
// Returns false on malformed text (then `out` holds whatever had been read).
bool parseCcMapValue(json::Reader& r, CcMap& out, bool& readMap);

// Reads one element of a binding array and appends it to `map` when it names a
// controller number and a known parameter and the map has room.
bool parseCcBinding(json::Reader& r, CcMap& map);

} // namespace velto
