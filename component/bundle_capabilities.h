#pragma once
// The capabilities the bundle's factory creates its processors and
// controllers with. The shipped bundle gives the product's own declaration
// (bundle_capabilities.cpp); the definition is one translation unit of the
// bundle target alone, so that a test build of the bundle can link the very
// same code with other capabilities (tests/support/sampler_capabilities.cpp).

#include "product/capabilities.h"

namespace velto {

const product::ProductCapabilities& bundleCapabilities();

} // namespace velto
