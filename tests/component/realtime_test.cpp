// The allocation guard sees allocations made inside the loaded bundle, so it
// can prove that `process` through the bundle allocates nothing.

#include "tests/support/alloc_guard.h"
#include "tests/support/bundle_under_test.h"

#include "host/messages.h"

#include "pluginterfaces/vst/ivsteditcontroller.h"
#include "pluginterfaces/vst/ivstmidicontrollers.h"

#include <string>

namespace velto::testing {
namespace {

using namespace Steinberg;
using namespace Steinberg::Vst;

using RealtimeTest = BundleTest;

TEST_F(RealtimeTest, GuardCountsAllocationsMadeInsideTheBundle) {
    void* obj = nullptr;
    std::size_t allocations = 0;
    {
        velto::test::AllocationGuard guard;
        const auto classes = module_->classes();
        const host::ClassInfo* processor = module_->findClass(classes, kVstAudioEffectClass);
        ASSERT_NE(processor, nullptr);
        const std::size_t before = guard.allocations();
        ASSERT_EQ(module_->factory()->createInstance(processor->cid.toTUID(),
                                                     IComponent::iid.toTUID(), &obj),
                  kResultOk);
        allocations = guard.allocations() - before;
    }
    static_cast<IComponent*>(obj)->release();
    EXPECT_GT(allocations, 0u) << "the processor's construction allocates inside the bundle";
}

TEST_F(RealtimeTest, ProcessAllocatesNothing) {
    auto plugin = makeInstance();
    ASSERT_TRUE(plugin);
    ASSERT_EQ(plugin->setupProcessing(44100, 512), kResultOk);
    ASSERT_EQ(plugin->setActive(true), kResultOk);
    plugin->setProcessing(true);
    host::ProcessBlock block;
    for (int i = 0; i < 4; ++i) {
        block.clearInputs();
        block.inputEvents.add(host::noteOn(200, 60, 0.8f));
        block.inputEvents.add(host::noteOff(250, 60));
        block.inputChanges.addPoint(1, 0, 0.75);
        block.inputChanges.addPoint(1, 128, 0.25);
        ProcessData& data = block.prepare(300);
        std::size_t allocations = 0;
        {
            velto::test::AllocationGuard guard;
            EXPECT_EQ(plugin->process(data), kResultOk);
            allocations = guard.allocations();
        }
        EXPECT_EQ(allocations, 0u) << "block " << i;
        // The notes went all the way through, shifted by the change at frame 128.
        ASSERT_EQ(block.outputEvents.events().size(), 2u) << "block " << i;
        EXPECT_EQ(block.outputEvents.events()[0].noteOn.pitch, 42);
        EXPECT_EQ(block.outputEvents.events()[1].noteOff.pitch, 42);
    }
}

TEST_F(RealtimeTest, ProcessAfterAPadPublicationAllocatesNothing) {
    auto plugin = makeInstance();
    ASSERT_TRUE(plugin);
    ASSERT_EQ(plugin->setupProcessing(44100, 512), kResultOk);
    ASSERT_EQ(plugin->setActive(true), kResultOk);
    plugin->setProcessing(true);
    auto message = host::makeMessage("velto.padOverrides");
    host::setBinaryAttribute(message, "json", R"({"kick":{"velocitySensitivity":0.5}})");
    ASSERT_EQ(plugin->notifyProcessor(message), kResultOk);
    const auto state = plugin->componentState();
    ASSERT_TRUE(state);
    ASSERT_NE(state->find(R"("pads":{"kick")"), std::string::npos) << "the set was published";

    host::ProcessBlock block;
    block.inputEvents.add(host::noteOn(10, 36, 0.8f));
    ProcessData& data = block.prepare(256);
    std::size_t allocations = 0;
    {
        velto::test::AllocationGuard guard;
        EXPECT_EQ(plugin->process(data), kResultOk);
        allocations = guard.allocations();
    }
    EXPECT_EQ(allocations, 0u);
    EXPECT_EQ(block.outputEvents.events().size(), 1u);
}

// Controllers passed on and a controller routed through the CC map, with the
// map replaced between blocks: the audio thread takes the new map up, resolves
// and reports without allocating.
TEST_F(RealtimeTest, ProcessWithControllersAndACcMapAllocatesNothing) {
    auto plugin = makeInstance();
    ASSERT_TRUE(plugin);
    ASSERT_EQ(plugin->setupProcessing(44100, 512), kResultOk);
    ASSERT_EQ(plugin->setActive(true), kResultOk);
    plugin->setProcessing(true);
    auto mapping = plugin->controllerAs<IMidiMapping>();
    ASSERT_TRUE(mapping);
    ParamID wheel = 0, bound = 0, bend = 0;
    ASSERT_EQ(mapping->getMidiControllerAssignment(0, 0, kCtrlModWheel, wheel), kResultOk);
    ASSERT_EQ(mapping->getMidiControllerAssignment(0, 0, 20, bound), kResultOk);
    ASSERT_EQ(mapping->getMidiControllerAssignment(0, 4, kPitchBend, bend), kResultOk);
    const char* maps[] = {
        R"([{"cc":20,"path":"tonara.semitones","valueMode":"relative-binary-offset"}])",
        R"([{"cc":20,"path":"tonara.semitones","takeover":"scaled","curve":"s-curve"}])",
    };
    host::ProcessBlock block;
    for (int i = 0; i < 4; ++i) {
        auto message = host::makeMessage("velto.ccMap");
        host::setBinaryAttribute(message, "json", maps[i % 2]);
        ASSERT_EQ(plugin->notifyProcessor(message), kResultOk);
        block.clearInputs();
        block.inputEvents.add(host::noteOn(200, 60, 0.8f));
        block.inputChanges.addPoint(bend, 150, 0.25);
        block.inputChanges.addPoint(wheel, 100, 0.5);
        block.inputChanges.addPoint(bound, 0, 0.6);
        block.inputChanges.addPoint(bound, 50, 0.9);
        ProcessData& data = block.prepare(300);
        std::size_t allocations = 0;
        {
            velto::test::AllocationGuard guard;
            EXPECT_EQ(plugin->process(data), kResultOk);
            allocations = guard.allocations();
        }
        EXPECT_EQ(allocations, 0u) << "block " << i;
        ASSERT_EQ(block.outputEvents.events().size(), 3u) << "wheel, bend and the note";
        EXPECT_GT(block.outputChanges.getParameterCount(), 0) << "the bound controller moved";
    }
}

} // namespace
} // namespace velto::testing
