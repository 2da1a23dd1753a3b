#pragma once
// The built bundle under test. Test targets get VELTO_TEST_BUNDLE (the bundle
// folder in the build tree) by linking `velto_bundle_under_test`, which also
// makes them depend on the complete bundle.

#ifndef VELTO_TEST_BUNDLE
#error "link velto_bundle_under_test to know where the built bundle is"
#endif

namespace velto::host {

inline constexpr const char* kTestBundle = VELTO_TEST_BUNDLE;

} // namespace velto::host
