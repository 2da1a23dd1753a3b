#pragma once
// Tonara's parameter table, by name, for Tonara's own code and for the tests
// that play Tonara as their fixture product. The shell reads the table
// through the declaration (product/declaration.h) instead.

#include "product/params.h"

extern "C" {

#define VELTO_PARAM_COUNT 3

extern const velto_param_desc VELTO_PARAMS[VELTO_PARAM_COUNT];

} // extern "C"

namespace velto {

inline constexpr uint32_t kParamOn = 0;
inline constexpr uint32_t kParamSemitones = 1;
inline constexpr uint32_t kParamOctave = 2;
inline constexpr uint32_t kParamCount = VELTO_PARAM_COUNT;

} // namespace velto
