// Transport facts through the built bundle: "velto.diag.transport" messages
// from the host's side reach the controller, which records tempo and metre
// changes as lifecycle events, forwards facts to an editor subscribed to
// "transport" at its rate, and hands the held fact to an editor that
// subscribes later; and the processor's own facts, taken from the context of
// the blocks it processes, on their way to the page.

#include "diagnostics/transport_facts.h"
#include "host/process_block.h"
#include "tests/controller/controller_fixture.h"

#include <chrono>
#include <cstring>
#include <string>
#include <thread>

namespace velto::testing {
namespace {

using namespace Steinberg;
using namespace Steinberg::Vst;

TransportFact hostFact(double tempo, int32_t numerator = 4, int32_t denominator = 4) {
    TransportFact fact;
    fact.source = uint8_t(TransportSource::host);
    fact.hasTempo = true;
    fact.hasTimeSignature = true;
    fact.hasPosition = true;
    fact.tempo = tempo;
    fact.numerator = numerator;
    fact.denominator = denominator;
    fact.sampleRate = 48000;
    return fact;
}

class ControllerTransport : public ControllerTest {
protected:
    void sendFact(const TransportFact& fact, std::size_t size = sizeof(TransportFact)) {
        char bytes[sizeof(TransportFact) + 1] = {};
        std::memcpy(bytes, &fact, sizeof fact);
        ASSERT_EQ(notifyWithJson("velto.diag.transport", std::string_view(bytes, size)), kResultOk);
    }
    void subscribe(const std::string& feeds, double hz) {
        send(R"({"type":"velto.diag.subscribe","feeds":[)" + feeds + R"(],"hz":)" +
             std::to_string(hz) + "}");
    }
    // The "velto.lifecycle" events sent since the last take(), one per message.
    std::vector<nlohmann::json> events() const {
        std::vector<nlohmann::json> out;
        for (const auto& message : sentOfType("velto.lifecycle"))
            for (const auto& event : message["events"])
                out.push_back(event);
        return out;
    }
};

TEST_F(ControllerTransport, TempoAndMetreChangesBecomeLifecycleEvents) {
    subscribe(R"("lifecycle")", 30);
    take();
    sendFact(hostFact(120)); // nothing to compare with yet
    TransportFact next = hostFact(121.5, 3, 4);
    next.atFrame = 2048;
    sendFact(next);
    sendFact(next); // the same again: no change
    const auto sent = events();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0]["kind"], "tempoChanged");
    EXPECT_EQ(sent[0]["atFrame"], 2048);
    EXPECT_EQ(sent[0]["detail"], nlohmann::json::parse(R"({"tempo":121.5,"previous":120})"));
    EXPECT_EQ(sent[1]["kind"], "timeSignatureChanged");
    EXPECT_EQ(sent[1]["detail"], nlohmann::json::parse(R"({"numerator":3,"denominator":4,)"
                                                       R"("previousNumerator":4,)"
                                                       R"("previousDenominator":4})"));
    // Not subscribed to "transport": the facts themselves go nowhere.
    EXPECT_TRUE(sentOfType("velto.transport").empty());
}

TEST_F(ControllerTransport, OnlyAn88ByteAttributeIsAFact) {
    subscribe(R"("lifecycle","transport")", 30);
    take();
    sendFact(hostFact(120));
    ASSERT_EQ(sentOfType("velto.transport").size(), 1u);
    take();
    sendFact(hostFact(130), 87);
    sendFact(hostFact(130), 89);
    EXPECT_TRUE(take().empty());
    // Had either been taken, 120 to 130 and back would be two events.
    sendFact(hostFact(120));
    EXPECT_TRUE(events().empty());
    EXPECT_TRUE(sentOfType("velto.transport").empty()); // unchanged and stopped
}

TEST_F(ControllerTransport, ChangesGoOutAtOnceUnchangedFactsOnlyWhilePlayingAtTheRate) {
    subscribe(R"("transport")", 1);
    take();
    TransportFact fact = hostFact(120);
    sendFact(fact);
    ASSERT_EQ(take().size(), 1u);
    fact.ppqPosition = 1; // time moving on is no change
    sendFact(fact);
    EXPECT_TRUE(take().empty()); // stopped: never

    const auto start = std::chrono::steady_clock::now();
    fact.playing = true;
    sendFact(fact);
    const auto transport = sentOfType("velto.transport");
    ASSERT_EQ(transport.size(), 1u);
    EXPECT_EQ(transport[0]["frame"]["state"]["playing"], true);
    EXPECT_EQ(transport[0]["frame"]["state"]["ppqPosition"], 1);
    take();
    fact.ppqPosition = 2;
    sendFact(fact);
    const auto elapsed = std::chrono::steady_clock::now() - start;
    if (elapsed >= std::chrono::milliseconds(900))
        GTEST_SKIP() << "the machine took most of the 1 s interval between two messages";
    EXPECT_TRUE(take().empty()); // playing, but within 1 s of the last one at 1 Hz

    // At 30 Hz, a playing fact 40 ms after the last one goes out.
    subscribe(R"("transport")", 30); // sends the held fact and forgets it
    sendFact(fact);                  // counts as new: out at once
    ASSERT_EQ(sentOfType("velto.transport").size(), 2u);
    take();
    std::this_thread::sleep_for(std::chrono::milliseconds(40));
    fact.ppqPosition = 3;
    sendFact(fact);
    const auto later = sentOfType("velto.transport");
    ASSERT_EQ(later.size(), 1u);
    EXPECT_EQ(later[0]["frame"]["state"]["ppqPosition"], 3);
}

TEST_F(ControllerTransport, AnEditorThatSubscribesLaterGetsTheHeldFact) {
    TransportFact fact = hostFact(98, 6, 8);
    fact.atFrame = 777;
    sendFact(fact); // no editor subscription yet
    EXPECT_TRUE(take().empty());

    plugin_->toProcessor().clear();
    subscribe(R"("transport","lifecycle")", 10);
    const auto messages = take();
    ASSERT_EQ(messages.size(), 2u); // the lifecycle replay, then the held fact
    const auto replayed = nlohmann::json::parse(messages[1]);
    ASSERT_EQ(replayed["type"], "velto.transport");
    EXPECT_EQ(replayed["frame"]["atFrame"], 777);
    EXPECT_EQ(replayed["frame"]["state"]["tempo"], 98);
    EXPECT_EQ(replayed["frame"]["state"]["timeSignature"],
              nlohmann::json::parse(R"({"numerator":6,"denominator":8})"));
    // And the processor is asked to start afresh.
    const auto polls = plugin_->toProcessor().messages("velto.diag.transportPoll");
    ASSERT_EQ(polls.size(), 1u);
    EXPECT_EQ(polls[0].integer("reset"), 1);

    // The fact was handed over once: the next subscription has none to send,
    // and the next fact is new again (sent, though identical and stopped).
    subscribe(R"("transport")", 10);
    EXPECT_TRUE(sentOfType("velto.transport").empty());
    sendFact(fact);
    EXPECT_EQ(sentOfType("velto.transport").size(), 1u);
    EXPECT_TRUE(events().empty()); // nothing to compare the tempo with
}

// The processor's own facts, from the context of the blocks the host
// processes, reach the page after the controller's poll.
TEST_F(ControllerTransport, AProcessedBlocksContextReachesThePage) {
    ASSERT_EQ(plugin_->setupProcessing(44100, 512), kResultOk);
    ASSERT_EQ(plugin_->setActive(true), kResultOk);
    subscribe(R"("transport")", 30);
    take();
    host::ProcessBlock block;
    ASSERT_EQ(plugin_->process(block, 256), kResultOk); // frames 0..255, before the one read
    block.context.state = ProcessContext::kPlaying | ProcessContext::kCycleActive |
                          ProcessContext::kTempoValid | ProcessContext::kTimeSigValid |
                          ProcessContext::kProjectTimeMusicValid |
                          ProcessContext::kBarPositionValid | ProcessContext::kCycleValid;
    block.context.tempo = 120;
    block.context.timeSigNumerator = 7;
    block.context.timeSigDenominator = 8;
    block.context.projectTimeMusic = 12.5;
    block.context.barPositionMusic = 10.5;
    block.context.cycleStartMusic = 8;
    block.context.cycleEndMusic = 16;
    block.context.projectTimeSamples = 220500;
    ASSERT_EQ(plugin_->process(block, 256), kResultOk);
    EXPECT_TRUE(sentOfType("velto.transport").empty()) << "nothing before the poll";

    ASSERT_EQ(bridge_.tick(controller()), 1);
    const auto sent = sentOfType("velto.transport");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0], nlohmann::json::parse(R"({"type":"velto.transport","frame":{
        "atFrame":256,"source":"host",
        "state":{"playing":true,"recording":false,"looping":true,"tempo":120,
                 "timeSignature":{"numerator":7,"denominator":8},
                 "ppqPosition":12.5,"barPositionPpq":10.5,"loopStartPpq":8,"loopEndPpq":16,
                 "sampleRate":44100,"projectTimeSamples":220500},
        "capabilities":{"tempo":true,"timeSignature":true,"position":true,"loop":true,
                        "canSetTempo":false}}})"));
    // The text itself keeps the order of the message's layout.
    const std::string text = take().back();
    EXPECT_LT(text.find(R"("state":{"playing":true,)"), text.find(R"("capabilities":)")) << text;
    ASSERT_EQ(plugin_->setActive(false), kResultOk);
}

// What the host does not supply: no musical position and no bar or loop are
// null on the page, and the capabilities say so.
TEST_F(ControllerTransport, WhatTheContextDoesNotSupplyIsNull) {
    ASSERT_EQ(plugin_->setupProcessing(48000, 512), kResultOk);
    ASSERT_EQ(plugin_->setActive(true), kResultOk);
    subscribe(R"("transport")", 30);
    take();
    host::ProcessBlock block;
    block.context.state = ProcessContext::kTempoValid;
    block.context.tempo = 96;
    block.context.sampleRate = 48000;
    block.context.projectTimeMusic = 3; // not flagged: not read
    ASSERT_EQ(plugin_->process(block, 128), kResultOk);
    ASSERT_EQ(bridge_.tick(controller()), 1);
    const auto sent = sentOfType("velto.transport");
    ASSERT_EQ(sent.size(), 1u);
    const auto& state = sent[0]["frame"]["state"];
    EXPECT_EQ(state["playing"], false);
    EXPECT_EQ(state["tempo"], 96);
    for (const char* key : {"ppqPosition", "barPositionPpq", "loopStartPpq", "loopEndPpq"})
        EXPECT_TRUE(state[key].is_null()) << key << ": " << state[key];
    EXPECT_EQ(sent[0]["frame"]["capabilities"],
              nlohmann::json::parse(R"({"tempo":true,"timeSignature":false,"position":false,)"
                                    R"("loop":false,"canSetTempo":false})"));
    ASSERT_EQ(plugin_->setActive(false), kResultOk);
}

// No block, or blocks without a process context: the host told nothing.
TEST_F(ControllerTransport, WithoutAProcessContextTheProcessorSendsNoFacts) {
    subscribe(R"("transport")", 30);
    ASSERT_EQ(plugin_->setupProcessing(48000, 512), kResultOk);
    ASSERT_EQ(plugin_->setActive(true), kResultOk);
    for (int i = 0; i < 3; ++i)
        ASSERT_EQ(bridge_.tick(controller()), 1);
    host::ProcessBlock block;
    for (int i = 0; i < 3; ++i) {
        ProcessData& data = block.prepare(512);
        data.processContext = nullptr;
        ASSERT_EQ(plugin_->process(data), kResultOk);
        ASSERT_EQ(bridge_.tick(controller()), 1);
    }
    EXPECT_EQ(plugin_->toController().count("velto.diag.transport"), 0u);
    EXPECT_TRUE(sentOfType("velto.transport").empty());
    ASSERT_EQ(plugin_->setActive(false), kResultOk);
}

} // namespace
} // namespace velto::testing
