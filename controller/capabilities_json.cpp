#include "controller/capabilities_json.h"

namespace velto {

void writeCapabilitiesJson(std::string& out, const product::ProductCapabilities& capabilities) {
    out += "{\"playsSamples\":";
    out += capabilities.playsSamples ? "true" : "false";
    out += ",\"usesAudioPath\":";
    out += capabilities.usesAudioPath ? "true" : "false";
    out += '}';
}

} // namespace velto
