// Fetches of one hosted bank from several threads at once.
#include "banks/hosted_bank.h"
#include "banks/hosted_fetch.h"

#include "tests/banks/https_bank_server.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

// libarchive reads zip time stamps through mktime, whose time-zone set-up
// glibc serialises with an internal lock that ThreadSanitizer cannot see.
// Read only by ThreadSanitizer builds.
extern "C" __attribute__((visibility("default"))) const char* __tsan_default_suppressions();
extern "C" __attribute__((visibility("default"))) const char* __tsan_default_suppressions() {
    return "race:tzset_internal\n";
}

namespace velto {
namespace {

namespace fs = std::filesystem;

TEST(HostedBankConcurrency, FetchesOfOneDigestAtOnceAllEndWithTheWholeBank) {
    const fs::path base =
        fs::temp_directory_path() / ("velto-https-race-" + std::to_string(getpid()));
    const https_test::HttpsWorld world(base);
    const https_test::HttpsServer server(world.served(), world.path("local.pem"),
                                         world.path("local.key"));
    ASSERT_NE(server.port(), 0);
    setenv("XDG_DATA_HOME", (base / "cache").c_str(), 1);
    setenv("VELTO_TEST_CA_FILE", world.caFile().c_str(), 1);
    std::vector<std::string> entries = {"f:Kit/bank.json={}"};
    for (int i = 0; i < 40; ++i)
        entries.push_back("f:Kit/pad" + std::to_string(i) + ".wav=" + std::to_string(i));
    const std::string pin = world.makeZip("race.zip", entries);
    ASSERT_FALSE(pin.empty());

    constexpr std::size_t kFetches = 6;
    std::vector<std::string> dirs(kFetches), errors(kFetches);
    std::vector<char> ok(kFetches, 0);
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < kFetches; ++i)
        threads.emplace_back([&, i] {
            ok[i] = fetchHostedBank(server.url("/files/race.zip"), pin, dirs[i], errors[i]);
        });
    for (std::thread& thread : threads)
        thread.join();

    const fs::path dir = fs::path(hostedBankCacheRoot()) / pin;
    for (std::size_t i = 0; i < kFetches; ++i) {
        EXPECT_TRUE(ok[i]) << errors[i];
        EXPECT_EQ(dirs[i], dir.string());
    }
    // Whichever move came first, the cache holds one complete bank and no
    // staging folder.
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(hostedBankCacheRoot()))
        names.push_back(entry.path().filename().string());
    EXPECT_EQ(names, std::vector<std::string>{pin});
    for (int i = 0; i < 40; ++i) {
        std::ifstream pad(dir / ("pad" + std::to_string(i) + ".wav"));
        EXPECT_EQ(std::string(std::istreambuf_iterator<char>(pad), {}), std::to_string(i)) << i;
    }
    EXPECT_TRUE(fs::is_regular_file(dir / "bank.json"));
    unsetenv("XDG_DATA_HOME");
    unsetenv("VELTO_TEST_CA_FILE");
}

} // namespace
} // namespace velto
