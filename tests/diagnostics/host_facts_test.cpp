#include "diagnostics/host_facts.h"
#include "diagnostics/host_facts_json.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

namespace velto {
namespace {

std::vector<uint8_t> bytesOf(const HostFacts& facts) {
    std::vector<uint8_t> bytes(sizeof facts);
    std::memcpy(bytes.data(), &facts, sizeof facts);
    return bytes;
}

void putInt32(std::vector<uint8_t>& bytes, std::size_t offset, int32_t value) {
    std::memcpy(bytes.data() + offset, &value, sizeof value);
}

std::string hostJson(const HostFacts& facts) {
    std::string out;
    writeDiagnosticHostJson(out, facts);
    return out;
}

// A record as the processor sends it after a typical setup.
HostFacts configured() {
    HostFacts f;
    f.sampleRate = 48000;
    f.maxBlockFrames = 512;
    return f;
}

TEST(HostFactsRecord, FreshRecordBytesAtTheirWireOffsets) {
    std::vector<uint8_t> expected(1312, 0);
    putInt32(expected, 724, -1); // lastBlockFrames
    putInt32(expected, 732, 32); // sampleSize
    EXPECT_EQ(bytesOf(HostFacts{}), expected);

    HostFacts f;
    setHostIdentity(f, "pluginval");
    f.sampleRate = 2.0;
    f.maxBlockFrames = 0x01020304;
    f.tailKind = 2;
    f.bypassed = 1;
    f.addBus("in0", true, 2, true, "stereo");
    const std::vector<uint8_t> b = bytesOf(f);
    EXPECT_EQ(std::memcmp(b.data(), "pluginval", 10), 0);
    EXPECT_EQ(b[704], 1);
    double rate = 0;
    std::memcpy(&rate, b.data() + 712, 8);
    EXPECT_EQ(rate, 2.0);
    EXPECT_EQ(b[720], 0x04); // little-endian int32
    EXPECT_EQ(b[740], 2);
    EXPECT_EQ(b[761], 1);
    EXPECT_EQ(std::memcmp(b.data() + 764, "in0", 4), 0);
    EXPECT_EQ(b[764 + 32], 1); // isInput
    EXPECT_EQ(b[764 + 36], 2); // channels
    EXPECT_EQ(b[764 + 40], 1); // active
    EXPECT_EQ(std::memcmp(b.data() + 764 + 41, "stereo", 7), 0);
    EXPECT_EQ(b[1308], 1); // busCount
}

TEST(HostFactsRecord, AddBusCutsTextsAndStopsAtEight) {
    HostFacts f;
    const std::string longId(40, 'i');
    const std::string longLayout(30, 'l');
    f.addBus(longId.c_str(), false, 6, false, longLayout.c_str());
    f.addBus(nullptr, true, 1, true, nullptr);
    EXPECT_EQ(std::string(f.buses[0].id), std::string(31, 'i'));
    EXPECT_EQ(std::string(f.buses[0].layout), std::string(23, 'l'));
    EXPECT_EQ(f.buses[0].isInput, 0);
    EXPECT_EQ(f.buses[0].channels, 6);
    EXPECT_EQ(f.buses[1].id[0], '\0');
    EXPECT_EQ(f.buses[1].layout[0], '\0');
    for (int i = 2; i < 9; ++i)
        f.addBus("in", true, 2, true, "stereo");
    EXPECT_EQ(f.busCount, 8u);
    // The ninth bus left no trace anywhere in the record.
    HostFacts eight = f;
    f.addBus("ninth", true, 2, true, "mono");
    EXPECT_EQ(bytesOf(f), bytesOf(eight));
}

TEST(HostFactsRecord, FromBytesTakesExactlyTheWireSize) {
    HostFacts sent = configured();
    setHostIdentity(sent, "Some Host");
    const std::vector<uint8_t> wire = bytesOf(sent);

    HostFacts got;
    ASSERT_TRUE(hostFactsFromBytes(wire.data(), wire.size(), got));
    EXPECT_EQ(bytesOf(got), wire);

    const HostFacts untouched;
    for (std::size_t size : {std::size_t{0}, std::size_t{1311}, std::size_t{1313}}) {
        std::vector<uint8_t> other(size, 0xAB);
        HostFacts out;
        EXPECT_FALSE(hostFactsFromBytes(other.data(), other.size(), out)) << size;
        EXPECT_EQ(bytesOf(out), bytesOf(untouched)) << size;
    }
    EXPECT_FALSE(hostFactsFromBytes(nullptr, 1312, got));
}

TEST(ValidatorHost, FirstMatchingTestWins) {
    const struct {
        const char* name;
        ValidatorHost expected;
    } cases[] = {
        {"pluginval", ValidatorHost::pluginval},
        {"Pluginval 1.0", ValidatorHost::pluginval},
        {"pluginval validator", ValidatorHost::pluginval},
        {"auval", ValidatorHost::auval},
        {"auval by velto", ValidatorHost::auval},
        {"clap-validator", ValidatorHost::clapValidator},
        {"clap_validator", ValidatorHost::clapValidator},
        {"steinberg-validator", ValidatorHost::steinbergValidator},
        {"VST3 Validator", ValidatorHost::steinbergValidator},
        {"clap validator", ValidatorHost::steinbergValidator},
        {"velto-probe", ValidatorHost::veltoProbe},
        {"Velto Host", ValidatorHost::veltoProbe},
        {"Bitwig Studio", ValidatorHost::none},
        {"PLUGINVAL", ValidatorHost::none},
        {"VALIDATOR", ValidatorHost::none},
        {"VELTO", ValidatorHost::none},
        {"", ValidatorHost::none},
        {nullptr, ValidatorHost::none},
        // Short names never match: every needle has at least five characters.
        {"plug", ValidatorHost::none},
        {"auva", ValidatorHost::none},
        {"clap", ValidatorHost::none},
        {"vali", ValidatorHost::none},
        {"Velt", ValidatorHost::none},
        {"velt", ValidatorHost::none},
    };
    for (const auto& c : cases)
        EXPECT_EQ(classifyValidatorHost(c.name), c.expected) << (c.name ? c.name : "(null)");
}

TEST(ValidatorHost, WordsInTheHostBlock) {
    const struct {
        const char* name;
        const char* word;
    } cases[] = {
        {"pluginval", R"("validatorHost":"pluginval")"},
        {"clap-validator", R"("validatorHost":"clap-validator")"},
        {"auval", R"("validatorHost":"auval")"},
        {"steinberg-validator", R"("validatorHost":"steinberg-validator")"},
        {"velto-probe", R"("validatorHost":"velto-probe")"},
    };
    for (const auto& c : cases) {
        HostFacts f;
        setHostIdentity(f, c.name);
        EXPECT_EQ(hostJson(f),
                  std::string(R"({"hostName":")") + c.name + "\"," + c.word +
                      R"(,"sampleRate":0,"maxBlockFrames":0,"processMode":"realtime",)"
                      R"("sampleSize":32,"latencySamples":0,"tailSamples":"unreported",)"
                      R"("buses":[]})");
    }
    HostFacts unknown;
    unknown.validatorHost = 9;
    EXPECT_EQ(hostJson(unknown).find("validatorHost"), std::string::npos);
}

TEST(HostIdentity, NameIsCutAndClassifiedAsStored) {
    HostFacts f;
    const std::string name = std::string(127, 'h') + "velto";
    setHostIdentity(f, name.c_str());
    EXPECT_EQ(std::string(f.hostName), std::string(127, 'h'));
    EXPECT_EQ(f.validatorHost, static_cast<uint8_t>(ValidatorHost::none));
    setHostIdentity(f, "velto");
    EXPECT_EQ(f.validatorHost, static_cast<uint8_t>(ValidatorHost::veltoProbe));
    EXPECT_EQ(std::memcmp(f.hostName + 5, std::string(123, '\0').data(), 123), 0);
}

TEST(HostIdentity, AdoptionKeepsTheControllersIdentityWithinLimits) {
    HostFacts own;
    std::memset(own.hostName, 'n', sizeof own.hostName); // no NUL at all
    std::memset(own.hostVersion, 'v', sizeof own.hostVersion);
    std::memset(own.hostPath, 'p', sizeof own.hostPath);
    own.validatorHost = 5;

    HostFacts incoming = configured();
    setHostIdentity(incoming, "auval");
    std::strcpy(incoming.hostVersion, "9");
    incoming.latencySamples = 7;
    incoming.addBus("out0", false, 2, true, "stereo");

    const HostFacts adopted = adoptedHostFacts(own, incoming);
    EXPECT_EQ(std::string(adopted.hostName), std::string(127, 'n'));
    EXPECT_EQ(std::string(adopted.hostVersion), std::string(63, 'v'));
    EXPECT_EQ(std::string(adopted.hostPath), std::string(511, 'p'));
    EXPECT_EQ(adopted.validatorHost, 5);
    EXPECT_EQ(adopted.sampleRate, 48000);
    EXPECT_EQ(adopted.latencySamples, 7);
    ASSERT_EQ(adopted.busCount, 1u);
    EXPECT_STREQ(adopted.buses[0].id, "out0");
}

TEST(HostBlock, FreshRecord) {
    EXPECT_EQ(hostJson(HostFacts{}),
              R"({"sampleRate":0,"maxBlockFrames":0,"processMode":"realtime","sampleSize":32,)"
              R"("latencySamples":0,"tailSamples":"unreported","buses":[]})");
}

TEST(HostBlock, EveryMember) {
    HostFacts f;
    setHostIdentity(f, "Host \"Q\"");
    std::strcpy(f.hostVersion, "1.2");
    std::strcpy(f.hostPath, "/opt/h");
    f.sampleRate = 44100;
    f.maxBlockFrames = 100000;
    f.lastBlockFrames = 0;
    f.processMode = 1;
    f.sampleSize = 64;
    f.latencySamples = 34;
    f.tailKind = 1;
    f.tailSamples = 480;
    f.internalSampleRate = 48000;
    f.bypassKnown = 1;
    f.bypassed = 0;
    f.addBus("in0", true, 2, true, "stereo");
    f.addBus("out0", false, 5, false, "");
    EXPECT_EQ(hostJson(f),
              R"({"hostName":"Host \"Q\"","hostVersion":"1.2","hostPath":"/opt/h",)"
              R"("sampleRate":44100,"maxBlockFrames":1e+05,"lastBlockFrames":0,)"
              R"("processMode":"offline","sampleSize":64,"latencySamples":34,"tailSamples":480,)"
              R"("internalSampleRate":48000,"buses":[{"id":"in0","direction":"input","channels":2,)"
              R"("active":true,"layout":"stereo"},{"id":"out0","direction":"output","channels":5,)"
              R"("active":false}],"bypassed":false})");
}

TEST(HostBlock, OddValues) {
    const struct {
        std::function<void(HostFacts&)> change;
        const char* part;
    } cases[] = {
        {[](HostFacts& f) { f.sampleRate = std::nan(""); }, R"({"sampleRate":null,)"},
        {[](HostFacts& f) {
             f.tailKind = 2;
             f.tailSamples = 5;
         },
         R"("tailSamples":"infinite")"},
        {[](HostFacts& f) { f.tailKind = 9; }, R"("tailSamples":"unreported")"},
        {[](HostFacts& f) { f.processMode = 2; }, R"("processMode":"prefetch")"},
        {[](HostFacts& f) { f.processMode = 7; }, R"("processMode":"realtime")"},
        {[](HostFacts& f) { f.internalSampleRate = INFINITY; }, R"("internalSampleRate":null)"},
        {[](HostFacts& f) {
             f.bypassKnown = 2;
             f.bypassed = 3;
         },
         R"("bypassed":true})"},
    };
    for (const auto& c : cases) {
        HostFacts f;
        c.change(f);
        EXPECT_NE(hostJson(f).find(c.part), std::string::npos) << c.part << "\n" << hostJson(f);
    }
    HostFacts negative;
    negative.internalSampleRate = -1;
    negative.lastBlockFrames = -7;
    EXPECT_EQ(hostJson(negative), hostJson(HostFacts{}));
}

TEST(HostBlock, UntrustedRecordIsReadWithinItsFields) {
    auto f = std::make_unique<HostFacts>();
    std::memset(f->hostName, 'n', sizeof f->hostName);
    f->busCount = 1000;
    for (HostBusFact& bus : f->buses) {
        std::memset(bus.id, 'a', sizeof bus.id);
        std::memset(bus.layout, 'm', sizeof bus.layout);
    }
    const std::string text = hostJson(*f);
    EXPECT_EQ(text.rfind("{\"hostName\":\"" + std::string(128, 'n') + "\",", 0), 0u);
    const std::string bus = R"({"id":")" + std::string(32, 'a') +
                            R"(","direction":"output","channels":0,"active":false,"layout":")" +
                            std::string(24, 'm') + "\"}";
    std::string buses = "[" + bus;
    for (int i = 1; i < 8; ++i)
        buses += "," + bus;
    buses += "]";
    EXPECT_NE(text.find(buses + "}"), std::string::npos);
}

// Change kinds: each row changes the fields of one or more rules; the first
// rule that applies names the kind.
TEST(HostChangeKind, RulesInOrder) {
    using F = HostFacts&;
    const struct {
        const char* what;
        std::function<void(F)> change;
        const char* kind;
    } cases[] = {
        {"nothing", [](F) {}, nullptr},
        {"identity only",
         [](F f) {
             setHostIdentity(f, "pluginval");
             std::strcpy(f.hostPath, "/x");
         },
         nullptr},
        {"rate", [](F f) { f.sampleRate = 44100; }, "sampleRateChanged"},
        {"rate and block",
         [](F f) {
             f.sampleRate = 1;
             f.maxBlockFrames = 1;
         },
         "sampleRateChanged"},
        {"block and buses",
         [](F f) {
             f.maxBlockFrames = 64;
             f.addBus("in1", true, 2, true, "");
         },
         "blockSizeChanged"},
        {"bus added",
         [](F f) {
             f.addBus("in1", true, 2, true, "");
             f.latencySamples = 3;
         },
         "busLayoutChanged"},
        {"bus layout", [](F f) { std::strcpy(f.buses[0].layout, "mono"); }, "busLayoutChanged"},
        {"bus id", [](F f) { std::strcpy(f.buses[0].id, "in1"); }, "busLayoutChanged"},
        {"bus direction", [](F f) { f.buses[0].isInput = 0; }, "busLayoutChanged"},
        {"bus channels", [](F f) { f.buses[0].channels = 1; }, "busLayoutChanged"},
        {"bus active", [](F f) { f.buses[0].active = 0; }, "busLayoutChanged"},
        {"latency and tail",
         [](F f) {
             f.latencySamples = 3;
             f.tailKind = 1;
         },
         "latencyChanged"},
        {"tail samples and mode",
         [](F f) {
             f.tailSamples = 3;
             f.processMode = 1;
         },
         "tailChanged"},
        {"tail kind", [](F f) { f.tailKind = 2; }, "tailChanged"},
        {"mode and bypass",
         [](F f) {
             f.processMode = 2;
             f.bypassKnown = 1;
         },
         "processModeChanged"},
        {"bypass learnt",
         [](F f) {
             f.bypassKnown = 1;
             f.lastBlockFrames = 5;
         },
         "bypassChanged"},
        {"last block and size",
         [](F f) {
             f.lastBlockFrames = 5;
             f.sampleSize = 64;
         },
         "blockSizeChanged"},
        {"sample size and internal rate",
         [](F f) {
             f.sampleSize = 64;
             f.internalSampleRate = 1;
         },
         "configured"},
        {"internal rate", [](F f) { f.internalSampleRate = 96000; }, "sampleRateChanged"},
    };
    HostFacts base = configured();
    base.lastBlockFrames = 256;
    base.internalSampleRate = 48000;
    base.addBus("in0", true, 2, true, "stereo");
    for (const auto& c : cases) {
        HostFacts current = base;
        c.change(current);
        const char* kind = diagnosticHostChangeKind(base, current);
        if (c.kind) {
            ASSERT_NE(kind, nullptr) << c.what;
            EXPECT_STREQ(kind, c.kind) << c.what;
        } else {
            EXPECT_EQ(kind, nullptr) << c.what;
        }
    }
}

TEST(HostChangeKind, BypassNeedsTheCurrentValueKnown) {
    const struct {
        uint8_t prevKnown, prevBypassed, curKnown, curBypassed;
        bool changed;
    } cases[] = {
        {0, 0, 1, 0, true},                       // learnt, even as "not bypassed"
        {1, 0, 1, 1, true},  {1, 1, 1, 2, false}, // both non-zero: both bypassed
        {1, 1, 0, 0, false},                      // no longer known: not a change
        {0, 0, 0, 1, false},
    };
    for (const auto& c : cases) {
        HostFacts p, n;
        p.bypassKnown = c.prevKnown;
        p.bypassed = c.prevBypassed;
        n.bypassKnown = c.curKnown;
        n.bypassed = c.curBypassed;
        EXPECT_EQ(diagnosticHostChangeKind(p, n) != nullptr, c.changed);
        std::string delta;
        EXPECT_EQ(writeDiagnosticHostDeltaJson(delta, p, n), c.changed);
        if (c.changed) {
            EXPECT_EQ(delta, c.curBypassed ? R"({"bypassed":true})" : R"({"bypassed":false})");
        }
    }
}

TEST(HostDelta, SampleSizeOnly) {
    const HostFacts previous = configured();
    HostFacts current = previous;
    current.sampleSize = 64;
    EXPECT_STREQ(diagnosticHostChangeKind(previous, current), "configured");
    std::string delta;
    ASSERT_TRUE(writeDiagnosticHostDeltaJson(delta, previous, current));
    EXPECT_EQ(delta, R"({"sampleSize":64})");
    std::string message;
    ASSERT_TRUE(writeDiagnosticHostChangedJson(message, previous, current, 3, 0));
    EXPECT_EQ(message, R"({"type":"velto.hostChanged","host":{"sampleSize":64},)"
                       R"("event":{"seq":3,"timeMs":0,"kind":"configured"}})");
}

TEST(HostDelta, ChangesWithoutAMember) {
    // A new last block size of -1 (unknown), or an internal rate gone to 0,
    // names a kind but has nothing to tell the editor.
    const struct {
        const char* what;
        std::function<void(HostFacts&)> change;
        const char* kind;
    } cases[] = {
        {"last block unknown", [](HostFacts& f) { f.lastBlockFrames = -1; }, "blockSizeChanged"},
        {"internal rate 0", [](HostFacts& f) { f.internalSampleRate = 0; }, "sampleRateChanged"},
        {"bypass forgotten", [](HostFacts& f) { f.bypassKnown = 0; }, nullptr},
    };
    for (const auto& c : cases) {
        HostFacts previous = configured();
        previous.lastBlockFrames = 512;
        previous.internalSampleRate = 48000;
        previous.bypassKnown = 1;
        HostFacts current = previous;
        c.change(current);
        const char* kind = diagnosticHostChangeKind(previous, current);
        EXPECT_STREQ(kind ? kind : "", c.kind ? c.kind : "") << c.what;
        std::string out = "x";
        EXPECT_FALSE(writeDiagnosticHostDeltaJson(out, previous, current)) << c.what;
        EXPECT_FALSE(writeDiagnosticHostChangedJson(out, previous, current, 1, 0)) << c.what;
        EXPECT_EQ(out, "x") << c.what;
    }
}

TEST(HostDelta, EveryMemberInOrder) {
    HostFacts previous;
    previous.tailKind = 1;
    previous.tailSamples = 10;
    HostFacts current;
    setHostIdentity(current, "velto"); // identity never appears
    current.sampleRate = std::nan("");
    current.maxBlockFrames = 128;
    current.lastBlockFrames = 64;
    current.processMode = 2;
    current.sampleSize = 64;
    current.latencySamples = -3;
    current.tailKind = 1;
    current.tailSamples = 11;
    current.internalSampleRate = 48000;
    current.addBus("in0", true, 1, true, "mono");
    current.bypassKnown = 1;
    current.bypassed = 1;
    std::string delta;
    ASSERT_TRUE(writeDiagnosticHostDeltaJson(delta, previous, current));
    EXPECT_EQ(delta, R"({"sampleRate":null,"maxBlockFrames":128,"lastBlockFrames":64,)"
                     R"("processMode":"prefetch","sampleSize":64,"latencySamples":-3,)"
                     R"("tailSamples":11,"internalSampleRate":48000,"buses":[{"id":"in0",)"
                     R"("direction":"input","channels":1,"active":true,"layout":"mono"}],)"
                     R"("bypassed":true})");
    std::string message;
    ASSERT_TRUE(writeDiagnosticHostChangedJson(message, previous, current, 100000, std::nan("")));
    EXPECT_EQ(message, R"({"type":"velto.hostChanged","host":)" + delta +
                           R"(,"event":{"seq":1e+05,"timeMs":null,"kind":"sampleRateChanged"}})");
}

TEST(HostChangeEvent, RecordsTheKindWithItsDetails) {
    const struct {
        std::function<void(HostFacts&)> change;
        const char* json; // the event as written, from "kind" on
    } cases[] = {
        {[](HostFacts& f) { f.latencySamples = 64; },
         R"("kind":"latencyChanged","detail":{"latencySamples":64,"previous":0,"reported":true}})"},
        {[](HostFacts& f) { f.sampleRate = 96000; },
         R"("kind":"sampleRateChanged","detail":{"sampleRate":96000,"previous":48000}})"},
        {[](HostFacts& f) { f.internalSampleRate = 44100; },
         R"("kind":"sampleRateChanged","detail":{"sampleRate":48000,"previous":48000}})"},
        {[](HostFacts& f) { f.maxBlockFrames = 1024; },
         R"("kind":"blockSizeChanged","detail":{"maxBlockFrames":1024,"previous":512}})"},
        {[](HostFacts& f) { f.addBus("out0", false, 2, true, "stereo"); },
         R"("kind":"busLayoutChanged","detail":{"buses":1,"layout":"stereo"}})"},
        {[](HostFacts& f) {
             f.busCount = 9;
             std::memset(f.buses[0].layout, 'L', sizeof f.buses[0].layout);
         },
         R"("kind":"busLayoutChanged","detail":{"buses":8,"layout":"LLLLLLLLLLLLLLLLLLLLLLLL"}})"},
        {[](HostFacts& f) { f.processMode = 1; },
         R"("kind":"processModeChanged","detail":{"processMode":1}})"},
        {[](HostFacts& f) {
             f.bypassKnown = 1;
             f.bypassed = 1;
         },
         R"("kind":"bypassChanged","detail":{"bypassed":true}})"},
        {[](HostFacts& f) { f.tailKind = 2; }, R"("kind":"tailChanged"})"},
        {[](HostFacts& f) { f.sampleSize = 64; }, R"("kind":"configured"})"},
    };
    for (const auto& c : cases) {
        auto log = std::make_unique<DiagnosticLifecycleLog>();
        const HostFacts previous = configured();
        HostFacts current = previous;
        c.change(current);
        const DiagnosticLifecycleEvent* event = recordHostFactsChange(*log, previous, current);
        ASSERT_NE(event, nullptr) << c.json;
        EXPECT_EQ(log->count(), 1u);
        EXPECT_EQ(event->atFrame, -1);
        std::string out;
        writeDiagnosticLifecycleEventJson(out, *event);
        const std::string tail = c.json;
        ASSERT_GE(out.size(), tail.size());
        EXPECT_EQ(out.substr(out.size() - tail.size()), tail);
    }
    auto log = std::make_unique<DiagnosticLifecycleLog>();
    EXPECT_EQ(recordHostFactsChange(*log, configured(), configured()), nullptr);
    EXPECT_EQ(log->count(), 0u);
}

TEST(IdentityBlock, FixedTextAndOptionalUiFacts) {
    const std::string head =
        R"({"moduleId":"music.velto.tonara","name":"Tonara","vendor":"Velto Music",)"
        R"("version":"0.1.0","hostClass":"effect","target":")";
    const std::string middle =
        R"(","sdkVersion":"0.0.0","build":{"mode":"production","configuration":"Release"})";
    const std::string tail =
        R"(,"ratePolicy":{"mode":"host-native"},"state":{"version":1,"maxBytes":65536},)"
        R"("ports":[{"id":"midi-in","kind":"midi","direction":"input","busRole":"main"}]})";

    UiBundleFacts empty;
    UiBundleFacts some;
    std::strcpy(some.buildTime, "2024-01-02");
    std::strcpy(some.sha256, "ab");
    UiBundleFacts all = some;
    std::strcpy(all.sourceRevision, "r\"1");
    const struct {
        DiagnosticTarget target;
        const UiBundleFacts* ui;
        const char* word;
        const char* uiPart;
    } cases[] = {
        {DiagnosticTarget::vst3, nullptr, "vst3", ""},
        {DiagnosticTarget::vst3, &empty, "vst3", ""},
        {DiagnosticTarget::clap, &some, "clap",
         R"(,"ui":{"buildTime":"2024-01-02","sha256":"ab"})"},
        {DiagnosticTarget::au, &all, "au",
         R"(,"ui":{"buildTime":"2024-01-02","sourceRevision":"r\"1","sha256":"ab"})"},
        {DiagnosticTarget::standalone, nullptr, "standalone", ""},
        {DiagnosticTarget::offline, nullptr, "offline", ""},
        {static_cast<DiagnosticTarget>(9), nullptr, "offline", ""},
    };
    for (const auto& c : cases) {
        std::string out;
        writeDiagnosticIdentityJson(out, c.target, c.ui);
        EXPECT_EQ(out, head + c.word + middle + c.uiPart + tail);
    }
}

} // namespace
} // namespace velto
