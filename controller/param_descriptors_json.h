#pragma once
// The hello's "paramDescriptors" member: the product's parameter table as the
// page reads it, so the page builds its controls and converts values by the
// plug-in's own descriptors rather than by a copy of them.

#include "product/params.h"

#include <cstdint>
#include <string>

namespace velto {

// Appends a JSON array holding one object per descriptor of `table`, in
// table order, with the members "id", "path", "name", "group", "kind" (the
// conversion rule: "continuous", "list" or "toggle"), "min", "max", "step",
// "stepCount" (the VST 3 step count), "defaultPlain", "defaultNormalized",
// "units", "valueCount" and "valueStrings" (the entry labels, or null for a
// descriptor without them). A null text is written as "". Pure; any thread.
void writeParamDescriptorsJson(std::string& out, const velto_param_desc* table, uint32_t count);

} // namespace velto
