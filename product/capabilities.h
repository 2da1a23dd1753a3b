#pragma once
// What a product built on the shell supports. One plain record, declared once
// in the product's declaration (product/declaration.h); the engine, the
// controller and the page (through the hello) read it, so a product that
// turns a feature down says so in one place instead of running the machinery
// and refusing at its end.

namespace velto::product {

struct ProductCapabilities {
    // The product's kernel plays sample banks: runtime and hosted banks are
    // loaded, a state's bank reference is recalled, and the page shows Banks.
    bool playsSamples = false;
    // The product processes audio through the engine's audio path.
    bool usesAudioPath = false;
};

// The reason given beside a refusal's code when a product plays no samples.
inline constexpr const char* kNoSampleBanksMessage = "this product plays no sample banks";

} // namespace velto::product
