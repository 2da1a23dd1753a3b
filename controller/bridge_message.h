#pragma once
// One message from the editor, decoded. The editor posts UTF-8 JSON objects
// such as {"type":"velto.setParam","path":"tonara.semitones","value":12};
// parseBridgeMessage reads one such text with the shared streaming reader into
// a BridgeMessage, a plain record with one field per member name it knows.
// Member order does not matter and unknown members are skipped. The
// controller's dispatcher then reads the fields its message type needs.
//
// The decoder runs on the controller's thread (it allocates). It reads only the
// `length` bytes it is given, whatever they are, and never nests deeper than
// the reader's depth limit.

#include "banks/sampler_pad_overrides.h"
#include "ccmap/cc_map.h"
#include "diagnostics/hello_blocks.h"
#include "persistence/state_document.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace velto {

enum class BridgeDiagnosticKind : uint8_t {
    none = 0,
    subscribe = 1,
    unsubscribe = 2,
    stimulus = 3
};

struct BridgeMessage {
    std::string type;
    std::string path;   // parameter path
    std::string id;     // preset or bank id
    std::string source; // bank source
    std::string bankPath;
    std::string url;
    std::string sha256;
    std::string instrument;
    double value = 0.0; // a parameter value in plain units
    bool hasValue = false;
    double note = 0.0;
    double velocity = 0.0;
    StateChunk state; // "state": a state document object
    bool hasState = false;
    CcMap map; // "map": a CC map object or binding array
    bool hasMap = false;
    SamplerPadOverrides pads;
    bool hasPads = false;
    unsigned feeds = 0; // diagnostic feed bits
    double hz = 0.0;    // feed rate asked for
    std::string stimulusKind;
    DiagnosticStimulusFact stimulus;
    BridgeDiagnosticKind diagnosticKind = BridgeDiagnosticKind::none; // from "type"
};

// Decodes one whole message: an object, then only whitespace. `{}` succeeds at
// once with every field empty, whatever follows it. Returns false for any other
// text that is not one object, for a known member whose value has the wrong
// type, and for malformed nested values; `out` may then hold part of the
// message and is not to be used.
bool parseBridgeMessage(const char* data, std::size_t length, BridgeMessage& out);

} // namespace velto
