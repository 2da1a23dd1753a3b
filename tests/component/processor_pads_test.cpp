// Pad overrides through the built bundle: the controller's "velto.padOverrides"
// message publishes them in the processor's engine, the saved state carries
// the published set, and a restored state replaces it.

#include "tests/component/processor_support.h"

#include "host/messages.h"

#include <optional>
#include <string>

namespace velto::testing {
namespace {

using namespace Steinberg;
using namespace Steinberg::Vst;

constexpr const char* kFreshState =
    R"({"params":{"tonara.on":1,"tonara.semitones":0,"tonara.octave":0},"variation":16})";
constexpr const char* kPads = R"({"kick":{"gain":0.5,"muted":1},"snare":{"transpose":-2}})";

std::string freshStateWith(const std::string& pads) {
    std::string state = kFreshState;
    state.insert(state.size() - 1, R"(,"sampler":{"v":1,"pads":)" + pads + "}");
    return state;
}

IPtr<IMessage> padsMessage(const std::optional<std::string>& json) {
    auto message = host::makeMessage("velto.padOverrides");
    if (json) host::setBinaryAttribute(message, "json", *json);
    return message;
}

using ProcessorPadsTest = RunningProcessorTest;

TEST_F(ProcessorPadsTest, PublishedPadsAreSavedAndSurviveARestoreInANewInstance) {
    auto plugin = started();
    ASSERT_TRUE(plugin);
    EXPECT_EQ(plugin->notifyProcessor(padsMessage(kPads)), kResultOk);
    const auto saved = plugin->componentState();
    ASSERT_TRUE(saved);
    EXPECT_EQ(*saved, freshStateWith(kPads));

    auto restored = started();
    ASSERT_TRUE(restored);
    ASSERT_EQ(restored->setComponentState(*saved), kResultOk);
    EXPECT_EQ(restored->componentState(), *saved);
    // Blocks keep flowing with a set published.
    host::ProcessBlock block;
    block.inputEvents.add(host::noteOn(3, 60, 0.5f));
    ASSERT_EQ(restored->process(block, 64), kResultOk);
    EXPECT_EQ(block.outputEvents.events().size(), 1u);

    // A state without pads clears the published set.
    ASSERT_EQ(restored->setComponentState(R"({"params":{"tonara.semitones":3}})"), kResultOk);
    const auto cleared = restored->componentState();
    ASSERT_TRUE(cleared);
    EXPECT_EQ(cleared->find("sampler"), std::string::npos) << *cleared;
}

TEST_F(ProcessorPadsTest, AMessageThatDoesNotPublishKeepsThePublishedSet) {
    auto plugin = started();
    ASSERT_TRUE(plugin);
    ASSERT_EQ(plugin->notifyProcessor(padsMessage(kPads)), kResultOk);
    struct Case {
        const char* name;
        std::optional<std::string> json;
    };
    const Case cases[] = {
        {"not a pads value", "["},
        {"text after the value", R"({"hat":{"gain":1}} x)"},
        {"an empty pad id", R"({"hat":{"gain":1},"":{"gain":1}})"},
        {"no attribute", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(plugin->notifyProcessor(padsMessage(c.json)), kResultOk);
        EXPECT_EQ(plugin->componentState(), freshStateWith(kPads));
    }
    // A value whose pads all carry nothing, like "{}", publishes an empty set.
    ASSERT_EQ(plugin->notifyProcessor(padsMessage(R"({"a":{"transpose":2.5}})")), kResultOk);
    EXPECT_EQ(plugin->componentState(), kFreshState);
}

// A restored set the engine refuses must not leave the pads of an earlier
// state or message in place: the restored document has none that publish.
TEST_F(ProcessorPadsTest, ARestoredSetTheEngineRefusesClearsThePublishedSet) {
    auto plugin = started();
    ASSERT_TRUE(plugin);
    ASSERT_EQ(plugin->notifyProcessor(padsMessage(kPads)), kResultOk);
    ASSERT_EQ(plugin->setComponentState(
                  R"({"params":{},"sampler":{"v":1,"pads":{"hat":{"gain":2},"":{"pan":1}}}})"),
              kResultOk);
    EXPECT_EQ(plugin->componentState(), kFreshState);
}

} // namespace
} // namespace velto::testing
