#pragma once
// Everything that makes one product of the shell, as the shell reads it.
//
// Each product folder (products/<name>/) defines `thisProduct()` once, in a
// translation unit linked into that product's bundle, its tools and its
// tests; the shell folders read the product only through this record and
// name none. The record is constant data, valid for the whole process and
// safe to read from any thread.

#include "product/capabilities.h"
#include "product/params.h"

#include <cstddef>
#include <cstdint>

extern "C" {
struct velto_kernel_api;
}

namespace velto::product {

// A class id as the factory registers it: the four 32-bit words of a
// Steinberg::FUID. Hosts store these in projects and plug-in caches, so a
// product's ids never change once shipped.
struct ClassId {
    uint32_t l1, l2, l3, l4;
};

struct ProductIdentity {
    const char* name;           // the processor class's name
    const char* controllerName; // the controller class's name
    const char* vendor;
    const char* vendorUrl;
    const char* vendorEmail; // "mailto:..."
    const char* version;
    const char* moduleId;      // reverse-domain id of the kernel module
    const char* subCategories; // VST 3 sub-categories, e.g. "Fx"
    // The helper programs the bundle ships beside the plug-in image, in
    // Contents/x86_64-linux: the editor's web view and the hosted banks'
    // fetch helper (the names velto_add_product gives them).
    const char* editorHelper;
    const char* fetchHelper;
    ClassId processorId;
    ClassId controllerId;
};

// The product's kernel: its entry table, and the release of any process-wide
// state it keeps (called on the last module exit; may be null).
struct ProductKernel {
    const velto_kernel_api* (*api)();
    void (*release)();
};

struct ProductDeclaration {
    ProductIdentity identity;
    // The parameter table: `id` equals the index (a bounded count the shell
    // sizes its per-parameter stores for).
    const velto_param_desc* params;
    uint32_t paramCount;
    ProductCapabilities capabilities;
    ProductKernel kernel;
};

// The product this binary is built for. Defined by the product's folder.
const ProductDeclaration& thisProduct();

// The length of a product's parameter table, refused at compile time when
// the shell has no room for it:
//   .params = kParams, .paramCount = product::paramCountOf(kParams),
template <std::size_t N> consteval uint32_t paramCountOf(const velto_param_desc (&)[N]) {
    static_assert(N <= kMaxParams, "the parameter table is longer than the shell's kMaxParams");
    return static_cast<uint32_t>(N);
}

// Why the shell cannot run this declaration, or null when it can: no table,
// more parameters than kMaxParams, an id that is not its index, a missing
// name or path, a list of fewer than 2 entries, a default_normalized that is
// not the normalized form of default_plain (within 1e-9), or no kernel. The
// factory refuses a bundle whose product fails this.
const char* declarationProblem(const ProductDeclaration& product);

} // namespace velto::product
