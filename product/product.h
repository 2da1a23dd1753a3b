#pragma once
// Product identity: the strings a host, the editor and the diagnostic reports
// show for this build of the shell, and what the product supports.

#include "product/capabilities.h"

namespace velto::product {

inline constexpr const char* kName = "Tonara";
inline constexpr const char* kControllerName = "Tonara Controller";
inline constexpr const char* kVendor = "Velto Music";
inline constexpr const char* kVersion = "0.1.0";
inline constexpr const char* kSdkVersion = "VST 3.8.1";
inline constexpr const char* kModuleId = "music.velto.tonara";

// A MIDI transposer: no sample banks, no audio buses.
inline constexpr ProductCapabilities kCapabilities{.playsSamples = false, .usesAudioPath = false};

} // namespace velto::product
