#pragma once
// The file-system path of the loaded binary (executable or shared object) that
// contains an address: the dynamic loader's image lookup. Used at module entry
// to find the bundle the plug-in was loaded from. Any thread.

#include <string>

namespace velto::platform {

// Absolute path of the image containing `address`, or empty when the loader
// knows no image there.
std::string imagePathContaining(const void* address);

} // namespace velto::platform
