#include "component/bundle_capabilities.h"

#include "product/declaration.h"

namespace velto {

const product::ProductCapabilities& bundleCapabilities() {
    return product::thisProduct().capabilities;
}

} // namespace velto
