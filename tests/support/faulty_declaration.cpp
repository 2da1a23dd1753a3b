// The faulty test bundles' product: a small product with one fault, chosen
// at compile time by VELTO_FAULT (tests/support/CMakeLists.txt builds one
// bundle per fault). The factory takes a declaration without sub-categories,
// so only a host that checks what the classes announce notices; the
// validator test proves that `velto-host validate` is such a host. The other
// two faults the factory's own declaration check refuses: those tests prove
// that such a bundle offers no classes at all and says why.
//
//   VELTO_FAULT_DEFAULT        a parameter's default normalized value is 1.5
//   VELTO_FAULT_SUBCATEGORIES  the processor class has no sub-categories
//   VELTO_FAULT_ONE_ENTRY_LIST a list of one entry, which announces a step
//                              that converts to nothing

#include "product/declaration.h"
#include "products/dynara/dynara_kernel.h"

namespace velto::product {
namespace {

#if defined(VELTO_FAULT_DEFAULT)
constexpr double kCeilingDefault = 1.5;
#else
constexpr double kCeilingDefault = 1.0;
#endif
#if defined(VELTO_FAULT_SUBCATEGORIES)
constexpr const char* kSubCategories = "";
#else
constexpr const char* kSubCategories = "Fx";
#endif
constexpr const char* kOnlyEntry[] = {"only"};

constexpr velto_param_desc kParams[VELTO_DYNARA_PARAM_COUNT] = {
#if defined(VELTO_FAULT_ONE_ENTRY_LIST)
    {VELTO_DYNARA_PARAM_ON, "faulty.on", "On", "Faulty", VELTO_PARAM_KIND_LIST, 0.0, 0.0, 1.0, 0.0,
     0.0, "", 1, kOnlyEntry},
#else
    {VELTO_DYNARA_PARAM_ON, "faulty.on", "On", "Faulty", VELTO_PARAM_KIND_TOGGLE, 0.0, 1.0, 1.0,
     1.0, 1.0, "", 0, nullptr},
#endif
    {VELTO_DYNARA_PARAM_CURVE, "faulty.curve", "Curve", "Faulty", VELTO_PARAM_KIND_CONTINUOUS,
     -100.0, 100.0, 1.0, 0.0, 0.5, "%", 0, nullptr},
    {VELTO_DYNARA_PARAM_FLOOR, "faulty.floor", "Floor", "Faulty", VELTO_PARAM_KIND_CONTINUOUS, 1.0,
     127.0, 1.0, 1.0, 0.0, "", 0, nullptr},
    {VELTO_DYNARA_PARAM_CEILING, "faulty.ceiling", "Ceiling", "Faulty", VELTO_PARAM_KIND_CONTINUOUS,
     1.0, 127.0, 1.0, 127.0, kCeilingDefault, "", 0, nullptr},
};

constexpr ProductDeclaration kFaulty = {
    .identity =
        {
            .name = "Faulty",
            .controllerName = "Faulty Controller",
            .vendor = "Velto Music",
            .vendorUrl = "https://velto.music",
            .vendorEmail = "mailto:support@velto.music",
            .version = "0.0.1",
            .moduleId = "music.velto.faulty",
            .subCategories = kSubCategories,
            .editorHelper = "faulty-editor",
            .fetchHelper = "faulty-fetch",
            .processorId = {0x5C0E2B71, 0x1D9A4F3E, 0xA4C2877B, 0x3E61F0D4},
            .controllerId = {0x91B4D6A2, 0x6F3C4E85, 0xB0E7192C, 0x47DA5E38},
        },
    .params = kParams,
    .paramCount = paramCountOf(kParams),
    .capabilities = {.playsSamples = false, .usesAudioPath = false},
    .kernel = {.api = &velto_dynara_kernel, .release = &velto_dynara_kernel_release},
};

} // namespace

const ProductDeclaration& thisProduct() {
    return kFaulty;
}

} // namespace velto::product
