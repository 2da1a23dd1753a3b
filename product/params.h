#pragma once
// The product's parameter table and the conversions every subsystem uses to
// move a parameter value between its normalized form (what hosts automate),
// its plain form (what the kernel sees) and its display text.
//
// No VST 3 dependency: the kernel engine, the JSON readers and the CC mapping
// use these too. All functions are pure and may run on any thread; none of the
// numeric ones allocates.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>

extern "C" {

enum {
    VELTO_PARAM_KIND_CONTINUOUS = 0,
    VELTO_PARAM_KIND_LIST = 1,
    VELTO_PARAM_KIND_TOGGLE = 2,
};

// One product parameter. Constant data; `id` equals the index in the table.
typedef struct velto_param_desc {
    uint32_t id;
    const char* path;
    const char* name;
    const char* group;
    int32_t kind;
    double min;
    double max;
    double step;
    double default_plain;
    double default_normalized;
    const char* units;
    int32_t value_count;
    const char* const* value_strings;
} velto_param_desc;

// Plain value to normalized value for one descriptor (same rule as
// velto::toNormalized).
double velto_param_normalize(const velto_param_desc* desc, double plain);

} // extern "C"

namespace velto {

// The most parameters a product may declare: every per-parameter store is
// sized for this many, and a product's table longer than this is refused
// (declaration.h). Below the first MIDI proxy id (midi_proxies.h).
inline constexpr uint32_t kMaxParams = 64;

// One value per parameter slot, in table order; only the first paramCount()
// are the product's. Every per-parameter store is one of these, so that a
// parameter is added in the product's table alone.
template <class T> using ParamArray = std::array<T, kMaxParams>;
using ParamFlags = ParamArray<bool>;

// The product's parameter table and its length (product::thisProduct()).
const velto_param_desc* paramTable();
uint32_t paramCount();

// The default plain value of a parameter, 0 for a slot past the table.
double paramDefaultPlain(uint32_t index);

namespace detail {
template <class T, std::size_t... I> ParamArray<T> paramDefaults(std::index_sequence<I...>) {
    return {{T(paramDefaultPlain(static_cast<uint32_t>(I)))...}};
}
} // namespace detail

// Each parameter's default plain value, in table order (also for arrays of
// atomics: the result initialises in place).
template <class T = double> ParamArray<T> paramDefaults() {
    return detail::paramDefaults<T>(std::make_index_sequence<kMaxParams>{});
}

// Descriptor for a parameter index, or null for an index outside the table.
const velto_param_desc* paramDesc(uint32_t index);

// Index of the parameter with this path, or -1.
int paramIndexForPath(const char* path);

// Normalized (0 to 1) to plain value.
double toPlain(const velto_param_desc& desc, double normalized);

// Plain to normalized value, clamped to [0, 1]; not quantized.
double toNormalized(const velto_param_desc& desc, double plain);

// The VST 3 step count: entries - 1 (at least 1) for a list, 1 for a toggle,
// 0 for a continuous parameter.
int32_t paramStepCount(const velto_param_desc& desc);

// "list", "toggle" or "continuous": the rule by which the conversions treat
// this descriptor (a kind they do not know converts as continuous).
const char* paramKindName(const velto_param_desc& desc);

// Display text of a normalized value (at most 127 characters).
std::string paramDisplayText(const velto_param_desc& desc, double normalized);

// Parses display text (ASCII, at most 255 characters are looked at) into a
// normalized value. Returns false and leaves `normalized` untouched when no
// number can be read from the text, or when the number is not finite ("nan",
// "inf", "1e999").
bool paramParseText(const velto_param_desc& desc, const char* text, double& normalized);

} // namespace velto
