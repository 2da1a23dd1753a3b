// Dynara, "Velto Music"'s velocity curve: everything the shell reads about it.

#include "product/declaration.h"
#include "products/dynara/dynara_kernel.h"

namespace velto::product {
namespace {

// Indices are those of the kernel's parameter enum (dynara_kernel.h).
constexpr velto_param_desc kParams[VELTO_DYNARA_PARAM_COUNT] = {
    {VELTO_DYNARA_PARAM_ON, "dynara.on", "On", "Dynara", VELTO_PARAM_KIND_TOGGLE, 0.0, 1.0, 1.0,
     1.0, 1.0, "", 0, nullptr},
    // -100 to +100 %: + lifts soft playing, - lowers it, 0 leaves it.
    {VELTO_DYNARA_PARAM_CURVE, "dynara.curve", "Curve", "Dynara", VELTO_PARAM_KIND_CONTINUOUS,
     -100.0, 100.0, 1.0, 0.0, 0.5, "%", 0, nullptr},
    // MIDI velocities; a ceiling below the floor counts as the floor.
    {VELTO_DYNARA_PARAM_FLOOR, "dynara.floor", "Floor", "Dynara", VELTO_PARAM_KIND_CONTINUOUS, 1.0,
     127.0, 1.0, 1.0, 0.0, "", 0, nullptr},
    {VELTO_DYNARA_PARAM_CEILING, "dynara.ceiling", "Ceiling", "Dynara", VELTO_PARAM_KIND_CONTINUOUS,
     1.0, 127.0, 1.0, 127.0, 1.0, "", 0, nullptr},
};

// Constant-initialised: safe to read from any thread at any time, the audio
// thread included.
constexpr ProductDeclaration kDynara = {
    .identity =
        {
            .name = "Dynara",
            .controllerName = "Dynara Controller",
            .vendor = "Velto Music",
            .vendorUrl = "https://velto.music",
            .vendorEmail = "mailto:support@velto.music",
            .version = "0.1.0",
            .moduleId = "music.velto.dynara",
            .subCategories = "Fx",
            .editorHelper = "dynara-editor",
            .fetchHelper = "dynara-fetch",
            .processorId = {0x6A8D981E, 0xCB8A4468, 0x99B740D9, 0x02D875F9},
            .controllerId = {0x2F7B63EE, 0x98FF4F07, 0x8F3244F1, 0x54142F1F},
        },
    .params = kParams,
    .paramCount = paramCountOf(kParams),
    .capabilities = {.playsSamples = false, .usesAudioPath = false},
    .kernel = {.api = &velto_dynara_kernel, .release = &velto_dynara_kernel_release},
};

} // namespace

const ProductDeclaration& thisProduct() {
    return kDynara;
}

} // namespace velto::product
