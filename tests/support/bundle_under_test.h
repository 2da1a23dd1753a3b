#pragma once
// The built bundle under test, and a GoogleTest fixture for integration tests
// that loads it once per test suite, as a host loads it, and makes plug-in
// instances from it. Test targets get VELTO_TEST_BUNDLE (the bundle folder in
// the build tree) by linking `velto_bundle_under_test`, which also makes them
// depend on the complete bundle.
//
//   using MyTest = velto::testing::BundleTest;
//   TEST_F(MyTest, Something) {
//       auto plugin = makeInstance();            // processor + controller, proxied
//       ASSERT_TRUE(plugin);
//       ...
//   }

#include "host/plugin_instance.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#ifndef VELTO_TEST_BUNDLE
#error "link velto_bundle_under_test to know where the built bundle is"
#endif

namespace velto::host {

inline constexpr const char* kTestBundle = VELTO_TEST_BUNDLE;

} // namespace velto::host

namespace velto::testing {

class BundleTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        std::string error;
        module_ = host::Module::load(host::kTestBundle, error);
        ASSERT_TRUE(module_) << error;
    }
    static void TearDownTestSuite() { module_.reset(); }

    void SetUp() override { ASSERT_TRUE(module_) << "the bundle did not load"; }

    static std::unique_ptr<host::PluginInstance>
    makeInstance(const host::InstanceOptions& options = {}) {
        std::string error;
        auto instance = host::PluginInstance::create(module_, error, options);
        EXPECT_TRUE(instance) << error;
        return instance;
    }

    // A processor alone, as a DAW's scanner makes it.
    static host::InstanceOptions processorOnly() {
        host::InstanceOptions options;
        options.withController = false;
        return options;
    }

    static inline std::shared_ptr<host::Module> module_;
};

} // namespace velto::testing
