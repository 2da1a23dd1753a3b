// The transport facts the processor takes from the blocks' process context,
// through the built bundle: what a poll of the controller's brings back and
// when, and what a poll with "reset" does.

#include "tests/component/processor_support.h"

#include "diagnostics/transport_facts.h"
#include "host/messages.h"
#include "host/process_block.h"

#include <optional>
#include <string>
#include <vector>

namespace velto::testing {
namespace {

using namespace Steinberg;
using namespace Steinberg::Vst;

class ProcessorTransportTest : public RunningProcessorTest {
protected:
    // Polls as the controller does; the facts the processor answered with.
    std::vector<TransportFact> poll(host::PluginInstance& plugin, std::optional<int64_t> reset) {
        plugin.toController().clear();
        auto message = host::makeMessage("velto.diag.transportPoll");
        if (reset) host::setIntAttribute(message, "reset", *reset);
        EXPECT_EQ(plugin.notifyProcessor(message), kResultOk);
        std::vector<TransportFact> facts;
        for (const auto& sent : plugin.toController().messages("velto.diag.transport")) {
            const auto bytes = sent.json();
            TransportFact fact;
            EXPECT_TRUE(bytes && transportFactFromBytes(bytes->data(), bytes->size(), fact));
            facts.push_back(fact);
        }
        return facts;
    }
};

// Blocks of 64 frames at 48 kHz: a transport that only moved on in time goes
// to the ring again once 800 frames (1/60 s) have passed, one that did not
// move never, a changed one at once.
TEST_F(ProcessorTransportTest, ChangesAtOnceAndAnUnchangedTransportAtABoundedRate) {
    auto plugin = started(48000, 512);
    ASSERT_TRUE(plugin);
    host::ProcessBlock block;
    block.context.sampleRate = 48000;
    EXPECT_TRUE(poll(*plugin, 0).empty()) << "no block yet";

    ASSERT_EQ(plugin->process(block, 64), kResultOk);
    auto facts = poll(*plugin, 0);
    ASSERT_EQ(facts.size(), 1u);
    EXPECT_EQ(facts[0].atFrame, 0u);
    EXPECT_EQ(facts[0].source, uint8_t(TransportSource::host));
    EXPECT_TRUE(facts[0].playing && facts[0].hasTempo && facts[0].hasTimeSignature);
    EXPECT_EQ(facts[0].sampleRate, 48000);

    // 12 more blocks make 832 frames since that push: only the 13th is due.
    for (int i = 0; i < 12; ++i)
        ASSERT_EQ(plugin->process(block, 64), kResultOk);
    EXPECT_TRUE(poll(*plugin, 0).empty()) << "moved on in time only, and not yet due";
    ASSERT_EQ(plugin->process(block.prepare(64)), kResultOk); // the context stays as it is
    facts = poll(*plugin, 0);
    ASSERT_EQ(facts.size(), 1u);
    EXPECT_EQ(facts[0].atFrame, 13u * 64);
    EXPECT_EQ(facts[0].projectTimeSamples, 13 * 64);

    // The host hands the very same context again: nothing moved, nothing new.
    for (int i = 0; i < 20; ++i)
        ASSERT_EQ(plugin->process(block.prepare(64)), kResultOk);
    EXPECT_TRUE(poll(*plugin, 0).empty()) << "the same context again is no news";

    block.context.tempo = 121;
    ASSERT_EQ(plugin->process(block, 64), kResultOk);
    facts = poll(*plugin, 0);
    ASSERT_EQ(facts.size(), 1u) << "a change is not held back";
    EXPECT_EQ(facts[0].tempo, 121);
    EXPECT_EQ(facts[0].atFrame, 34u * 64);
}

// A "reset" sends the held fact again at once and makes the next block's
// fact new, however little has changed; a poll without a readable non-zero
// "reset" does neither.
TEST_F(ProcessorTransportTest, AResetResendsTheHeldFactAndTakesANewBaseline) {
    struct Case {
        const char* name;
        std::optional<int64_t> reset;
        bool resets;
    };
    const Case cases[] = {
        {"reset 1", 1, true},
        {"reset -1", -1, true},
        {"reset 0", 0, false},
        {"no reset attribute", std::nullopt, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto plugin = started(48000, 512);
        ASSERT_TRUE(plugin);
        host::ProcessBlock block;
        block.context.sampleRate = 48000;
        block.context.tempo = 90;
        ASSERT_EQ(plugin->process(block, 64), kResultOk);
        ASSERT_EQ(poll(*plugin, 0).size(), 1u);

        auto facts = poll(*plugin, c.reset);
        ASSERT_EQ(facts.size(), c.resets ? 1u : 0u);
        if (c.resets) {
            EXPECT_EQ(facts[0].tempo, 90);
        }
        ASSERT_EQ(plugin->process(block, 64), kResultOk); // unchanged, not due
        facts = poll(*plugin, 0);
        ASSERT_EQ(facts.size(), c.resets ? 1u : 0u);
        if (c.resets) {
            EXPECT_EQ(facts[0].atFrame, 64u);
        }
        ASSERT_EQ(plugin->setActive(false), kResultOk);
    }
}

} // namespace
} // namespace velto::testing
