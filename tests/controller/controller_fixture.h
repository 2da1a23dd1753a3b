#pragma once
// The fixture of the controller's integration tests: one plug-in instance of
// the built bundle (processor and controller connected through recording
// proxies), with a tool's sink installed through the bundle's exported
// diagnostic bridge functions, as a test harness inside a host would do it.

#include "controller/diagnostic_bridge.h"
#include "host/messages.h"
#include "host/streams.h"
#include "tests/support/bundle_under_test.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace velto::testing {

// The exported functions, looked up in the loaded binary by name.
struct BridgeFunctions {
    VeltoDiagnosticBridgeAbiVersionFn abiVersion = nullptr;
    VeltoInstallDiagnosticBridgeSinkFn install = nullptr;
    VeltoDeliverDiagnosticBridgeMessageFn deliver = nullptr;
    VeltoTickDiagnosticCadenceFn tick = nullptr;
    VeltoStartCadenceClockFn startClock = nullptr;
    VeltoStopCadenceClockFn stopClock = nullptr;

    static BridgeFunctions of(const host::Module& module) {
        BridgeFunctions f;
        f.abiVersion = reinterpret_cast<VeltoDiagnosticBridgeAbiVersionFn>(
            module.symbol("veltoDiagnosticBridgeAbiVersion"));
        f.install = reinterpret_cast<VeltoInstallDiagnosticBridgeSinkFn>(
            module.symbol("veltoInstallDiagnosticBridgeSink"));
        f.deliver = reinterpret_cast<VeltoDeliverDiagnosticBridgeMessageFn>(
            module.symbol("veltoDeliverDiagnosticBridgeMessage"));
        f.tick = reinterpret_cast<VeltoTickDiagnosticCadenceFn>(
            module.symbol("veltoTickDiagnosticCadence"));
        f.startClock =
            reinterpret_cast<VeltoStartCadenceClockFn>(module.symbol("veltoStartCadenceClock"));
        f.stopClock =
            reinterpret_cast<VeltoStopCadenceClockFn>(module.symbol("veltoStopCadenceClock"));
        return f;
    }
    bool complete() const {
        return abiVersion && install && deliver && tick && startClock && stopClock;
    }
};

// A tool's sink: keeps every message text it receives.
struct RecordingSink {
    std::vector<std::string> messages;

    static void receive(void* self, const char* json, size_t length) {
        static_cast<RecordingSink*>(self)->messages.emplace_back(json, length);
    }
};

class ControllerTest : public BundleTest {
protected:
    void SetUp() override {
        BundleTest::SetUp();
        bridge_ = BridgeFunctions::of(*module_);
        ASSERT_TRUE(bridge_.complete()) << "the bundle does not export the diagnostic bridge";
        plugin_ = makeInstance();
        ASSERT_TRUE(plugin_);
        ASSERT_EQ(bridge_.install(controller(), &RecordingSink::receive, &sink_), 1);
    }
    void TearDown() override { plugin_.reset(); }

    Steinberg::Vst::IEditController* controller() const { return plugin_->controller(); }

    // Hands one message to the controller as the editor would.
    void send(std::string_view text) {
        ASSERT_EQ(bridge_.deliver(controller(), text.data(), text.size()), 1) << text;
    }
    // Everything the controller sent to the editor since the last take().
    std::vector<std::string> take() {
        std::vector<std::string> out;
        out.swap(sink_.messages);
        return out;
    }
    // The messages of one type since the last take() (kept for the next take()).
    std::vector<nlohmann::json> sentOfType(const std::string& type) const {
        std::vector<nlohmann::json> out;
        for (const std::string& text : sink_.messages) {
            auto message = nlohmann::json::parse(text, nullptr, false);
            EXPECT_FALSE(message.is_discarded()) << "not JSON: " << text;
            if (!message.is_discarded() && message.value("type", "") == type)
                out.push_back(message);
        }
        return out;
    }

    double normalized(Steinberg::Vst::ParamID id) const {
        return controller()->getParamNormalized(id);
    }

    // A message from the processor's side, delivered to the controller.
    Steinberg::tresult notifyWithJson(const char* id, std::string_view bytes) {
        auto message = plugin_->createMessage(id);
        EXPECT_TRUE(message);
        EXPECT_TRUE(host::setBinaryAttribute(message, "json", bytes));
        return plugin_->notifyController(message);
    }

    BridgeFunctions bridge_;
    RecordingSink sink_;
    std::unique_ptr<host::PluginInstance> plugin_;
};

} // namespace velto::testing
