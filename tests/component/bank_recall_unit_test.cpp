// The processor's bank texts on the component library: the reference a save
// writes and a restore reads back, the controller's request and the reply.

#include "component/bank_recall.h"

#include "banks/hosted_bank.h"

#include "persistence/state_document.h"
#include "tests/banks/wav_bytes.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

namespace velto {
namespace {

// Follows a sound bank's texts through their conversions: a reference filled from a staged bank
// goes through the state JSON and back, a parsed reference becomes a recall path, and request and
// reply texts are split and joined. The recall tests feed parser output into the code under test,
// so a change in the state format shows here too. The bank built first serves both the reference
// and the reply test, whose expectations repeat its values literally and must change with it.
// Tests that touch the disk work below a mkdtemp folder and remove it as their last step.
StagedBank bankWithPresets() {
    StagedBank bank;
    bank.id = "b";
    bank.version = "2";
    // Has the digest form that the recall test below accepts for a hosted source: 64 lower-case
    // hex digits.
    bank.manifestSha256 = std::string(64, 'c');
    bank.instrumentId = "keys";
    bank.instrumentName = "Keys";
    bank.instrumentKind = "instruments";
    // The empty name of "drums" makes the reply test show that an empty field keeps its tabs:
    // "drums\t\tkits".
    bank.positionings = {{"keys", "Keys", "instruments"}, {"drums", "", "kits"}};
    // 0.5 and 1 are exact in binary and print short; 0.1 is not, so it comes out as
    // 0.10000000000000001 in the reply.
    bank.presets = {{"soft", "Soft", "keys", {{"a", 0.5}, {"z", 1}}}, {"e", "e", "", {{"q", 0.1}}}};
    return bank;
}

// What a save writes for the current bank comes back from the restore as the
// same reference, so that the recall looks for the same bank again.
TEST(BankStateReference, ASavedReferenceIsReadBackUnchanged) {
    const StagedBank bank = bankWithPresets();
    const std::string source = "hosted", locator = "https://banks.invalid/b.zip", preset = "soft";
    BankStateRefOut out;
    std::string instrument;
    // The instrument is not passed in; it is read back below as "keys", which is both the bank's
    // instrumentId and the positioning of preset "soft".
    ASSERT_TRUE(fillBankStateRef(&bank, source, locator, preset, out, instrument));

    StateDocumentOut document;
    // Only the address is stored, so the filled reference has to outlive the write.
    document.bank = &out;
    const std::string text = writeStateJson(document);
    StateChunk chunk;
    ASSERT_TRUE(parseStateJson(text.data(), text.size(), chunk)) << text;
    const BankStateRef& ref = chunk.bank;
    EXPECT_TRUE(ref.present);
    EXPECT_TRUE(ref.hasLocator);
    EXPECT_TRUE(ref.hasPresetId);
    EXPECT_STREQ(ref.id, "b");
    EXPECT_STREQ(ref.bankVersion, "2");
    EXPECT_EQ(std::string(ref.sha256), bank.manifestSha256);
    EXPECT_STREQ(ref.source, "hosted");
    EXPECT_STREQ(ref.locator, "https://banks.invalid/b.zip");
    EXPECT_STREQ(ref.instrument, "keys");
    EXPECT_STREQ(ref.presetId, "soft");
    EXPECT_TRUE(bankReferenceRecallable(ref));

    // Without a published bank or a source there is no reference to write.
    EXPECT_FALSE(fillBankStateRef(nullptr, source, locator, preset, out, instrument));
    EXPECT_FALSE(fillBankStateRef(&bank, "", locator, preset, out, instrument));
    KernelEngine engine;
    EXPECT_FALSE(fillBankStateRef(engine, source, locator, preset, out, instrument))
        << "this product's engine publishes no bank";
}

// A user-folder source gives the locator even beside a valid digest. A hosted source gives
// root/digest for a well-formed digest and the locator for an empty one. Any other digest here
// fails with an empty path and the unpinned message: the digest becomes a folder name, and
// "../../x" would lead out of the cache root.
TEST(BankStateReference, RecallPathFollowsTheSourceAndOnlyAPinnedDigest) {
    // The cache root is made under the data folder: a temporary one here.
    char pattern[] = "/tmp/velto_recall_unit_XXXXXX";
    // mkdtemp overwrites the X characters in place, which is why the pattern is a writable array.
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const std::string base = pattern;
    const char* previous = std::getenv("XDG_DATA_HOME");
    // Copied before setenv, which may invalidate the pointer that getenv returned.
    const std::string previousValue = previous ? previous : "";
    setenv("XDG_DATA_HOME", base.c_str(), 1);
    const std::string root = base + "/Velto/banks";
    const struct {
        const char* source;
        std::string sha256;
        bool ok;
        bool inCache; // the path is the cache folder named by the digest
    } cases[] = {
        {"user-folder", std::string(64, 'a'), true, false},
        {"hosted", std::string(64, 'a'), true, true},
        {"hosted", "", true, false},
        {"hosted", "../../x", false, false},
        {"hosted", std::string(63, 'a') + "/", false, false},
        {"hosted", std::string(64, 'A'), false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.source) + " " + c.sha256);
        StateChunk chunk;
        // The values are spliced in without JSON escaping, so a new case must not contain quotes
        // or backslashes.
        const std::string text = R"({"bank":{"id":"b","source":")" + std::string(c.source) +
                                 R"(","sha256":")" + c.sha256 + R"(","locator":"/banks/b"}})";
        ASSERT_TRUE(parseStateJson(text.data(), text.size(), chunk));
        std::string path, error;
        EXPECT_EQ(bankRecallPath(chunk.bank, path, error), c.ok);
        if (!c.ok) {
            EXPECT_EQ(path, "");
            EXPECT_EQ(error, kUnpinnedHostedBankMessage);
        } else if (c.inCache) {
            EXPECT_EQ(path, root + "/" + c.sha256);
        } else {
            EXPECT_EQ(path, "/banks/b");
        }
    }
    // A variable that was unset is removed again rather than left empty, so later tests in this
    // process find the environment as it was.
    if (previous)
        setenv("XDG_DATA_HOME", previousValue.c_str(), 1);
    else
        unsetenv("XDG_DATA_HOME");
    std::filesystem::remove_all(base);
}

// Creates the parent folders first, as ofstream does not. The stream is a temporary that closes at
// the end of its statement, so the bytes can be read once the call returns.
void writeFile(const std::string& path, const testing::Bytes& bytes) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}
void writeFile(const std::string& path, const std::string& text) {
    writeFile(path, testing::Bytes(text.begin(), text.end()));
}

// The one-call forms answer with the reply text and leave the same
// diagnostics as the processor's own paths; nothing is published in this
// build, so a recall never succeeds and leaves its outputs empty.
TEST(RuntimeBankCalls, ReplyAndRecallOfAValidAndAMissingFolder) {
    char pattern[] = "/tmp/velto_recall_calls_XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const std::string base = pattern;
    // The three files form a chain: bank.json names a.wav as asset "a" and keys.json as the
    // instrument, and the zone in keys.json refers back to "a". Breaking a link would change the
    // reason for the refusal expected below.
    writeFile(base + "/valid/a.wav", testing::wav16({1, 2, 3}));
    writeFile(
        base + "/valid/bank.json",
        R"({"format":"velto-sound-pack/v1","id":"b","assetTable":[{"id":"a","path":"a.wav"}],)"
        R"("instruments":[{"id":"keys","document":"keys.json"}]})");
    writeFile(base + "/valid/keys.json",
              R"({"format":"velto-sampler-instrument/v1","zones":[{"assetId":"a"}]})");

    KernelEngine engine;
    // The folder can be read, so the refusal comes from the engine and is reported under the code
    // bank-too-large; the missing folder below fails earlier, at bank.json.
    EXPECT_EQ(loadAndPublishRuntimeBank(engine, base + "/valid", "user-folder", ""),
              std::string("bank-too-large\n") + kEngineRefusedBankMessage);
    EXPECT_EQ(loadAndPublishRuntimeBank(engine, base + "/none", "user-folder", ""),
              "bank-missing\ncannot read " + base + "/none/bank.json");

    // The second case stops at the malformed digest, before any folder is read: its code is
    // bank-missing, but its message is the unpinned one and not "cannot read".
    const struct {
        std::string bank;
        std::string message; // the diagnostic the recall leaves
    } cases[] = {
        {R"({"id":"b","source":"user-folder","locator":")" + base + R"(/valid"})",
         std::string("runtime bank load refused (bank-too-large): ") + kEngineRefusedBankMessage},
        {R"({"id":"b","source":"hosted","sha256":"../valid","locator":"https://x/b.zip"})",
         std::string("runtime bank load refused (bank-missing): ") + kUnpinnedHostedBankMessage},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.bank);
        StateChunk chunk;
        const std::string text = R"({"bank":)" + c.bank + "}";
        ASSERT_TRUE(parseStateJson(text.data(), text.size(), chunk));
        const uint32_t before = engine.diagnosticRing().count;
        // Filled beforehand, so that the empty result below proves the failed recall cleared all
        // four outputs.
        std::string source = "x", locator = "x", sha256 = "x", instrument = "x";
        EXPECT_FALSE(
            recallRuntimeBankFromChunk(engine, chunk, source, locator, sha256, instrument));
        EXPECT_EQ(source + locator + sha256 + instrument, "");
        // Exactly one record per recall; this is asserted first because the next line reads the
        // new record at the old count.
        ASSERT_EQ(engine.diagnosticRing().count, before + 1);
        EXPECT_STREQ(engine.diagnosticRing().records[before].message, c.message.c_str());
    }
    std::filesystem::remove_all(base);
}

// The lines are source, path, digest and instrument, in that order. An empty source becomes
// "user-folder", absent lines stay empty and lines after the fourth are dropped: "\n/p" gives the
// default source and the path "/p".
TEST(RuntimeBankTexts, RequestFields) {
    const struct {
        std::string text;
        RuntimeBankRequest expected;
    } cases[] = {
        {"", {"user-folder", "", "", ""}},
        {"\n/p", {"user-folder", "/p", "", ""}},
        {"hosted\n/p\nabc", {"hosted", "/p", "abc", ""}},
        {"hosted\n/p\nabc\nkeys\nignored\nmore", {"hosted", "/p", "abc", "keys"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const RuntimeBankRequest r = parseRuntimeBankRequest(c.text.data(), c.text.size());
        EXPECT_EQ(r.source, c.expected.source);
        EXPECT_EQ(r.path, c.expected.path);
        EXPECT_EQ(r.sha256, c.expected.sha256);
        EXPECT_EQ(r.instrument, c.expected.instrument);
    }
}

// The status and the message take the first two lines, even when the message is empty. A null
// status is written as "missing", and a null bank ends the reply after the message.
TEST(RuntimeBankTexts, ReplyLines) {
    EXPECT_EQ(encodeRuntimeBankReply("bank-missing", "", nullptr), "bank-missing\n");
    EXPECT_EQ(encodeRuntimeBankReply(nullptr, "why", nullptr), "missing\nwhy");
    const StagedBank bank = bankWithPresets();
    // "keys" appears twice because the bank's own instrument comes before the list of
    // positionings. Each preset line starts with \x01, and \x1F separates its parameters. The
    // literal is split after the second \x01 because a following "e" would be read as another hex
    // digit of the escape.
    EXPECT_EQ(encodeRuntimeBankReply("ok", "", &bank),
              "ok\n\nkeys\tKeys\tinstruments\nkeys\tKeys\tinstruments\ndrums\t\tkits"
              "\n\x01soft\tSoft\tkeys\ta=0.5\x1Fz=1"
              "\n\x01"
              "e\te\t\tq=0.10000000000000001");
}

} // namespace
} // namespace velto
