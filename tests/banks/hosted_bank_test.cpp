// The hosted-bank cache, the checks before any download, and downloads from
// HTTPS servers on 127.0.0.1.
#include "banks/hosted_bank.h"
#include "banks/hosted_fetch.h"

#include "banks/runtime_bank_loader.h"
#include "platform/https_get.h"
#include "platform/sha256.h"
#include "platform/zip_extract.h"
#include "tests/banks/https_bank_server.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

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

// What the plug-in makes of its fetch helper's answers, without a process:
// a "done" is believed only for the bank's own folder, and anything malformed
// ends the fetch with a reason.
TEST_F(HostedBankTest, TheFetchHelpersAnswersAreReadAsHostile) {
    const fs::path dir = fs::path(hostedBankCacheRoot()) / kPin;
    fs::create_directories(dir);
    fs::create_symlink(dir, base_ / "alias");
    const auto done = [](const std::string& text) {
        std::string frame;
        appendFetchTextFrame(frame, FetchFrameKind::done, text);
        return frame;
    };
    std::string progress;
    appendFetchProgressFrame(progress, FetchPhase::unpack, 7, 0);
    std::string failed;
    appendFetchTextFrame(failed, FetchFrameKind::failed, "HTTP 404");
    struct Case {
        const char* what;
        std::string bytes;
        bool ok;
        std::string error; // when not ok
    };
    const std::string other = "the fetch helper named a folder other than the bank's";
    const Case cases[] = {
        {"progress, then the bank's folder", progress + done(dir.string()), true, ""},
        {"another folder", done((base_ / "elsewhere").string()), false, other},
        {"a link to the bank's folder", done((base_ / "alias").string()), false, other},
        {"a failure", failed, false, "HTTP 404"},
        {"an unknown kind", std::string("\x09\0\0\0\0\0\0\0", 8), false,
         "the fetch helper sent a malformed answer"},
        {"a progress frame of another size", std::string("\x01\0\0\0\x04\0\0\0abcd", 12), false,
         "the fetch helper sent a malformed answer"},
        {"nothing before it hung up", "", false, "the fetch helper ended without an answer"},
    };
    for (const Case& c : cases) {
        HostedBankFetch fetch;
        fetch.expectFolder(dir.string());
        HostedBankFetch::Status status;
        for (const char byte : c.bytes) // one byte at a time: frames may arrive in pieces
            fetch.take(&byte, 1, status);
        fetch.hangUp(status);
        EXPECT_TRUE(status.finished) << c.what;
        EXPECT_EQ(status.ok, c.ok) << c.what;
        EXPECT_EQ(status.ok ? status.dir : status.error, c.ok ? dir.string() : c.error) << c.what;
    }
}

TEST(HostedBank, ThisBuildHasNoFolderPicker) {
    std::string path = "stale", error;
    EXPECT_FALSE(pickBankFolder(path, error));
    EXPECT_TRUE(path.empty());
    EXPECT_EQ(error, "this build has no folder picker");
}

} // namespace
} // namespace velto

// ---------------------------------------------------------------------------
// Downloads from an HTTPS server on 127.0.0.1 whose certificate comes from a
// CA made for this run.

namespace velto {
namespace {

using ::testing::MatchesRegex;

const char kBankJson[] = "f:Kit/bank.json={\"format\":\"velto-sound-pack/v1\"}";

struct Fetch {
    bool ok = false;
    std::string dir, error;
};

Fetch fetch(const std::string& url, const std::string& pin) {
    Fetch result;
    result.dir = result.error = "stale";
    result.ok = fetchHostedBank(url, pin, result.dir, result.error);
    return result;
}

std::string readText(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

class HostedBankDownloadTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        world_ = std::make_unique<https_test::HttpsWorld>(
            fs::temp_directory_path() / ("velto-https-" + std::to_string(getpid())));
        const fs::path cert = world_->path("local.pem"), key = world_->path("local.key");
        server_ = std::make_unique<https_test::HttpsServer>(world_->served(), cert, key);
        otherHost_ = std::make_unique<https_test::HttpsServer>(
            world_->served(), world_->path("other.pem"), world_->path("other.key"));
    }
    static void TearDownTestSuite() {
        otherHost_.reset();
        server_.reset();
        world_.reset();
    }
    void SetUp() override {
        ASSERT_NE(server_->port(), 0);
        ASSERT_NE(otherHost_->port(), 0);
        cache_ = fs::path(world_->path("cache-"))
                     .concat(::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(cache_);
        setenv("XDG_DATA_HOME", cache_.c_str(), 1);
        setenv("VELTO_TEST_CA_FILE", world_->caFile().c_str(), 1);
        unsetenv("VELTO_TEST_FETCH_TIMEOUT_SECONDS");
    }
    void TearDown() override {
        unsetenv("XDG_DATA_HOME");
        unsetenv("VELTO_TEST_CA_FILE");
        unsetenv("VELTO_TEST_FETCH_TIMEOUT_SECONDS");
        fs::remove_all(cache_);
    }

    // What the cache root holds (staging folders included), sorted.
    static std::vector<std::string> cacheEntries() {
        std::vector<std::string> names;
        std::error_code error;
        for (const auto& entry : fs::directory_iterator(hostedBankCacheRoot(), error))
            names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }
    static void emptyCache() {
        for (const std::string& name : cacheEntries())
            fs::remove_all(fs::path(hostedBankCacheRoot()) / name);
    }

    static std::string zipUrl(const std::string& name) { return server_->url("/files/" + name); }

    static inline std::unique_ptr<https_test::HttpsWorld> world_;
    static inline std::unique_ptr<https_test::HttpsServer> server_;
    static inline std::unique_ptr<https_test::HttpsServer> otherHost_;
    fs::path cache_;
};

TEST_F(HostedBankDownloadTest, ABankIsDownloadedOnceAndThenFoundInTheCache) {
    const std::string pin = world_->makeZip("good.zip", {kBankJson, "f:Kit/a.wav=RIFF"});
    ASSERT_FALSE(pin.empty());
    const Fetch first = fetch(zipUrl("good.zip"), pin);
    ASSERT_TRUE(first.ok) << first.error;
    EXPECT_TRUE(first.error.empty());
    EXPECT_EQ(first.dir, hostedBankCacheRoot() + "/" + pin);
    EXPECT_EQ(readText(fs::path(first.dir) / "a.wav"), "RIFF");
    EXPECT_EQ(cacheEntries(), std::vector<std::string>{pin}); // no staging folder is left

    // Any contact with these would fail: the cache answers first.
    for (const std::string& url :
         {server_->url("/status/500"), std::string("https://127.0.0.1:1/x")}) {
        const Fetch again = fetch(url, pin);
        EXPECT_TRUE(again.ok) << url << ": " << again.error;
        EXPECT_EQ(again.dir, first.dir);
    }
}

TEST_F(HostedBankDownloadTest, CredentialsWrittenIntoTheAddressAreNeverSent) {
    const std::string pin = world_->makeZip("private.zip", {kBankJson});
    const std::string url = "https://listener:secret@127.0.0.1:" + std::to_string(server_->port()) +
                            "/no-credentials/private.zip";
    const Fetch result = fetch(url, pin);
    ASSERT_TRUE(result.ok) << result.error; // the server refuses a request with credentials
    EXPECT_EQ(result.dir, hostedBankCacheRoot() + "/" + pin);
}

TEST_F(HostedBankDownloadTest, TheSchemeIsCheckedBeforeAndDuringTheDownload) {
    const std::string pin = world_->makeZip("scheme.zip", {kBankJson});
    struct Case {
        std::string url, error; // empty error: success
    };
    const std::string tail = "127.0.0.1:" + std::to_string(server_->port()) + "/files/scheme.zip";
    const Case cases[] = {
        {"HTTPS://" + tail, ""},
        {server_->url("/redirect/https/scheme.zip"), ""},
        {"http://" + tail, "hosted banks must be served over https"},
        {"ftp://" + tail, "hosted banks must be served over https"},
        {tail, "hosted banks must be served over https"}, // no scheme at all
        {server_->url("/redirect/http/scheme.zip"), "hosted banks must be served over https"},
        {"https://127.0.0.1:" + std::to_string(server_->port()) + "/a b",
         "hosted bank url is not a valid URL"},
        {"not a url", "hosted bank url is not a valid URL"},
        // Cut at its NUL it would be the first address, which downloads.
        {"HTTPS://" + tail + std::string("\0.other", 7), "hosted bank url is not a valid URL"},
    };
    for (const Case& c : cases) {
        emptyCache();
        const Fetch result = fetch(c.url, pin);
        EXPECT_EQ(result.ok, c.error.empty()) << c.url;
        EXPECT_EQ(result.error, c.error) << c.url;
        EXPECT_EQ(result.dir.empty(), !c.error.empty()) << c.url;
    }
}

TEST_F(HostedBankDownloadTest, APinThatCannotMatchIsRefusedBeforeTheDownload) {
    const std::string pin = world_->makeZip("pins.zip", {kBankJson});
    std::string upper = pin;
    std::transform(upper.begin(), upper.end(), upper.begin(), ::toupper);
    // Downloaded, each would fail with the digest message instead.
    for (const std::string& bad : {upper, pin.substr(1), pin + "0", pin.substr(1) + "g"}) {
        const Fetch result = fetch(zipUrl("pins.zip"), bad);
        EXPECT_FALSE(result.ok);
        EXPECT_EQ(result.error, "a hosted bank must pin a 64-hex sha256") << bad;
    }
    EXPECT_TRUE(cacheEntries().empty());
}

TEST_F(HostedBankDownloadTest, AnswersWithoutABankFailWithTheirMessage) {
    std::ofstream(world_->served() / "empty.zip").close();
    struct Case {
        std::string path, error;
    };
    const Case cases[] = {
        {"/status/404", "HTTP 404"},
        {"/status/204", "HTTP 204"},
        {"/files/missing.zip", "HTTP 404"},
        {"/files/empty.zip", "download failed"},
        // Refused on the declared length, before 3 GiB are held or written.
        {"/declared-huge", "the downloaded archive is larger than 2 GiB"},
    };
    for (const Case& c : cases) {
        const Fetch result = fetch(server_->url(c.path), std::string(64, '0'));
        EXPECT_FALSE(result.ok) << c.path;
        EXPECT_EQ(result.error, c.error) << c.path;
        EXPECT_TRUE(result.dir.empty());
    }
    EXPECT_TRUE(cacheEntries().empty());
}

TEST_F(HostedBankDownloadTest, ADigestMismatchNamesTheDigestThatArrived) {
    const std::string actual = world_->makeZip("other.zip", {kBankJson});
    const Fetch result = fetch(zipUrl("other.zip"), std::string(64, 'e'));
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(result.error, "downloaded bytes hash to " + actual.substr(0, 16) +
                                "\xE2\x80\xA6 which does not match the pinned sha256");
    EXPECT_TRUE(cacheEntries().empty());
}

TEST_F(HostedBankDownloadTest, TheTopFolderIsTheOneVisibleFolderOrTheWholeArchive) {
    struct Case {
        const char* name;
        std::vector<std::string> entries;
        std::string expected; // a file the cache folder must hold
    };
    const Case cases[] = {
        {"top", {"f:bank.json={}", "f:sub/x=1"}, "sub/x"},
        {"single", {kBankJson, "f:Kit/x=1"}, "bank.json"},
        {"dot-folder", {"f:.meta/info=1", kBankJson}, "bank.json"},
        {"dot-file-and-file", {"f:.DS_Store=1", "f:readme.txt=1", kBankJson}, "bank.json"},
        {"two-folders", {kBankJson, "f:Other/x=1"}, "Kit/bank.json"},
        {"resource-fork-folder", {"f:__MACOSX/._x=1", kBankJson}, "Kit/bank.json"},
        {"link-inside", {kBankJson, "f:Kit/a.wav=RIFF", "l:Kit/alias.wav=a.wav"}, "alias.wav"},
    };
    for (const Case& c : cases) {
        const std::string pin = world_->makeZip(std::string(c.name) + ".zip", c.entries);
        const Fetch result = fetch(zipUrl(std::string(c.name) + ".zip"), pin);
        ASSERT_TRUE(result.ok) << c.name << ": " << result.error;
        EXPECT_TRUE(fs::is_regular_file(fs::path(result.dir) / c.expected)) << c.name;
        EXPECT_FALSE(fs::exists(fs::path(result.dir) / "bank.zip")) << c.name;
    }
    // Nothing but the banks themselves is left in the cache.
    for (const std::string& name : cacheEntries())
        EXPECT_EQ(name.find(".staging-"), std::string::npos) << name;

    // Moved as a whole, the two-folder bank has no bank.json at its top.
    const std::string twoFolders = hostedBankCacheRoot() + "/" +
                                   world_->makeZip("two-folders.zip", {kBankJson, "f:Other/x=1"});
    const RuntimeBankLoad load = loadRuntimeBank(twoFolders, 0, "");
    EXPECT_EQ(load.message, "cannot read " + twoFolders + "/bank.json");
}

std::string topLink(const std::string& name) {
    return "the downloaded archive holds a link at its top (" + name +
           "); a bank's top entries must be files or folders";
}

TEST_F(HostedBankDownloadTest, AnArchiveThatCannotBeUnpackedSafelyLeavesNothingBehind) {
    const std::string notZip = "the downloaded archive is not a readable zip";
    const std::string outside =
        "the downloaded archive holds an entry that would land outside its folder";
    struct Case {
        const char* name;
        std::vector<std::string> entries;
        std::string error;
    };
    const Case cases[] = {
        {"slip", {kBankJson, "f:../../escaped=1"}, outside},
        {"slip-inner", {kBankJson, "f:Kit/../../escaped=1"}, outside},
        {"absolute", {kBankJson, "f:" + world_->path("escaped")}, outside},
        {"link-up", {kBankJson, "l:Kit/up=../../.."}, outside},
        {"link-absolute", {kBankJson, "l:Kit/etc=/etc"}, outside},
        {"device", {kBankJson, "c:Kit/tty"}, outside},
        // A link inside, then an entry written through it.
        {"through-link", {kBankJson, "l:Kit/l=sub", "d:Kit/sub", "f:Kit/l/x=1"}, notZip},
        // A link at the top would become (or sit beside) the cache entry:
        // one to "." would point at the cache root for ever.
        {"link-to-dot", {"l:x=."}, topLink("x")},
        {"link-beside-the-bank", {kBankJson, "l:Alias=Kit"}, topLink("Alias")},
        {"hidden-link", {kBankJson, "l:.k=Kit"}, topLink(".k")},
    };
    for (const Case& c : cases) {
        const std::string pin = world_->makeZip(std::string(c.name) + ".zip", c.entries);
        const Fetch result = fetch(zipUrl(std::string(c.name) + ".zip"), pin);
        EXPECT_FALSE(result.ok) << c.name;
        EXPECT_EQ(result.error, c.error) << c.name;
        EXPECT_TRUE(cacheEntries().empty()) << c.name; // staging removed, nothing escaped
    }
    EXPECT_FALSE(fs::exists(world_->path("escaped")));

    // Cut short: the digest is pinned for the bytes as served.
    const std::string full = (world_->served() / "truncated.zip").string();
    ASSERT_FALSE(world_->makeZip("truncated.zip", {kBankJson, "z:Kit/a.wav=4096"}).empty());
    fs::resize_file(full, fs::file_size(full) / 2);
    const std::string bytes = readText(full);
    const Fetch truncated = fetch(zipUrl("truncated.zip"), sha256Hex(bytes.data(), bytes.size()));
    EXPECT_FALSE(truncated.ok);
    EXPECT_EQ(truncated.error, notZip);
    EXPECT_TRUE(cacheEntries().empty());
}

TEST_F(HostedBankDownloadTest, AStalledServerTimesOut) {
    setenv("VELTO_TEST_FETCH_TIMEOUT_SECONDS", "1", 1);
    const Fetch result = fetch(server_->url("/stall"), std::string(64, '0'));
    EXPECT_FALSE(result.ok);
    // The client's own wording of a time-out.
    EXPECT_THAT(result.error, MatchesRegex(".*(timed out|too slow).*"));
    EXPECT_TRUE(cacheEntries().empty());
}

TEST_F(HostedBankDownloadTest, TheServerMustProveItsNameToATrustedCa) {
    const std::string pin = world_->makeZip("trust.zip", {kBankJson});
    const Fetch otherName = fetch(otherHost_->url("/files/trust.zip"), pin);
    EXPECT_FALSE(otherName.ok);
    EXPECT_THAT(otherName.error, MatchesRegex(".*(host name|subject name).*"));

    unsetenv("VELTO_TEST_CA_FILE");
    const Fetch untrusted = fetch(zipUrl("trust.zip"), pin);
    EXPECT_FALSE(untrusted.ok);
    EXPECT_THAT(untrusted.error, MatchesRegex(".*certificate.*"));
    EXPECT_TRUE(cacheEntries().empty());
}

// What an archive may unpack to is bounded by its own size and absolutely;
// the test settings lower both bounds so that no test writes gigabytes.
TEST_F(HostedBankDownloadTest, AnArchiveThatUnpacksFarBeyondItsSizeIsStopped) {
    // 16 MiB of zeros deflate to a few kilobytes, a ratio near a thousand.
    const std::string pin =
        world_->makeZip("ratio.zip", {"f:Kit/bank.json={}", "z:Kit/zeros=16777216"});
    const std::string tooMuch = "the downloaded archive unpacks to too many entries or bytes";
    struct Case {
        const char* what;
        const char* maxBytes;   // VELTO_TEST_UNPACK_MAX_BYTES, or unset
        const char* floorBytes; // VELTO_TEST_UNPACK_FLOOR_BYTES, or unset
        std::string error;      // empty: unpacked
    };
    const Case cases[] = {
        {"within the floor under the ratio", nullptr, nullptr, ""},
        {"the ratio without its floor", nullptr, "0", tooMuch},
        {"the absolute limit", "1048576", nullptr, tooMuch},
        {"a setting cannot raise a limit", "99999999999999", "0", tooMuch},
    };
    for (const Case& c : cases) {
        emptyCache();
        c.maxBytes ? setenv("VELTO_TEST_UNPACK_MAX_BYTES", c.maxBytes, 1)
                   : unsetenv("VELTO_TEST_UNPACK_MAX_BYTES");
        c.floorBytes ? setenv("VELTO_TEST_UNPACK_FLOOR_BYTES", c.floorBytes, 1)
                     : unsetenv("VELTO_TEST_UNPACK_FLOOR_BYTES");
        const Fetch result = fetch(zipUrl("ratio.zip"), pin);
        EXPECT_EQ(result.error, c.error) << c.what;
        if (!c.error.empty()) {
            EXPECT_TRUE(cacheEntries().empty()) << c.what; // the staging folder is gone
        }
    }
    unsetenv("VELTO_TEST_UNPACK_MAX_BYTES");
    unsetenv("VELTO_TEST_UNPACK_FLOOR_BYTES");
    EXPECT_EQ(unpackLimitFor(1000), kUnpackFloorBytes);
    EXPECT_EQ(unpackLimitFor(std::uint64_t{10} << 20), kUnpackRatio * (std::uint64_t{10} << 20));
    EXPECT_EQ(unpackLimitFor(std::uint64_t{2} << 30), kUnpackMaxBytes);
}

// The platform pieces' own limits, too large to reach through a test bank.
TEST_F(HostedBankDownloadTest, BodiesWithoutADeclaredLengthStopAtTheLimit) {
    platform::HttpsGetLimits limits;
    limits.extraCaFile = world_->caFile();
    limits.maxBodyBytes = 200000;
    const platform::HttpsGetResult small =
        platform::httpsGet(server_->url("/chunked/200000"), limits);
    EXPECT_EQ(small.status, platform::HttpsGetStatus::body);
    EXPECT_EQ(small.body.size(), 200000u);
    const platform::HttpsGetResult large =
        platform::httpsGet(server_->url("/chunked/200001"), limits);
    EXPECT_EQ(large.status, platform::HttpsGetStatus::tooLarge);
    EXPECT_TRUE(large.body.empty());
}

TEST_F(HostedBankDownloadTest, TheUnpackerCountsEntriesAndTheBytesItWrites) {
    // 16 MiB of zeros deflate to a few kilobytes; the header's size is not
    // what is counted.
    ASSERT_FALSE(world_->makeZip("bomb.zip", {"z:zeros=16777216"}).empty());
    std::vector<std::string> many;
    for (int i = 0; i < 11; ++i)
        many.push_back("f:e" + std::to_string(i) + "=x");
    ASSERT_FALSE(world_->makeZip("many.zip", many).empty());
    struct Case {
        const char* name;
        platform::ZipLimits limits;
        platform::ZipExtractStatus status;
    };
    const Case cases[] = {
        {"bomb.zip", {10, 16777216}, platform::ZipExtractStatus::unpacked},
        {"bomb.zip", {10, 16777215}, platform::ZipExtractStatus::tooLarge},
        {"many.zip", {11, 1000}, platform::ZipExtractStatus::unpacked},
        {"many.zip", {10, 1000}, platform::ZipExtractStatus::tooLarge},
    };
    for (const Case& c : cases) {
        const fs::path into = cache_ / "unpack";
        fs::remove_all(into);
        fs::create_directories(into);
        std::uint64_t told = 0;
        EXPECT_EQ(platform::extractZip((world_->served() / c.name).string(), into.string(),
                                       c.limits,
                                       [&told](std::uint64_t unpacked) {
                                           told = unpacked;
                                           return true;
                                       }),
                  c.status)
            << c.name << " " << c.limits.maxEntries << " " << c.limits.maxUnpackedBytes;
        // Writing stopped before the limit was crossed, not after.
        std::uint64_t written = 0;
        for (const auto& entry : fs::recursive_directory_iterator(into))
            if (entry.is_regular_file()) written += entry.file_size();
        EXPECT_LE(written, c.limits.maxUnpackedBytes) << c.name;
        EXPECT_EQ(written, told) << c.name;
    }
    // A progress function that says stop stops the unpacking.
    const fs::path into = cache_ / "unpack";
    fs::remove_all(into);
    fs::create_directories(into);
    EXPECT_EQ(platform::extractZip((world_->served() / "bomb.zip").string(), into.string(), {},
                                   [](std::uint64_t) { return false; }),
              platform::ZipExtractStatus::cancelled);
}

} // namespace
} // namespace velto
