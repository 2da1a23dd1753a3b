// The moduleinfo.json inside the built bundle describes the module that the
// bundle's factory announces when it is loaded.

#include "host/module.h"
#include "tests/support/bundle_under_test.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>

namespace velto::host {
namespace {

using namespace Steinberg;

nlohmann::json readModuleInfo() {
    const auto path =
        std::filesystem::path(kTestBundle) / "Contents" / "Resources" / "moduleinfo.json";
    std::ifstream in(path);
    EXPECT_TRUE(in) << path;
    return nlohmann::json::parse(in, nullptr, /*allow_exceptions=*/false, /*ignore_comments=*/true);
}

TEST(ModuleInfo, AgreesWithTheLoadedFactory) {
    const nlohmann::json info = readModuleInfo();
    ASSERT_TRUE(info.is_object()) << "moduleinfo.json does not parse";
    std::string error;
    auto module = Module::load(kTestBundle, error);
    ASSERT_TRUE(module) << error;

    EXPECT_EQ(info.value("Name", ""), "Tonara");
    const FactoryInfo factory = module->factoryInfo();
    const nlohmann::json& f = info.at("Factory Info");
    EXPECT_EQ(f.value("Vendor", ""), factory.vendor);
    EXPECT_EQ(f.value("URL", ""), factory.url);
    EXPECT_EQ(f.value("E-Mail", ""), factory.email);
    EXPECT_EQ(f.at("Flags").value("Unicode", false), (factory.flags & PFactoryInfo::kUnicode) != 0);
    EXPECT_TRUE(info.at("Compatibility").is_array());

    const auto classes = module->classes();
    const nlohmann::json& listed = info.at("Classes");
    ASSERT_EQ(listed.size(), classes.size());
    for (std::size_t i = 0; i < classes.size(); ++i) {
        const ClassInfo& c = classes[i];
        const nlohmann::json& j = listed[i];
        SCOPED_TRACE(c.name);
        EXPECT_EQ(j.value("CID", ""), c.cidText);
        EXPECT_EQ(j.value("Category", ""), c.category);
        EXPECT_EQ(j.value("Name", ""), c.name);
        EXPECT_EQ(j.value("Vendor", ""), c.vendor.empty() ? factory.vendor : c.vendor);
        EXPECT_EQ(j.value("Version", ""), c.version);
        EXPECT_EQ(j.value("SDKVersion", ""), c.sdkVersion);
        EXPECT_EQ(j.at("Sub Categories").get<std::vector<std::string>>(), c.subCategoryList());
        EXPECT_EQ(j.value("Class Flags", 0u), c.classFlags);
        EXPECT_EQ(j.value("Cardinality", 0), c.cardinality);
        EXPECT_TRUE(j.at("Snapshots").is_array());
    }
    const auto* processor = module->findClass(classes, "Audio Module Class");
    ASSERT_NE(processor, nullptr);
    EXPECT_EQ(info.value("Version", ""), processor->version);
}

} // namespace
} // namespace velto::host
