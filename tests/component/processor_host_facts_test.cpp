// The host facts the processor sends the controller through the built bundle:
// when it sends them, and the 1312 bytes of the record.

#include "tests/component/processor_support.h"

#include "diagnostics/host_facts.h"

#include <cstring>

namespace velto::testing {
namespace {

using namespace Steinberg;
using namespace Steinberg::Vst;

using ProcessorHostFactsTest = RunningProcessorTest;

// The record a processor without audio buses sends for a setup.
HostFacts expectedFacts(double rate, int32_t maxBlock, int32_t mode) {
    HostFacts facts;
    facts.sampleRate = rate;
    facts.maxBlockFrames = maxBlock;
    facts.processMode = mode;
    return facts;
}

// The last record sent, read as the controller reads it.
std::optional<HostFacts> lastFacts(host::PluginInstance& plugin) {
    const auto message = plugin.toController().last("velto.diag.hostFacts");
    if (!message) return std::nullopt;
    const auto bytes = message->json();
    HostFacts facts;
    if (!bytes || !hostFactsFromBytes(bytes->data(), bytes->size(), facts)) return std::nullopt;
    return facts;
}

void expectSameBytes(const HostFacts& actual, const HostFacts& expected) {
    EXPECT_EQ(actual.sampleRate, expected.sampleRate);
    EXPECT_EQ(actual.maxBlockFrames, expected.maxBlockFrames);
    EXPECT_EQ(actual.processMode, expected.processMode);
    EXPECT_EQ(actual.sampleSize, expected.sampleSize);
    EXPECT_EQ(actual.latencySamples, expected.latencySamples);
    EXPECT_EQ(actual.lastBlockFrames, expected.lastBlockFrames);
    EXPECT_EQ(actual.busCount, expected.busCount);
    EXPECT_EQ(std::memcmp(&actual, &expected, sizeof actual), 0)
        << "every other byte as a new record has it";
}

TEST_F(ProcessorHostFactsTest, SentAfterSetupActivationAndBusArrangements) {
    auto plugin = makeInstance();
    ASSERT_TRUE(plugin);
    auto count = [&] { return plugin->toController().count("velto.diag.hostFacts"); };
    EXPECT_EQ(count(), 0u) << "nothing before a setup";

    ASSERT_EQ(plugin->setupProcessing(44100, 512), kResultOk);
    EXPECT_EQ(count(), 1u);
    const auto message = plugin->toController().last("velto.diag.hostFacts");
    ASSERT_TRUE(message && message->json());
    EXPECT_EQ(message->json()->size(), 1312u);
    auto facts = lastFacts(*plugin);
    ASSERT_TRUE(facts);
    expectSameBytes(*facts, expectedFacts(44100, 512, 0));

    ASSERT_EQ(plugin->setActive(true), kResultOk);
    EXPECT_EQ(count(), 2u);
    ASSERT_EQ(plugin->setActive(false), kResultOk);
    EXPECT_EQ(count(), 2u) << "deactivating sends nothing";

    SpeakerArrangement stereo = SpeakerArr::kStereo;
    EXPECT_EQ(plugin->processor()->setBusArrangements(&stereo, 1, &stereo, 1), kResultFalse);
    EXPECT_EQ(count(), 2u) << "a refused arrangement sends nothing";
    ASSERT_EQ(plugin->processor()->setBusArrangements(nullptr, 0, nullptr, 0), kResultOk);
    EXPECT_EQ(count(), 3u);
    facts = lastFacts(*plugin);
    ASSERT_TRUE(facts);
    expectSameBytes(*facts, expectedFacts(44100, 512, 0));

    EXPECT_EQ(plugin->setupProcessing(44100, 512, kSample64), kResultFalse);
    EXPECT_EQ(count(), 3u) << "a refused setup sends nothing";
}

struct ModeCase {
    int32 vstMode;
    int32 factsMode;
};

// VST 3 counts realtime, prefetch, offline; the record counts realtime,
// offline, prefetch.
TEST_F(ProcessorHostFactsTest, RecordsTheSetupOfEachActivation) {
    auto plugin = makeInstance();
    ASSERT_TRUE(plugin);
    const ModeCase modes[] = {{kRealtime, 0}, {kPrefetch, 2}, {kOffline, 1}};
    for (const ModeCase& m : modes) {
        SCOPED_TRACE(m.vstMode);
        ASSERT_EQ(plugin->setupProcessing(96000, 1024, kSample32, m.vstMode), kResultOk);
        ASSERT_EQ(plugin->setActive(true), kResultOk);
        const auto facts = lastFacts(*plugin);
        ASSERT_TRUE(facts);
        expectSameBytes(*facts, expectedFacts(96000, 1024, m.factsMode));
        ASSERT_EQ(plugin->setActive(false), kResultOk);
    }
}

} // namespace
} // namespace velto::testing
