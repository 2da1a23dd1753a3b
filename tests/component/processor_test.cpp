// The processor through the built bundle: its buses, the sample sizes it
// takes, and the answers a host gets when it asks for what the processor
// refuses or calls it out of order.

#include "tests/support/bundle_under_test.h"

#include "host/text.h"

namespace velto::testing {
namespace {

using namespace Steinberg;
using namespace Steinberg::Vst;

using ProcessorTest = BundleTest;

TEST_F(ProcessorTest, HasOneEventBusEachWayAndNoAudioBuses) {
    auto plugin = makeInstance(processorOnly());
    ASSERT_TRUE(plugin);
    IComponent* c = plugin->component();
    EXPECT_EQ(c->getBusCount(kAudio, kInput), 0);
    EXPECT_EQ(c->getBusCount(kAudio, kOutput), 0);
    ASSERT_EQ(c->getBusCount(kEvent, kInput), 1);
    ASSERT_EQ(c->getBusCount(kEvent, kOutput), 1);

    struct Want {
        BusDirection dir;
        const char* name;
    };
    for (const Want& want : {Want{kInput, "Event In"}, Want{kOutput, "Event Out"}}) {
        BusInfo info{};
        ASSERT_EQ(c->getBusInfo(kEvent, want.dir, 0, info), kResultOk);
        EXPECT_EQ(host::utf8(info.name), want.name);
        EXPECT_EQ(info.mediaType, kEvent);
        EXPECT_EQ(info.direction, want.dir);
        EXPECT_EQ(info.channelCount, 16) << "every MIDI channel";
        EXPECT_EQ(info.busType, kMain);
        EXPECT_EQ(info.flags, static_cast<uint32>(BusInfo::kDefaultActive));
        EXPECT_NE(c->getBusInfo(kEvent, want.dir, 1, info), kResultOk);
    }
    SpeakerArrangement arrangement = 0;
    EXPECT_NE(plugin->processor()->getBusArrangement(kInput, 0, arrangement), kResultTrue);
}

TEST_F(ProcessorTest, TakesThirtyTwoBitSamplesOnly) {
    auto plugin = makeInstance(processorOnly());
    ASSERT_TRUE(plugin);
    EXPECT_EQ(plugin->processor()->canProcessSampleSize(kSample32), kResultTrue);
    EXPECT_EQ(plugin->processor()->canProcessSampleSize(kSample64), kResultFalse);
    EXPECT_EQ(plugin->setupProcessing(44100, 512, kSample64), kResultFalse);
    EXPECT_EQ(plugin->setupProcessing(44100, 512, kSample32), kResultOk);
    EXPECT_EQ(plugin->processor()->getLatencySamples(), 0u);
    EXPECT_EQ(plugin->processor()->getTailSamples(), 0u);
    ASSERT_EQ(plugin->setActive(true), kResultOk);

    host::ProcessBlock block;
    block.inputEvents.add(host::noteOn(0, 60, 0.5f));
    EXPECT_EQ(plugin->process(block.prepare(128, kSample64)), kResultFalse);
    EXPECT_EQ(plugin->process(block, 128), kResultOk);
}

struct ArrangementCase {
    int32 inputs;
    int32 outputs;
    tresult expected;
};

TEST_F(ProcessorTest, AcceptsOnlyTheArrangementWithoutAudioBuses) {
    auto plugin = makeInstance(processorOnly());
    ASSERT_TRUE(plugin);
    SpeakerArrangement stereo[2] = {SpeakerArr::kStereo, SpeakerArr::kStereo};
    const ArrangementCase cases[] = {
        {0, 0, kResultOk},    {1, 0, kResultFalse}, {0, 1, kResultFalse},
        {1, 1, kResultFalse}, {2, 2, kResultFalse}, {-1, 0, kResultFalse},
    };
    for (const ArrangementCase& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.inputs << " in, " << c.outputs << " out");
        EXPECT_EQ(plugin->processor()->setBusArrangements(stereo, c.inputs, stereo, c.outputs),
                  c.expected);
    }
    EXPECT_EQ(plugin->processor()->setBusArrangements(nullptr, 0, nullptr, 0), kResultOk);
    EXPECT_EQ(plugin->component()->getBusCount(kAudio, kInput), 0);
    EXPECT_EQ(plugin->component()->getBusCount(kAudio, kOutput), 0);
}

// Hosts and validators call process without a setup, before activation, with
// no lists at all and with odd sample counts; every such block is answered.
TEST_F(ProcessorTest, ProcessCopesWithMissingListsAndNoActivation) {
    auto plugin = makeInstance(processorOnly());
    ASSERT_TRUE(plugin);
    host::ProcessBlock block;
    block.inputEvents.add(host::noteOn(10, 60, 0.5f));
    block.inputChanges.addPoint(1, 0, 0.75);
    EXPECT_EQ(plugin->process(block, 64), kResultOk) << "before setup and activation";

    ASSERT_EQ(plugin->setupProcessing(48000, 256), kResultOk);
    ASSERT_EQ(plugin->setActive(true), kResultOk);
    for (int32 samples : {256, 0, -5}) {
        ProcessData& data = block.prepare(samples);
        data.inputEvents = nullptr;
        data.outputEvents = nullptr;
        data.inputParameterChanges = nullptr;
        data.outputParameterChanges = nullptr;
        data.processContext = nullptr;
        EXPECT_EQ(plugin->process(data), kResultOk) << samples << " samples, no lists";
    }
    block.inputChanges.addMissingQueue();
    block.inputChanges.addQueue(3);
    EXPECT_EQ(plugin->process(block, 256), kResultOk) << "a missing queue and an unknown id";
}

// What a scanner or validator does: stop processing that never started,
// deactivate what it never activated, and run a full cycle twice.
TEST_F(ProcessorTest, ToleratesLifecycleCallsOutOfOrder) {
    auto plugin = makeInstance(processorOnly());
    ASSERT_TRUE(plugin);
    IAudioProcessor* p = plugin->processor();
    EXPECT_EQ(p->setProcessing(false), kNotImplemented);
    EXPECT_EQ(plugin->component()->setActive(false), kResultOk);
    host::ProcessBlock block;
    for (int round = 0; round < 2; ++round) {
        ASSERT_EQ(plugin->setupProcessing(44100, 512), kResultOk);
        ASSERT_EQ(plugin->setActive(true), kResultOk);
        plugin->setProcessing(true);
        EXPECT_EQ(plugin->process(block, 512), kResultOk);
        plugin->setProcessing(false);
        ASSERT_EQ(plugin->setActive(false), kResultOk);
    }
}

} // namespace
} // namespace velto::testing
