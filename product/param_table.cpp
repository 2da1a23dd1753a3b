#include "product/declaration.h"
#include "product/params.h"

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
    }
    if (product.kernel.api == nullptr) return "the product has no kernel";
    return nullptr;
}

} // namespace velto::product
