// Runtime banks in the processor, through the built bundle: the controller's
// load request and its reply, the runtime diagnostics a refusal leaves, the
// recall of the bank a restored state names (user folder, or a hosted bank
// found in the per-user cache without any download) and the audio thread
// after a recall.

#include "tests/banks/wav_bytes.h"
#include "tests/component/processor_support.h"
#include "tests/support/alloc_guard.h"

#include "host/messages.h"
#include "host/streams.h"

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace velto::testing {
namespace {

using namespace Steinberg;
using namespace Steinberg::Vst;
namespace fs = std::filesystem;

// State saved by an instance that holds no bank. It is compared as exact text, so a saved "bank"
// member, another member order or added whitespace would fail the test.
constexpr const char* kFreshState =
    R"({"params":{"tonara.on":1,"tonara.semitones":0,"tonara.octave":0},"variation":16})";
constexpr const char* kRefused = "the engine refused the staged bank (arena capacity)";
constexpr const char* kNotContained = "state recall named a bank this build does not contain; "
                                      "parameters kept, output silent, no bank substituted";
// The parentheses matter: they give 64 times 'a', the length and alphabet a digest needs, while
// braces would make a string of two characters, code 64 and 'a'.
const std::string kPin(64, 'a');

struct Diagnostic {
    std::string code, phase, message, detail, severity;
};

// A temporary folder holding bank folders and the per-user data folder the
// hosted bank cache lives in.
class BankRecallTest : public RunningProcessorTest {
protected:
    void SetUp() override {
        RunningProcessorTest::SetUp();
        // mkdtemp writes the folder's final name over the X's, so the pattern has to be a writable
        // array and not a pointer to a literal.
        char pattern[] = "/tmp/velto_recall_XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        base_ = pattern;
        const char* previous = std::getenv("XDG_DATA_HOME");
        // Copied before setenv runs, because the text getenv points at need not survive a change
        // to the variable.
        if (previous) previousXdg_ = previous;
        setenv("XDG_DATA_HOME", (base_ + "/data").c_str(), 1);
        // Has to match the path the processor builds from XDG_DATA_HOME; otherwise the "cached"
        // case would end in bank-missing instead of reaching the engine.
        cache_ = base_ + "/data/Velto/banks";
    }
    void TearDown() override {
        // The environment belongs to the whole process, so later tests must find it as it was. A
        // variable that was unset is removed again, since an empty value is not the same as none.
        if (previousXdg_)
            setenv("XDG_DATA_HOME", previousXdg_->c_str(), 1);
        else
            unsetenv("XDG_DATA_HOME");
        fs::remove_all(base_);
    }

    static void write(const std::string& path, const Bytes& bytes) {
        fs::create_directories(fs::path(path).parent_path());
        // The stream is a temporary: it is flushed and closed at the end of this statement, so the
        // file is complete before a test asks for the bank.
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    }
    static void write(const std::string& path, const std::string& text) {
        write(path, Bytes(text.begin(), text.end()));
    }
    // A valid bank in `dir`: one 4-frame asset, one instrument "keys" with one
    // zone; `assetMember` adds to the asset's entry.
    static void bank(const std::string& dir, const std::string& format = "velto-sound-pack/v1",
                     const std::string& assetMember = "") {
        // Four 16-bit mono samples take 8 bytes after the 44-byte WAV header, which gives the 52
        // bytes that the size mismatch case expects.
        write(dir + "/a.wav", wav16({100, 200, 300, 400}));
        // `assetMember` is pasted right after the path, so it must bring its own leading comma:
        // ,"bytes":1000 gives {"id":"a","path":"a.wav","bytes":1000}.
        write(dir + "/bank.json",
              R"({"format":")" + format +
                  R"(","id":"b","version":"2","assetTable":[{"id":"a","path":"a.wav")" +
                  assetMember + R"(}],"instruments":[{"id":"keys","document":"keys.json"}]})");
        write(dir + "/keys.json",
              R"({"format":"velto-sampler-instrument/v1","zones":[{"id":"z","assetId":"a"}]})");
    }

    // Sends a load request; the reply, if one came. The bank is loaded on a
    // worker and taken up through the host's run loop, which runs meanwhile.
    static std::optional<std::string> request(host::PluginInstance& plugin,
                                              const std::string& text) {
        const std::size_t before = plugin.toController().count("velto.runtimeBankResult");
        auto message = host::makeMessage("velto.loadRuntimeBank");
        host::setBinaryAttribute(message, "json", text);
        EXPECT_EQ(plugin.notifyProcessor(message), kResultOk);
        const auto answered = [&] {
            return plugin.toController().count("velto.runtimeBankResult") > before;
        };
        if (!plugin.runLoop().runUntil(answered, std::chrono::seconds(20))) return std::nullopt;
        return plugin.toController().last("velto.runtimeBankResult")->json();
    }

    // The bank diagnostics of the last runtime-health report, in ring order.
    static std::vector<Diagnostic> bankDiagnostics(host::PluginInstance& plugin) {
        std::vector<Diagnostic> out;
        const auto last = plugin.toController().last("velto.runtimeDiagnostics");
        if (!last) return out;
        const auto report = nlohmann::json::parse(last->json().value_or("{}"));
        for (const auto& d : report.value("diagnostics", nlohmann::json::array())) {
            const std::string code = d.value("code", "");
            if (code.rfind("bank.", 0) != 0) continue;
            out.push_back({code, d.value("phase", ""), d.value("message", ""),
                           d.contains("context") ? d["context"].value("detail", "") : "",
                           d.value("severity", "")});
        }
        return out;
    }

    // Semitones is set to 5, away from its default 0, so a test can tell whether the parameters
    // were applied. `bankMember` must be a complete JSON value.
    static std::string stateWithBank(const std::string& bankMember) {
        return R"({"params":{"tonara.semitones":5},"bank":)" + bankMember + "}";
    }

    std::string base_, cache_;
    // Empty when the variable was not set before the test.
    std::optional<std::string> previousXdg_;
};

TEST_F(BankRecallTest, LoadRequestsAnswerWithTheOutcomeAndRecordWhy) {
    bank(base_ + "/valid");
    bank(base_ + "/v2", "velto-sound-pack/v2");
    bank(base_ + "/lying", "velto-sound-pack/v1", R"(,"bytes":1000)");
    const std::string none = base_ + "/none";
    // A folder that is not there is the user's to mend (a warning: the
    // health is degraded, not failed); a bank that is there and refused is
    // an error.
    const struct {
        const char* name;
        std::string request;
        std::string reply;
        std::string code;
        std::string source;
        std::string severity, status;
    } cases[] = {
        {"valid folder: the engine takes no staged bank", "user-folder\n" + base_ + "/valid\n\n",
         std::string("bank-too-large\n") + kRefused, "bank.missing", "user-folder", "error",
         "failed"},
        {"no bank.json, no source line", "\n" + none,
         "bank-missing\ncannot read " + none + "/bank.json", "bank.missing", "user-folder",
         "warning", "degraded"},
        {"another format", "user-folder\n" + base_ + "/v2",
         R"(bank-malformed)"
         "\n"
         R"(bank.json format is "velto-sound-pack/v2", expected velto-sound-pack/v1)",
         "bank.missing", "user-folder", "error", "failed"},
        {"an asset of another size", "hosted\n" + base_ + "/lying\n" + kPin + "\nkeys",
         R"(bank-hash-mismatch)"
         "\n"
         R"(asset "a" is 52 bytes, manifest declares 1000)",
         "bank.hash-mismatch", "hosted", "error", "failed"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto plugin = makeInstance();
        ASSERT_TRUE(plugin);
        EXPECT_EQ(request(*plugin, c.request), c.reply);
        ASSERT_EQ(plugin->toController().count("velto.runtimeDiagnostics"), 1u);
        const auto diagnostics = bankDiagnostics(*plugin);
        ASSERT_EQ(diagnostics.size(), 1u);
        const std::string outcome = c.reply.substr(0, c.reply.find('\n'));
        const std::string message = c.reply.substr(c.reply.find('\n') + 1);
        EXPECT_EQ(diagnostics[0].code, c.code);
        EXPECT_EQ(diagnostics[0].phase, "load");
        EXPECT_EQ(diagnostics[0].message,
                  "runtime bank load refused (" + outcome + "): " + message);
        EXPECT_EQ(diagnostics[0].detail,
                  R"({"reason":")" + outcome + R"(","source":")" + c.source + R"("})");
        EXPECT_EQ(diagnostics[0].severity, c.severity);
        const auto report = nlohmann::json::parse(
            plugin->toController().last("velto.runtimeDiagnostics")->json().value_or("{}"));
        EXPECT_EQ(report.value("status", ""), c.status);
        // Nothing was published, so nothing is saved as the current bank.
        EXPECT_EQ(plugin->componentState(), kFreshState);
    }
}

// A bank is read and decoded on a worker, never inside the host's call; the
// result is taken up on the main thread through the host's run loop. Requests
// that come meanwhile wait (the newest only), and an instance that goes while
// its bank loads answers nothing and leaves nothing for the run loop to call.
TEST_F(BankRecallTest, BanksLoadOffTheHostsCallAndAnswerThroughTheRunLoop) {
    bank(base_ + "/valid");
    auto plugin = makeInstance();
    ASSERT_TRUE(plugin);
    const auto send = [](host::PluginInstance& to, const std::string& text) {
        auto message = host::makeMessage("velto.loadRuntimeBank");
        host::setBinaryAttribute(message, "json", text);
        EXPECT_EQ(to.notifyProcessor(message), kResultOk);
    };
    const auto replies = [&] { return plugin->toController().messages("velto.runtimeBankResult"); };
    send(*plugin, "user-folder\n" + base_ + "/valid");
    EXPECT_TRUE(replies().empty()) << "nothing is answered inside the host's call";
    // Whether the middle request still waits when the newest comes depends on
    // how fast the first load is; a waiting one is replaced, never answered.
    send(*plugin, "user-folder\n" + base_ + "/middle");
    send(*plugin, "user-folder\n" + base_ + "/newest");
    const std::string newest = "bank-missing\ncannot read " + base_ + "/newest/bank.json";
    ASSERT_TRUE(plugin->runLoop().runUntil(
        [&] { return !replies().empty() && replies().back().json() == newest; },
        std::chrono::seconds(20)));
    plugin->runLoop().runFor(std::chrono::milliseconds(50));
    const auto answered = replies();
    ASSERT_GE(answered.size(), 2u);
    ASSERT_LE(answered.size(), 3u);
    EXPECT_EQ(answered.front().json(), std::string("bank-too-large\n") + kRefused);
    EXPECT_EQ(answered.back().json(), newest);
    if (answered.size() == 3) {
        EXPECT_EQ(answered[1].json(), "bank-missing\ncannot read " + base_ + "/middle/bank.json");
    }

    host::RunLoop& loop = plugin->runLoop();
    const std::size_t watches = loop.eventHandlerCount();
    send(*plugin, "user-folder\n" + base_ + "/valid");
    EXPECT_EQ(loop.eventHandlerCount(), watches + 1) << "the run loop watches the worker";
    plugin.reset();
    EXPECT_EQ(loop.eventHandlerCount(), watches);
    loop.runFor(std::chrono::milliseconds(50));
}

TEST_F(BankRecallTest, ARequestWithoutPathOrAttributeLoadsNothing) {
    auto plugin = makeInstance();
    ASSERT_TRUE(plugin);
    // The second line, the folder, is empty; the digest after it does not make up for that. The
    // reply is the outcome with an empty message, and no report is sent.
    EXPECT_EQ(request(*plugin, "user-folder\n\n" + kPin), "bank-missing\n");
    EXPECT_EQ(request(*plugin, ""), "bank-missing\n");
    EXPECT_EQ(plugin->toController().count("velto.runtimeDiagnostics"), 0u);

    auto bare = host::makeMessage("velto.loadRuntimeBank");
    EXPECT_EQ(plugin->notifyProcessor(bare), kResultOk);
    // Still the two replies to the requests above: a message without the attribute is accepted but
    // not answered.
    EXPECT_EQ(plugin->toController().count("velto.runtimeBankResult"), 2u)
        << "no attribute, no reply";
}

// A restore applies its parameters whatever becomes of its bank reference; a
// runtime recall that fails is reported at once, and the built-in bank the
// reference names is recorded as missing (reported with the next report).
TEST_F(BankRecallTest, RestoreRecallsTheReferencedBankAndRecordsWhatIsMissing) {
    bank(base_ + "/valid");
    const struct {
        const char* name;
        std::string bankMember;
        std::optional<std::string> recallMessage; // the runtime recall's refusal, if any
    } cases[] = {
        {"user folder found",
         R"({"id":"b","source":"user-folder","locator":")" + base_ +
             R"(/valid","instrument":"keys"})",
         std::string("runtime bank load refused (bank-too-large): ") + kRefused},
        {"user folder gone",
         R"({"id":"b","source":"user-folder","locator":")" + base_ + R"(/gone"})",
         "runtime bank load refused (bank-missing): cannot read " + base_ + "/gone/bank.json"},
        {"embedded: no runtime recall", R"({"id":"b","source":"embedded","locator":"x"})",
         std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto plugin = makeInstance();
        ASSERT_TRUE(plugin);
        ASSERT_EQ(plugin->setComponentState(stateWithBank(c.bankMember)), kResultOk);
        // Checked before any other request: the refused recall sends its own report, while the
        // missing built-in bank alone sends none, so the embedded case is still at 0.
        EXPECT_EQ(plugin->toController().count("velto.runtimeDiagnostics"),
                  c.recallMessage ? 1u : 0u);
        EXPECT_EQ(
            plugin->componentState(),
            R"({"params":{"tonara.on":1,"tonara.semitones":5,"tonara.octave":0},"variation":16})");

        // Any later report carries the whole ring: the recall's refusal, then
        // the built-in bank this build does not have.
        request(*plugin, "\n" + base_ + "/none");
        const auto diagnostics = bankDiagnostics(*plugin);
        ASSERT_EQ(diagnostics.size(), c.recallMessage ? 3u : 2u);
        std::size_t next = 0;
        if (c.recallMessage) {
            EXPECT_EQ(diagnostics[next++].message, *c.recallMessage);
        }
        EXPECT_EQ(diagnostics[next].code, "bank.missing");
        EXPECT_EQ(diagnostics[next].phase, "state");
        EXPECT_EQ(diagnostics[next].message, kNotContained);
        // The reference's id, and the number of built-in banks in this build.
        EXPECT_EQ(diagnostics[next].detail, R"({"bank":"b","banks":0})");
    }
}

// A hosted reference is looked for in the cache under its digest, and only a
// digest of 64 lower-case hex digits may name a folder there: a bank planted
// where "../../x" or an upper-case digest would lead is never read.
TEST_F(BankRecallTest, HostedRecallLooksOnlyInTheCacheUnderAPinnedDigest) {
    const std::string upper(64, 'A');
    bank(cache_ + "/" + kPin);
    // Two steps up from data/Velto/banks lead to data/x, still inside the temporary folder, so
    // TearDown removes this bank too.
    bank(cache_ + "/../../x");
    bank(cache_ + "/" + upper);
    const std::string missingPin(64, 'b');
    // The planted banks are valid. If one of them were read, its case would end in the engine's
    // bank-too-large refusal, as "cached" does, and not in the expected bank-missing.
    const struct {
        const char* name;
        std::string sha256;
        std::string refusal;
    } cases[] = {
        {"cached", kPin, std::string("runtime bank load refused (bank-too-large): ") + kRefused},
        {"not cached, nothing downloaded", missingPin,
         "runtime bank load refused (bank-missing): cannot read " + cache_ + "/" + missingPin +
             "/bank.json"},
        {"traversal", "../../x",
         "runtime bank load refused (bank-missing): a hosted bank must pin a 64-hex sha256"},
        {"upper case", upper,
         "runtime bank load refused (bank-missing): a hosted bank must pin a 64-hex sha256"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto plugin = makeInstance();
        ASSERT_TRUE(plugin);
        // The locator lies in the reserved .invalid domain, which never resolves, so no case can
        // pass by way of a download.
        ASSERT_EQ(plugin->setComponentState(
                      stateWithBank(R"({"id":"b","source":"hosted","sha256":")" + c.sha256 +
                                    R"(","locator":"https://banks.invalid/b.zip"})")),
                  kResultOk);
        ASSERT_EQ(plugin->toController().count("velto.runtimeDiagnostics"), 1u);
        const auto diagnostics = bankDiagnostics(*plugin);
        ASSERT_EQ(diagnostics.size(), 1u);
        EXPECT_EQ(diagnostics[0].message, c.refusal);
        // Takes the reason from between the first pair of parentheses: with '(' at 26 and ')' at
        // 39, the 12 characters of "bank-missing". The later "(arena capacity)" in the engine's
        // text is not reached.
        EXPECT_EQ(diagnostics[0].detail,
                  R"({"reason":")" +
                      c.refusal.substr(c.refusal.find('(') + 1,
                                       c.refusal.find(')') - c.refusal.find('(') - 1) +
                      R"(","source":"hosted"})");
    }
}

// A saved project (or a load request) naming a bank whose asset is a huge
// sparse file: refused from the file's size before a byte of it is read, the
// restore succeeds with its parameters, and the host process stays up.
TEST_F(BankRecallTest, AHugeSparseAssetIsRefusedBeforeItIsRead) {
    constexpr uint64_t kHuge = uint64_t(64) << 30; // no disk, no memory
    const std::string hugeText = std::to_string(kHuge);
    const struct {
        const char* name;
        std::string assetMember;
        std::string reply;
    } cases[] = {
        {"declared as its own size", ",\"bytes\":" + hugeText,
         "bank-unsupported-codec\nasset \"a\" is " + hugeText +
             " bytes, more than a RIFF/WAVE file can hold"},
        {"declared smaller", ",\"bytes\":52",
         "bank-hash-mismatch\nasset \"a\" is " + hugeText + " bytes, manifest declares 52"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string dir = base_ + "/huge";
        bank(dir, "velto-sound-pack/v1", c.assetMember);
        fs::resize_file(dir + "/a.wav", kHuge);
        auto plugin = makeInstance();
        ASSERT_TRUE(plugin);
        ASSERT_EQ(plugin->setComponentState(stateWithBank(
                      R"({"id":"b","source":"user-folder","locator":")" + dir + R"("})")),
                  kResultOk);
        const std::string outcome = c.reply.substr(0, c.reply.find('\n'));
        const auto diagnostics = bankDiagnostics(*plugin);
        ASSERT_EQ(diagnostics.size(), 1u);
        EXPECT_EQ(diagnostics[0].message, "runtime bank load refused (" + outcome +
                                              "): " + c.reply.substr(c.reply.find('\n') + 1));
        EXPECT_EQ(request(*plugin, "user-folder\n" + dir), c.reply);
        EXPECT_EQ(
            plugin->componentState(),
            R"({"params":{"tonara.on":1,"tonara.semitones":5,"tonara.octave":0},"variation":16})");
    }
}

// Running out of memory inside the plug-in is a refusal at the entry point
// the host called, never an exception into the host (which could only end).
// Everything the calls need from the host is made before memory runs out.
TEST_F(BankRecallTest, RunningOutOfMemoryIsARefusalAtEveryEntryPoint) {
    // A bank whose arena alone is too large: the load's own refusal, and the
    // restore still succeeds.
    bank(base_ + "/big");
    write(base_ + "/big/a.wav", wav16(std::vector<int16_t>(200000, 3)));
    auto plugin = makeInstance();
    ASSERT_TRUE(plugin);
    auto restore = host::memoryStream(
        stateWithBank(R"({"id":"b","source":"user-folder","locator":")" + base_ + R"(/big"})"));
    {
        velto::test::AllocationFailure failure(700000);
        EXPECT_EQ(plugin->component()->setState(restore), kResultOk);
    }
    const auto diagnostics = bankDiagnostics(*plugin);
    ASSERT_FALSE(diagnostics.empty());
    EXPECT_EQ(diagnostics[0].message,
              "runtime bank load refused (bank-too-large): bank needs 200000 arena frames, more "
              "memory than could be allocated");

    // No memory at all: every entry point refuses.
    auto state = host::memoryStream(kFreshState);
    auto saved = host::memoryStream();
    auto controllerState = host::memoryStream(R"({"ccMap":[]})");
    auto load = host::makeMessage("velto.loadRuntimeBank");
    host::setBinaryAttribute(load, "json", "user-folder\n" + base_ + "/big");
    auto reply = host::makeMessage("velto.runtimeBankResult");
    host::setBinaryAttribute(reply, "json", "bank-missing\nx");
    IPtr<IConnectionPoint> processorPoint = plugin->componentAs<IConnectionPoint>();
    IPtr<IConnectionPoint> controllerPoint = plugin->controllerAs<IConnectionPoint>();
    ASSERT_TRUE(processorPoint && controllerPoint);
    const struct {
        const char* name;
        std::function<tresult()> call;
    } calls[] = {
        {"IComponent::setState", [&] { return plugin->component()->setState(state); }},
        {"IComponent::getState", [&] { return plugin->component()->getState(saved); }},
        {"processor notify", [&] { return processorPoint->notify(load); }},
        {"IEditController::setComponentState",
         [&] { return plugin->controller()->setComponentState(state); }},
        {"IEditController::setState",
         [&] { return plugin->controller()->setState(controllerState); }},
        {"controller notify", [&] { return controllerPoint->notify(reply); }},
    };
    for (const auto& c : calls) {
        tresult result = kResultOk;
        {
            velto::test::AllocationFailure failure(1);
            result = c.call();
        }
        EXPECT_EQ(result, kResultFalse) << c.name;
        state->seek(0, IBStream::kIBSeekSet, nullptr);
        controllerState->seek(0, IBStream::kIBSeekSet, nullptr);
    }
    // And the instance works on once memory is back.
    EXPECT_EQ(plugin->setComponentState(kFreshState), kResultOk);
    EXPECT_EQ(plugin->componentState(), kFreshState);
}

TEST_F(BankRecallTest, ProcessAllocatesNothingAfterARecall) {
    bank(base_ + "/valid");
    auto plugin = started();
    ASSERT_TRUE(plugin);
    // The engine refuses this bank, so the blocks below run after a recall that failed but whose
    // parameters were applied.
    ASSERT_EQ(plugin->setComponentState(stateWithBank(
                  R"({"id":"b","source":"user-folder","locator":")" + base_ + R"(/valid"})")),
              kResultOk);
    host::ProcessBlock block;
    for (int i = 0; i < 3; ++i) {
        // Without this the notes of earlier blocks would pile up, and the single output event
        // expected per block would no longer hold.
        block.clearInputs();
        block.inputEvents.add(host::noteOn(10, 60, 0.8f));
        ProcessData& data = block.prepare(256);
        std::size_t allocations = 0;
        {
            // The guard covers little more than the process call: the block is prepared before it,
            // and the count is copied out so that the checks on it run after the guard has ended.
            velto::test::AllocationGuard guard;
            EXPECT_EQ(plugin->process(data), kResultOk);
            allocations = guard.allocations();
        }
        EXPECT_EQ(allocations, 0u) << "block " << i;
        ASSERT_EQ(block.outputEvents.events().size(), 1u) << "block " << i;
        // Note 60 goes in and the restored 5 semitones bring it out as 65.
        EXPECT_EQ(block.outputEvents.events()[0].noteOn.pitch, 65) << "the restored semitones";
    }
}

} // namespace
} // namespace velto::testing
