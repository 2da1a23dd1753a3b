// The controller's parameters through the built bundle: what a host reads
// about each, their display text and parsing, and the plain/normalized
// conversions, all as the VeltoParameter objects answer them; and the hidden
// MIDI proxies that follow them.

#include "tests/support/bundle_under_test.h"

#include "host/text.h"

#include "pluginterfaces/vst/ivstmidicontrollers.h"
#include "pluginterfaces/vst/ivstunits.h"

#include <cmath>
#include <set>
#include <string>

namespace velto::testing {
namespace {

using namespace Steinberg;
using namespace Steinberg::Vst;

class ParameterTest : public BundleTest {
protected:
    void SetUp() override {
        BundleTest::SetUp();
        plugin_ = makeInstance();
        ASSERT_TRUE(plugin_);
        controller_ = plugin_->controller();
    }

    std::string text(ParamID id, ParamValue normalized) {
        String128 out = {};
        EXPECT_EQ(controller_->getParamStringByValue(id, normalized, out), kResultOk);
        return host::utf8(out);
    }

    std::unique_ptr<host::PluginInstance> plugin_;
    IEditController* controller_ = nullptr;
};

struct InfoCase {
    ParamID id;
    const char* title;
    ParamValue defaultNormalized;
};

// Channels 0 to 15, each with controllers 0 to 127, pressure, bend, program.
constexpr int32 kProxies = 16 * 131;

TEST_F(ParameterTest, PublishesThreeContinuousAutomatableParameters) {
    ASSERT_EQ(controller_->getParameterCount(), 3 + kProxies);
    const InfoCase cases[] = {{0, "On", 1.0}, {1, "Semitones", 0.5}, {2, "Octave", 0.5}};
    for (int32 index = 0; index < 3; ++index) {
        const InfoCase& want = cases[index];
        SCOPED_TRACE(want.title);
        ParameterInfo info{};
        ASSERT_EQ(controller_->getParameterInfo(index, info), kResultOk);
        EXPECT_EQ(info.id, want.id);
        EXPECT_EQ(host::utf8(info.title), want.title);
        EXPECT_EQ(host::utf8(info.shortTitle), want.title);
        EXPECT_EQ(host::utf8(info.units), "");
        EXPECT_EQ(info.stepCount, 0);
        EXPECT_EQ(info.defaultNormalizedValue, want.defaultNormalized);
        EXPECT_EQ(info.unitId, kRootUnitId);
        EXPECT_EQ(info.flags, ParameterInfo::kCanAutomate);
        EXPECT_EQ(controller_->getParamNormalized(want.id), want.defaultNormalized);
    }
}

// Indices outside the lists are refused, not answered with an exception
// thrown into the host (what the packaged SDK's base classes would do).
TEST_F(ParameterTest, QueriesOutsideTheListsAreRefused) {
    ParameterInfo info{};
    EXPECT_EQ(controller_->getParameterInfo(3 + kProxies, info), kInvalidArgument);
    EXPECT_EQ(controller_->getParameterInfo(-1, info), kInvalidArgument);
    auto units = plugin_->controllerAs<IUnitInfo>();
    ASSERT_TRUE(units);
    EXPECT_EQ(units->getUnitCount(), 0);
    UnitInfo unit{};
    EXPECT_EQ(units->getUnitInfo(0, unit), kInvalidArgument);
    EXPECT_EQ(units->getProgramListCount(), 0);
    ProgramListInfo list{};
    EXPECT_NE(units->getProgramListInfo(0, list), kResultOk);
    String128 name = {};
    EXPECT_NE(units->getProgramName(0, 0, name), kResultOk);
}

// After the product's three come the MIDI proxies: hidden, never automatable,
// titled "MIDI CC channel|controller" so that hosts which hide such proxies
// recognise them, each the one the MIDI mapping names for its message.
TEST_F(ParameterTest, TheMidiProxiesFollowHiddenAndNotAutomatable) {
    auto mapping = plugin_->controllerAs<IMidiMapping>();
    ASSERT_TRUE(mapping);
    std::set<ParamID> ids;
    for (int32 index = 3; index < 3 + kProxies; ++index) {
        ParameterInfo info{};
        ASSERT_EQ(controller_->getParameterInfo(index, info), kResultOk) << index;
        const int16 channel = int16((index - 3) / 131);
        const CtrlNumber controller = CtrlNumber((index - 3) % 131);
        const std::string title = host::utf8(info.title);
        ASSERT_EQ(title, "MIDI CC " + std::to_string(channel) + "|" + std::to_string(controller));
        ASSERT_EQ(info.flags, ParameterInfo::kIsHidden) << title;
        ASSERT_GT(info.id, 2u) << title;
        ParamID mapped = kNoParamId;
        ASSERT_EQ(mapping->getMidiControllerAssignment(0, channel, controller, mapped), kResultOk);
        ASSERT_EQ(mapped, info.id) << title;
        ids.insert(info.id);
    }
    EXPECT_EQ(ids.size(), std::size_t(kProxies)) << "every proxy has an id of its own";

    // A proxy shows and reads its MIDI value; pitch bend has fourteen bits
    // and rests in the middle.
    ParamID bend = kNoParamId, wheel = kNoParamId;
    ASSERT_EQ(mapping->getMidiControllerAssignment(0, 15, kPitchBend, bend), kResultOk);
    ASSERT_EQ(mapping->getMidiControllerAssignment(0, 0, kCtrlModWheel, wheel), kResultOk);
    EXPECT_EQ(text(bend, 1.0), "16383");
    EXPECT_EQ(text(wheel, 64 / 127.0), "64");
    EXPECT_EQ(controller_->normalizedParamToPlain(bend, 0.5), 8192.0);
    EXPECT_EQ(controller_->getParamNormalized(bend), 8192 / 16383.0);
    ParamValue value = -1;
    std::u16string input = host::utf16(" 127");
    ASSERT_EQ(controller_->getParamValueByString(wheel, input.data(), value), kResultOk);
    EXPECT_EQ(value, 1.0);
    input = host::utf16("x");
    EXPECT_EQ(controller_->getParamValueByString(wheel, input.data(), value), kResultFalse);
}

struct TextCase {
    ParamID id;
    ParamValue normalized;
    const char* shown;
};

TEST_F(ParameterTest, DisplayTextIsThePlainValueOnItsStep) {
    const TextCase cases[] = {
        {0, 0.49, "0"}, {0, 0.5, "1"},   {0, 1.0, "1"},  {1, 0.25, "-18"},
        {1, 0.5, "0"},  {1, 0.507, "1"}, {1, 1.0, "36"}, {1, 0.0, "-36"},
        {2, 0.5, "0"},  {2, 1.0, "3"},   {1, 1.5, "36"}, {1, -0.5, "-36"},
    };
    for (const TextCase& c : cases)
        EXPECT_EQ(text(c.id, c.normalized), c.shown) << "id " << c.id << " at " << c.normalized;
    String128 out = {};
    EXPECT_NE(controller_->getParamStringByValue(3, 0.5, out), kResultOk);
}

struct ParseCase {
    ParamID id;
    const char* text;
    ParamValue normalized;
};

TEST_F(ParameterTest, ParsesTheLeadingNumberAsAPlainValue) {
    const ParseCase cases[] = {
        {1, "7", 43.0 / 72.0}, {1, "7.4", 43.4 / 72.0}, {1, "5 st", 41.0 / 72.0},
        {2, "9", 1.0},         {2, "-9", 0.0},          {0, "0.5", 0.5},
        {1, " -36", 0.0},      {1, "1e1", 46.0 / 72.0},
    };
    for (const ParseCase& c : cases) {
        ParamValue value = -1;
        std::u16string input = host::utf16(c.text);
        ASSERT_EQ(controller_->getParamValueByString(c.id, input.data(), value), kResultOk)
            << c.text;
        EXPECT_NEAR(value, c.normalized, 1e-12) << c.text;
    }
}

TEST_F(ParameterTest, TextWithoutANumberIsRefusedAndChangesNothing) {
    // Full-width digits are not ASCII digits: they must not read as a number;
    // "nan" and "inf" read as numbers that no parameter can take.
    for (const char* bad : {"abc", "", "\xef\xbc\x97", "st 5", "nan", "inf", "-1e999"}) {
        ParamValue value = 0.25;
        std::u16string input = host::utf16(bad);
        EXPECT_EQ(controller_->getParamValueByString(1, input.data(), value), kResultFalse) << bad;
        EXPECT_EQ(value, 0.25) << bad;
    }
}

TEST_F(ParameterTest, ConvertsBetweenNormalizedAndPlain) {
    EXPECT_EQ(controller_->normalizedParamToPlain(1, 0.507), 1.0);
    EXPECT_EQ(controller_->normalizedParamToPlain(1, 0.5), 0.0);
    EXPECT_EQ(controller_->normalizedParamToPlain(0, 0.49), 0.0);
    EXPECT_EQ(controller_->normalizedParamToPlain(2, 0.9), 2.0);
    EXPECT_NEAR(controller_->plainParamToNormalized(1, 12), 48.0 / 72.0, 1e-15);
    EXPECT_NEAR(controller_->plainParamToNormalized(1, 7.4), 43.4 / 72.0, 1e-15); // not quantized
    EXPECT_EQ(controller_->plainParamToNormalized(2, 9), 1.0);
    EXPECT_EQ(controller_->plainParamToNormalized(2, -9), 0.0);
}

} // namespace
} // namespace velto::testing
