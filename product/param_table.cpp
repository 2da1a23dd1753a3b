#include "product/declaration.h"
#include "product/params.h"

#include <cmath>
#include <cstring>

// The product's table, read through its declaration. A separate unit from the
// conversions (params.cpp), so that a tool that only converts values links no
// product.

namespace velto {

const velto_param_desc* paramTable() {
    return product::thisProduct().params;
}

uint32_t paramCount() {
    const uint32_t count = product::thisProduct().paramCount;
    return count < kMaxParams ? count : kMaxParams;
}

double paramDefaultPlain(uint32_t index) {
    return index < paramCount() ? paramTable()[index].default_plain : 0.0;
}

const velto_param_desc* paramDesc(uint32_t index) {
    return index < paramCount() ? &paramTable()[index] : nullptr;
}

int paramIndexForPath(const char* path) {
    if (path == nullptr) return -1;
    const uint32_t count = paramCount();
    for (uint32_t i = 0; i < count; ++i)
        if (std::strcmp(paramTable()[i].path, path) == 0) return int(i);
    return -1;
}

} // namespace velto

namespace velto::product {
namespace {

// How far a declared default_normalized may lie from its default_plain's
// normalized form: the rounding of a hand-written fraction, no more.
constexpr double kDefaultTolerance = 1e-9;

} // namespace

const char* declarationProblem(const ProductDeclaration& product) {
    const ProductIdentity& id = product.identity;
    if (id.name == nullptr || id.controllerName == nullptr || id.vendor == nullptr ||
        id.version == nullptr || id.moduleId == nullptr)
        return "the product's identity lacks a name, vendor, version or module id";
    if (product.paramCount > kMaxParams)
        return "the product declares more parameters than the shell's limit (kMaxParams)";
    if (product.paramCount > 0 && product.params == nullptr)
        return "the product declares parameters but no table";
    for (uint32_t i = 0; i < product.paramCount; ++i) {
        const velto_param_desc& desc = product.params[i];
        if (desc.id != i) return "a parameter's id is not its index in the table";
        if (desc.path == nullptr || desc.name == nullptr)
            return "a parameter has no path or no name";
        // One entry announces a step that converts to nothing: hosts would
        // show a switch with a single position.
        if (desc.kind == VELTO_PARAM_KIND_LIST && desc.value_count < 2)
            return "a list parameter has fewer than 2 entries";
        // Hosts are told one default, the kernel, the state and the page
        // start from the other: they must be the same value.
        if (!(std::fabs(desc.default_normalized - toNormalized(desc, desc.default_plain)) <=
              kDefaultTolerance))
            return "a parameter's default_normalized is not the normalized form of its "
                   "default_plain";
    }
    if (product.kernel.api == nullptr) return "the product has no kernel";
    return nullptr;
}

} // namespace velto::product
