// The editor bridge on its own, against a small host that keeps its facts in
// plain members and lets a test act inside its calls: what the bridge does
// where no whole controller can be made to go (a handler that runs out of
// memory, the order of a subscription's steps, the echo guard's exact hold,
// an index beyond the table).

#include "controller/bank_control.h"
#include "controller/editor_bridge.h"
#include "diagnostics/host_facts.h"
#include "product/capabilities.h"
#include "product/declaration.h"
#include "product/params.h"
#include "products/tonara/params.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <new>
#include <string>
#include <vector>

namespace velto {
namespace {

using ::testing::HasSubstr;

class FakeHost final : public EditorBridgeHost {
public:
    double normalizedValue(uint32_t index) override { return values.at(index); }
    double plainValue(uint32_t index) override {
        return toPlain(VELTO_PARAMS[index], values.at(index));
    }
    void beginEdit(uint32_t index) override { edits.push_back("begin " + std::to_string(index)); }
    void setParamNormalized(uint32_t index, double normalized) override {
        values.at(index) = normalized;
        edits.push_back("set " + std::to_string(index));
        if (onSetParam) onSetParam(index, normalized);
    }
    void performEdit(uint32_t index, double) override {
        edits.push_back("perform " + std::to_string(index));
    }
    void endEdit(uint32_t index) override { edits.push_back("end " + std::to_string(index)); }
    const CcMap* ccMap() override { return hasMap ? &map : nullptr; }
    void adoptCcMap(const CcMap& adopted) override {
        if (onAdoptCcMap) onAdoptCcMap();
        map = adopted;
        hasMap = true;
    }
    const std::string& runtimeReport() override { return report; }
    const HostFacts& hostFacts() override { return host; }
    const PresetStateFacts& refreshedPresetFacts() override { return presets; }
    void setLastStateBytes(int64_t bytes) override { presets.lastStateBytes = bytes; }
    const product::ProductCapabilities& capabilities() override {
        return product::thisProduct().capabilities;
    }
    DiagnosticLifecycleLog& lifecycleLog() override { return log; }
    void restartTransportFeed() override {
        ++transportRestarts;
        if (onRestartTransport) onRestartTransport();
    }
    bool sendPadOverridesToProcessor(const SamplerPadOverrides&) override { return true; }
    BankControl& bankControl() override { return bank; }

    ParamArray<double> values{};
    std::vector<std::string> edits;
    CcMap map;
    bool hasMap = false;
    std::string report;
    HostFacts host;
    PresetStateFacts presets;
    DiagnosticLifecycleLog log;
    int transportRestarts = 0;
    BankControl bank; // without a host of its own: its replies go nowhere
    std::function<void(uint32_t, double)> onSetParam;
    std::function<void()> onAdoptCcMap;
    std::function<void()> onRestartTransport;
};

class EditorBridgeTest : public ::testing::Test {
protected:
    void SetUp() override {
        bridge_.setBridgeSink([this](const std::string& text) { sent_.push_back(text); });
    }
    void send(const std::string& text) { bridge_.handleBridgeMessage(text.data(), text.size()); }

    FakeHost host_;
    EditorBridge bridge_{host_};
    std::vector<std::string> sent_;
};

TEST_F(EditorBridgeTest, AHandlerThatRunsOutOfMemoryDropsOnlyItsMessage) {
    host_.onAdoptCcMap = [] { throw std::bad_alloc(); };
    const std::string text = R"({"type":"velto.setCcMap","map":[]})";
    ::testing::internal::CaptureStderr();
    EXPECT_NO_THROW(send(text));
    EXPECT_THAT(::testing::internal::GetCapturedStderr(),
                HasSubstr("dropped: out of memory (" + std::to_string(text.size()) + " bytes)\n"));
    EXPECT_FALSE(host_.hasMap);

    // The bridge is whole: the next message is handled.
    host_.onAdoptCcMap = nullptr;
    send(text);
    EXPECT_TRUE(host_.hasMap);
    send(R"({"type":"velto.ready"})");
    ASSERT_EQ(sent_.size(), 1u);
    EXPECT_THAT(sent_[0], HasSubstr(R"("type":"velto.hello")"));
}

TEST_F(EditorBridgeTest, TheTransportFeedRestartsOnceTheSubscriptionAndItsReplayAreOut) {
    host_.log.record(DiagnosticLifecycleKind::created, -1);
    uint32_t maskAtRestart = 0;
    std::size_t sentAtRestart = 0;
    host_.onRestartTransport = [&] {
        maskAtRestart = bridge_.subscription().feedMask;
        sentAtRestart = sent_.size();
    };
    send(R"({"type":"velto.diag.subscribe","feeds":["lifecycle","transport"]})");
    ASSERT_EQ(host_.transportRestarts, 1);
    // The held transport fact goes through the subscription the page has
    // just made, after the replay of the log.
    EXPECT_EQ(maskAtRestart, kDiagnosticFeedLifecycle | kDiagnosticFeedTransport);
    ASSERT_EQ(sentAtRestart, 1u);
    EXPECT_THAT(sent_[0], HasSubstr(R"("type":"velto.lifecycle")"));

    send(R"({"type":"velto.diag.unsubscribe"})");
    EXPECT_EQ(host_.transportRestarts, 1);
    EXPECT_EQ(bridge_.subscription().feedMask, 0u);
}

TEST_F(EditorBridgeTest, TheEchoGuardHoldsExactlyTheEditorsOwnChange) {
    const std::string setSemitones =
        R"({"type":"velto.setParam","path":"tonara.semitones","value":12})";
    const double normalized = 48.0 / 72.0;

    // Armed before the host's setter runs, which is where the controller
    // asks it; used up there.
    std::vector<bool> heldInSetter;
    host_.onSetParam = [&](uint32_t index, double value) {
        heldInSetter.push_back(bridge_.consumeEcho(index, value));
    };
    send(setSemitones);
    EXPECT_EQ(heldInSetter, std::vector<bool>{true});
    EXPECT_EQ(host_.edits, (std::vector<std::string>{"set 1", "perform 1"}));
    EXPECT_FALSE(bridge_.consumeEcho(1, normalized));

    // Another parameter or another value is not the editor's change and
    // leaves the guard in place.
    host_.onSetParam = nullptr;
    send(setSemitones);
    struct Case {
        uint32_t id;
        double value;
        bool held;
    };
    for (const Case& c :
         {Case{2, normalized, false}, Case{0, normalized, false}, Case{1, 0.5, false},
          Case{1, normalized, true}, Case{1, normalized, false}})
        EXPECT_EQ(bridge_.consumeEcho(c.id, c.value), c.held) << c.id << ' ' << c.value;
    EXPECT_TRUE(sent_.empty());
}

TEST_F(EditorBridgeTest, ParamChangedOnlyForAnIndexOfTheTable) {
    bridge_.sendParamChanged(1, 0.75);
    for (const uint32_t index : {uint32_t(kParamCount), uint32_t(kParamCount + 1), UINT32_MAX})
        bridge_.sendParamChanged(index, 0.5);
    EXPECT_EQ(sent_, std::vector<std::string>{R"({"type":"velto.paramChanged",)"
                                              R"("path":"tonara.semitones","value":18,)"
                                              R"("normalized":0.75})"});
}

} // namespace
} // namespace velto
