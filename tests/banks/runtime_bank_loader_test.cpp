#include "banks/runtime_bank_loader.h"
#include "banks/wav_decoder.h"
#include "platform/sha256.h"
#include "tests/banks/wav_bytes.h"
#include "tests/support/alloc_guard.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>

namespace velto {
namespace {

namespace fs = std::filesystem;
using namespace velto::testing;

// A bank folder in a fresh temporary directory; removed at the end.
class BankFolder : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/velto_bank_XXXXXX";
        base_ = mkdtemp(pattern);
        dir_ = base_ + "/bank";
        fs::create_directories(dir_);
    }
    void TearDown() override { fs::remove_all(base_); }

    void write(const std::string& rel, const std::string& text) {
        write(rel, Bytes(text.begin(), text.end()));
    }
    void write(const std::string& rel, const Bytes& bytes) {
        const fs::path path = fs::path(dir_) / rel;
        fs::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    }

    // bank.json with one asset entry (member text given) and one instrument.
    void manifest(const std::string& assets, const std::string& extra = "") {
        write("bank.json",
              R"({"format":"velto-sound-pack/v1","id":"b","name":"Bank","version":"2",)"
              R"("assetTable":[)" +
                  assets +
                  R"(],"instruments":[{"id":"keys","name":"Keys","document":"keys.json"}])" +
                  extra + "}");
    }
    void instrument(const std::string& zones) {
        write("keys.json", R"({"format":"velto-sampler-instrument/v1","zones":[)" + zones + "]}");
    }
    // A valid bank: asset "a" (4 frames at 44100) and one zone.
    void validBank() {
        write("a.wav", wav16({100, 200, 300, 400}, 1, 44100));
        manifest(R"({"id":"a","path":"a.wav"})");
        instrument(R"({"id":"z","assetId":"a"})");
    }
    RuntimeBankLoad load(const std::string& instrumentId = "", uint64_t capacity = 0) {
        return loadRuntimeBank(dir_, capacity, instrumentId);
    }

    std::string base_, dir_;
};

// What the decoder makes of one 16-bit sample.
float quantised16(int16_t sample) {
    WavAudio audio;
    std::string error;
    decodeWav(wav16({sample}), audio, error);
    return audio.samples.at(0);
}

#define EXPECT_REFUSED(result, code, text)                                                         \
    do {                                                                                           \
        const RuntimeBankLoad r_ = (result);                                                       \
        EXPECT_EQ(int(r_.outcome), int(code)) << r_.message;                                       \
        EXPECT_EQ(r_.message, text);                                                               \
    } while (0)

// The reply to the controller is lines of tab-separated fields without
// escaping: a bank whose travelling texts hold one of its separators is
// refused, whichever text it is; the same bytes elsewhere (the bank's own
// name, a zone id) do not travel and are kept.
TEST_F(BankFolder, TextsTheBankReplyCannotCarryAreRefused) {
    struct Case {
        const char* what;
        std::string instruments; // the "instruments" entries
        std::string presets;     // the "presets" entries
        std::string presetParams;
        const char* message; // empty: staged
    };
    const std::string keys = R"({"id":"keys","name":"Keys","document":"keys.json"})";
    const std::string soft = R"({"id":"soft","document":"p.json"})";
    const char* kEntry1 = "instrument/kit entry 1 id or name holds a line feed, tab, 0x01 or 0x1F "
                          "byte, which the bank reply cannot carry";
    const char* kPreset1 = "preset 1 id, name or instrument holds a line feed, tab, 0x01 or 0x1F "
                           "byte, which the bank reply cannot carry";
    const char* kParam1 = "preset 1 parameter name holds a line feed, tab, 0x01, 0x1F or \"=\" "
                          "byte, which the bank reply cannot carry";
    const std::vector<Case> cases = {
        {"clean", keys, soft, R"({"tonara.semitones":7})", ""},
        {"carriage return travels", R"({"id":"keys","name":"K\r","document":"keys.json"})", soft,
         R"({"a":1})", ""},
        {"line feed in an instrument name", R"({"id":"keys","name":"K\n","document":"keys.json"})",
         soft, R"({"a":1})", kEntry1},
        {"tab in an instrument id", R"({"id":"ke\tys","document":"keys.json"})", soft, R"({"a":1})",
         kEntry1},
        {"0x1F in a kit name that is not chosen",
         keys + R"(],"kits":[{"id":"drums","name":"D\u001f","document":"keys.json"})", soft,
         R"({"a":1})",
         "instrument/kit entry 2 id or name holds a line feed, tab, 0x01 or 0x1F byte, which the "
         "bank reply cannot carry"},
        {"0x01 in a preset name", keys, R"({"id":"soft","name":"\u0001x","document":"p.json"})",
         R"({"a":1})", kPreset1},
        {"tab in a preset id", keys, R"({"id":"so\tft","document":"p.json"})", R"({"a":1})",
         kPreset1},
        {"line feed in a preset's instrument", keys,
         R"({"id":"soft","instrument":"k\n","document":"p.json"})", R"({"a":1})", kPreset1},
        {"= in a parameter name", keys, soft, R"({"a=2":5})", kParam1},
        {"0x1F in a parameter name", keys, soft, R"({"a\u001fb":5})", kParam1},
    };
    write("a.wav", wav16({100, 200, 300, 400}, 1, 44100));
    instrument(R"({"id":"z\t1","assetId":"a"})");
    for (const Case& c : cases) {
        write("p.json", R"({"params":)" + c.presetParams + "}");
        write("bank.json",
              R"({"format":"velto-sound-pack/v1","id":"b","name":"Bank\n1","assetTable":[)"
              R"({"id":"a","path":"a.wav"}],"instruments":[)" +
                  c.instruments + R"(],"presets":[)" + c.presets + "]}");
        const RuntimeBankLoad r = load();
        if (c.message[0] == '\0') {
            EXPECT_EQ(r.outcome, RuntimeBankOutcome::Ok) << c.what << ": " << r.message;
            EXPECT_EQ(r.bank.presets.size(), 1u) << c.what;
        } else {
            EXPECT_EQ(r.outcome, RuntimeBankOutcome::Malformed) << c.what;
            EXPECT_EQ(r.message, c.message) << c.what;
            EXPECT_TRUE(r.bank.zones.empty() && r.bank.presets.empty()) << c.what;
        }
    }
}

TEST(BankLoaderHelpers, PathsAndNames) {
    for (const char* ok : {"x.wav", "./x.wav", "sub//x.wav", "a/./b", "..x", "x.."})
        EXPECT_TRUE(pathIsContained(ok)) << ok;
    for (const char* bad : {"", "/abs.wav", "a\\b.wav", "..", "sub/../x.wav", "../x", "a/.."})
        EXPECT_FALSE(pathIsContained(bad)) << bad;
    EXPECT_EQ(joinPath("d", "r"), "d/r");
    EXPECT_EQ(joinPath("d/", "r"), "d/r");
    EXPECT_EQ(joinPath("d", ""), "d");
    EXPECT_EQ(joinPath("", "r"), "r");
    EXPECT_EQ(joinPath("d", "/r"), "/r");
    EXPECT_STREQ(runtimeBankOutcomeName(RuntimeBankOutcome::InstrumentUnknown),
                 "bank-instrument-unknown");
    EXPECT_STREQ(runtimeBankOutcomeName(RuntimeBankOutcome::Ok), "ok");
    EXPECT_STREQ(runtimeBankOutcomeName(RuntimeBankOutcome(7)), "bank-missing");
    EXPECT_EQ(sha256Hex("abc", 3),
              "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    EXPECT_EQ(sha256Hex("", 0), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
}

TEST_F(BankFolder, StagesAValidBank) {
    write("a.wav", wav16({100, 200, 300, 400}, 1, 44100));
    write("b.wav", wav16({1, 2}, 1, 22050));
    write("p/soft.json", R"({"params":{"z":1,"a":0.5,"s":"x","n":nan}})");
    write("p/empty.json", R"({"params":{"s":"x"}})");
    const std::string bankJson =
        R"({"format":"velto-sound-pack/v1","id":"b","name":"Bank","version":"2","assetTable":[)"
        R"({"id":"a","path":"a.wav","bytes":52},{"id":"b","path":"./b.wav"},{"id":"unused","path":"b.wav"}],)"
        R"("instruments":[{"id":"keys","name":"Keys","document":"keys.json"},{"name":"no id"}],)"
        R"("kits":[{"id":"drums","document":"drums.json"}],)"
        R"("presets":[{"id":"soft","document":"p/soft.json","instrument":"keys"},{"id":"e","document":"p/empty.json"},)"
        R"({"id":"gone","document":"p/none.json"}]})";
    write("bank.json", bankJson);
    instrument(
        R"({"id":"z1","assetId":"b","lowKey":12.5,"highKey":300,"rootKey":-4,"trigger":"release"},7,)"
        R"({"id":"z2","assetId":"a","startFrame":1,"endFrame":3,"loopMode":"forward",)"
        R"("loopStartFrame":1,"loopEndFrame":3,"loopCrossfadeFrames":5},)"
        R"({"id":"z3","assetId":"b","startFrame":2,"keyTracking":false})");
    const RuntimeBankLoad r = load();
    ASSERT_EQ(r.outcome, RuntimeBankOutcome::Ok) << r.message;
    EXPECT_EQ(r.message, "");
    const StagedBank& b = r.bank;
    EXPECT_EQ(b.id, "b");
    EXPECT_EQ(b.version, "2");
    EXPECT_EQ(b.name, "Bank");
    EXPECT_EQ(b.instrumentId, "keys");
    EXPECT_EQ(b.instrumentName, "Keys");
    EXPECT_EQ(b.instrumentKind, "instruments");
    EXPECT_EQ(b.manifestSha256, sha256Hex(bankJson.data(), bankJson.size()));
    ASSERT_EQ(b.positionings.size(), 2u);
    EXPECT_EQ(b.positionings[1].id, "drums");
    EXPECT_EQ(b.positionings[1].kind, "kits");
    ASSERT_EQ(b.presets.size(), 1u); // the others have no finite number or no file
    EXPECT_EQ(b.presets[0].name, "soft");
    EXPECT_EQ(b.presets[0].instrument, "keys");
    EXPECT_EQ(b.presets[0].params,
              (std::vector<std::pair<std::string, double>>{{"a", 0.5}, {"z", 1}}));
    // Assets in order of first use, once each; the unused one is not there.
    EXPECT_EQ(b.samples.size(), 6u);
    EXPECT_EQ(b.samples[0], 1 / 32768.f);   // asset b first
    EXPECT_EQ(b.samples[2], 100 / 32768.f); // then asset a
    EXPECT_EQ(b.sampleRate, 22050.0);       // the first zone's asset
    ASSERT_EQ(b.zones.size(), 3u);
    const StagedZone& z1 = b.zones[0];
    EXPECT_EQ(z1.assetOffset, 0u);
    EXPECT_EQ(z1.frames, 2u);
    EXPECT_EQ(z1.lowKey, 13u);
    EXPECT_EQ(z1.highKey, 127u);
    EXPECT_EQ(z1.rootKey, 0u);
    EXPECT_EQ(z1.trigger, 1);
    EXPECT_EQ(z1.declaredLoopStart, kNoFrame);
    const StagedZone& z2 = b.zones[1];
    EXPECT_EQ(z2.assetOffset, 2u);
    EXPECT_EQ(z2.assetFrames, 4u);
    EXPECT_EQ(z2.start, 3u);
    EXPECT_EQ(z2.frames, 2u);
    EXPECT_EQ(z2.sampleRate, 44100.0);
    EXPECT_EQ(z2.loopEnabled, 1u);
    EXPECT_EQ(z2.loopStart, 0u);
    EXPECT_EQ(z2.loopEnd, 2u);
    EXPECT_EQ(z2.declaredLoopCrossfade, 5u);
    EXPECT_EQ(z2.loopCrossfade, 0u); // longer than the loop
    const StagedZone& z3 = b.zones[2];
    EXPECT_EQ(z3.assetOffset, 0u); // shares asset b with z1
    EXPECT_EQ(z3.start, 0u);       // startFrame at the asset's length is ignored
    EXPECT_EQ(z3.frames, 2u);
    EXPECT_EQ(z3.keyTracking, 0u);
}

TEST_F(BankFolder, ChoosesTheRequestedInstrumentOrKit) {
    write("a.wav", wav16({1, 2}));
    instrument(R"({"assetId":"a"})");
    write("drums.json", R"({"format":"velto-sampler-instrument/v1","zones":[{"assetId":"a"}]})");
    manifest(R"({"id":"a","path":"a.wav"})", R"(,"kits":[{"id":"drums","document":"drums.json"}])");
    EXPECT_EQ(load().bank.instrumentId, "keys");
    EXPECT_EQ(load("drums").bank.instrumentKind, "kits");
    EXPECT_REFUSED(load("piano"), RuntimeBankOutcome::InstrumentUnknown,
                   "bank b has no instrument or kit \"piano\" (known: keys, drums)");
    write("bank.json",
          R"({"format":"velto-sound-pack/v1","id":"b","assetTable":[{"id":"a","path":"a.wav"}],)"
          R"("instruments":[{"id":"x"}],"kits":[{"id":"drums","document":"drums.json"}]})");
    EXPECT_EQ(load().bank.instrumentId, "drums") << "no instrument names a document: the first kit";
    write("bank.json",
          R"({"format":"velto-sound-pack/v1","id":"b","assetTable":[{"id":"a","path":"a.wav"}]})");
    EXPECT_REFUSED(load("piano"), RuntimeBankOutcome::InstrumentUnknown,
                   "bank b has no instrument or kit \"piano\" (the bank lists none)");
    EXPECT_REFUSED(load(), RuntimeBankOutcome::Malformed,
                   "bank.json names no readable instrument/kit document");
}

TEST_F(BankFolder, RefusesManifestProblems) {
    EXPECT_REFUSED(load(), RuntimeBankOutcome::BankMissing, "cannot read " + dir_ + "/bank.json");
    const struct {
        std::string manifest;
        RuntimeBankOutcome code;
        std::string message;
    } cases[] = {
        {"[]", RuntimeBankOutcome::Malformed, "bank.json is not a JSON object"},
        {"", RuntimeBankOutcome::Malformed, "bank.json is not a JSON object"},
        {R"({"format":"velto-sound-pack/v2"})", RuntimeBankOutcome::Malformed,
         "bank.json format is \"velto-sound-pack/v2\", expected velto-sound-pack/v1"},
        {R"({"format":1})", RuntimeBankOutcome::Malformed,
         "bank.json format is \"\", expected velto-sound-pack/v1"},
        {R"({"format":"velto-sound-pack/v1","id":""})", RuntimeBankOutcome::Malformed,
         "bank.json declares no id"},
        {R"({"format":"velto-sound-pack/v1","id":"b","assetTable":[]})",
         RuntimeBankOutcome::Malformed, "bank.json declares no assetTable"},
        {R"({"format":"velto-sound-pack/v1","id":"b","assetTable":[{"path":"a.wav"}]})",
         RuntimeBankOutcome::Malformed, "assetTable entry missing id or path"},
    };
    for (const auto& c : cases) {
        write("bank.json", c.manifest);
        EXPECT_REFUSED(load(), c.code, c.message);
    }
}

TEST_F(BankFolder, RefusesAssetProblems) {
    write("a.wav", wav16({1, 2, 3, 4}));
    write("sub/x.wav", wav16({1}));
    write("empty.wav", Bytes{});
    instrument(R"({"id":"z","assetId":"a"})");
    const std::string digest = sha256Hex(wav16({1, 2, 3, 4}).data(), 52);
    std::string upper = digest;
    for (char& c : upper)
        c = char(std::toupper(c));
    const struct {
        std::string entry;
        RuntimeBankOutcome code;
        std::string message;
    } cases[] = {
        {R"({"id":"a","path":"sub/../a.wav"})", RuntimeBankOutcome::Malformed,
         "asset \"a\" path escapes the bank directory"},
        {R"({"id":"a","path":"/abs.wav"})", RuntimeBankOutcome::Malformed,
         "asset \"a\" path escapes the bank directory"},
        {R"({"id":"a","path":"a\\b.wav"})", RuntimeBankOutcome::Malformed,
         "asset \"a\" path escapes the bank directory"},
        {R"({"id":"a","path":"a.wav","codec":"flac"})", RuntimeBankOutcome::UnsupportedCodec,
         "asset \"a\" codec \"flac\" is not decoded by the native runtime loader (wav only)"},
        {R"({"id":"a","path":"none.wav"})", RuntimeBankOutcome::BankMissing,
         "asset \"a\" file missing: none.wav"},
        {R"({"id":"a","path":"."})", RuntimeBankOutcome::BankMissing,
         "asset \"a\" file missing: ."},
        {R"({"id":"a","path":"sub"})", RuntimeBankOutcome::BankMissing,
         "asset \"a\" file missing: sub"},
        {R"({"id":"a","path":"a.wav","bytes":1000})", RuntimeBankOutcome::HashMismatch,
         "asset \"a\" is 52 bytes, manifest declares 1000"},
        {R"({"id":"a","path":"a.wav","bytes":52.9})", RuntimeBankOutcome::Ok, ""},
        {R"({"id":"a","path":"a.wav","bytes":1e300})", RuntimeBankOutcome::HashMismatch,
         "asset \"a\" is 52 bytes, manifest declares 18446744073709551615"},
        {R"({"id":"a","path":"a.wav","sha256":")" + digest + "\"}", RuntimeBankOutcome::Ok, ""},
        {R"({"id":"a","path":"a.wav","sha256":")" + upper + "\"}", RuntimeBankOutcome::HashMismatch,
         "asset \"a\" sha256 " + digest.substr(0, 16) + "\xE2\x80\xA6 does not match the manifest"},
        {R"({"id":"a","path":"a.wav"},{"id":"u","path":"none.wav"})",
         RuntimeBankOutcome::BankMissing,
         "asset \"u\" file missing: none.wav"}, // every declared asset is verified
        {R"({"id":"a","path":"empty.wav"})", RuntimeBankOutcome::UnsupportedCodec,
         "asset \"a\": not a RIFF/WAVE file"},
        {R"({"id":"b","path":"a.wav"})", RuntimeBankOutcome::Malformed,
         "zone \"z\" names asset \"a\" which the assetTable does not declare"},
    };
    for (const auto& c : cases) {
        manifest(c.entry);
        EXPECT_REFUSED(load(), c.code, c.message);
    }
}

// Assets are read and hashed in pieces and decoded straight into the arena:
// a file spanning several pieces (and ending inside one) must hash and decode
// exactly as the whole bytes do, each asset at its place of first use.
TEST_F(BankFolder, LargeAssetsHashAndDecodeAsWholeFiles) {
    Bytes data;
    for (uint32_t i = 0; i < 6 * 50001; ++i) // 50001 stereo 24-bit frames: over 300 kB
        data.push_back(uint8_t(i * 2654435761u >> 24));
    Bytes chunks;
    putChunk(chunks, "fmt ", fmtBody(1, 2, 44100, 24));
    putChunk(chunks, "data", data);
    const Bytes big = riff(chunks);
    const Bytes small = wav16({-32768, 5, 32767}, 1, 22050);
    write("big.wav", big);
    write("small.wav", small);
    const std::string digest = sha256Hex(big.data(), big.size());
    instrument(R"({"id":"z1","assetId":"s"},{"id":"z2","assetId":"a"})");
    WavAudio a, b;
    std::string error;
    ASSERT_TRUE(decodeWav(small, a, error));
    ASSERT_TRUE(decodeWav(big, b, error));
    std::vector<float> expected = a.samples;
    expected.insert(expected.end(), b.samples.begin(), b.samples.end());
    // With a digest the whole file is read from its start; without one only
    // the frames, so the pieces (and the frames they cut) fall differently.
    for (const std::string& pin : {R"(,"sha256":")" + digest + "\"", std::string()}) {
        manifest(R"({"id":"a","path":"big.wav")" + pin + R"(},{"id":"s","path":"small.wav"})");
        const RuntimeBankLoad r = load();
        ASSERT_EQ(int(r.outcome), 0) << r.message;
        EXPECT_EQ(std::vector<float>(r.bank.samples.begin(), r.bank.samples.end()), expected)
            << pin;
        ASSERT_EQ(r.bank.zones.size(), 2u);
        EXPECT_EQ(r.bank.zones[1].assetOffset, 3u);
        EXPECT_EQ(r.bank.zones[1].assetFrames, 50001u);
    }
    manifest(R"({"id":"a","path":"big.wav","sha256":")" + digest +
             R"("},{"id":"s","path":"small.wav"})");

    Bytes changed = big;
    changed[changed.size() - 2] ^= 1; // in the last piece read
    write("big.wav", changed);
    EXPECT_REFUSED(load(), RuntimeBankOutcome::HashMismatch,
                   "asset \"a\" sha256 " + sha256Hex(changed.data(), changed.size()).substr(0, 16) +
                       "\xE2\x80\xA6 does not match the manifest");
}

// A caller that gave up (an instance going away mid-load) stops the load
// before its next piece; an unraised flag changes nothing.
TEST_F(BankFolder, ARaisedCancelEndsTheLoad) {
    validBank();
    std::atomic<bool> cancel{false};
    EXPECT_EQ(int(loadRuntimeBank(dir_, 0, "", &cancel).outcome), 0);
    cancel = true;
    EXPECT_REFUSED(loadRuntimeBank(dir_, 0, "", &cancel), RuntimeBankOutcome::BankMissing,
                   "the bank load was cancelled");
}

// The first problem in the order of a load wins, although the digests are
// checked in the one pass that reads the samples, after the rest is known.
TEST_F(BankFolder, AnEarlierAssetsDigestWinsOverLaterProblems) {
    write("a.wav", wav16({1, 2}));
    write("b.wav", wav16({3, 4}));
    const std::string wrong(64, '0');
    const std::string badA = R"({"id":"a","path":"a.wav","sha256":")" + wrong + "\"}";
    const std::string digestOfA = "asset \"a\" sha256 " +
                                  sha256Hex(wav16({1, 2}).data(), 48).substr(0, 16) +
                                  "\xE2\x80\xA6 does not match the manifest";
    instrument(R"({"assetId":"b"})");
    const struct {
        std::string assets;
        std::string document; // the instrument document's text; empty: none written
        RuntimeBankOutcome code;
        std::string message;
    } cases[] = {
        {badA + R"(,{"id":"b","path":"none.wav"})", "", RuntimeBankOutcome::HashMismatch,
         digestOfA},
        {badA + R"(,{"id":"b","path":"b.wav","bytes":1})", "", RuntimeBankOutcome::HashMismatch,
         digestOfA},
        {badA + R"(,{"id":"b","path":"b.wav","codec":"flac"})", "",
         RuntimeBankOutcome::HashMismatch, digestOfA},
        {badA, R"({"format":"x"})", RuntimeBankOutcome::HashMismatch, digestOfA},
        {badA, R"({"format":"velto-sampler-instrument/v1","zones":[{"assetId":"q"}]})",
         RuntimeBankOutcome::HashMismatch, digestOfA},
        {R"({"id":"a","path":"a.wav"},{"id":"b","path":"b.wav","bytes":1})", "",
         RuntimeBankOutcome::HashMismatch, "asset \"b\" is 48 bytes, manifest declares 1"},
    };
    for (const auto& c : cases) {
        if (!c.document.empty()) write("keys.json", c.document);
        manifest(c.assets);
        EXPECT_REFUSED(load(), c.code, c.message);
    }
}

// A file's length is never trusted with memory: a huge (sparse) asset or
// document is refused before a byte of it is read, and the arena is sized
// from the WAV headers, within the caller's capacity.
TEST_F(BankFolder, HugeFilesAreRefusedBeforeTheyAreRead) {
    constexpr uint64_t kHuge = uint64_t(64) << 30; // sparse: no disk, no memory
    instrument(R"({"assetId":"a"})");
    Bytes header = wav16({1, 2});
    header.resize(44);
    write("huge.wav", header);
    fs::resize_file(dir_ + "/huge.wav", kHuge);
    const std::string hugeText = std::to_string(kHuge);
    const struct {
        std::string entry;
        RuntimeBankOutcome code;
        std::string message;
    } cases[] = {
        {R"({"id":"a","path":"huge.wav","bytes":1000})", RuntimeBankOutcome::HashMismatch,
         "asset \"a\" is " + hugeText + " bytes, manifest declares 1000"},
        {R"({"id":"a","path":"huge.wav","bytes":)" + hugeText + R"(,"sha256":")" +
             std::string(64, '0') + "\"}",
         RuntimeBankOutcome::UnsupportedCodec,
         "asset \"a\" is " + hugeText + " bytes, more than a RIFF/WAVE file can hold"},
        {R"({"id":"a","path":"huge.wav"})", RuntimeBankOutcome::UnsupportedCodec,
         "asset \"a\" is " + hugeText + " bytes, more than a RIFF/WAVE file can hold"},
    };
    for (const auto& c : cases) {
        manifest(c.entry);
        EXPECT_REFUSED(load(), c.code, c.message);
    }

    // A header that claims 3 GiB of 16-bit frames, in a sparse file that
    // long: the arena it asks for is refused before anything is decoded.
    Bytes chunks;
    putChunk(chunks, "fmt ", fmtBody(1, 1, 48000, 16));
    putChunk(chunks, "data", Bytes{}, int64_t(3) << 30);
    write("long.wav", riff(chunks));
    fs::resize_file(dir_ + "/long.wav", 44 + (uint64_t(3) << 30));
    manifest(R"({"id":"a","path":"long.wav"})");
    EXPECT_REFUSED(load("", 1000), RuntimeBankOutcome::TooLarge,
                   "bank needs 1610612736 arena frames, the kernel published 1000");

    const std::string documentLimit = " bytes, more than the 8388608 a bank document may hold";
    write("keys.json", "{}");
    fs::resize_file(dir_ + "/keys.json", kHuge);
    write("a.wav", wav16({1, 2}));
    manifest(R"({"id":"a","path":"a.wav"})");
    EXPECT_REFUSED(load(), RuntimeBankOutcome::Malformed,
                   "instrument document is " + hugeText + documentLimit);
    fs::resize_file(dir_ + "/bank.json", kHuge);
    EXPECT_REFUSED(load(), RuntimeBankOutcome::Malformed,
                   "bank.json is " + hugeText + documentLimit);
}

// Running out of memory anywhere in a load is the load's refusal, never an
// exception out of it.
TEST_F(BankFolder, RunningOutOfMemoryIsARefusal) {
    write("a.wav", wav16(std::vector<int16_t>(200000, 3))); // an arena of 800 000 bytes
    manifest(R"({"id":"a","path":"a.wav"})");
    instrument(R"({"assetId":"a"})");
    {
        // Only the arena is that large: its own refusal.
        velto::test::AllocationFailure failure(700000);
        EXPECT_REFUSED(load(), RuntimeBankOutcome::TooLarge,
                       "bank needs 200000 arena frames, more memory than could be allocated");
    }
    // From 64 bytes on the refusal's own text still fits.
    for (const std::size_t from : {std::size_t(64), std::size_t(4096), std::size_t(300000)}) {
        velto::test::AllocationFailure failure(from);
        RuntimeBankLoad r;
        EXPECT_NO_THROW(r = load()) << from;
        EXPECT_EQ(r.outcome, RuntimeBankOutcome::TooLarge) << from;
    }
    EXPECT_EQ(load().outcome, RuntimeBankOutcome::Ok);
}

// A second thread keeps exchanging the asset's folder with a link to an
// outside folder holding a file of the same name and size (other samples)
// while banks load: a load is refused or stages the inside samples, never
// the outside ones. Bounded; both outcomes must have been met.
TEST_F(BankFolder, ASwappedFolderNeverLeadsTheLoadOut) {
    write("sub/a.wav", wav16({100, 200, 300}));
    write("../outside/a.wav", wav16({-7, -7, -7}));
    fs::create_symlink(base_ + "/outside", dir_ + "/other");
    manifest(R"({"id":"a","path":"sub/a.wav","bytes":50})");
    instrument(R"({"assetId":"a"})");
    const std::string sub = dir_ + "/sub", other = dir_ + "/other";
    std::atomic<bool> stop{false};
    std::atomic<long> swaps{0};
    std::thread swapper([&] {
        while (!stop.load()) {
            if (::renameat2(AT_FDCWD, sub.c_str(), AT_FDCWD, other.c_str(), RENAME_EXCHANGE) != 0)
                break;
            swaps.fetch_add(1);
        }
    });
    while (swaps.load() == 0)
        std::this_thread::yield();
    int staged = 0, refused = 0;
    for (int i = 0; i < 4000 && (staged < 20 || refused < 20); ++i) {
        const RuntimeBankLoad r = load();
        if (r.outcome != RuntimeBankOutcome::Ok) {
            ++refused;
            continue;
        }
        ++staged;
        ASSERT_EQ(r.bank.samples.size(), 3u);
        ASSERT_EQ(r.bank.samples[0], quantised16(100)) << "load " << i << " read the outside file";
    }
    stop = true;
    swapper.join();
    EXPECT_GT(staged, 0);
    EXPECT_GT(refused, 0);
}

// A FIFO is not a file: refused as missing, and the open does not wait for a writer.
TEST_F(BankFolder, AFifoIsNotAnAsset) {
    validBank();
    ASSERT_EQ(mkfifo((dir_ + "/pipe.wav").c_str(), 0600), 0);
    manifest(R"({"id":"a","path":"pipe.wav"})");
    EXPECT_REFUSED(load(), RuntimeBankOutcome::BankMissing, "asset \"a\" file missing: pipe.wav");
}

// Every file is opened beneath the folder without following a link, so a
// link is refused wherever it points: one that stays inside today could be
// turned to the outside between a check and the open.
TEST_F(BankFolder, SymbolicLinksAreNeverFollowed) {
    validBank();
    write("../outside.wav", wav16({5, 6}));
    fs::create_symlink(base_ + "/outside.wav", dir_ + "/link.wav");
    fs::create_symlink(base_, dir_ + "/up");
    fs::create_symlink("a.wav", dir_ + "/inner.wav");
    fs::create_directories(dir_ + "/sub");
    fs::create_symlink(dir_ + "/sub", dir_ + "/subLink");
    write("sub/a.wav", wav16({1, 2}));
    for (const char* path :
         {"link.wav", "up/outside.wav", "up/bank/a.wav", "inner.wav", "subLink/a.wav"}) {
        manifest(std::string(R"({"id":"a","path":")") + path + "\"}");
        EXPECT_REFUSED(load(), RuntimeBankOutcome::Malformed,
                       "asset \"a\" path escapes the bank directory");
    }
    manifest(R"({"id":"a","path":"sub/a.wav"})");
    EXPECT_EQ(load().outcome, RuntimeBankOutcome::Ok);
    // The instrument document is held to the same rule.
    instrument(R"({"assetId":"a"})");
    fs::rename(dir_ + "/keys.json", base_ + "/real.json");
    fs::create_symlink(base_ + "/real.json", dir_ + "/keys.json");
    manifest(R"({"id":"a","path":"a.wav"})");
    EXPECT_REFUSED(load(), RuntimeBankOutcome::Malformed,
                   "bank.json names no readable instrument/kit document");
    // So is bank.json itself.
    fs::rename(dir_ + "/bank.json", base_ + "/bank.json");
    fs::create_symlink(base_ + "/bank.json", dir_ + "/bank.json");
    EXPECT_REFUSED(load(), RuntimeBankOutcome::BankMissing, "cannot read " + dir_ + "/bank.json");
}

TEST_F(BankFolder, RefusesInstrumentProblems) {
    write("a.wav", wav16({1, 2}));
    manifest(R"({"id":"a","path":"a.wav"})");
    EXPECT_REFUSED(load(), RuntimeBankOutcome::BankMissing,
                   "instrument document missing: keys.json");
    const struct {
        std::string document;
        RuntimeBankOutcome code;
        std::string message;
    } cases[] = {
        {"{", RuntimeBankOutcome::Malformed, "instrument document is not a JSON object"},
        {R"({"format":"x"})", RuntimeBankOutcome::Malformed,
         "instrument document format is \"x\", expected velto-sampler-instrument/v1"},
        {R"({"format":"velto-sampler-instrument/v1","zones":[]})", RuntimeBankOutcome::Malformed,
         "instrument document declares no zones"},
        {R"({"format":"velto-sampler-instrument/v1","zones":[1,"x"]})",
         RuntimeBankOutcome::Malformed, "bank staged no zones or no samples"},
        {R"({"format":"velto-sampler-instrument/v1","zones":[{"id":"q"}]})",
         RuntimeBankOutcome::Malformed,
         "zone \"q\" names asset \"\" which the assetTable does not declare"},
    };
    for (const auto& c : cases) {
        write("keys.json", c.document);
        EXPECT_REFUSED(load(), c.code, c.message);
    }
}

TEST_F(BankFolder, ArenaCapacityAndLyingWavs) {
    write("a.wav", wav16(std::vector<int16_t>(1200, 7)));
    manifest(R"({"id":"a","path":"a.wav"})");
    instrument(R"({"assetId":"a"})");
    EXPECT_REFUSED(load("", 1000), RuntimeBankOutcome::TooLarge,
                   "bank needs 1200 arena frames, the kernel published 1000");
    EXPECT_TRUE(load("", 1000).bank.samples.empty()); // reset after this refusal
    EXPECT_EQ(load("", 1200).outcome, RuntimeBankOutcome::Ok);
    // A data chunk that claims 4 GB decodes from the bytes present.
    Bytes chunks;
    putChunk(chunks, "fmt ", fmtBody(1, 1, 48000, 16));
    putChunk(chunks, "data", pcm16Data({1, 2, 3}), 0xFFFFFFFE);
    write("a.wav", riff(chunks));
    const RuntimeBankLoad r = load();
    ASSERT_EQ(r.outcome, RuntimeBankOutcome::Ok) << r.message;
    EXPECT_EQ(r.bank.samples.size(), 3u);
}

TEST_F(BankFolder, LoopTrimmingFollowsTheZone) {
    write("a.wav", wav16(std::vector<int16_t>(100, 1)));
    manifest(R"({"id":"a","path":"a.wav"})");
    const struct {
        std::string members;
        uint32_t start, frames, loopEnabled, loopStart, loopEnd;
    } cases[] = {
        {R"("startFrame":10,"endFrame":50,"loopMode":"forward","loopStartFrame":20,"loopEndFrame":60)",
         10, 40, 0, 0, 0},
        {R"("startFrame":10,"endFrame":50,"loopMode":"forward","loopStartFrame":20,"loopEndFrame":50)",
         10, 40, 1, 10, 40},
        {R"("startFrame":10,"loopMode":"forward","loopStartFrame":5,"loopEndFrame":50)", 10, 90, 0,
         0, 0},
        {R"("loopMode":"none","loopStartFrame":5,"loopEndFrame":50)", 0, 100, 0, 0, 0},
        {R"("startFrame":-3,"endFrame":1e20)", 0, 100, 0, 0, 0},
        {R"("startFrame":null,"endFrame":"x")", 0, 100, 0, 0, 0},
        {R"("startFrame":100)", 0, 100, 0, 0, 0},
    };
    for (const auto& c : cases) {
        instrument("{\"assetId\":\"a\"," + c.members + "}");
        const RuntimeBankLoad r = load();
        ASSERT_EQ(r.outcome, RuntimeBankOutcome::Ok) << r.message;
        const StagedZone& z = r.bank.zones[0];
        EXPECT_EQ(z.start, c.start) << c.members;
        EXPECT_EQ(z.frames, c.frames) << c.members;
        EXPECT_EQ(z.loopEnabled, c.loopEnabled) << c.members;
        EXPECT_EQ(z.loopStart, c.loopStart) << c.members;
        EXPECT_EQ(z.loopEnd, c.loopEnd) << c.members;
        EXPECT_LE(uint64_t(z.start) + z.frames, uint64_t(z.assetOffset) + z.assetFrames);
    }
}

} // namespace
} // namespace velto
