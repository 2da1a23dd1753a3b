// The capabilities of the sampler test bundle: the shipped bundle's code with
// sample playback switched on, so that the bank machinery (folder and hosted
// banks, the fetch helper, staging on a worker, state recall) keeps being
// exercised through a built bundle although this product turns banks down.

#include "component/bundle_capabilities.h"

namespace velto {

const product::ProductCapabilities& bundleCapabilities() {
    static constexpr product::ProductCapabilities kSampler{.playsSamples = true,
                                                           .usesAudioPath = false};
    return kSampler;
}

} // namespace velto
