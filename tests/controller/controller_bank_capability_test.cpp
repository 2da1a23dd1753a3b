// Tonara plays no samples: through the built bundle, every bank request is
// turned down at once with the code it would have ended with and the reason,
// and nothing of the bank machinery runs (no fetch helper, no request to the
// processor, no file looked at).

#include "tests/banks/fetch_helpers.h"
#include "tests/controller/controller_fixture.h"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace velto::testing {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;

constexpr const char* kNoSamples = "this product plays no sample banks";

class BankCapability : public ControllerTest {
protected:
    void SetUp() override {
        ControllerTest::SetUp();
        char pattern[] = "/tmp/velto_capability_XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        base_ = pattern;
        setenv("XDG_DATA_HOME", (base_ + "/data").c_str(), 1);
        fs::create_directories(base_ + "/data");
        // A folder that looks like a bank: a load would read it.
        fs::create_directories(base_ + "/bank");
        std::ofstream(base_ + "/bank/bank.json") << R"({"format":"velto-sound-pack/v1"})";
    }
    void TearDown() override {
        ControllerTest::TearDown();
        unsetenv("XDG_DATA_HOME");
        fs::remove_all(base_);
    }
    std::string base_;
};

TEST_F(BankCapability, EveryBankRequestIsRefusedAtOnceWithTheReason) {
    const SilentListener silent;
    const std::string pin(64, 'a');
    const struct {
        const char* name;
        std::string message;
        std::string code, requestedId;
    } cases[] = {
        {"a mistyped folder",
         R"({"type":"velto.loadBank","source":"user-folder","bankPath":"/no/such/bank"})",
         "bank-too-large", "/no/such/bank"},
        {"a folder holding a bank, with an instrument",
         R"({"type":"velto.loadBank","source":"user-folder","bankPath":")" + base_ +
             R"(/bank","instrument":"keys"})",
         "bank-too-large", "keys"},
        {"no folder at all", R"({"type":"velto.loadBank","source":"module-relative"})",
         "bank-too-large", "module-relative"},
        {"a hosted bank that would download from a silent server",
         R"({"type":"velto.loadBank","source":"hosted","url":")" + silent.url() +
             R"(","sha256":")" + pin + R"("})",
         "bank-too-large", silent.url()},
        {"a hosted bank whose pin names no cache folder",
         R"({"type":"velto.loadBank","source":"hosted","url":"https://127.0.0.1:1/b.zip","sha256":"../.."})",
         "bank-too-large", "https://127.0.0.1:1/b.zip"},
        {"a built-in bank", R"({"type":"velto.loadBank","source":"embedded","id":"drums"})",
         "bank-missing", "drums"},
        {"a bank preset", R"({"type":"velto.loadBankPreset","id":"warm"})", "bank-missing", "warm"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        take();
        send(c.message);
        const auto states = sentOfType("velto.bankState");
        ASSERT_EQ(states.size(), 1u);
        EXPECT_EQ(states[0]["reason"], "loadBank");
        EXPECT_EQ(
            states[0]["error"],
            (json{{"code", c.code}, {"requestedId", c.requestedId}, {"message", kNoSamples}}));
        EXPECT_FALSE(states[0].contains("loading")) << states[0];
        EXPECT_FALSE(states[0].contains("runtime")) << states[0];
        EXPECT_TRUE(fetchHelperPids().empty());
    }
    EXPECT_EQ(plugin_->toProcessor().count("velto.loadRuntimeBank"), 0u);
    EXPECT_TRUE(fs::is_empty(base_ + "/data")) << "no cache folder was made or looked into";
}

// What the product does support still answers as before: the pads, the bank
// state on request, the folder picker's refusal.
TEST_F(BankCapability, PadsAndQueriesStillAnswer) {
    send(R"({"type":"velto.setPadOverrides","pads":{"kick":{"gain":0.5}}})");
    send(R"({"type":"velto.getBankState"})");
    const auto states = sentOfType("velto.bankState");
    ASSERT_EQ(states.size(), 2u);
    EXPECT_EQ(states[0]["reason"], "setPadOverrides");
    EXPECT_EQ(states[1]["reason"], "query");
    EXPECT_EQ(states[1]["pads"], (json{{"kick", {{"gain", 0.5}}}}));
    EXPECT_FALSE(states[1].contains("error"));
}

} // namespace
} // namespace velto::testing
