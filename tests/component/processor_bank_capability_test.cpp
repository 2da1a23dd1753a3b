// Tonara plays no samples: through the built bundle, the processor answers a
// runtime bank request and follows a restored bank reference without reading
// anything, says why, and records it as information, so that the runtime
// health stays as it was.

#include "tests/banks/wav_bytes.h"
#include "tests/component/processor_support.h"

#include "host/messages.h"

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace velto::testing {
namespace {

using namespace Steinberg;
namespace fs = std::filesystem;
using json = nlohmann::json;

constexpr const char* kNoSamples = "this product plays no sample banks";

class ProcessorBankCapability : public RunningProcessorTest {
protected:
    void SetUp() override {
        RunningProcessorTest::SetUp();
        char pattern[] = "/tmp/velto_nosamples_XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        base_ = pattern;
        setenv("XDG_DATA_HOME", (base_ + "/data").c_str(), 1);
        // A complete, valid bank: loading it would end in the engine's
        // "arena capacity" refusal, not in the reason asked for here.
        fs::create_directories(base_ + "/valid");
        const Bytes wav = wav16({100, 200, 300, 400});
        std::ofstream(base_ + "/valid/a.wav", std::ios::binary)
            .write(reinterpret_cast<const char*>(wav.data()), std::streamsize(wav.size()));
        std::ofstream(base_ + "/valid/bank.json")
            << R"({"format":"velto-sound-pack/v1","id":"b","version":"2","assetTable":)"
               R"([{"id":"a","path":"a.wav"}],"instruments":[{"id":"keys","document":"keys.json"}]})";
        std::ofstream(base_ + "/valid/keys.json")
            << R"({"format":"velto-sampler-instrument/v1","zones":[{"id":"z","assetId":"a"}]})";
    }
    void TearDown() override {
        unsetenv("XDG_DATA_HOME");
        fs::remove_all(base_);
    }

    static json lastReport(host::PluginInstance& plugin) {
        const auto last = plugin.toController().last("velto.runtimeDiagnostics");
        return last ? json::parse(last->json().value_or("{}")) : json();
    }

    std::string base_;
};

TEST_F(ProcessorBankCapability, ALoadRequestIsAnsweredAtOnceWithoutReadingAnything) {
    const struct {
        const char* name;
        std::string request, source;
    } cases[] = {
        {"a valid bank folder", "user-folder\n" + base_ + "/valid\n\nkeys", "user-folder"},
        {"a mistyped folder, no source line", "\n" + base_ + "/nonexistent", "user-folder"},
        {"no folder", "hosted\n\n" + std::string(64, 'a'), "hosted"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto plugin = makeInstance();
        ASSERT_TRUE(plugin);
        auto message = host::makeMessage("velto.loadRuntimeBank");
        host::setBinaryAttribute(message, "json", c.request);
        ASSERT_EQ(plugin->notifyProcessor(message), kResultOk);
        // Answered inside the host's call: no worker was started.
        ASSERT_EQ(plugin->toController().count("velto.runtimeBankResult"), 1u);
        EXPECT_EQ(plugin->toController().last("velto.runtimeBankResult")->json(),
                  std::string("bank-too-large\n") + kNoSamples);
        const json report = lastReport(*plugin);
        EXPECT_EQ(report.value("status", ""), "healthy") << report;
        ASSERT_EQ(report["diagnostics"].size(), 1u) << report;
        const json& d = report["diagnostics"][0];
        EXPECT_EQ(d["code"], "bank.missing");
        EXPECT_EQ(d["severity"], "info");
        EXPECT_EQ(d["phase"], "load");
        EXPECT_EQ(d["message"],
                  std::string("runtime bank load refused (bank-too-large): ") + kNoSamples);
        EXPECT_EQ(d["context"]["detail"],
                  R"({"reason":"bank-too-large","source":")" + c.source + R"("})");
        EXPECT_FALSE(report.contains("firstError"));
    }
}

TEST_F(ProcessorBankCapability, ARestoredBankReferenceIsNotFollowedAndTheParametersApply) {
    const std::string pin(64, 'a');
    // A bank planted in the cache where the hosted reference would look.
    fs::create_directories(base_ + "/data/Velto/banks");
    fs::copy(base_ + "/valid", base_ + "/data/Velto/banks/" + pin);
    const struct {
        const char* name;
        std::string bank;
        bool recorded;
    } cases[] = {
        {"a user folder holding a bank",
         R"({"id":"b","source":"user-folder","locator":")" + base_ + R"(/valid"})", true},
        {"a mistyped user folder",
         R"({"id":"b","source":"user-folder","locator":")" + base_ + R"(/gone"})", true},
        {"a hosted bank in the cache",
         R"({"id":"b","source":"hosted","locator":"https://127.0.0.1:1/b.zip","sha256":")" + pin +
             R"("})",
         true},
        {"a built-in bank", R"({"id":"drums","source":"embedded"})", true},
        {"an empty reference", R"({"source":"embedded"})", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto plugin = makeInstance();
        ASSERT_TRUE(plugin);
        ASSERT_EQ(
            plugin->setComponentState(R"({"params":{"tonara.semitones":5},"bank":)" + c.bank + "}"),
            kResultOk);
        EXPECT_EQ(
            plugin->componentState(),
            R"({"params":{"tonara.on":1,"tonara.semitones":5,"tonara.octave":0},"variation":16})");
        ASSERT_EQ(plugin->toController().count("velto.runtimeDiagnostics"), c.recorded ? 1u : 0u);
        if (!c.recorded) continue;
        const json report = lastReport(*plugin);
        EXPECT_EQ(report.value("status", ""), "healthy") << report;
        ASSERT_EQ(report["diagnostics"].size(), 1u) << report;
        const json& d = report["diagnostics"][0];
        EXPECT_EQ(d["code"], "bank.missing");
        EXPECT_EQ(d["severity"], "info");
        EXPECT_EQ(d["phase"], "state");
        EXPECT_EQ(d["message"],
                  std::string("state recall named a bank; ") + kNoSamples + "; parameters kept");
    }
}

} // namespace
} // namespace velto::testing
