#pragma once
// The factory's two class IDs as VST 3 FUIDs, from the product's declaration.
// Hosts store them in their projects and plug-in caches, so a product's ids
// never change once shipped.

#include "pluginterfaces/base/funknown.h"
#include "product/declaration.h"

namespace velto {

inline Steinberg::FUID classUid(const product::ClassId& id) {
    return Steinberg::FUID(id.l1, id.l2, id.l3, id.l4);
}

inline Steinberg::FUID processorUid() {
    return classUid(product::thisProduct().identity.processorId);
}

inline Steinberg::FUID controllerUid() {
    return classUid(product::thisProduct().identity.controllerId);
}

} // namespace velto
