#pragma once
// The 16-byte class IDs of the factory's two classes. Hosts store them in
// their projects and plug-in caches, so they never change.

#include "pluginterfaces/base/funknown.h"

namespace velto {

inline const Steinberg::FUID kProcessorUID(0xF8690BB5, 0x0682415C, 0x886B22E3, 0xB850A9DB);
inline const Steinberg::FUID kControllerUID(0x3B66EE7C, 0x14354840, 0x873F658B, 0xA1D623B9);

} // namespace velto
