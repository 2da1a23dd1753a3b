// The editor's view of the bundle on its own: the two-folder walk from the
// image to the page's folder, the manifest scanner and the manifest file's
// limits.

#include "editor/ui_bundle.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

namespace velto::editor {
namespace {

namespace fs = std::filesystem;

class TempDir {
public:
    TempDir() {
        std::string pattern = (fs::temp_directory_path() / "velto-ui-XXXXXX").string();
        path_ = ::mkdtemp(pattern.data()) ? pattern : "";
    }
    ~TempDir() {
        std::error_code ignored;
        fs::remove_all(path_, ignored);
    }
    const fs::path& path() const { return path_; }

private:
    fs::path path_;
};

void writeFile(const fs::path& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

TEST(UiRootTest, TheWalkDropsTheImageAndItsFolderThenAddsResourcesUi) {
    TempDir tmp;
    ASSERT_FALSE(tmp.path().empty());
    const fs::path contents = tmp.path() / "A" / "X.vst3" / "Contents";
    fs::create_directories(contents / "x86_64-linux");
    const std::string image = (contents / "x86_64-linux" / "X").string();

    EXPECT_EQ(uiRootForImagePath(image), "") << "no ui folder yet";
    writeFile(contents / "Resources", "a file, not a folder");
    EXPECT_EQ(uiRootForImagePath(image), "");
    fs::remove(contents / "Resources");
    fs::create_directories(contents / "Resources" / "ui");
    EXPECT_EQ(uiRootForImagePath(image), (contents / "Resources" / "ui").string());
    // The root is standardized text.
    EXPECT_EQ(uiRootForImagePath((contents / "." / "x86_64-linux" / "X").string()),
              (contents / "Resources" / "ui").string());
    EXPECT_EQ(uiRootForImagePath(""), "");
    EXPECT_EQ(uiRootForImagePath("X"), "");

    EXPECT_EQ(manifestPathForImagePath("/A/X.vst3/Contents/x86_64-linux/X"),
              "/A/X.vst3/Contents/Resources/ui/manifest.json");
    EXPECT_EQ(manifestPathForImagePath("X"), "");
    EXPECT_EQ(helperPathForImagePath("/A/X.vst3/Contents/x86_64-linux/X"),
              "/A/X.vst3/Contents/x86_64-linux/tonara-editor");
}

TEST(UiManifestTest, TheScannerTakesTopLevelStringMembersOnly) {
    const std::string s62(62, 'a');
    const std::string s63(63, 'b');
    struct Case {
        std::string text;
        const char* name;
        std::string expected;
    };
    const Case cases[] = {
        {R"({"buildTime":"2024-01-02","nested":{"sha256":"x"},"sha256":"ab"})", "buildTime",
         "2024-01-02"},
        {R"({"buildTime":"2024-01-02","nested":{"sha256":"x"},"sha256":"ab"})", "sha256", "ab"},
        {R"({"nested":{"sha256":"x"}})", "sha256", ""},
        {R"({"list":["sha256",{"sha256":"x"}],"sha256":"ab"})", "sha256", "ab"},
        {R"({"sourceRevision":"abc\"def"})", "sourceRevision", "abc"},
        {R"({"sourceRevision":"\"def"})", "sourceRevision", ""},
        {"{\"buildTime\":\"" + s62 + "\"}", "buildTime", s62},
        {"{\"buildTime\":\"" + s63 + "\"}", "buildTime", ""},
        {R"({"buildTime":"cut off)", "buildTime", ""},
        {R"({ "buildTime" :	"spaced" })", "buildTime", "spaced"},
        // A value equal to the name is a value, not the member.
        {R"({"other":"buildTime","buildTime":"real"})", "buildTime", "real"},
        // Escaped quotes inside other strings do not end them.
        {R"({"note":"say \"buildTime\":\"fake\"","buildTime":"real"})", "buildTime", "real"},
        // A matching member whose value is not a string ends the scan.
        {R"({"buildTime":5,"buildTime":"late"})", "buildTime", ""},
        // The top-level object has ended: what follows is not its member.
        {R"({"a":1}]{"buildTime":"after"})", "buildTime", ""},
        {"", "buildTime", ""},
        {R"(["buildTime","x"])", "buildTime", ""},
    };
    for (const Case& c : cases) {
        char out[64];
        std::memset(out, 'z', sizeof out);
        uiManifestString(c.text, c.name, out, sizeof out);
        EXPECT_EQ(std::string(out), c.expected) << c.text << " / " << c.name;
    }

    char field[80];
    const std::string s78(78, 'c');
    uiManifestString("{\"sha256\":\"" + s78 + "\"}", "sha256", field, sizeof field);
    EXPECT_EQ(std::string(field), s78);
    uiManifestString("{\"sha256\":\"" + s78 + "c\"}", "sha256", field, sizeof field);
    EXPECT_EQ(std::string(field), "");
    uiManifestString("{}", "sha256", nullptr, 80); // nothing to write to: no crash
}

// Only a plain file is a manifest: a folder, a FIFO (whose open would wait
// for a writer) or a link (the page's files are never read through one)
// gives no facts, and none of them stalls the caller.
TEST(UiManifestTest, AManifestThatIsNoPlainFileGivesNoFacts) {
    TempDir tmp;
    const fs::path real = tmp.path() / "real.json";
    writeFile(real, R"({"buildTime":"t"})");
    ASSERT_STREQ(readUiBundleFactsFile(real.string()).buildTime, "t");
    fs::create_directory(tmp.path() / "folder");
    ASSERT_EQ(::mkfifo((tmp.path() / "fifo").c_str(), 0600), 0);
    fs::create_symlink("real.json", tmp.path() / "link.json");
    for (const char* name : {"folder", "fifo", "link.json"})
        EXPECT_STREQ(readUiBundleFactsFile((tmp.path() / name).string()).buildTime, "") << name;
}

TEST(UiManifestTest, AManifestFileOverOneMebibyteGivesNoFacts) {
    TempDir tmp;
    const fs::path path = tmp.path() / "manifest.json";
    EXPECT_STREQ(readUiBundleFactsFile(path.string()).buildTime, "") << "missing";
    writeFile(path, "");
    EXPECT_STREQ(readUiBundleFactsFile(path.string()).buildTime, "") << "empty";

    const std::string head = R"({"buildTime":"t","sourceRevision":"r","sha256":"d","pad":")";
    std::string text = head + std::string(kMaxManifestBytes - head.size() - 2, 'p') + "\"}";
    ASSERT_EQ(text.size(), kMaxManifestBytes);
    writeFile(path, text);
    UiBundleFacts facts = readUiBundleFactsFile(path.string());
    EXPECT_STREQ(facts.buildTime, "t");
    EXPECT_STREQ(facts.sourceRevision, "r");
    EXPECT_STREQ(facts.sha256, "d");

    writeFile(path, text + " ");
    facts = readUiBundleFactsFile(path.string());
    EXPECT_STREQ(facts.buildTime, "");
    EXPECT_STREQ(facts.sourceRevision, "");
    EXPECT_STREQ(facts.sha256, "");
}

} // namespace
} // namespace velto::editor
