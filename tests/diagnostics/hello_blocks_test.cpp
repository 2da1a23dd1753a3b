#include "diagnostics/hello_blocks.h"
#include "tests/persistence/test_support.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>

namespace velto {
namespace {

using velto::testing::ExactText;

// Reads one "feeds" value the way the bridge message parser does: the reader
// at the value, and only whitespace allowed after it.
bool feeds(const std::string& text, unsigned& mask) {
    ExactText exact(text);
    json::Reader r = json::makeReader(exact.data(), exact.size());
    return parseDiagnosticFeedArray(r, mask) && json::finished(r);
}

bool stimulus(const std::string& text, std::string& kind) {
    ExactText exact(text);
    json::Reader r = json::makeReader(exact.data(), exact.size());
    DiagnosticStimulusFact fact;
    return parseDiagnosticStimulus(r, kind, fact) && json::finished(r);
}

std::string presetJson(const PresetStateFacts& facts) {
    std::string out;
    writeDiagnosticPresetStateJson(out, facts);
    return out;
}

TEST(DiagnosticFeeds, BitsOfExactNames) {
    const struct {
        std::string name;
        unsigned bit;
    } cases[] = {
        {"host", 1},       {"transport", 2}, {"midiIn", 4},     {"midiOut", 8},
        {"meters", 16},    {"scope", 32},    {"lifecycle", 64}, {"counters", 128},
        {"params", 256},   {"presets", 512}, {"clock", 1024},   {"Lifecycle", 0},
        {"lifecycle ", 0}, {"midiin", 0},    {"", 0},           {std::string("host\0", 5), 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(diagnosticFeedBit(c.name), c.bit) << c.name;
}

TEST(DiagnosticFeeds, ArrayReader) {
    const struct {
        const char* text;
        bool ok;
        unsigned mask;
    } cases[] = {
        {R"(["lifecycle","transport","bogus"])", true, 66},
        {"[]", true, 0},
        {" [ ] ", true, 0},
        {R"( [ "host" , "clock" ,"host"] )", true, 1025},
        {R"(["li\u0066ecycle"])", true, 64}, // an escaped name is the same name
        {R"(["\u0000lifecycle"])", true, 0},
        {"[1]", false, 0},
        {R"(["host",1])", false, 0},
        {"[null]", false, 0},
        {R"([["host"]])", false, 0},
        {R"(["host",])", false, 0},
        {R"(["host" "clock"])", false, 0},
        {R"(["host"})", false, 0},
        {R"("host")", false, 0},
        {"{}", false, 0},
        {"", false, 0},
        {"[", false, 0},
        {R"(["host)", false, 0},
        {R"(["host")", false, 0},
        {R"(["host",)", false, 0},
    };
    for (const auto& c : cases) {
        unsigned mask = 0;
        EXPECT_EQ(feeds(c.text, mask), c.ok) << c.text;
        EXPECT_EQ(mask, c.mask) << c.text;
    }
}

TEST(DiagnosticFeeds, ArrayReaderAddsToTheMaskOnlyOnSuccess) {
    unsigned mask = 512;
    EXPECT_TRUE(feeds(R"(["host"])", mask));
    EXPECT_EQ(mask, 513u);
    EXPECT_FALSE(feeds(R"(["lifecycle",1])", mask));
    EXPECT_EQ(mask, 513u);
}

TEST(DiagnosticFeeds, ArrayReaderStopsAfterTheArray) {
    const std::string text = R"(["scope"],"hz":5)";
    ExactText exact(text);
    json::Reader r = json::makeReader(exact.data(), exact.size());
    unsigned mask = 0;
    ASSERT_TRUE(parseDiagnosticFeedArray(r, mask));
    EXPECT_EQ(mask, 32u);
    EXPECT_EQ(r.cursor, exact.data() + 9);
}

TEST(DiagnosticFeeds, EveryCutOfAValidArrayFails) {
    const std::string text = R"([ "host" , "lifecycle" ])";
    for (std::size_t n = 0; n < text.size(); ++n) {
        unsigned mask = 0;
        EXPECT_FALSE(feeds(text.substr(0, n), mask)) << n;
        EXPECT_EQ(mask, 0u) << n;
    }
}

TEST(DiagnosticStimulus, ReadsTheKindAndSkipsTheRest) {
    const struct {
        const char* text;
        bool ok;
        const char* kind;
    } cases[] = {
        {R"({"kind":"note","note":60,"nested":{"a":[1,{"b":null}],"c":"x"}})", true, "note"},
        {R"( { "other" : true , "kind" : "preset" } )", true, "preset"},
        {"{}", true, ""},
        {R"({"kind":"a","kind":"b"})", true, "ab"},
        {R"({"Kind":"a"})", true, ""},
        {R"({"kind":"a\"b"})", true, "a\"b"},
        {R"({"kind":5})", false, ""},
        {R"({"kind":null})", false, ""},
        {R"({"kind":"a",})", false, "a"},
        {R"({"kind":"a" "b":1})", false, "a"},
        {R"({"x":[1,]})", false, ""},
        {R"({"x":tru})", false, ""},
        {R"({kind:"a"})", false, ""},
        {"[]", false, ""},
        {R"("kind")", false, ""},
        {"", false, ""},
    };
    for (const auto& c : cases) {
        std::string kind;
        EXPECT_EQ(stimulus(c.text, kind), c.ok) << c.text;
        if (c.ok) {
            EXPECT_EQ(kind, c.kind) << c.text;
        }
    }
}

TEST(DiagnosticStimulus, NestingLimit) {
    // Other members are skipped at depth 1: 32 levels fit, 33 do not.
    const auto nested = [](int levels) {
        return R"({"kind":"k","deep":)" + std::string(std::size_t(levels), '[') +
               std::string(std::size_t(levels), ']') + "}";
    };
    std::string kind;
    EXPECT_TRUE(stimulus(nested(32), kind));
    EXPECT_FALSE(stimulus(nested(33), kind));
    // Far deeper input fails at the limit rather than recursing into it.
    EXPECT_FALSE(stimulus(R"({"deep":)" + std::string(200000, '['), kind));
}

TEST(DiagnosticStimulus, EveryCutOfAValidObjectFails) {
    const std::string text = R"({"kind":"tone","args":{"hz":440,"list":[1,"x",false]}})";
    for (std::size_t n = 0; n < text.size(); ++n) {
        std::string kind;
        EXPECT_FALSE(stimulus(text.substr(0, n), kind)) << n;
    }
}

TEST(DiagnosticSubscriptionState, RateAndReset) {
    const struct {
        double hz;
        double stored;
        double effective;
    } cases[] = {
        {120, 30, 30}, {30, 30, 30}, {10, 10, 10},       {0.5, 0.5, 1},
        {0, 0, 30},    {-5, -5, 30}, {INFINITY, 30, 30},
    };
    for (const auto& c : cases) {
        DiagnosticSubscription s;
        s.subscribe(66, c.hz);
        EXPECT_EQ(s.feedRateHz, c.stored) << c.hz;
        EXPECT_EQ(s.effectiveRateHz(), c.effective) << c.hz;
    }
    DiagnosticSubscription s;
    s.subscribe(1, std::nan(""));
    EXPECT_EQ(s.effectiveRateHz(), 30);

    s.helloSent = true;
    s.subscribe(66, 10);
    EXPECT_TRUE(s.has(kDiagnosticFeedLifecycle));
    EXPECT_FALSE(s.has(kDiagnosticFeedHost));
    s.subscribe(1, 0); // each subscription stands alone
    EXPECT_FALSE(s.has(kDiagnosticFeedLifecycle));
    EXPECT_EQ(s.feedMask, 1u);
    s.unsubscribe();
    EXPECT_EQ(s.feedMask, 0u);
    EXPECT_EQ(s.feedRateHz, 0.0);
    EXPECT_TRUE(s.helloSent);
    s.subscribe(66, 10);
    s.editorClosed();
    EXPECT_EQ(s.feedMask, 0u);
    EXPECT_EQ(s.feedRateHz, 0.0);
    EXPECT_FALSE(s.helloSent);
}

TEST(PresetStateBlock, FreshFacts) {
    EXPECT_EQ(presetJson(PresetStateFacts{}),
              R"({"factoryCount":0,"dirty":false,"userPresetsSupported":false})");
}

TEST(PresetStateBlock, EveryMember) {
    PresetStateFacts f;
    f.factoryCount = 100000;
    std::strcpy(f.currentId, "pad\"1");
    std::strcpy(f.currentName, "Pad One");
    f.dirty = true;
    f.userPresetsSupported = true;
    f.lastStateBytes = 0;
    f.bank.present = true;
    std::strcpy(f.bank.id, "kit");
    EXPECT_EQ(presetJson(f),
              R"({"factoryCount":1e+05,"currentId":"pad\"1","currentName":"Pad One",)"
              R"("dirty":true,"userPresetsSupported":true,"lastStateBytes":0,)"
              R"("bank":{"id":"kit"}})");

    PresetStateFacts noBank = f;
    noBank.bank.present = false; // an id alone does not make a bank
    EXPECT_EQ(presetJson(noBank).find("bank"), std::string::npos);
    PresetStateFacts noId = f;
    noId.bank.id[0] = '\0'; // nor does the flag without an id
    EXPECT_EQ(presetJson(noId).find("bank"), std::string::npos);
    PresetStateFacts full;
    std::memset(full.currentId, 'i', sizeof full.currentId); // no NUL: read within the field
    EXPECT_EQ(presetJson(full), R"({"factoryCount":0,"currentId":")" + std::string(96, 'i') +
                                    R"(","dirty":false,"userPresetsSupported":false})");
}

TEST(BankBlock, MembersInOrder) {
    BankFacts b;
    std::strcpy(b.id, "drums");
    std::string out;
    writeDiagnosticBankJson(out, b);
    EXPECT_EQ(out, R"({"id":"drums"})");

    std::strcpy(b.name, "Drums");
    std::strcpy(b.kind, "sampler");
    std::strcpy(b.version, "2");
    std::strcpy(b.sha256, "ff");
    std::strcpy(b.source, "hosted");
    std::strcpy(b.entryId, "e");
    b.index = 0;
    b.zoneCount = 12;
    b.roundRobinGroups = 0;
    b.chokeGroups = 1;
    b.velocityLayers = 100000;
    b.padCount = 16;
    out.clear();
    writeDiagnosticBankJson(out, b);
    EXPECT_EQ(out,
              R"({"id":"drums","name":"Drums","kind":"sampler","version":"2","sha256":"ff",)"
              R"("source":"hosted","entryId":"e","index":0,"zoneCount":12,"roundRobinGroups":0,)"
              R"("chokeGroups":1,"velocityLayers":1e+05,"padCount":16})");
}

TEST(CompiledBanks, NoneInThisBuild) {
    EXPECT_EQ(compiledBankCount(), 0u);
    BankFacts b;
    b.present = true;
    b.index = 3;
    b.padCount = 8;
    std::strcpy(b.id, "old");
    EXPECT_FALSE(describeCompiledBank(0, b));
    EXPECT_FALSE(b.present);
    EXPECT_EQ(b.index, -1);
    EXPECT_EQ(b.padCount, -1);
    EXPECT_EQ(b.id[0], '\0');
    std::string out = "x";
    writeDiagnosticBanksJson(out);
    EXPECT_EQ(out, "x");
}

TEST(HelloBlocks, FreshInstance) {
    std::string identity;
    writeDiagnosticIdentityJson(identity, DiagnosticTarget::vst3);
    std::string out = "{";
    appendDiagnosticHelloBlocks(out, DiagnosticTarget::vst3, HostFacts{}, PresetStateFacts{});
    // No "host" block before the processor was ever set up.
    EXPECT_EQ(out,
              "{,\"identity\":" + identity +
                  R"(,"diagnostics":{"feeds":[],"commands":[],"maxFeedHz":0},)"
                  R"("presetState":{"factoryCount":0,"dirty":false,"userPresetsSupported":false})");
}

TEST(HelloBlocks, HostBlockOnceTheRateIsKnown) {
    UiBundleFacts ui;
    std::strcpy(ui.buildTime, "t");
    HostFacts host;
    host.sampleRate = 48000;
    PresetStateFacts presets;
    presets.lastStateBytes = 61;

    std::string identity;
    writeDiagnosticIdentityJson(identity, DiagnosticTarget::vst3, &ui);
    std::string hostBlock;
    writeDiagnosticHostJson(hostBlock, host);
    std::string out;
    appendDiagnosticHelloBlocks(out, DiagnosticTarget::vst3, host, presets, &ui);
    EXPECT_EQ(out,
              ",\"identity\":" + identity + ",\"host\":" + hostBlock +
                  R"(,"diagnostics":{"feeds":[],"commands":[],"maxFeedHz":0},)"
                  R"("presetState":{"factoryCount":0,"dirty":false,"userPresetsSupported":false,)"
                  R"("lastStateBytes":61})");
    EXPECT_NE(identity.find(R"("ui":{"buildTime":"t"})"), std::string::npos);

    for (double rate : {0.0, -1.0, std::nan("")}) {
        host.sampleRate = rate;
        std::string none;
        appendDiagnosticHelloBlocks(none, DiagnosticTarget::vst3, host, presets);
        EXPECT_EQ(none.find("\"host\""), std::string::npos) << rate;
    }
}

} // namespace
} // namespace velto
