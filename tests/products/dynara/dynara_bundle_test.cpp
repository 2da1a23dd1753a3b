// Dynara's built bundle as a DAW drives it: note-ons through `process`, on
// their channels and at their offsets, with a parameter change inside the
// block, and no allocation on the audio thread.

#include "tests/support/alloc_guard.h"
#include "tests/support/bundle_under_test.h"

#include "host/messages.h"

#include <cmath>

namespace velto::testing {
namespace {

using namespace Steinberg;
using namespace Steinberg::Vst;

using DynaraBundle = BundleTest;

constexpr ParamID kCurve = 1;

// A note-on's velocity as a 7-bit MIDI value.
int midiVelocity(const Event& e) {
    return static_cast<int>(std::lround(e.noteOn.velocity * 127));
}

// Curve +50 % (normalized 0.75) from frame 128: the note-on at 100 keeps its
// velocity, the one at 200 gets the square root's; the note-off keeps its
// release velocity; each keeps its channel.
TEST_F(DynaraBundle, ProcessCurvesFromTheChangesFrameAndAllocatesNothing) {
    auto plugin = makeInstance();
    ASSERT_TRUE(plugin);
    ASSERT_EQ(plugin->setupProcessing(44100, 512), kResultOk);
    ASSERT_EQ(plugin->setActive(true), kResultOk);
    plugin->setProcessing(true);
    host::ProcessBlock block;
    for (int i = 0; i < 4; ++i) {
        block.clearInputs();
        block.inputEvents.add(host::noteOn(100, 60, 32 / 127.0f, 9));
        block.inputEvents.add(host::noteOn(200, 62, 32 / 127.0f, 2));
        block.inputEvents.add(host::noteOff(250, 60, 40 / 127.0f, 9));
        block.inputChanges.addPoint(kCurve, 0, 0.5);
        block.inputChanges.addPoint(kCurve, 128, 0.75);
        ProcessData& data = block.prepare(300);
        std::size_t allocations = 0;
        {
            velto::test::AllocationGuard guard;
            EXPECT_EQ(plugin->process(data), kResultOk);
            allocations = guard.allocations();
        }
        EXPECT_EQ(allocations, 0u) << "block " << i;
        const auto& out = block.outputEvents.events();
        ASSERT_EQ(out.size(), 3u) << "block " << i;
        EXPECT_EQ(out[0].type, Event::kNoteOnEvent);
        EXPECT_EQ(out[0].sampleOffset, 100);
        EXPECT_EQ(out[0].noteOn.channel, 9);
        EXPECT_EQ(midiVelocity(out[0]), 32);
        EXPECT_EQ(out[1].sampleOffset, 200);
        EXPECT_EQ(out[1].noteOn.channel, 2);
        EXPECT_EQ(midiVelocity(out[1]), 64) << "sqrt(32 / 127) x 127 = 63.75";
        EXPECT_EQ(out[2].type, Event::kNoteOffEvent);
        EXPECT_EQ(out[2].noteOff.channel, 9);
        EXPECT_EQ(std::lround(out[2].noteOff.velocity * 127), 40);
    }
}

} // namespace
} // namespace velto::testing
