// Hosts call from two threads: `process` on the audio thread, state and
// messages on the main thread. Both run here at once through the built
// bundle; ThreadSanitizer watches for races (the transport facts the audio
// thread hands the main thread among them).

#include "tests/component/processor_support.h"

#include "diagnostics/transport_facts.h"
#include "host/messages.h"

#include <atomic>
#include <string>
#include <thread>

namespace velto::testing {
namespace {

using namespace Steinberg;
using namespace Steinberg::Vst;

using ProcessorConcurrencyTest = RunningProcessorTest;

TEST_F(ProcessorConcurrencyTest, StateAndMessagesWhileAnotherThreadProcesses) {
    auto plugin = started(48000, 256);
    ASSERT_TRUE(plugin);
    std::atomic<bool> stop{false};
    std::atomic<int> blocks{0};
    std::atomic<int> notesOutCount{0};
    std::atomic<bool> audioFailed{false};
    // A controller the map binds (consumed) and one it does not (passed on).
    const ParamID bound = midiParam(*plugin, 0, 74);
    const ParamID passed = midiParam(*plugin, 0, 1);
    // Both bind Semitones, which the blocks automate anyway (the last
    // restore's octave must hold), in a narrow range: whatever the bound
    // controller does, every note stays inside the MIDI note range.
    const std::string map =
        R"({"version":1,"bindings":[{"cc":74,"path":"tonara.semitones","min":-2,"max":2}]})";
    const std::string other = R"({"version":1,"bindings":[{"cc":74,"path":"tonara.semitones",)"
                              R"("min":-1,"max":1,"takeover":"pickup"}]})";
    auto first = host::makeMessage("velto.ccMap");
    host::setBinaryAttribute(first, "json", map);
    ASSERT_EQ(plugin->notifyProcessor(first), kResultOk); // bound from the first block on

    std::thread audio([&] {
        host::ProcessBlock block;
        int n = 0;
        while (!stop.load(std::memory_order_acquire) || n < 50) {
            block.clearInputs();
            block.inputEvents.add(host::noteOn(n % 200, 60, 1.0f));
            block.inputEvents.add(host::noteOff(255, 60));
            block.inputChanges.addPoint(kSemitones, 10, semitonesValue(n % 13));
            block.inputChanges.addPoint(bound, 20, (n % 128) / 127.0);
            block.inputChanges.addPoint(passed, 30, (n % 128) / 127.0);
            // Tempo and metre change together, every block: a fact that
            // reaches the main thread with one of an older block's is torn.
            block.context.tempo = 60 + n % 100;
            block.context.timeSigNumerator = 1 + n % 100;
            if (plugin->process(block, 256) != kResultOk) audioFailed = true;
            notesOutCount += static_cast<int>(block.outputEvents.events().size());
            blocks.fetch_add(1, std::memory_order_release);
            ++n;
        }
    });

    constexpr int kRounds = 200;
    auto restored = [](int i) {
        return R"("tonara.octave":)" + std::to_string(i % 7 - 3) + R"(},"variation":)" +
               std::to_string(i % 20);
    };
    for (int i = 0; i < kRounds; ++i) {
        const std::string doc = R"({"params":{)" + restored(i) + "}";
        EXPECT_EQ(plugin->setComponentState(doc), kResultOk);
        EXPECT_TRUE(plugin->componentState());
        auto message = host::makeMessage("velto.ccMap");
        host::setBinaryAttribute(message, "json", i + 1 == kRounds || i % 2 ? map : other);
        EXPECT_EQ(plugin->notifyProcessor(message), kResultOk);
        auto drain = host::makeMessage("velto.diag.feedDrain");
        EXPECT_EQ(plugin->notifyProcessor(drain), kResultOk);
        auto poll = host::makeMessage("velto.diag.transportPoll");
        host::setIntAttribute(poll, "reset", 1);
        EXPECT_EQ(plugin->notifyProcessor(poll), kResultOk);
    }
    stop.store(true, std::memory_order_release);
    audio.join();

    EXPECT_FALSE(audioFailed);
    EXPECT_GE(blocks.load(), 50);
    // The rounds may all have ended before the audio thread's first block:
    // one more poll takes whatever it pushed last.
    auto poll = host::makeMessage("velto.diag.transportPoll");
    EXPECT_EQ(plugin->notifyProcessor(poll), kResultOk);
    const auto transport = plugin->toController().messages("velto.diag.transport");
    EXPECT_FALSE(transport.empty());
    for (const auto& sent : transport) {
        const auto bytes = sent.json();
        TransportFact fact;
        ASSERT_TRUE(bytes && transportFactFromBytes(bytes->data(), bytes->size(), fact));
        EXPECT_EQ(fact.numerator, static_cast<int32_t>(fact.tempo) - 59) << "a torn fact";
    }
    EXPECT_EQ(notesOutCount.load(), 3 * blocks.load())
        << "every note came back, and the controller the map does not bind";
    // The last restore holds.
    const auto state = plugin->componentState();
    ASSERT_TRUE(state);
    EXPECT_NE(state->find(restored(kRounds - 1) + R"(,"ccMap":)"), std::string::npos) << *state;
}

} // namespace
} // namespace velto::testing
