#include "editor/page_rules.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>

#include <sys/stat.h>

namespace velto::editor {
namespace {

namespace fs = std::filesystem;

TEST(PageRules, PageAddressHashesTheRoot) {
    // FNV-1a with the product's start value over "" is the start value itself.
    EXPECT_EQ(pageAddress(""), "velto-ui://bundle-14650fb0739d0383/index.html");
    EXPECT_EQ(pageAddress("/A/X.vst3/Contents/Resources/ui"),
              pageAddress("/A/X.vst3/Contents/Resources/ui"));
    EXPECT_NE(pageAddress("/A/X.vst3/Contents/Resources/ui"),
              pageAddress("/B/X.vst3/Contents/Resources/ui"));
    // One byte: (start ^ 'a') * prime, modulo 2^64.
    const std::uint64_t expected = (0x14650fb0739d0383ull ^ 0x61u) * 0x100000001b3ull;
    EXPECT_EQ(pageHostHash("a"), expected);
}

TEST(PageRules, MimeTypesFollowTheLowerCasedExtension) {
    const std::pair<const char*, const char*> cases[] = {
        {"/index.html", "text/html"},
        {"/css/app.CSS", "text/css"},
        {"/a.htm", "text/html"},
        {"/js/main.js", "text/javascript"},
        {"/m.mjs", "text/javascript"},
        {"/x.map", "application/json"},
        {"/img.JPG", "image/jpeg"},
        {"/f.woff2", "font/woff2"},
        {"/data.bin", "application/octet-stream"},
        {"/noext", "application/octet-stream"},
        {"/dir.js/file", "application/octet-stream"},
        {"/i.svg", "image/svg+xml"},
    };
    for (const auto& [path, mime] : cases)
        EXPECT_STREQ(mimeTypeForPath(path), mime) << path;
}

TEST(PageRules, StandardizingRemovesDotsAndRepeatedSeparators) {
    const std::pair<const char*, const char*> cases[] = {
        {"/a/./b/../c//d", "/a/c/d"},
        {"/a/b/../../..", "/"},
        {"/../x", "/x"},
        {"/a/b/", "/a/b"},
        {"a/../../b", "../b"},
        {"", "."},
    };
    for (const auto& [in, out] : cases)
        EXPECT_EQ(standardizePath(in), out) << in;
}

class PageFiles : public ::testing::Test {
protected:
    void SetUp() override {
        std::random_device random;
        base_ = fs::temp_directory_path() / ("velto-page-rules-" + std::to_string(random()));
        root_ = base_ / "ui";
        fs::create_directories(root_ / "css");
        fs::create_directories(base_ / "ui2");
        write(root_ / "index.html", "<html></html>");
        write(root_ / "css" / "app.CSS", "body{}");
        write(root_ / "a b.txt", "spaced");
        write(base_ / "other.txt", "outside");
        write(base_ / "ui2" / "x.js", "sibling");
        fs::create_symlink(base_ / "other.txt", root_ / "escape.txt");
        fs::create_symlink(base_, root_ / "up");
        fs::create_symlink(root_ / "index.html", root_ / "inside.html");
    }
    void TearDown() override { fs::remove_all(base_); }
    static void write(const fs::path& path, const std::string& text) {
        std::ofstream(path, std::ios::binary) << text;
    }
    std::optional<std::string> serve(const std::string& path) const {
        const auto file = readPageFileBeneath(root_.string(), path);
        if (!file) return std::nullopt;
        return file->bytes;
    }
    fs::path base_, root_;
};

TEST_F(PageFiles, ServesFilesInsideTheRootOnly) {
    const std::pair<const char*, const char*> served[] = {
        {"", "<html></html>"},
        {"/", "<html></html>"},
        {"/index.html", "<html></html>"},
        {"/index.html?x=1#top", "<html></html>"},
        {"/css/app.CSS", "body{}"},
        {"/a%20b.txt", "spaced"},
        {"/css/../index.html", "<html></html>"},
    };
    for (const auto& [path, body] : served) {
        const auto got = serve(path);
        ASSERT_TRUE(got) << path;
        EXPECT_EQ(*got, body) << path;
    }
    const char* refused[] = {
        "/../other.txt",     "/../ui2/x.js", "/%2e%2e/other.txt", "/escape.txt", "/up/other.txt",
        "/missing.html",     "/css",         "/index.html%00.js", "/bad%zz",     "/trailing%2",
        "/up/ui/index.html", // leaves through a link and comes back
        "/inside.html",      // a link is never followed, even one that stays inside
    };
    for (const char* path : refused)
        EXPECT_FALSE(serve(path)) << path;
    EXPECT_FALSE(readPageFileBeneath("", "/index.html"));
    // The type comes from the path asked for.
    EXPECT_EQ(readPageFileBeneath(root_.string(), "/css/../css/app.CSS")->path,
              standardizePath(root_.string() + "/css/app.CSS"));
}

// A file larger than a page may serve is refused before it is read (sparse:
// nothing is written), like a FIFO, which must not stall the request.
TEST_F(PageFiles, RefusesOversizedFilesAndFifos) {
    write(root_ / "huge.bin", "");
    fs::resize_file(root_ / "huge.bin", kMaxPageFileBytes + 1);
    ASSERT_EQ(::mkfifo((root_ / "pipe.js").c_str(), 0600), 0);
    EXPECT_FALSE(serve("/huge.bin"));
    EXPECT_FALSE(serve("/pipe.js"));
}

TEST(PageRules, MessagesReachThePageAsQuotedData) {
    // A report holding a closing script tag, quotes, a backslash, a line
    // separator and a control byte stays one string literal.
    const std::string text = "{\"type\":\"velto.report\",\"text\":\"</script><b>\\\"x\\\\\"}"
                             "\xe2\x80\xa8\x01'";
    const std::string script = deliverScript(text);
    EXPECT_EQ(script.rfind("window.veltoHost && window.veltoHost._deliver(JSON.parse(\"", 0), 0u);
    EXPECT_EQ(script.substr(script.size() - 4), "\"));");
    const std::string literal = script.substr(57, script.size() - 57 - 3);
    EXPECT_EQ(literal, javaScriptStringLiteral(text));
    EXPECT_EQ(literal.find('<'), std::string::npos);
    EXPECT_EQ(literal.find('\x01'), std::string::npos);
    EXPECT_EQ(literal.find("\xe2\x80\xa8"), std::string::npos);
    // Inside the literal every quote is escaped, so the string cannot end early.
    for (std::size_t i = 1; i + 1 < literal.size(); ++i) {
        if (literal[i] != '"') continue;
        std::size_t slashes = 0;
        for (std::size_t k = i; k > 0 && literal[k - 1] == '\\'; --k)
            ++slashes;
        EXPECT_EQ(slashes % 2, 1u) << "unescaped quote at " << i;
    }
    EXPECT_EQ(deliverScript("{\"a\":\"\xff\"}"), "");
}

TEST(PageRules, Utf8Validation) {
    const std::pair<std::string, bool> cases[] = {
        {"plain", true},        {"\xc3\xa9", true},
        {"\xe2\x82\xac", true}, {"\xf0\x9f\x8e\xb9", true},
        {"\xc0\xaf", false},    {"\xed\xa0\x80", false},
        {"\xe2\x82", false},    {"\xf4\x90\x80\x80", false},
        {"\x80", false},
    };
    for (const auto& [text, valid] : cases)
        EXPECT_EQ(isValidUtf8(text), valid);
}

TEST(PageRules, PolicyAllowsNoNetworkUnlessThePreviewAsks) {
    EXPECT_NE(contentSecurityPolicy().find("connect-src 'none'"), std::string::npos);
    EXPECT_NE(contentSecurityPolicy(true).find("connect-src 'self'"), std::string::npos);
    EXPECT_NE(contentSecurityPolicy().find("default-src 'self'"), std::string::npos);
}

} // namespace
} // namespace velto::editor
