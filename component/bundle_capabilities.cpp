#include "component/bundle_capabilities.h"

#include "product/product.h"

namespace velto {

const product::ProductCapabilities& bundleCapabilities() {
    return product::kCapabilities;
}

} // namespace velto
