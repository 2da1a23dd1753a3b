// What no VST 3 interface or exported function shows: the class identity
// strings, the editor callbacks (the editor view calls them), the cadence
// interval and the controller's own clock bookkeeping. These tests link the
// controller itself and give it our host's context.

#include "controller/controller.h"
#include "host/host_context.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <memory>
#include <regex>
#include <string>
#include <vector>

namespace velto {
namespace {

using namespace Steinberg;

class ControllerUnit : public ::testing::Test {
protected:
    void SetUp() override {
        controller_ = owned(new VeltoController());
        ASSERT_EQ(controller_->initialize(static_cast<Vst::IHostApplication*>(context_.get())),
                  kResultOk);
        controller_->bridge().setBridgeSink(
            [this](const std::string& text) { sent_.push_back(text); });
    }
    void TearDown() override {
        controller_->terminate();
        controller_ = nullptr;
    }

    void send(const std::string& text) {
        controller_->bridge().handleBridgeMessage(text.data(), text.size());
    }
    std::vector<std::string> take() { return std::exchange(sent_, {}); }
    // The kinds of the lifecycle events pushed since the last take().
    std::vector<std::string> pushedKinds() {
        std::vector<std::string> kinds;
        for (const std::string& text : take()) {
            const auto message = nlohmann::json::parse(text);
            if (message["type"] != "velto.lifecycle") continue;
            for (const auto& event : message["events"])
                kinds.push_back(event["kind"]);
        }
        return kinds;
    }

    std::shared_ptr<host::HostContext> context_ = std::make_shared<host::HostContext>();
    IPtr<VeltoController> controller_;
    std::vector<std::string> sent_;
};

TEST_F(ControllerUnit, ClassIdentityStrings) {
    EXPECT_STREQ(controller_->isA(), "VeltoController");
    EXPECT_TRUE(controller_->isA("VeltoController"));
    EXPECT_FALSE(controller_->isA("EditControllerEx1"));
    for (const char* name :
         {"VeltoController", "EditControllerEx1", "EditController", "ComponentBase", "FObject"})
        EXPECT_TRUE(controller_->isTypeOf(name, true)) << name;
    EXPECT_TRUE(controller_->isTypeOf("VeltoController", false));
    for (const char* name : {"EditControllerEx1", "FObject", "veltocontroller", "VeltoProcessor"})
        EXPECT_FALSE(controller_->isTypeOf(name, false)) << name;
    EXPECT_FALSE(controller_->isTypeOf("Parameter", true));
}

TEST_F(ControllerUnit, EditorCallbacksAreLifecycleEvents) {
    send(R"({"type":"velto.diag.subscribe","feeds":["lifecycle"]})");
    take();
    controller_->bridge().onEditorOpened();
    controller_->bridge().onEditorError(nullptr);
    controller_->bridge().onEditorError("no ui root");
    auto messages = take();
    ASSERT_EQ(messages.size(), 3u);
    EXPECT_EQ(nlohmann::json::parse(messages[0])["events"][0]["kind"], "editorOpened");
    const auto unknown = nlohmann::json::parse(messages[1])["events"][0];
    EXPECT_EQ(unknown["kind"], "editorError");
    EXPECT_EQ(unknown["detail"]["reason"], "unknown");
    EXPECT_EQ(nlohmann::json::parse(messages[2])["events"][0]["detail"]["reason"], "no ui root");
}

TEST_F(ControllerUnit, ClosingTheEditorEndsItsSubscriptionAndHello) {
    send(R"({"type":"velto.ready"})");
    send(R"({"type":"velto.diag.subscribe","feeds":["lifecycle"],"hz":10})");
    take();
    controller_->bridge().onEditorClosed();
    EXPECT_EQ(pushedKinds(),
              std::vector<std::string>{"editorClosed"}); // published before the reset
    EXPECT_DOUBLE_EQ(controller_->cadenceIntervalSeconds(), 1.0 / 30.0);

    // The sink is still there (a tool's), but the closed editor's hello and
    // feeds are gone: no lifecycle pushes, no host changes.
    HostFacts facts;
    facts.sampleRate = 96000;
    controller_->adoptHostFacts(facts);
    send(R"({"type":"velto.getState"})");
    const auto messages = take();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(nlohmann::json::parse(messages[0])["type"], "velto.state");

    // After a new hello, changes are sent again.
    send(R"({"type":"velto.ready"})");
    take();
    facts.sampleRate = 44100;
    controller_->adoptHostFacts(facts);
    ASSERT_EQ(sent_.size(), 1u);
    EXPECT_EQ(nlohmann::json::parse(sent_[0])["type"], "velto.hostChanged");
}

// A page that floods the bridge with bad messages leaves a short log, and
// every message is in it: written, or counted in a summary line.
TEST_F(ControllerUnit, AFloodOfMalformedMessagesIsLimitedAndCounted) {
    constexpr int kMessages = 500;
    ::testing::internal::CaptureStderr();
    for (int i = 0; i < kMessages; ++i)
        send("{\"type\":");
    controller_->bridge().onEditorClosed(); // gives the count of the last second
    const std::string err = ::testing::internal::GetCapturedStderr();
    const std::string line =
        "velto-plugin-shell: malformed bridge message (8 bytes): expected a string for \"type\" at "
        "byte 8\n";
    const std::regex summary(
        "velto-plugin-shell: ([0-9]+) more malformed bridge messages? suppressed\n");
    std::size_t written = 0;
    std::size_t counted = 0;
    std::size_t summaries = 0;
    std::size_t at = 0;
    while (at < err.size()) {
        const std::size_t next = err.find('\n', at) + 1;
        ASSERT_NE(next, 0u) << "a line without its end";
        const std::string one = err.substr(at, next - at);
        std::smatch m;
        if (one == line) {
            ++written;
        } else if (std::regex_match(one, m, summary)) {
            counted += std::stoul(m[1]);
            ++summaries;
        } else {
            ADD_FAILURE() << "unexpected line: " << one;
        }
        at = next;
    }
    EXPECT_EQ(written + counted, std::size_t(kMessages));
    EXPECT_GE(summaries, 1u);
    // At most the first lines of each second in which the flood lasted: far
    // fewer than the messages, unless the flood took minutes.
    EXPECT_LT(written, std::size_t(kMessages) / 2);
}

TEST_F(ControllerUnit, CadenceIntervalFollowsTheSubscriptionRate) {
    const struct {
        const char* hz;
        double seconds;
    } cases[] = {
        {"120", 1.0 / 30.0}, {"30", 1.0 / 30.0}, {"10", 0.1},
        {"0.5", 1.0},        {"0", 1.0 / 30.0},  {"-5", 1.0 / 30.0},
    };
    EXPECT_DOUBLE_EQ(controller_->cadenceIntervalSeconds(), 1.0 / 30.0);
    for (const auto& c : cases) {
        send(std::string(R"({"type":"velto.diag.subscribe","feeds":[],"hz":)") + c.hz + "}");
        EXPECT_DOUBLE_EQ(controller_->cadenceIntervalSeconds(), c.seconds) << c.hz;
    }
    send(R"({"type":"velto.diag.subscribe","feeds":[],"hz":10})");
    send(R"({"type":"velto.diag.unsubscribe"})");
    EXPECT_DOUBLE_EQ(controller_->cadenceIntervalSeconds(), 1.0 / 30.0);
    send(R"({"type":"velto.diag.subscribe","feeds":[],"hz":10})");
    send(R"({"type":"velto.diag.subscribe","feeds":[]})"); // a subscription without "hz" asks for 0
    EXPECT_DOUBLE_EQ(controller_->cadenceIntervalSeconds(), 1.0 / 30.0);
}

TEST_F(ControllerUnit, OneClockPerController) {
    host::RunLoop& loop = context_->runLoop();
    ASSERT_TRUE(controller_->cadenceClockRunning());
    EXPECT_EQ(loop.timerCount(), 1u);
    controller_->startCadenceClock();
    EXPECT_EQ(loop.timerCount(), 1u);
    controller_->stopCadenceClock();
    EXPECT_FALSE(controller_->cadenceClockRunning());
    EXPECT_EQ(loop.timerCount(), 0u);
    controller_->stopCadenceClock();
    controller_->startCadenceClock();
    EXPECT_EQ(loop.timerCount(), 1u);
}

TEST_F(ControllerUnit, ASinkMayRemoveItselfWhileItRuns) {
    int calls = 0;
    controller_->bridge().setBridgeSink([this, &calls](const std::string&) {
        ++calls;
        controller_->bridge().setBridgeSink({});
    });
    send(R"({"type":"velto.ready"})");
    send(R"({"type":"velto.ready"})");
    EXPECT_EQ(calls, 1);
}

} // namespace
} // namespace velto
