#pragma once
// The product's capabilities as the hello carries them, so that the page shows
// only what the product supports: {"playsSamples":<bool>,"usesAudioPath":<bool>}.

#include "product/capabilities.h"

#include <string>

namespace velto {

void writeCapabilitiesJson(std::string& out, const product::ProductCapabilities& capabilities);

} // namespace velto
