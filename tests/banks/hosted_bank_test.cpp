// The hosted-bank cache and the checks that come before any download.
#include "banks/hosted_bank.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace velto {
namespace {

namespace fs = std::filesystem;

const std::string kPin(64, 'a');

class HostedBankTest : public ::testing::Test {
protected:
    void SetUp() override {
        base_ =
            fs::temp_directory_path() /
            ("velto-hosted-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
             "-" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(base_);
        setenv("XDG_DATA_HOME", base_.c_str(), 1);
    }
    void TearDown() override {
        unsetenv("XDG_DATA_HOME");
        fs::remove_all(base_);
    }
    fs::path base_;
};

TEST_F(HostedBankTest, TheCacheRootIsCreatedBelowTheDataHome) {
    const std::string root = hostedBankCacheRoot();
    EXPECT_EQ(root, (base_ / "Velto" / "banks").string());
    EXPECT_TRUE(fs::is_directory(root));
}

TEST_F(HostedBankTest, OnlyLowerCaseSixtyFourHexDigitsPin) {
    struct Case {
        std::string pin;
        bool pinned;
    };
    const Case cases[] = {{kPin, true},
                          {std::string(64, 'A'), false}, // an upper-case pin never matches a digest
                          {std::string(63, 'a'), false},
                          {std::string(65, 'a'), false},
                          {std::string(63, 'a') + "g", false},
                          {"../../" + std::string(58, 'a'), false},
                          {"", false}};
    for (const Case& c : cases) {
        EXPECT_EQ(isPinnedSha256(c.pin), c.pinned) << c.pin;
        std::string dir = "stale", error = "stale";
        EXPECT_EQ(fetchHostedBank("https://127.0.0.1/bank.zip", c.pin, dir, error), false);
        EXPECT_TRUE(dir.empty());
        if (!c.pinned) {
            EXPECT_EQ(error, "a hosted bank must pin a 64-hex sha256") << c.pin;
        }
    }
}

TEST_F(HostedBankTest, ACachedBankIsFoundWithoutTheNetwork) {
    const fs::path cached = fs::path(hostedBankCacheRoot()) / kPin;
    fs::create_directories(cached);
    std::string dir, error = "stale";
    // An address that could never be fetched: the cache answers first.
    ASSERT_TRUE(fetchHostedBank("not a url", kPin, dir, error)) << error;
    EXPECT_EQ(dir, cached.string());
    EXPECT_TRUE(error.empty());
}

TEST(HostedBank, ThisBuildHasNoFolderPicker) {
    std::string path = "stale", error;
    EXPECT_FALSE(pickBankFolder(path, error));
    EXPECT_TRUE(path.empty());
    EXPECT_EQ(error, "this build has no folder picker");
}

} // namespace
} // namespace velto
