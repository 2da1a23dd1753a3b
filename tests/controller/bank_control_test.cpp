// The controller's bank control through the built bundle: the editor's bank
// messages, the request the processor receives, and the adoption of the
// processor's reply, delivered to the controller as a host delivers it. Bank
// folders are built in a temporary directory from small generated WAV files;
// the hosted cache lives under a temporary XDG_DATA_HOME.

#include "banks/hosted_bank.h"
#include "banks/runtime_bank_loader.h"
#include "controller/bank_control.h"
#include "controller/controller.h"
#include "host/host_context.h"
#include "tests/banks/fetch_helpers.h"
#include "tests/banks/https_bank_server.h"
#include "tests/banks/wav_bytes.h"
#include "tests/controller/controller_fixture.h"

#include <gmock/gmock.h>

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

namespace fs = std::filesystem;
using namespace Steinberg;
using namespace Steinberg::Vst;
using nlohmann::json;

// What this product's processor answers for any valid bank (its engine takes none).
constexpr const char* kEngineRefusal =
    "bank-too-large\nthe engine refused the staged bank (arena capacity)";

const std::string kPin(64, 'a');

void writeFile(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

void writeFile(const fs::path& path, const Bytes& bytes) {
    writeFile(path, std::string(bytes.begin(), bytes.end()));
}

// A bank package: instrument "keys", kit "drums", preset "soft" (semitones 7,
// on "keys"), preset "kit" (octave -1 and a foreign parameter, on "drums").
void writeBank(const fs::path& dir, const std::string& keysName = "Keys") {
    writeFile(dir / "a.wav", wav16({100, 200, 300, 400}, 1, 44100));
    writeFile(dir / "keys.json",
              R"({"format":"velto-sampler-instrument/v1","zones":[{"id":"z","assetId":"a"}]})");
    writeFile(dir / "p/soft.json", R"({"params":{"tonara.semitones":7}})");
    writeFile(dir / "p/kit.json", R"({"params":{"tonara.octave":-1,"drive":0.25}})");
    json manifest = {
        {"format", "velto-sound-pack/v1"},
        {"id", "b"},
        {"assetTable", {{{"id", "a"}, {"path", "a.wav"}}}},
        {"instruments", {{{"id", "keys"}, {"name", keysName}, {"document", "keys.json"}}}},
        {"kits", {{{"id", "drums"}, {"name", "Drums"}, {"document", "keys.json"}}}},
        {"presets",
         {{{"id", "soft"}, {"name", "Soft"}, {"instrument", "keys"}, {"document", "p/soft.json"}},
          {{"id", "kit"}, {"name", "Kit"}, {"instrument", "drums"}, {"document", "p/kit.json"}}}}};
    writeFile(dir / "bank.json", manifest.dump());
}

// The reply a processor whose engine takes the bank would give.
std::string okReplyFor(const fs::path& dir, const std::string& instrument = "") {
    const RuntimeBankLoad load = loadRuntimeBank(dir.string(), 0, instrument);
    EXPECT_EQ(load.outcome, RuntimeBankOutcome::Ok) << load.message;
    return BankControl::encodeRuntimeBankReply("ok", "", &load.bank);
}

class BankControlTest : public ControllerTest {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/velto_bankctl_XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        base_ = pattern;
        const char* old = std::getenv("XDG_DATA_HOME");
        if (old) oldXdg_ = old;
        setenv("XDG_DATA_HOME", (base_ / "xdg").c_str(), 1);
        ControllerTest::SetUp();
        // The test plays the processor: what the controller sends it is
        // recorded only, and its replies are delivered by hand.
        plugin_->toProcessor().setForwarding(false);
    }
    void TearDown() override {
        ControllerTest::TearDown();
        if (oldXdg_)
            setenv("XDG_DATA_HOME", oldXdg_->c_str(), 1);
        else
            unsetenv("XDG_DATA_HOME");
        fs::remove_all(base_);
    }

    // The one bank state sent since the last take(), parsed; fails the test
    // when there is not exactly one message or it is not a bank state.
    json takeBankState() {
        const auto messages = take();
        EXPECT_EQ(messages.size(), 1u);
        if (messages.size() != 1) return json();
        const json state = json::parse(messages[0], nullptr, false);
        EXPECT_EQ(state.value("type", ""), "velto.bankState") << messages[0];
        return state;
    }
    std::vector<std::string> requests() const {
        std::vector<std::string> out;
        for (const auto& m : plugin_->toProcessor().messages("velto.loadRuntimeBank"))
            out.push_back(m.json().value_or("<no json>"));
        return out;
    }
    // Runs the host's run loop until a bank state satisfies `done` (at most
    // 20 s); the bank states sent meanwhile, in order. Other messages stay.
    std::vector<json> runUntilBankState(const std::function<bool(const json&)>& done) {
        std::vector<json> states;
        plugin_->runLoop().runUntil(
            [&] {
                std::vector<std::string> kept;
                for (std::string& text : take()) {
                    json message = json::parse(text, nullptr, false);
                    if (message.value("type", "") == "velto.bankState")
                        states.push_back(std::move(message));
                    else
                        kept.push_back(std::move(text));
                }
                sink_.messages = std::move(kept);
                return !states.empty() && done(states.back());
            },
            std::chrono::seconds(20));
        return states;
    }
    static bool hasError(const json& state) { return state.contains("error"); }
    // What the cache root holds, staging folders included.
    std::vector<std::string> cacheEntries() const {
        std::vector<std::string> names;
        std::error_code ignored;
        for (const auto& entry : fs::directory_iterator(base_ / "xdg/Velto/banks", ignored))
            names.push_back(entry.path().filename().string());
        return names;
    }
    void reply(const std::string& text) {
        ASSERT_EQ(notifyWithJson("velto.runtimeBankResult", text), kResultOk);
    }
    void loadFolder(const fs::path& dir, const std::string& instrument = "") {
        send(json{{"type", "velto.loadBank"},
                  {"source", "user-folder"},
                  {"bankPath", dir.string()},
                  {"instrument", instrument}}
                 .dump());
        // Until the reply comes, the state says the processor stages the bank.
        EXPECT_EQ(takeBankState()["loading"], staging("user-folder", dir.string()));
    }
    static json staging(const std::string& source, const std::string& locator) {
        return {{"source", source},
                {"locator", locator},
                {"phase", "stage"},
                {"bytesDone", 0},
                {"bytesTotal", 0}};
    }
    // A user-folder bank requested and its "ok" reply adopted.
    json loadedBank(const std::string& keysName = "Keys") {
        const fs::path dir = base_ / "bank";
        writeBank(dir, keysName);
        loadFolder(dir);
        reply(okReplyFor(dir));
        return takeBankState();
    }

    fs::path base_;
    std::optional<std::string> oldXdg_;
};

json error(const char* code, const std::string& requestedId) {
    return {{"code", code}, {"requestedId", requestedId}};
}

TEST_F(BankControlTest, LoadsRefusedBeforeAnyRequest) {
    const std::string url = "https://127.0.0.1:9/bank.zip";
    struct Case {
        const char* what;
        json message;
        json error; // null: not a bank message, nothing answered
    };
    std::string upper(64, 'A'), notHex = std::string(63, 'a') + "g";
    const std::vector<Case> cases = {
        {"no built-in banks",
         {{"source", "embedded"}, {"id", "drums"}},
         error("bank-missing", "drums")},
        {"an id without source", {{"id", "drums"}}, error("bank-missing", "drums")},
        {"a folder without a path",
         {{"source", "user-folder"}},
         error("bank-missing", "user-folder")},
        {"embedded without id", {{"source", "embedded"}}, nullptr},
        {"neither", json::object(), nullptr},
        {"a pin of 63 digits",
         {{"source", "hosted"}, {"url", url}, {"sha256", std::string(63, 'a')}},
         error("bank-fetch-failed", url)},
        {"a pin of 65 digits",
         {{"source", "hosted"}, {"url", url}, {"sha256", kPin + "a"}},
         error("bank-fetch-failed", url)},
        {"an upper-case pin",
         {{"source", "hosted"}, {"url", url}, {"sha256", upper}},
         error("bank-fetch-failed", url)},
        {"a pin that is not hex",
         {{"source", "hosted"}, {"url", url}, {"sha256", notHex}},
         error("bank-fetch-failed", url)},
        {"a pin naming a folder above",
         {{"source", "hosted"}, {"url", url}, {"sha256", "../x"}},
         error("bank-fetch-failed", url)},
        // Each would be read as other request fields by the processor.
        {"a line feed in the path",
         {{"source", "user-folder"}, {"bankPath", "/a\n/b"}},
         error("bank-missing", "user-folder")},
        {"a line feed in the instrument",
         {{"source", "user-folder"}, {"bankPath", "/a"}, {"instrument", "k\n/b"}},
         error("bank-missing", "user-folder")},
        {"a line feed in the digest",
         {{"source", "user-folder"}, {"bankPath", "/a"}, {"sha256", "x\ny"}},
         error("bank-missing", "user-folder")},
        // The system would read the folder up to the NUL.
        {"a NUL in the path",
         {{"source", "user-folder"}, {"bankPath", std::string("/a\0/b", 5)}},
         error("bank-missing", "user-folder")},
        // Echoed texts keep their length, NUL and all.
        {"a NUL in the id",
         {{"source", "embedded"}, {"id", std::string("dr\0ums", 6)}},
         error("bank-missing", std::string("dr\0ums", 6))},
        {"a NUL in the source",
         {{"source", std::string("user\0folder", 11)}},
         error("bank-missing", std::string("user\0folder", 11))},
        {"a NUL in the url of a bad pin",
         {{"source", "hosted"}, {"url", std::string("https://h/\0x", 12)}, {"sha256", "abc"}},
         error("bank-fetch-failed", std::string("https://h/\0x", 12))},
    };
    for (const Case& c : cases) {
        json message = c.message;
        message["type"] = "velto.loadBank";
        send(message.dump());
        if (c.error.is_null()) {
            EXPECT_TRUE(take().empty()) << c.what;
            continue;
        }
        const json state = takeBankState();
        EXPECT_EQ(state["reason"], "loadBank") << c.what;
        EXPECT_EQ(state["error"], c.error) << c.what;
        EXPECT_FALSE(state.contains("runtime")) << c.what;
    }
    EXPECT_TRUE(requests().empty());
    // A refused pin was refused before the cache was looked at: the cache
    // root was never made, even under a pin whose folder exists.
    EXPECT_FALSE(fs::exists(base_ / "xdg"));
    writeBank(base_ / "xdg/Velto/banks" / upper);
    send(json{{"type", "velto.loadBank"}, {"source", "hosted"}, {"url", url}, {"sha256", upper}}
             .dump());
    EXPECT_EQ(takeBankState()["error"], error("bank-fetch-failed", url));
    EXPECT_TRUE(requests().empty());
}

// The editor's texts reach the bank state whole whether the NUL came escaped
// or raw, and so do the processor's outcome and the requested instrument.
TEST_F(BankControlTest, EchoedTextsKeepTheirNul) {
    const std::string nul("so\0ft", 5);
    send(json{{"type", "velto.loadBankPreset"}, {"id", nul}}.dump());
    EXPECT_EQ(takeBankState()["error"], error("bank-missing", nul));
    send(std::string("{\"type\":\"velto.loadBankPreset\",\"id\":\"") + nul + "\"}");
    EXPECT_EQ(takeBankState()["error"], error("bank-missing", nul));

    const std::string instrument("k\0eys", 5);
    loadFolder(base_ / "bank", instrument);
    ASSERT_EQ(requests().size(), 1u);
    EXPECT_EQ(requests()[0], "user-folder\n" + (base_ / "bank").string() + "\n\n" + instrument);
    const std::string outcome("bank-\0missing", 13);
    reply(outcome + "\nno such instrument");
    const json state = takeBankState();
    EXPECT_EQ(state["error"]["code"], outcome);
    EXPECT_EQ(state["error"]["requestedId"], instrument);
}

TEST_F(BankControlTest, AHostedBankThatCannotBeFetched) {
    // A well-formed pin with nothing cached: the fetch helper's download
    // fails on the closed port, while the host's run loop goes on.
    const std::string url = "https://127.0.0.1:9/bank.zip";
    send(json{{"type", "velto.loadBank"}, {"source", "hosted"}, {"url", url}, {"sha256", kPin}}
             .dump());
    const std::vector<json> states = runUntilBankState(hasError);
    ASSERT_GE(states.size(), 2u);
    EXPECT_EQ(states.front()["loading"], (json{{"source", "hosted"},
                                               {"locator", url},
                                               {"phase", "download"},
                                               {"bytesDone", 0},
                                               {"bytesTotal", 0}}));
    EXPECT_FALSE(states.front().contains("error"));
    EXPECT_EQ(states.back()["error"], error("bank-fetch-failed", url));
    EXPECT_FALSE(states.back().contains("loading"));
    EXPECT_TRUE(requests().empty());
    EXPECT_TRUE(fetchHelperPids().empty());
}

// A download that runs until it is stopped: cancelled from the page, replaced
// by another request, or cut short by the instance going away. Each time the
// helper is gone at once and nothing is left in the cache.
TEST_F(BankControlTest, AHostedDownloadCanBeCancelledReplacedOrAbandoned) {
    const SilentListener silent;
    ASSERT_NE(silent.port(), 0);
    const json load = {
        {"type", "velto.loadBank"}, {"source", "hosted"}, {"url", silent.url()}, {"sha256", kPin}};
    send(load.dump());
    ASSERT_EQ(fetchHelperPids().size(), 1u);
    EXPECT_TRUE(takeBankState().contains("loading"));
    plugin_->runLoop().runFor(std::chrono::milliseconds(100));
    take();

    send(R"({"type":"velto.cancelBankLoad"})");
    const json cancelled = takeBankState();
    EXPECT_EQ(cancelled["reason"], "cancelBankLoad");
    EXPECT_FALSE(cancelled.contains("loading"));
    EXPECT_FALSE(cancelled.contains("error"));
    EXPECT_TRUE(fetchHelperPids().empty());
    plugin_->runLoop().runFor(std::chrono::milliseconds(100));
    EXPECT_TRUE(sentOfType("velto.bankState").empty()) << "nothing more about that download";

    // A second request replaces the first: one helper at a time.
    send(load.dump());
    const std::vector<int> first = fetchHelperPids();
    send(load.dump());
    const std::vector<int> second = fetchHelperPids();
    ASSERT_EQ(first.size(), 1u);
    ASSERT_EQ(second.size(), 1u);
    EXPECT_NE(first, second);

    EXPECT_TRUE(requests().empty());
    plugin_.reset();
    EXPECT_TRUE(fetchHelperPids().empty());
    EXPECT_TRUE(cacheEntries().empty());
}

TEST_F(BankControlTest, ACachedHostedBankIsRequestedFromTheCache) {
    const fs::path cached = base_ / "xdg/Velto/banks" / kPin;
    writeBank(cached);
    const std::string url = "https://banks.invalid/b.zip";
    send(json{{"type", "velto.loadBank"},
              {"source", "hosted"},
              {"url", url},
              {"sha256", kPin},
              {"instrument", "drums"}}
             .dump());
    // The cached folder goes to the processor at once; the rest follows its reply.
    EXPECT_EQ(takeBankState()["loading"], staging("hosted", url));
    EXPECT_EQ(requests(),
              std::vector<std::string>{"hosted\n" + cached.string() + "\n" + kPin + "\ndrums"});
    reply(okReplyFor(cached, "drums"));
    const json runtime = takeBankState()["runtime"];
    EXPECT_EQ(runtime["source"], "hosted");
    EXPECT_EQ(runtime["locator"], url); // the URL, not the cache folder
    EXPECT_EQ(runtime["instrument"], (json{{"id", "drums"}, {"name", "Drums"}, {"list", "kits"}}));
}

TEST_F(BankControlTest, AFolderRequestAndThisProductsRefusal) {
    const fs::path dir = base_ / "bank";
    writeBank(dir);
    loadFolder(dir, "keys");
    EXPECT_TRUE(take().empty());
    EXPECT_EQ(requests(), std::vector<std::string>{"user-folder\n" + dir.string() + "\n\nkeys"});

    reply(kEngineRefusal);
    json state = takeBankState();
    EXPECT_EQ(state["reason"], "loadBank");
    EXPECT_EQ(state["error"], error("bank-too-large", "keys")); // the requested instrument
    EXPECT_FALSE(state.contains("runtime"));
    EXPECT_EQ(state["presets"], (json{{"bankScoped", false}, {"items", json::array()}}));

    // Without an instrument the folder names the failed load; this
    // processor refuses a folder without bank.json as missing.
    loadFolder(base_ / "empty");
    reply("bank-missing\ncannot read " + (base_ / "empty/bank.json").string());
    EXPECT_EQ(takeBankState()["error"], error("bank-missing", (base_ / "empty").string()));
}

TEST_F(BankControlTest, AnOkReplyIsTheBanksStateUntilAFailedOne) {
    const json state = loadedBank();
    EXPECT_EQ(state["reason"], "loadBank");
    EXPECT_FALSE(state.contains("error"));
    EXPECT_EQ(state["stateVersion"], 1);
    EXPECT_EQ(state["banks"], json::array());
    EXPECT_EQ(state["runtime"],
              (json{{"source", "user-folder"},
                    {"locator", (base_ / "bank").string()},
                    {"instrument", {{"id", "keys"}, {"name", "Keys"}, {"list", "instruments"}}},
                    {"positionings",
                     {{{"id", "keys"}, {"name", "Keys"}, {"list", "instruments"}},
                      {{"id", "drums"}, {"name", "Drums"}, {"list", "kits"}}}}}));
    EXPECT_EQ(state["presets"]["bankScoped"], true);
    EXPECT_EQ(state["presets"]["items"],
              (json{{{"id", "soft"},
                     {"name", "Soft"},
                     {"instrument", "keys"},
                     {"params", {{"tonara.semitones", 7}}}},
                    {{"id", "kit"},
                     {"name", "Kit"},
                     {"instrument", "drums"},
                     {"params", {{"drive", 0.25}, {"tonara.octave", -1}}}}}));

    reply("bank-malformed\nsomething");
    const json failed = takeBankState();
    EXPECT_FALSE(failed.contains("runtime"));
    EXPECT_EQ(failed["presets"]["bankScoped"], false);
    EXPECT_EQ(failed["error"]["code"], "bank-malformed");
    send(R"({"type":"velto.getBankState"})");
    const json query = takeBankState();
    EXPECT_EQ(query["reason"], "query");
    EXPECT_FALSE(query.contains("runtime"));
    EXPECT_FALSE(query.contains("error"));
    send(R"({"type":"velto.loadBankPreset","id":"soft"})"); // gone with the bank
    EXPECT_EQ(takeBankState()["error"], error("bank-missing", "soft"));
}

TEST_F(BankControlTest, ReplyLinesAreReadFieldByField) {
    loadFolder(base_ / "bank");
    reply("ok"); // no line feed at all
    json state = takeBankState();
    EXPECT_EQ(state["runtime"], (json{{"source", "user-folder"},
                                      {"locator", (base_ / "bank").string()},
                                      {"positionings", json::array()}}));
    EXPECT_EQ(state["presets"]["bankScoped"], false);

    reply("ok\nignored message\n\nk\tK\n\nx\tX\tkits\textra\ny\n"
          "\x01p\tP\t\ta=1\x1F=2\x1F"
          "b=x\x1F"
          "c=3.5kg\x1F"
          "d=inf\x1F"
          "e=1e999\n"
          "\x01\tnoid\t\ta=1\n"
          "\x01q\tQ\t\tnothing\x1F=1\n"
          "\x01r");
    state = takeBankState();
    const json& runtime = state["runtime"];
    EXPECT_EQ(runtime["instrument"], (json{{"id", "k"}, {"name", "K"}, {"list", ""}}));
    EXPECT_EQ(runtime["positionings"], (json{{{"id", "x"}, {"name", "X"}, {"list", "kits\textra"}},
                                             {{"id", "y"}, {"name", ""}, {"list", ""}}}));
    EXPECT_EQ(
        state["presets"]["items"],
        (json{
            {{"id", "p"}, {"name", "P"}, {"instrument", ""}, {"params", {{"a", 1}, {"c", 3.5}}}}}));
}

TEST_F(BankControlTest, NamesTravelWhateverPrintableBytesTheyHold) {
    // Quotes, backslashes, a carriage return and UTF-8 reach the editor
    // intact; what the reply cannot carry never reaches it (the loader refuses).
    const std::string name = "Grand \"Piano\" \\ 1\r \xC3\xA9";
    const json state = loadedBank(name);
    EXPECT_EQ(state["runtime"]["instrument"]["name"], name);
    EXPECT_EQ(state["runtime"]["positionings"][0]["name"], name);

    const fs::path bad = base_ / "bad";
    writeBank(bad, "Keys\tand more");
    const RuntimeBankLoad load = loadRuntimeBank(bad.string(), 0, "");
    ASSERT_EQ(load.outcome, RuntimeBankOutcome::Malformed);
    loadFolder(bad);
    reply(BankControl::encodeRuntimeBankReply("bank-malformed", load.message, nullptr));
    const json refused = takeBankState();
    EXPECT_EQ(refused["error"], error("bank-malformed", bad.string()));
    EXPECT_FALSE(refused.contains("runtime"));
}

TEST_F(BankControlTest, BankPresets) {
    send(R"({"type":"velto.loadBankPreset","id":""})"); // not a bank message
    EXPECT_TRUE(take().empty());
    send(R"({"type":"velto.loadBankPreset","id":"soft"})");
    EXPECT_EQ(takeBankState()["error"], error("bank-missing", "soft"));

    loadedBank();
    send(R"({"type":"velto.diag.subscribe","feeds":["lifecycle"]})");
    take();
    plugin_->toProcessor().clear();
    send(R"({"type":"velto.loadBankPreset","id":"soft"})");
    EXPECT_DOUBLE_EQ(normalized(1), 43.0 / 72.0);
    const auto performed = plugin_->handler().performedEdits();
    ASSERT_EQ(performed.size(), 1u);
    EXPECT_EQ(performed[0].id, 1u);
    EXPECT_DOUBLE_EQ(performed[0].value, 43.0 / 72.0);
    const auto changed = sentOfType("velto.paramChanged");
    ASSERT_EQ(changed.size(), 1u);
    EXPECT_EQ(changed[0]["value"], 7);
    const auto lifecycle = sentOfType("velto.lifecycle");
    ASSERT_EQ(lifecycle.size(), 1u);
    EXPECT_EQ(lifecycle[0]["events"][0]["kind"], "presetLoaded");
    EXPECT_EQ(lifecycle[0]["events"][0]["detail"],
              (json{{"id", "soft"}, {"name", "Soft"}, {"origin", "bank"}}));
    const auto states = sentOfType("velto.bankState");
    ASSERT_EQ(states.size(), 1u);
    EXPECT_EQ(states[0]["reason"], "loadBank");
    EXPECT_FALSE(states[0].contains("error"));
    const auto noted = plugin_->toProcessor().last("velto.diag.presetLoaded");
    ASSERT_TRUE(noted);
    EXPECT_EQ(noted->json(), "soft");
    EXPECT_TRUE(requests().empty()); // "soft" plays the instrument already chosen
    take();
    send(R"({"type":"velto.ready"})");
    EXPECT_THAT(take().at(0), ::testing::HasSubstr(R"("currentId":"soft","currentName":"Soft")"));

    // Another instrument: the same bank again; its state follows the reply.
    send(R"({"type":"velto.loadBankPreset","id":"kit"})");
    EXPECT_EQ(requests(),
              std::vector<std::string>{"user-folder\n" + (base_ / "bank").string() + "\n\ndrums"});
    EXPECT_DOUBLE_EQ(normalized(2), 2.0 / 6.0); // octave -1; "drive" is no product parameter
    const auto staged = sentOfType("velto.bankState");
    ASSERT_EQ(staged.size(), 1u);
    EXPECT_EQ(staged[0]["loading"], staging("user-folder", (base_ / "bank").string()));
    take();
    reply(kEngineRefusal);
    EXPECT_EQ(takeBankState()["error"], error("bank-too-large", "drums"));
}

TEST_F(BankControlTest, ThisBuildHasNoFolderPicker) {
    send(R"({"type":"velto.pickFolder"})");
    EXPECT_EQ(
        take(),
        std::vector<std::string>{
            R"({"type":"velto.folderPicked","ok":false,"error":"this build has no folder picker"})"});
}

TEST_F(BankControlTest, PadOverridesSentToTheProcessorAreKept) {
    send(R"({"type":"velto.setPadOverrides"})"); // no pads: not a bank message
    EXPECT_TRUE(take().empty());
    send(R"({"type":"velto.setPadOverrides","pads":{"kick":{"gain":0.5}}})");
    EXPECT_EQ(plugin_->toProcessor().last("velto.padOverrides")->json(),
              R"({"kick":{"gain":0.5}})");
    const json state = takeBankState();
    EXPECT_EQ(state["reason"], "setPadOverrides");
    EXPECT_EQ(state["pads"], (json{{"kick", {{"gain", 0.5}}}}));
    EXPECT_EQ(plugin_->controllerState(), R"({"sampler":{"v":1,"pads":{"kick":{"gain":0.5}}}})");

    // A restored controller state replaces them and tells the editor.
    ASSERT_EQ(plugin_->setControllerState("{}"), kResultOk);
    const json restored = takeBankState();
    EXPECT_EQ(restored["reason"], "restore");
    EXPECT_EQ(restored["pads"], json::object());
}

// No processor connected: a message sent to it fails.
class UnconnectedBankControl : public BankControlTest {
protected:
    void SetUp() override {
        BankControlTest::SetUp();
        host::InstanceOptions options;
        options.connection = host::Connection::None;
        plugin_ = makeInstance(options);
        ASSERT_TRUE(plugin_);
        ASSERT_EQ(bridge_.install(controller(), &RecordingSink::receive, &sink_), 1);
    }
};

TEST_F(UnconnectedBankControl, WhatCannotReachTheProcessorChangesNothing) {
    send(R"({"type":"velto.setPadOverrides","pads":{"kick":{"gain":0.5}}})");
    EXPECT_TRUE(take().empty());
    EXPECT_EQ(plugin_->controllerState(), "{}");

    // A request nobody receives is answered at once, as no message would be:
    // no state says the bank is being staged.
    send(json{{"type", "velto.loadBank"},
              {"source", "user-folder"},
              {"bankPath", (base_ / "bank").string()},
              {"instrument", "keys"}}
             .dump());
    const json state = takeBankState();
    EXPECT_EQ(state["error"], error("missing", "keys"));
    EXPECT_FALSE(state.contains("loading"));
}

// The reply's wire form, which the processor's side writes with the same
// encoder: the message line stays empty after "ok", numbers print with 17
// significant digits.
TEST(BankReplyText, EncodesTheStagedBanksLines) {
    StagedBank bank;
    bank.instrumentId = "keys";
    bank.instrumentName = "Keys";
    bank.instrumentKind = "instruments";
    bank.positionings = {{"keys", "Keys", "instruments"}, {"drums", "", "kits"}};
    bank.presets = {{"soft", "Soft", "keys", {{"a", 0.1}, {"tonara.semitones", -7}}},
                    {"bare", "Bare", "", {{"x", 1e300}}}};
    EXPECT_EQ(BankControl::encodeRuntimeBankReply("ok", "", &bank),
              "ok\n\nkeys\tKeys\tinstruments\nkeys\tKeys\tinstruments\ndrums\t\tkits\n"
              "\x01soft\tSoft\tkeys\ta=0.10000000000000001\x1Ftonara.semitones=-7\n"
              "\x01"
              "bare\tBare\t\tx=1.0000000000000001e+300");
    EXPECT_EQ(BankControl::encodeRuntimeBankReply("bank-malformed", "why", nullptr),
              "bank-malformed\nwhy");
    EXPECT_EQ(BankControl::encodeRuntimeBankReply(nullptr, "", nullptr), "missing\n");
}

// A host that allocates no message at all.
class NoMessagesContext : public host::HostContext {
public:
    tresult PLUGIN_API createInstance(TUID cid, TUID iid, void** obj) override {
        if (FUID::fromTUID(cid) == IMessage::iid || FUID::fromTUID(iid) == IMessage::iid) {
            *obj = nullptr;
            return kResultFalse;
        }
        return HostContext::createInstance(cid, iid, obj);
    }
};

TEST(BankControlWithoutMessages, ARequestIsAnsweredMissingAtOnce) {
    auto context = std::make_shared<NoMessagesContext>();
    // Created as the sampler test bundle's factory creates it.
    product::ProductCapabilities sampler{.playsSamples = true, .usesAudioPath = false};
    IPtr<VeltoController> controller =
        owned(VeltoController::fromUnknown(VeltoController::createInstance(&sampler)));
    ASSERT_TRUE(controller);
    ASSERT_EQ(controller->initialize(static_cast<IHostApplication*>(context.get())), kResultOk);
    std::vector<std::string> sent;
    controller->bridge().setBridgeSink([&sent](const std::string& text) { sent.push_back(text); });
    const std::string message =
        R"({"type":"velto.loadBank","source":"user-folder","bankPath":"/no/such"})";
    controller->bridge().handleBridgeMessage(message.data(), message.size());
    ASSERT_EQ(sent.size(), 1u);
    const json state = json::parse(sent[0]);
    EXPECT_EQ(state["error"], error("missing", "/no/such"));
    controller->terminate();
}

} // namespace
} // namespace velto::testing

namespace velto::testing {
namespace {

// This product's own processor behind the controller, as a host connects
// them: the editor's request reaches it, its refusal comes back, and the
// bank state and the runtime report say why.
class BankThroughTheProcessor : public BankControlTest {
protected:
    void SetUp() override {
        BankControlTest::SetUp();
        plugin_->toProcessor().setForwarding(true);
    }
};

TEST_F(BankThroughTheProcessor, AFolderIsLoadedAndRefusedByThisProductsEngine) {
    const fs::path dir = base_ / "bank";
    writeBank(dir);
    loadFolder(dir, "keys");
    EXPECT_EQ(requests(), std::vector<std::string>{"user-folder\n" + dir.string() + "\n\nkeys"});
    // Loaded on the processor's worker; the reply comes through the run loop.
    const auto states = runUntilBankState(hasError);
    const auto answer = plugin_->toController().last("velto.runtimeBankResult");
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->json().value_or(""), kEngineRefusal);

    ASSERT_EQ(states.size(), 1u);
    EXPECT_EQ(states[0]["reason"], "loadBank");
    EXPECT_EQ(states[0]["error"], error("bank-too-large", "keys"));
    const auto reports = sentOfType("velto.runtimeDiagnostics");
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_THAT(reports[0].dump(), ::testing::HasSubstr("the engine refused the staged bank"));
}

TEST_F(BankThroughTheProcessor, AFolderWithoutABankIsRefusedWithTheLoadersReason) {
    loadFolder(base_ / "empty");
    const auto states = runUntilBankState(hasError);
    ASSERT_EQ(states.size(), 1u);
    EXPECT_EQ(states[0]["error"], error("bank-missing", (base_ / "empty").string()));
    const auto reports = sentOfType("velto.runtimeDiagnostics");
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_THAT(reports[0].dump(), ::testing::HasSubstr("bank.json"));
}

// A hosted bank end to end: the editor names it by address and pin, the
// controller downloads it from an HTTPS server on 127.0.0.1 into the cache and
// asks this product's processor, whose engine refuses it; a project that
// references it finds the cached folder again with the server gone.
TEST_F(BankThroughTheProcessor, AHostedBankIsDownloadedCachedAndRecalledWithoutTheServer) {
    const https_test::HttpsWorld world(base_ / "https");
    const fs::path folder = base_ / "bank";
    writeBank(folder);
    std::vector<std::string> entries;
    for (const char* name : {"bank.json", "a.wav", "keys.json", "p/soft.json", "p/kit.json"})
        entries.push_back(std::string("p:Kit/") + name + "=" + (folder / name).string());
    const std::string pin = world.makeZip("kit.zip", entries);
    ASSERT_EQ(pin.size(), 64u);

    setenv("VELTO_TEST_CA_FILE", world.caFile().c_str(), 1);
    std::string url;
    {
        const https_test::HttpsServer server(world.served(), world.path("local.pem"),
                                             world.path("local.key"));
        ASSERT_NE(server.port(), 0);
        // A server that sends 10 of the 1000 bytes it announced, then stalls:
        // the bank state says how far the download got, and it can be cancelled.
        send(json{{"type", "velto.loadBank"},
                  {"source", "hosted"},
                  {"url", server.url("/stall")},
                  {"sha256", pin}}
                 .dump());
        const std::vector<json> stalled = runUntilBankState([](const json& state) {
            return state.contains("loading") && state["loading"]["bytesDone"] == 10;
        });
        ASSERT_FALSE(stalled.empty());
        EXPECT_EQ(stalled.back()["reason"], "loadProgress");
        EXPECT_EQ(stalled.back()["loading"]["bytesTotal"], 1000);
        send(R"({"type":"velto.cancelBankLoad"})");
        EXPECT_TRUE(fetchHelperPids().empty());
        take();

        url = server.url("/files/kit.zip");
        send(json{{"type", "velto.loadBank"}, {"source", "hosted"}, {"url", url}, {"sha256", pin}}
                 .dump());
        const std::vector<json> progress = runUntilBankState(hasError);
        ASSERT_FALSE(progress.empty());
        EXPECT_EQ(progress.back()["error"]["code"], "bank-too-large");
        // Told while it ran: the download, then the unpacking.
        std::vector<std::string> phases;
        for (const json& state : progress)
            if (state.contains("loading") &&
                (phases.empty() || phases.back() != state["loading"]["phase"]))
                phases.push_back(state["loading"]["phase"]);
        EXPECT_EQ(phases.front(), "download");
        sink_.messages.push_back(progress.back().dump());
    }
    unsetenv("VELTO_TEST_CA_FILE");
    const fs::path cached = fs::path(hostedBankCacheRoot()) / pin;
    EXPECT_TRUE(fs::is_regular_file(cached / "bank.json"));
    EXPECT_EQ(requests(),
              std::vector<std::string>{"hosted\n" + cached.string() + "\n" + pin + "\n"});
    const auto states = sentOfType("velto.bankState");
    ASSERT_EQ(states.size(), 1u);
    EXPECT_EQ(states[0]["error"]["code"], "bank-too-large");

    // A project that references the bank, opened with the server gone: the
    // processor finds the cached folder (its engine refuses it again), where
    // a bank it could not find would be "bank-missing".
    auto project = makeInstance();
    ASSERT_TRUE(project);
    ASSERT_EQ(project->setComponentState(R"({"bank":{"id":"b","source":"hosted","sha256":")" + pin +
                                         R"(","locator":")" + url + R"("}})"),
              kResultOk);
    const auto report = project->toController().last("velto.runtimeDiagnostics");
    ASSERT_TRUE(report);
    EXPECT_THAT(report->json().value_or(""), ::testing::HasSubstr("(bank-too-large)"));
    EXPECT_THAT(report->json().value_or(""), ::testing::Not(::testing::HasSubstr("bank-missing")));
}

TEST_F(BankThroughTheProcessor, PadsFromTheEditorSurviveASaveAndRestore) {
    send(R"({"type":"velto.setPadOverrides","pads":{"kick":{"gain":0.5}}})");
    const auto saved = plugin_->componentState();
    ASSERT_TRUE(saved);
    EXPECT_THAT(*saved, ::testing::HasSubstr(R"("pads":{"kick":{"gain":0.5}})"));

    // A host loading that project into a new instance.
    auto restored = makeInstance();
    ASSERT_TRUE(restored);
    ASSERT_EQ(restored->setComponentState(*saved), kResultOk);
    const auto again = restored->componentState();
    ASSERT_TRUE(again);
    EXPECT_THAT(*again, ::testing::HasSubstr(R"("pads":{"kick":{"gain":0.5}})"));
}

} // namespace
} // namespace velto::testing
