// Everything that is not a note, through the built bundle as a host calls it:
// the host delivers controllers, pressure, pitch bend and program changes as
// changes of the parameters the controller's MIDI mapping names, and they come
// back as legacy MIDI CC output events at their frames, in time order with the
// notes; a controller the CC map binds steers its parameter instead.

#include "tests/component/processor_support.h"

#include "host/messages.h"

#include <string>

namespace velto::testing {
namespace {

using namespace Steinberg;
using namespace Steinberg::Vst;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

constexpr const char* kDefaultState =
    R"({"params":{"tonara.on":1,"tonara.semitones":0,"tonara.octave":0},"variation":16})";

class ProcessorPassthroughTest : public RunningProcessorTest {
protected:
    // A CC map for the processor, as the controller sends it.
    static void sendCcMap(host::PluginInstance& plugin, const std::string& map) {
        auto message = host::makeMessage("velto.ccMap");
        ASSERT_TRUE(host::setBinaryAttribute(message, "json", map));
        ASSERT_EQ(plugin.notifyProcessor(message), kResultOk);
    }

    // The points the processor reported for a parameter in a block.
    static std::vector<std::pair<int32, double>> reported(host::ProcessBlock& block, ParamID id) {
        host::ParamValueQueue* queue = block.outputChanges.queueFor(id);
        return queue ? queue->points() : std::vector<std::pair<int32, double>>{};
    }
};

TEST_F(ProcessorPassthroughTest, ControllersPressureBendAndProgramsComeBackInTimeWithTheNotes) {
    auto plugin = started();
    ASSERT_TRUE(plugin);
    host::ProcessBlock block;
    block.inputChanges.addPoint(kSemitones, 0, semitonesValue(2));
    // One queue per proxy, as hosts hand them: across queues the points are
    // not in time order.
    const ParamID pedal = midiParam(*plugin, 0, kCtrlSustainOnOff);
    const ParamID wheel = midiParam(*plugin, 1, kCtrlModWheel);
    const ParamID bend = midiParam(*plugin, 9, kPitchBend);
    const ParamID pressure = midiParam(*plugin, 3, kAfterTouch);
    const ParamID program = midiParam(*plugin, 2, kCtrlProgramChange);
    block.inputChanges.addPoint(pedal, 0, 1.0);
    block.inputChanges.addPoint(pedal, 250, 0.0);
    block.inputChanges.addPoint(wheel, 50, 64 / 127.0);
    block.inputChanges.addPoint(wheel, 150, 100 / 127.0);
    block.inputChanges.addPoint(bend, 100, 1.0);
    block.inputChanges.addPoint(bend, 120, 8192 / 16383.0);
    block.inputChanges.addPoint(pressure, 100, 90 / 127.0);
    block.inputChanges.addPoint(program, 10, 5 / 127.0);
    block.inputEvents.add(host::noteOn(10, 60, 1.0f));
    block.inputEvents.add(host::noteOn(100, 64, 1.0f));
    block.inputEvents.add(host::noteOff(200, 60));
    ASSERT_EQ(plugin->process(block, 300), kResultOk);
    // At one frame the controller messages come before the note; among
    // themselves they keep the order the host handed them in. Pitch bend's
    // 14 bits are split into its two data bytes, low first.
    EXPECT_THAT(timeline(block.outputEvents),
                ElementsAre("cc@0 ch0 64=127/0", "cc@10 ch2 130=5/0", "on@10 ch0 62",
                            "cc@50 ch1 1=64/0", "cc@100 ch9 129=127/127", "cc@100 ch3 128=90/0",
                            "on@100 ch0 66", "cc@120 ch9 129=0/64", "cc@150 ch1 1=100/0",
                            "off@200 ch0 62", "cc@250 ch0 64=0/0"));
    EXPECT_THAT(block.outputChanges.getParameterCount(), 0) << "nothing bound, nothing reported";

    // The next block without controllers carries none.
    block.clearInputs();
    block.inputEvents.add(host::noteOff(5, 64));
    ASSERT_EQ(plugin->process(block, 300), kResultOk);
    EXPECT_THAT(timeline(block.outputEvents), ElementsAre("off@5 ch0 66"));
}

// A host's list that fills up ends the drain, controllers or notes alike.
TEST_F(ProcessorPassthroughTest, AFullOutputListEndsTheDrainAmongControllers) {
    auto plugin = started();
    ASSERT_TRUE(plugin);
    host::ProcessBlock block;
    block.outputEvents.setCapacity(2);
    block.inputChanges.addPoint(midiParam(*plugin, 0, kCtrlVolume), 0, 1.0);
    block.inputChanges.addPoint(midiParam(*plugin, 0, kCtrlVolume), 30, 0.0);
    block.inputEvents.add(host::noteOn(20, 60, 1.0f));
    ASSERT_EQ(plugin->process(block, 64), kResultOk);
    EXPECT_THAT(timeline(block.outputEvents), ElementsAre("cc@0 ch0 7=127/0", "on@20 ch0 60"));
    EXPECT_EQ(block.outputEvents.refusedAdds(), 1);
}

// "CC 74 -> Semitones -12 to 12" on any channel: the controller's top moves
// the notes up 12 and its bottom down 12, the host learns of each change at
// the controller's frame, and the controller itself is not passed on. A
// controller the map does not bind still is.
TEST_F(ProcessorPassthroughTest, ABoundControllerSteersItsParameterThroughTheMap) {
    auto plugin = started();
    ASSERT_TRUE(plugin);
    sendCcMap(
        *plugin,
        R"({"version":1,"bindings":[{"cc":74,"path":"tonara.semitones","min":-12,"max":12}]})");
    host::ProcessBlock block;
    block.inputChanges.addPoint(midiParam(*plugin, 0, 74), 0, 1.0);
    block.inputChanges.addPoint(midiParam(*plugin, 5, 74), 20, 0.0);
    block.inputChanges.addPoint(midiParam(*plugin, 0, 75), 5, 1.0);
    block.inputEvents.add(host::noteOn(10, 60, 1.0f));
    block.inputEvents.add(host::noteOn(30, 60, 1.0f));
    ASSERT_EQ(plugin->process(block, 64), kResultOk);
    EXPECT_THAT(timeline(block.outputEvents),
                ElementsAre("cc@5 ch0 75=127/0", "on@10 ch0 72", "on@30 ch0 48"));
    EXPECT_THAT(reported(block, kSemitones),
                ElementsAre(std::pair<int32, double>{0, 48.0 / 72.0},
                            std::pair<int32, double>{20, 24.0 / 72.0}));
    EXPECT_EQ(block.outputChanges.getParameterCount(), 1) << "only Semitones changed";
    EXPECT_EQ(
        plugin->componentState(),
        R"({"params":{"tonara.on":1,"tonara.semitones":-12,"tonara.octave":0},"variation":16,)"
        R"("ccMap":{"version":1,"bindings":[{"cc":74,"path":"tonara.semitones","min":-12,"max":12}]}})");
}

// Pickup: the controller does nothing until it reaches the parameter's
// position (semitones 0 is controller position 63) or passes it, across
// blocks; from then on it follows the controller.
TEST_F(ProcessorPassthroughTest, APickupBindingWaitsForTheControllerAcrossBlocks) {
    auto plugin = started();
    ASSERT_TRUE(plugin);
    sendCcMap(
        *plugin,
        R"({"version":1,"bindings":[{"cc":20,"path":"tonara.semitones","takeover":"pickup"}]})");
    const ParamID knob = midiParam(*plugin, 0, 20);
    const struct {
        int value;
        int pitch;
        bool reported;
    } steps[] = {{10, 60, false}, {40, 60, false}, {127, 96, true}, {0, 24, true}};
    host::ProcessBlock block;
    for (const auto& step : steps) {
        SCOPED_TRACE(step.value);
        block.clearInputs();
        block.inputChanges.addPoint(knob, 0, step.value / 127.0);
        block.inputEvents.add(host::noteOn(10, 60, 1.0f));
        block.inputEvents.add(host::noteOff(11, 60));
        ASSERT_EQ(plugin->process(block, 64), kResultOk);
        const std::string pitch = std::to_string(step.pitch);
        EXPECT_THAT(timeline(block.outputEvents),
                    ElementsAre("on@10 ch0 " + pitch, "off@11 ch0 " + pitch));
        EXPECT_EQ(reported(block, kSemitones).size(), step.reported ? 1u : 0u);
    }
}

// Proxies carry messages, not values: nothing of them reaches the kernel's
// parameters or either saved state.
TEST_F(ProcessorPassthroughTest, ProxiesAreNeverSavedNorParameters) {
    auto plugin = started();
    ASSERT_TRUE(plugin);
    host::ProcessBlock block;
    for (CtrlNumber controller : std::initializer_list<CtrlNumber>{0, 1, 2, kPitchBend})
        block.inputChanges.addPoint(midiParam(*plugin, 0, controller), 0, 0.9);
    block.inputEvents.add(host::noteOn(10, 60, 1.0f));
    ASSERT_EQ(plugin->process(block, 64), kResultOk);
    EXPECT_THAT(notesOut(block.outputEvents), ::testing::Contains(on(10, 60, 1.0f)));
    EXPECT_EQ(plugin->componentState(), kDefaultState);

    // The controller keeps a proxy's value for the host, and saves nothing of it.
    const ParamID wheel = midiParam(*plugin, 4, kCtrlModWheel);
    ASSERT_EQ(plugin->controller()->setParamNormalized(wheel, 0.25), kResultOk);
    EXPECT_EQ(plugin->controller()->getParamNormalized(wheel), 0.25);
    EXPECT_EQ(plugin->controllerState(), "{}");
    ASSERT_EQ(plugin->transferComponentState(), kResultOk);
    EXPECT_EQ(plugin->controller()->getParamNormalized(wheel), 0.25);
}

} // namespace
} // namespace velto::testing
