// Tonara, a MIDI transposer: its identity, its parameter table, what it
// supports and the kernel it runs, as the shell reads them.

#include "product/declaration.h"
#include "products/tonara/kernel/transpose_kernel.h"
#include "products/tonara/params.h"

extern "C" {

const velto_param_desc VELTO_PARAMS[VELTO_PARAM_COUNT] = {
    {0, "tonara.on", "On", "Tonara", VELTO_PARAM_KIND_CONTINUOUS, 0.0, 1.0, 1.0, 1.0, 1.0, "", 0,
     nullptr},
    {1, "tonara.semitones", "Semitones", "Tonara", VELTO_PARAM_KIND_CONTINUOUS, -36.0, 36.0, 1.0,
     0.0, 0.5, "", 0, nullptr},
    {2, "tonara.octave", "Octave", "Tonara", VELTO_PARAM_KIND_CONTINUOUS, -3.0, 3.0, 1.0, 0.0, 0.5,
     "", 0, nullptr},
};

} // extern "C"

namespace velto::product {
namespace {

// Constant-initialised: safe to read from any thread at any time, the audio
// thread included.
constexpr ProductDeclaration kTonara{
    .identity =
        {
            .name = "Tonara",
            .controllerName = "Tonara Controller",
            .vendor = "Velto Music",
            .vendorUrl = "https://velto.music",
            .vendorEmail = "mailto:support@velto.music",
            .version = "0.1.0",
            .moduleId = "music.velto.tonara",
            .subCategories = "Fx",
            .editorHelper = "tonara-editor",
            .fetchHelper = "tonara-fetch",
            // Hosts store these in projects and plug-in caches: never change them.
            .processorId = {0xF8690BB5, 0x0682415C, 0x886B22E3, 0xB850A9DB},
            .controllerId = {0x3B66EE7C, 0x14354840, 0x873F658B, 0xA1D623B9},
        },
    .params = VELTO_PARAMS,
    .paramCount = paramCountOf(VELTO_PARAMS),
    // A MIDI transposer: no sample banks, no audio buses.
    .capabilities = {.playsSamples = false, .usesAudioPath = false},
    .kernel = {.api = &velto_transpose_kernel, .release = &velto_transpose_kernel_release},
};

} // namespace

const ProductDeclaration& thisProduct() {
    return kTonara;
}

} // namespace velto::product
