// The editor's facts through copies of the built bundle: where its page lives
// (the exported UI-root functions) and the manifest's build facts in the
// hello's identity block.

#include "editor_bundle_support.h"

#include "editor/editor_api.h"

#include <climits>
#include <cstdlib>

namespace velto::testing {
namespace {

struct LoadedCopy {
    explicit LoadedCopy(const char* manifest) : copy(VELTO_TEST_BUNDLE) {
        std::filesystem::remove(copy.uiRoot() / "manifest.json");
        if (manifest != nullptr) copy.writeFile(copy.uiRoot() / "manifest.json", manifest);
        std::string error;
        module = host::Module::load(copy.bundle().string(), error);
        EXPECT_TRUE(module) << error;
        if (module) plugin = host::PluginInstance::create(module, error);
        EXPECT_TRUE(plugin) << error;
    }
    ~LoadedCopy() {
        plugin.reset();
        module.reset();
    }
    BundleCopy copy;
    std::shared_ptr<host::Module> module;
    std::unique_ptr<host::PluginInstance> plugin;
};

std::string realPath(const std::filesystem::path& path) {
    char resolved[PATH_MAX];
    return ::realpath(path.c_str(), resolved) ? resolved : "";
}

TEST(EditorBundleTest, TheUiRootIsTheBundlesResourcesUiFolder) {
    LoadedCopy loaded(nullptr);
    ASSERT_TRUE(loaded.plugin);
    const auto uiRootFor = reinterpret_cast<VeltoUiRootForImageAddressFn>(
        loaded.module->symbol("veltoUiRootForImageAddress"));
    const auto pluginUiRoot = reinterpret_cast<VeltoPluginUiRootForDiagnosticsFn>(
        loaded.module->symbol("veltoPluginUiRootForDiagnostics"));
    ASSERT_TRUE(uiRootFor && pluginUiRoot);
    const std::string expected = realPath(loaded.copy.uiRoot());
    ASSERT_FALSE(expected.empty());

    char root[PATH_MAX];
    EXPECT_EQ(uiRootFor(reinterpret_cast<const void*>(uiRootFor), root, sizeof root),
              expected.size());
    EXPECT_EQ(std::string(root), expected);
    EXPECT_EQ(std::string(pluginUiRoot()), expected);

    // Too small a buffer: cut to fit, the whole length reported.
    char small[8];
    EXPECT_EQ(uiRootFor(reinterpret_cast<const void*>(uiRootFor), small, sizeof small),
              expected.size());
    EXPECT_EQ(std::string(small), expected.substr(0, 7));

    // No address, or an image that is not in a bundle (this test program).
    EXPECT_EQ(uiRootFor(nullptr, root, sizeof root), 0u);
    EXPECT_STREQ(root, "");
    static const int local = 0;
    EXPECT_EQ(uiRootFor(&local, root, sizeof root), 0u);

    // A bundle whose page folder is gone has no root, and no editor.
    std::filesystem::remove_all(loaded.copy.uiRoot());
    EXPECT_STREQ(pluginUiRoot(), "");
    EXPECT_FALSE(owned(loaded.plugin->controller()->createView("editor")));
    ToolBridge tool(*loaded.module);
    EXPECT_EQ(tool.editorErrors(loaded.plugin->controller()),
              std::vector<std::string>{"no ui bundle in plugin"});
}

TEST(EditorBundleTest, TheManifestsFactsAreInTheHelloIdentity) {
    LoadedCopy with(R"({"buildTime":"2027-01-02T23:00:00Z","sourceRevision":"abc123",)"
                    R"("nested":{"sha256":"no"},"sha256":"00ff"})");
    ASSERT_TRUE(with.plugin);
    ToolBridge tool(*with.module);
    const auto identity = tool.identity(with.plugin->controller());
    ASSERT_TRUE(identity.is_object());
    EXPECT_EQ(identity["ui"],
              nlohmann::json::parse(R"({"buildTime":"2027-01-02T23:00:00Z",)"
                                    R"("sourceRevision":"abc123","sha256":"00ff"})"));
    // Read once per process: a changed manifest is not seen by this image.
    with.copy.writeFile(with.copy.uiRoot() / "manifest.json", R"({"buildTime":"later"})");
    EXPECT_EQ(tool.identity(with.plugin->controller())["ui"]["buildTime"], "2027-01-02T23:00:00Z");

    LoadedCopy without(nullptr);
    ASSERT_TRUE(without.plugin);
    ToolBridge other(*without.module);
    const auto plain = other.identity(without.plugin->controller());
    ASSERT_TRUE(plain.is_object());
    EXPECT_FALSE(plain.contains("ui"));
    EXPECT_EQ(plain["name"], "Tonara");
}

} // namespace
} // namespace velto::testing
