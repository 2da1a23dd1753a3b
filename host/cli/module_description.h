#pragma once
// Descriptions of a loaded module for velto-host's commands.

#include "host/module.h"

#include <nlohmann/json.hpp>

#include <string>

namespace velto::host::cli {

// The factory flags as their names ("Unicode", ...), space-separated.
std::string factoryFlagNames(Steinberg::int32 flags);

// "many instances" or the number.
std::string cardinalityText(Steinberg::int32 cardinality);

// The module described in the moduleinfo.json format that VST 3.7.5 and later
// hosts read to list a plug-in without loading it. `version` is the module's
// version (the "Version" member).
nlohmann::ordered_json moduleInfo(const Module& module, const std::string& version);

} // namespace velto::host::cli
