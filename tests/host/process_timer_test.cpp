// The process timer on the built bundle: silent blocks as the run loop's
// timer fires, and an edit from the editor or the host's automation reaching
// the processor in the next block, as in a DAW.

#include "controller/diagnostic_bridge.h"
#include "host/process_timer.h"
#include "tests/support/bundle_under_test.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace velto::testing {
namespace {

class ProcessTimerTest : public BundleTest {
protected:
    std::unique_ptr<host::PluginInstance> directInstance() {
        host::InstanceOptions options;
        options.connection = host::Connection::Direct;
        return makeInstance(options);
    }
};

TEST_F(ProcessTimerTest, PlaysBlocksOnTheRunLoopAndPassesTheEditorsEditsOn) {
    auto plugin = directInstance();
    ASSERT_TRUE(plugin);
    host::ProcessTimer audio(*plugin);
    std::string error;
    ASSERT_TRUE(audio.start(error)) << error;
    EXPECT_EQ(audio.interval(), 10u); // 480 frames at 48 kHz
    host::RunLoop& loop = plugin->runLoop();

    for (int i = 0; i < 3; ++i)
        loop.fireTimers();
    EXPECT_EQ(audio.blocksProcessed(), 3);
    EXPECT_EQ(audio.blocksRefused(), 0);
    EXPECT_EQ(audio.lastBlock().context.projectTimeSamples, 3 * 480);

    auto deliver = reinterpret_cast<VeltoDeliverDiagnosticBridgeMessageFn>(
        module_->symbol("veltoDeliverDiagnosticBridgeMessage"));
    ASSERT_NE(deliver, nullptr);
    const std::string edit = R"({"type":"velto.setParam","path":"tonara.semitones","value":12})";
    ASSERT_EQ(deliver(plugin->controller(), edit.data(), edit.size()), 1);
    ASSERT_EQ(plugin->handler().performedEdits().size(), 1u);
    EXPECT_NE(plugin->componentState().value_or("").find(R"("tonara.semitones":0)"),
              std::string::npos);

    loop.fireTimers();
    EXPECT_EQ(audio.blocksProcessed(), 4);
    EXPECT_NE(plugin->componentState().value_or("").find(R"("tonara.semitones":12)"),
              std::string::npos)
        << plugin->componentState().value_or("(no state)");

    audio.stop();
    EXPECT_FALSE(audio.running());
    loop.fireTimers();
    EXPECT_EQ(audio.blocksProcessed(), 4);
}

// Host automation and an editor edit of the same parameter before one block:
// the processor ends on whichever came last.
TEST_F(ProcessTimerTest, TheLaterOfHostAutomationAndAnEditorEditWins) {
    auto deliver = reinterpret_cast<VeltoDeliverDiagnosticBridgeMessageFn>(
        module_->symbol("veltoDeliverDiagnosticBridgeMessage"));
    ASSERT_NE(deliver, nullptr);
    const std::string edit = R"({"type":"velto.setParam","path":"tonara.octave","value":2})";
    constexpr Steinberg::Vst::ParamID kOctave = 2; // normalized 0 is -3
    struct Case {
        bool hostFirst;
        const char* expected;
    };
    for (const Case& c :
         {Case{true, R"("tonara.octave":2)"}, Case{false, R"("tonara.octave":-3)"}}) {
        SCOPED_TRACE(c.hostFirst ? "host, then editor" : "editor, then host");
        auto plugin = directInstance();
        ASSERT_TRUE(plugin);
        host::ProcessTimer audio(*plugin);
        std::string error;
        ASSERT_TRUE(audio.start(error)) << error;
        if (c.hostFirst) audio.changeParameter(kOctave, 0.0);
        ASSERT_EQ(deliver(plugin->controller(), edit.data(), edit.size()), 1);
        if (!c.hostFirst) audio.changeParameter(kOctave, 0.0);
        plugin->runLoop().fireTimers();
        EXPECT_EQ(audio.blocksProcessed(), 1);
        EXPECT_NE(plugin->componentState().value_or("").find(c.expected), std::string::npos)
            << plugin->componentState().value_or("(no state)");
    }
}

} // namespace
} // namespace velto::testing
