#include "persistence/state_document.h"
#include "tests/persistence/test_support.h"

#include "ccmap/cc_map_json.h"
#include "json/json_writer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>

namespace velto {
namespace {

using velto::testing::ExactText;

bool parse(const std::string& text, StateChunk& out) {
    ExactText exact(text);
    return parseStateJson(exact.data(), exact.size(), out);
}

StateChunk parsed(const std::string& text) {
    StateChunk chunk;
    EXPECT_TRUE(parse(text, chunk)) << text.substr(0, 300);
    return chunk;
}

void expectDefaults(const StateChunk& c) {
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_FALSE(c.hasValue[i]);
        EXPECT_EQ(c.values[i], 0.0);
    }
    EXPECT_EQ(c.variation, -1);
    EXPECT_FALSE(c.hasCcMap);
    EXPECT_EQ(c.ccMap.count, 0u);
    EXPECT_FALSE(c.hasSamplerAssetFault);
    EXPECT_FALSE(c.hasSamplerZoneProgram);
    EXPECT_FALSE(c.hasPadOverrides);
    EXPECT_FALSE(c.hasAuthoredState);
    EXPECT_FALSE(c.bank.present);
    EXPECT_STREQ(c.bank.id, "");
}

std::string base64(std::size_t bytes) {
    std::vector<uint8_t> data(bytes, 0xA5);
    std::string out;
    base64Append(out, data.data(), data.size());
    return out;
}

TEST(ParseStateJson, EmptyObjectKeepsEveryDefault) {
    expectDefaults(parsed("{}"));
    expectDefaults(parsed(" \t{ }  \r\n"));
    expectDefaults(parsed(R"({"unknown":[1,{"a":null}],"samplerZoneAbi":"x",)"
                          R"("samplerZoneVersion":1,"params":{}})"));
}

TEST(ParseStateJson, RefusesMalformedDocuments) {
    for (const char* text : {
             "",
             " ",
             "[]",
             "{} x",
             "{}{}",
             "null",
             "\"{}\"",
             "{",
             R"({"params":{})",
             R"({"params":5})",
             R"({"params":null})",
             R"({"params":{"tonara.octave":tru}})",
             R"({"params":{"tonara.on":falsy}})",
             R"({"params":{"tonara.on":[1,]}})",
             R"({"variation":"3"})",
             R"({"variation":null})",
             R"({"samplerAssetFault":1})",
             R"({"samplerZoneProgram":null})",
             R"({"ccMap":{"bindings":[{"cc":1,"path":2}]}})",
             R"({"ccMap":[1,]})",
             R"({"sampler":{"v":"1"}})",
             R"({"sampler":{"v":1,"pads":{"a":1,}}})",
             R"({"authoredState":{"v":true}})",
             R"({"authoredState":{"bytes":"abc})",
             R"({"bank":{"id":"x",}})",
             R"({"bank":{"id":"x\)",
             R"({"a":1,})",
             R"({"a" 1})",
             R"({a:1})",
             R"({"a":1 "b":2})",
             R"({"a":-})",
         }) {
        StateChunk chunk;
        EXPECT_FALSE(parse(text, chunk)) << text;
    }
    StateChunk chunk;
    EXPECT_FALSE(parseStateJson(nullptr, 0, chunk));
}

TEST(ParseStateJson, ARefusedDocumentLeavesTheChunkAsItWas) {
    StateChunk chunk;
    chunk.values[1] = 5;
    chunk.hasValue[1] = true;
    EXPECT_FALSE(parse(R"({"params":{"tonara.semitones":-12},"variation":"x"})", chunk));
    EXPECT_EQ(chunk.values[1], 5.0);
    EXPECT_EQ(chunk.variation, -1);
}

TEST(ParseStateJson, Parameters) {
    const struct {
        const char* params;
        double values[3];
        bool has[3];
    } cases[] = {
        {R"("tonara.on":true,"tonara.semitones":-12)", {1, -12, 0}, {true, true, false}},
        {R"("tonara.on":false,"tonara.octave":2.5)", {0, 0, 2.5}, {true, false, true}},
        {R"("tonara.octave":"2","tonara.on":null,"tonara.semitones":[1])", {0, 0, 0}, {}},
        {R"("tonara.octave":{"x":1},"Tonara.on":1,"tonara.on ":1,"other":true)", {0, 0, 0}, {}},
        {R"("tonara.semitones":1,"tonara.semitones":99)", {0, 99, 0}, {false, true, false}},
        {R"("tonara.semitones":+7,"tonara.octave":0x1)", {0, 7, 1}, {false, true, true}},
        {R"("tonara.on":1e999,"tonara.octave":-inf)",
         {INFINITY, 0, -INFINITY},
         {true, false, true}},
    };
    for (const auto& c : cases) {
        const StateChunk chunk = parsed(std::string(R"({"params":{)") + c.params + "}}");
        for (std::size_t i = 0; i < 3; ++i) {
            EXPECT_EQ(chunk.hasValue[i], c.has[i]) << c.params << " " << i;
            EXPECT_EQ(chunk.values[i], c.values[i]) << c.params << " " << i;
        }
    }
    const StateChunk nan = parsed(R"({"params":{"tonara.on":nan}})");
    EXPECT_TRUE(nan.hasValue[0]);
    EXPECT_TRUE(std::isnan(nan.values[0]));
}

TEST(ParseStateJson, ANonFiniteParameterIsWrittenNullAndNotRestored) {
    const ParamArray<double> values = {NAN, 7, INFINITY};
    const std::string text = writeStateJson({.values = values});
    EXPECT_EQ(text, R"({"params":{"tonara.on":null,"tonara.semitones":7,"tonara.octave":null}})");
    const StateChunk chunk = parsed(text);
    EXPECT_FALSE(chunk.hasValue[0]);
    EXPECT_TRUE(chunk.hasValue[1]);
    EXPECT_FALSE(chunk.hasValue[2]);
}

TEST(ParseStateJson, Variation) {
    const struct {
        const char* value;
        int32_t variation;
    } cases[] = {
        {"3.9", 3},
        {"-3.9", -3},
        {"-1", -1},
        {"0", 0},
        {"1e20", 2147483647},
        {"-1e20", -2147483647 - 1},
        {"inf", 2147483647},
        {"nan", -1},
        {"2147483647.5", 2147483647},
    };
    for (const auto& c : cases)
        EXPECT_EQ(parsed(std::string(R"({"variation":)") + c.value + "}").variation, c.variation)
            << c.value;
}

TEST(ParseStateJson, SamplerWords) {
    StateChunk c = parsed(R"({"samplerAssetFault":"none"})");
    EXPECT_EQ(c.samplerAssetFault, SamplerAssetDiagnostic::none);
    EXPECT_FALSE(c.hasSamplerAssetFault);
    c = parsed(R"({"samplerAssetFault":"moved-in-memory-asset"})");
    EXPECT_EQ(c.samplerAssetFault, SamplerAssetDiagnostic::movedInMemoryAsset);
    EXPECT_TRUE(c.hasSamplerAssetFault);
    // A later unknown word clears an earlier known one.
    c = parsed(R"({"samplerAssetFault":"moved-in-memory-asset","samplerAssetFault":"odd"})");
    EXPECT_EQ(c.samplerAssetFault, SamplerAssetDiagnostic::none);
    EXPECT_FALSE(c.hasSamplerAssetFault);

    c = parsed(R"({"samplerZoneProgram":"legacy-single-zone"})");
    EXPECT_EQ(c.samplerZoneProgram, SamplerZoneProgram::legacySingleZone);
    EXPECT_TRUE(c.hasSamplerZoneProgram);
    // An unknown program word leaves an earlier one in place.
    c = parsed(R"({"samplerZoneProgram":"voice-limit-steal","samplerZoneProgram":"odd"})");
    EXPECT_EQ(c.samplerZoneProgram, SamplerZoneProgram::voiceLimitSteal);
    EXPECT_TRUE(c.hasSamplerZoneProgram);
}

TEST(ParseStateJson, SamplerExtension) {
    StateChunk c = parsed(R"({"sampler":{"v":2,"pads":{"a":{"gain":2}}}})");
    EXPECT_FALSE(c.hasPadOverrides);
    EXPECT_TRUE(c.padOverrides.empty());
    c = parsed(R"({"sampler":{"pads":{"a":{"gain":2}}}})"); // no version: not counted
    EXPECT_FALSE(c.hasPadOverrides);
    c = parsed(R"({"sampler":{"v":1,"pads":[1]}})"); // a non-object "pads" is skipped
    EXPECT_FALSE(c.hasPadOverrides);
    c = parsed(R"({"sampler":5})");
    EXPECT_FALSE(c.hasPadOverrides);
    c = parsed(R"({"sampler":{"pads":{"a":{"gain":2}},"x":[{}],"v":1}})");
    ASSERT_TRUE(c.hasPadOverrides);
    ASSERT_EQ(c.padOverrides.size(), 1u);
    EXPECT_EQ(c.padOverrides[0].gain, 2.0);
    c = parsed(R"({"sampler":{"v":1,"pads":{}}})");
    EXPECT_TRUE(c.hasPadOverrides);
    EXPECT_TRUE(c.padOverrides.empty());
}

TEST(ParseStateJson, BankReference) {
    StateChunk c = parsed(R"({"bank":{"version":1,"id":"drums","bankVersion":"1.2.0",)"
                          R"("sha256":"ab","locator":"https://x/y.zip","source":"hosted",)"
                          R"("instrument":"kit","presetId":"p1","extra":[1]}})");
    EXPECT_TRUE(c.bank.present);
    EXPECT_STREQ(c.bank.id, "drums");
    EXPECT_STREQ(c.bank.bankVersion, "1.2.0");
    EXPECT_STREQ(c.bank.sha256, "ab");
    EXPECT_STREQ(c.bank.locator, "https://x/y.zip");
    EXPECT_TRUE(c.bank.hasLocator);
    EXPECT_STREQ(c.bank.source, "hosted");
    EXPECT_STREQ(c.bank.instrument, "kit");
    EXPECT_STREQ(c.bank.presetId, "p1");
    EXPECT_TRUE(c.bank.hasPresetId);
    EXPECT_EQ(bankStateRefOutcome(c), 2u);

    c = parsed(R"({"bank":{"id":")" + std::string(128, 'i') + R"("}})");
    EXPECT_FALSE(c.bank.present);
    EXPECT_EQ(bankStateRefOutcome(c), 0u);
    c = parsed(R"({"bank":{"id":")" + std::string(127, 'i') + R"("}})");
    EXPECT_TRUE(c.bank.present);
    EXPECT_EQ(std::strlen(c.bank.id), 127u);
    EXPECT_STREQ(c.bank.source, "");

    c = parsed(R"({"bank":{"id":"x","source":"elsewhere"}})");
    EXPECT_TRUE(c.bank.present);
    EXPECT_STREQ(c.bank.source, "");
    c = parsed(R"({"bank":{"id":"","source":"hosted"}})");
    EXPECT_FALSE(c.bank.present);
    c = parsed(R"({"bank":{"id":7,"sha256":"ab"}})");
    EXPECT_FALSE(c.bank.present);
}

TEST(ParseStateJson, OverLongBankTextsAreEmptied) {
    const std::string text = R"({"bank":{"id":"x","bankVersion":")" + std::string(32, 'v') +
                             R"(","sha256":")" + std::string(65, 's') + R"(","locator":")" +
                             std::string(1024, 'l') + R"(","presetId":")" + std::string(64, 'p') +
                             R"(","instrument":")" + std::string(64, 'n') + R"("}})";
    const StateChunk c = parsed(text);
    EXPECT_TRUE(c.bank.present);
    EXPECT_STREQ(c.bank.bankVersion, "");
    EXPECT_STREQ(c.bank.sha256, "");
    EXPECT_STREQ(c.bank.locator, "");
    EXPECT_FALSE(c.bank.hasLocator);
    EXPECT_STREQ(c.bank.presetId, "");
    EXPECT_FALSE(c.bank.hasPresetId);
    EXPECT_STREQ(c.bank.instrument, "");

    const std::string fits = R"({"bank":{"id":"x","bankVersion":")" + std::string(31, 'v') +
                             R"(","sha256":")" + std::string(64, 's') + R"(","locator":")" +
                             std::string(1023, 'l') + R"(","presetId":")" + std::string(63, 'p') +
                             R"("}})";
    const StateChunk f = parsed(fits);
    EXPECT_EQ(std::strlen(f.bank.bankVersion), 31u);
    EXPECT_EQ(std::strlen(f.bank.sha256), 64u);
    EXPECT_EQ(std::strlen(f.bank.locator), 1023u);
    EXPECT_TRUE(f.bank.hasLocator);
    EXPECT_EQ(std::strlen(f.bank.presetId), 63u);
}

// A fixed field would end at the NUL and name another bank, folder or preset:
// such a text is not kept, as one too long is not.
TEST(ParseStateJson, BankTextsHoldingANulAreEmptied) {
    StateChunk c = parsed(R"({"bank":{"id":"drums\u0000x"}})");
    EXPECT_FALSE(c.bank.present);
    c = parsed(R"({"bank":{"id":"x","bankVersion":"1\u0000","sha256":"\u0000ab",)"
               R"("locator":"/a\u0000/b","presetId":"p\u00001","instrument":"k\u0000"}})");
    EXPECT_TRUE(c.bank.present);
    EXPECT_STREQ(c.bank.bankVersion, "");
    EXPECT_STREQ(c.bank.sha256, "");
    EXPECT_STREQ(c.bank.locator, "");
    EXPECT_FALSE(c.bank.hasLocator);
    EXPECT_STREQ(c.bank.presetId, "");
    EXPECT_FALSE(c.bank.hasPresetId);
    EXPECT_STREQ(c.bank.instrument, "");
}

TEST(ParseStateJson, ARepeatedBankTextReplacesTheEarlierOne) {
    const StateChunk c = parsed(R"({"bank":{"id":"first","id":"second","locator":"a",)"
                                R"("locator":"b","locator":5}})");
    EXPECT_STREQ(c.bank.id, "second");
    EXPECT_STREQ(c.bank.locator, "b");
}

TEST(ParseStateJson, AuthoredState) {
    StateChunk c = parsed(R"({"authoredState":{"v":3.7,"bytes":"Zm9v","other":{}}})");
    ASSERT_TRUE(c.hasAuthoredState);
    EXPECT_EQ(c.authoredVersion, 3);
    EXPECT_EQ(c.authoredBytes, (std::vector<uint8_t>{'f', 'o', 'o'}));
    c = parsed(R"({"authoredState":{"bytes":"Zg=="}})");
    EXPECT_TRUE(c.hasAuthoredState);
    EXPECT_EQ(c.authoredVersion, 0);
    // A repeated "bytes" replaces the earlier text; a non-string one is skipped.
    c = parsed(R"({"authoredState":{"bytes":"Zm9v","bytes":"Zg==","bytes":7}})");
    EXPECT_EQ(c.authoredBytes, (std::vector<uint8_t>{'f'}));
    for (const char* ignored : {R"({"v":1,"bytes":"Zg="})", R"({"v":1,"bytes":""})",
                                R"({"v":1,"bytes":5})", R"({"v":1})"}) {
        c = parsed(std::string(R"({"authoredState":)") + ignored + "}");
        EXPECT_FALSE(c.hasAuthoredState) << ignored;
    }
}

TEST(ParseStateJson, OverSizedAuthoredStateIsIgnoredAndTheRestApplies) {
    StateChunk c =
        parsed(R"({"authoredState":{"v":1,"bytes":")" + base64(1048577) + R"("},"variation":4})");
    EXPECT_FALSE(c.hasAuthoredState);
    EXPECT_EQ(c.variation, 4);
    c = parsed(R"({"authoredState":{"v":1,"bytes":")" + base64(1048576) + R"("}})");
    EXPECT_TRUE(c.hasAuthoredState);
    EXPECT_EQ(c.authoredBytes.size(), 1048576u);
}

TEST(ParseStateJson, CcMapMember) {
    StateChunk c = parsed(R"({"ccMap":{"version":1,"bindings":[{"cc":7,"path":"tonara.on"}]}})");
    EXPECT_TRUE(c.hasCcMap);
    EXPECT_EQ(c.ccMap.count, 1u);
    c = parsed(R"({"ccMap":[]})");
    EXPECT_TRUE(c.hasCcMap);
    for (const char* value : {"{}", "5", "null", R"("x")", R"({"bindings":1})"}) {
        c = parsed(std::string(R"({"ccMap":)") + value + "}");
        EXPECT_FALSE(c.hasCcMap) << value;
    }
}

TEST(ParseStateJson, NestingLimitBelowTheTopObject) {
    for (int levels : {32, 33}) {
        const std::string text = R"({"future":)" + std::string(std::size_t(levels), '[') +
                                 std::string(std::size_t(levels), ']') + "}";
        StateChunk chunk;
        EXPECT_EQ(parse(text, chunk), levels <= 32) << levels;
    }
    // Inside "params" the values lie one level further in.
    for (int levels : {31, 32}) {
        const std::string text = R"({"params":{"x":)" + std::string(std::size_t(levels), '[') +
                                 std::string(std::size_t(levels), ']') + "}}";
        StateChunk chunk;
        EXPECT_EQ(parse(text, chunk), levels <= 31) << levels;
    }
}

TEST(ParseStateJson, NumbersIgnoreADecimalCommaLocale) {
    testing::DecimalCommaLocale locale;
    ASSERT_TRUE(locale.active()) << "de_DE.UTF-8 is missing; run scripts/install-deps.sh";
    const ParamArray<double> values = {0.5, -12.25, 1};
    const std::string text = writeStateJson({.values = values, .variation = 2});
    EXPECT_EQ(text, R"({"params":{"tonara.on":0.5,"tonara.semitones":-12.25,"tonara.octave":1},)"
                    R"("variation":2})");
    const StateChunk c = parsed(text);
    EXPECT_EQ(c.values[0], 0.5);
    EXPECT_EQ(c.values[1], -12.25);
}

TEST(WriteStateJson, ProcessorDocumentOfThisProduct) {
    const ParamArray<double> values = {1, 7, 0};
    EXPECT_EQ(writeStateJson({.values = values, .variation = 0}),
              R"({"params":{"tonara.on":1,"tonara.semitones":7,"tonara.octave":0},"variation":0})");
}

TEST(WriteStateJson, OptionalMembersAreLeftOutWhenEmpty) {
    const ParamArray<double> values = {0, 0, 0};
    const SamplerPadOverrides noPads;
    const BankStateRefOut noId{nullptr, "1", "ab", "hosted", nullptr, nullptr, nullptr};
    const BankStateRefOut emptyId{"", "1", nullptr, nullptr, nullptr, nullptr, nullptr};
    const uint8_t byte = 1;
    const AuthoredStateOut noBytes{nullptr, 4, 1};
    const AuthoredStateOut zeroSize{&byte, 0, 1};
    const std::string plain =
        R"({"params":{"tonara.on":0,"tonara.semitones":0,"tonara.octave":0}})";
    EXPECT_EQ(
        writeStateJson({.values = values, .bank = &noId, .pads = &noPads, .authored = &noBytes}),
        plain);
    EXPECT_EQ(writeStateJson(
                  {.values = values, .variation = -5, .bank = &emptyId, .authored = &zeroSize}),
              plain);
}

TEST(WriteStateJson, WordsForFaultsAndPrograms) {
    const ParamArray<double> values = {0, 0, 0};
    const auto text = [&](SamplerAssetDiagnostic f, SamplerZoneProgram p) {
        const std::string full = writeStateJson({.values = values, .fault = f, .program = p});
        return full.substr(full.find("}") + 1);
    };
    EXPECT_EQ(
        text(SamplerAssetDiagnostic::unsupportedStereoSource, SamplerZoneProgram::legacySingleZone),
        R"(,"samplerAssetFault":"unsupported-stereo-source"})");
    EXPECT_EQ(text(SamplerAssetDiagnostic(0x53410099), SamplerZoneProgram::legacySingleZone),
              R"(,"samplerAssetFault":"none"})");
    EXPECT_EQ(text(SamplerAssetDiagnostic::none, SamplerZoneProgram::keyZonesPitch),
              R"(,"samplerZoneAbi":"velto-dual-stack-sampler/zone-layer/v1",)"
              R"("samplerZoneVersion":1,"samplerZoneProgram":"key-zones-pitch"})");
    EXPECT_EQ(text(SamplerAssetDiagnostic::none, SamplerZoneProgram(8)),
              R"(,"samplerZoneAbi":"velto-dual-stack-sampler/zone-layer/v1",)"
              R"("samplerZoneVersion":1,"samplerZoneProgram":"legacy-single-zone"})");
}

TEST(StateDocument, ADocumentWithEveryMemberReadsBackTheSameValues) {
    const ParamArray<double> values = {1, -36, 3};
    CcMap map;
    map.count = 2;
    map.bindings[0].param = 1;
    map.bindings[0].cc = 74;
    map.bindings[0].channel = 16;
    map.bindings[0].hasMin = map.bindings[0].hasMax = true;
    map.bindings[0].min = -12;
    map.bindings[0].max = 0.5;
    map.bindings[0].curve = CcCurve::log;
    map.bindings[0].valueMode = CcValueMode::toggle;
    map.bindings[0].takeover = CcTakeover::scaled;
    map.bindings[0].enabled = false;
    map.bindings[1].param = 2;
    map.bindings[1].cc = 1;
    SamplerPadOverrides pads(2);
    pads[0].id = "kick";
    pads[0].mask = kPadGain | kPadMuted;
    pads[0].gain = 0.5;
    pads[0].muted = 1;
    pads[1].id = "sn\"are";
    pads[1].mask = kPadTranspose;
    pads[1].transpose = -2;
    const std::string sha256(64, 'e');
    const BankStateRefOut bank{"drums",  "1.2.0", sha256.c_str(), "user-folder",
                               "preset", "kit",   "/banks/drums"};
    const uint8_t bytes[] = {0, 1, 2, 0xFE, 0xFF};
    const AuthoredStateOut authored{bytes, sizeof bytes, 9};

    const std::string text =
        writeStateJson({values, 12, &map, SamplerAssetDiagnostic::corruptInMemoryAsset,
                        SamplerZoneProgram::chokeAndSustain, &bank, &pads, &authored});
    EXPECT_EQ(text.find(R"({"params":{"tonara.on":1,"tonara.semitones":-36,"tonara.octave":3})"
                        R"(,"variation":12,"ccMap":{"version":1,"bindings":[)"),
              0u);
    EXPECT_NE(text.find(R"(},"samplerAssetFault":"corrupt-in-memory-asset","samplerZoneAbi":)"
                        R"("velto-dual-stack-sampler/zone-layer/v1","samplerZoneVersion":1,)"
                        R"("samplerZoneProgram":"choke-and-sustain","sampler":{"v":1,"pads":)"
                        R"({"kick":{"gain":0.5,"muted":1},"sn\"are":{"transpose":-2}}})"
                        R"(,"bank":{"version":1,"id":"drums","bankVersion":"1.2.0","sha256":")" +
                        std::string(64, 'e') +
                        R"(","locator":"/banks/drums","source":"user-folder","instrument":"kit",)"
                        R"("presetId":"preset"},"authoredState":{"v":9,"bytes":"AAEC/v8="}})"),
              std::string::npos)
        << text;

    const StateChunk c = parsed(text);
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_TRUE(c.hasValue[i]);
        EXPECT_EQ(c.values[i], values[i]);
    }
    EXPECT_EQ(c.variation, 12);
    EXPECT_TRUE(c.hasCcMap);
    EXPECT_TRUE(sameBindings(c.ccMap, map));
    EXPECT_TRUE(c.hasSamplerAssetFault);
    EXPECT_EQ(c.samplerAssetFault, SamplerAssetDiagnostic::corruptInMemoryAsset);
    EXPECT_TRUE(c.hasSamplerZoneProgram);
    EXPECT_EQ(c.samplerZoneProgram, SamplerZoneProgram::chokeAndSustain);
    EXPECT_TRUE(c.hasPadOverrides);
    EXPECT_EQ(c.padOverrides, pads);
    EXPECT_TRUE(c.bank.present);
    EXPECT_STREQ(c.bank.id, "drums");
    EXPECT_STREQ(c.bank.bankVersion, "1.2.0");
    EXPECT_STREQ(c.bank.sha256, bank.sha256);
    EXPECT_STREQ(c.bank.source, "user-folder");
    EXPECT_STREQ(c.bank.presetId, "preset");
    EXPECT_TRUE(c.bank.hasPresetId);
    EXPECT_STREQ(c.bank.instrument, "kit");
    EXPECT_STREQ(c.bank.locator, "/banks/drums");
    EXPECT_TRUE(c.bank.hasLocator);
    EXPECT_TRUE(c.hasAuthoredState);
    EXPECT_EQ(c.authoredVersion, 9);
    EXPECT_EQ(c.authoredBytes, std::vector<uint8_t>(bytes, bytes + sizeof bytes));

    // Every truncation of the full document is refused, without reading past it.
    for (std::size_t n = 0; n < text.size(); ++n) {
        StateChunk partial;
        EXPECT_FALSE(parse(text.substr(0, n), partial)) << n;
    }
}

TEST(StateDocument, BankSourceDefaultsToEmbedded) {
    const ParamArray<double> values = {0, 0, 0};
    const BankStateRefOut bank{"b", nullptr, nullptr, "", nullptr, nullptr, nullptr};
    const std::string text = writeStateJson({.values = values, .bank = &bank});
    EXPECT_NE(text.find(R"(,"bank":{"version":1,"id":"b","source":"embedded"}})"),
              std::string::npos)
        << text;
    EXPECT_STREQ(parsed(text).bank.source, "embedded");
}

TEST(StateDocument, ControllerReducedDocumentParses) {
    CcMap map;
    map.count = 1;
    map.bindings[0].cc = 11;
    std::string text = "{\"ccMap\":";
    writeCcMapJson(text, map);
    text += R"(,"sampler":{"v":1,"pads":{"a":{"pan":-1}}}})";
    const StateChunk c = parsed(text);
    EXPECT_TRUE(c.hasCcMap);
    EXPECT_EQ(c.ccMap.bindings[0].cc, 11);
    EXPECT_TRUE(c.hasPadOverrides);
    EXPECT_EQ(c.padOverrides.size(), 1u);
    EXPECT_FALSE(c.hasValue[0]);
    expectDefaults(parsed("{}"));
}

TEST(StateDocumentWords, KnownNames) {
    EXPECT_TRUE(samplerZoneProgramNameKnown("one-shot-drum"));
    EXPECT_TRUE(samplerZoneProgramNameKnown("legacy-single-zone"));
    EXPECT_FALSE(samplerZoneProgramNameKnown("One-shot-drum"));
    EXPECT_FALSE(samplerZoneProgramNameKnown(""));
    EXPECT_FALSE(samplerZoneProgramNameKnown(nullptr));
    EXPECT_EQ(samplerZoneProgramFromName("voice-limit-steal"), SamplerZoneProgram::voiceLimitSteal);
    EXPECT_EQ(samplerZoneProgramFromName("looped-pad-release"),
              SamplerZoneProgram::loopedPadRelease);
    EXPECT_EQ(samplerZoneProgramFromName("nope"), SamplerZoneProgram::legacySingleZone);
    EXPECT_EQ(samplerZoneProgramFromName(nullptr), SamplerZoneProgram::legacySingleZone);
    for (const char* source : {"embedded", "module-relative", "user-folder", "hosted"})
        EXPECT_TRUE(bankSourceNameKnown(source)) << source;
    for (const char* source : {"", "Hosted", "hosted ", "url"})
        EXPECT_FALSE(bankSourceNameKnown(source)) << source;
    EXPECT_FALSE(bankSourceNameKnown(nullptr));
}

TEST(ParseStateJson, ARefusalSaysWhereAndWhy) {
    const struct {
        const char* text;
        std::size_t offset;
        const char* reason;
    } cases[] = {
        {R"({"params":{"tonara.on":1},"variation":"x"})", 38,
         "expected a number for \"variation\""},
        {R"({"params":[1]})", 10, "expected an object for \"params\""},
        {R"({"ccMap":{"bindings":[{"cc":1,"path":5}]}})", 37, "expected a string for \"path\""},
        {R"({"sampler":{"v":1,"pads":{"kick":{"gain":1,}}}})", 43,
         "expected a member name in \"kick\""},
        {"{} x", 3, "expected the end of the text"},
    };
    for (const auto& c : cases) {
        ExactText text(c.text);
        StateChunk chunk;
        json::ReadError error;
        ASSERT_FALSE(parseStateJson(text.data(), text.size(), chunk, &error)) << c.text;
        EXPECT_EQ(error.offset, c.offset) << c.text;
        EXPECT_EQ(json::describe(error), c.reason) << c.text;
    }
}

} // namespace
} // namespace velto
