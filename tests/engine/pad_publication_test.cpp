// Publication of sampler pad overrides to the audio thread: what is refused,
// the generation, when retired sets are released, the velocity sensitivity
// table and the velocity resolution that reads it.

#include "engine/pad_publication.h"
#include "tests/engine/engine_test_support.h"
#include "tests/support/alloc_guard.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <vector>

namespace velto::test {
namespace {

SamplerPadOverride pad(std::string id, uint32_t mask = kPadGain, double gain = 0.5) {
    SamplerPadOverride p;
    p.id = std::move(id);
    p.mask = mask;
    p.gain = gain;
    return p;
}

SamplerPadOverride sensitivity(std::string id, double value) {
    SamplerPadOverride p = pad(std::move(id), kPadVelocitySensitivity);
    p.velocitySensitivity = value;
    return p;
}

SamplerPadOverrides manyPads(std::size_t count) {
    SamplerPadOverrides pads;
    for (std::size_t i = 0; i < count; ++i)
        pads.push_back(pad("pad" + std::to_string(i)));
    return pads;
}

TEST(PadPublication, RefusesASetThatIsNotPublishableAndKeepsTheCurrentOne) {
    struct Case {
        const char* name;
        SamplerPadOverrides pads;
        bool accepted;
    };
    const Case cases[] = {
        {"empty set", {}, true},
        {"256 overrides", manyPads(256), true},
        {"257 overrides", manyPads(257), false},
        {"id of 160 bytes", {pad(std::string(160, 'k'))}, true},
        {"id of 161 bytes", {pad(std::string(161, 'k'))}, false},
        {"empty id among good ones", {pad("kick"), pad(""), pad("snare")}, false},
        {"mask 0", {pad("kick"), pad("snare", 0)}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SamplerPadPublication publication;
        ASSERT_TRUE(publication.publish({pad("before")}, {}));
        const auto before = publication.current();
        EXPECT_EQ(publication.publish(c.pads, {}), c.accepted);
        if (c.accepted) {
            ASSERT_NE(publication.current(), nullptr);
            EXPECT_EQ(*publication.current(), c.pads);
            EXPECT_EQ(publication.acquire(), publication.current().get());
            EXPECT_EQ(publication.generation(), 2u);
        } else {
            EXPECT_EQ(publication.current(), before);
            EXPECT_EQ(publication.acquire(), before.get());
            EXPECT_EQ(publication.generation(), 1u);
        }
    }
}

TEST(PadPublication, GenerationNeverReadsZeroOncePublished) {
    SamplerPadPublication publication;
    EXPECT_EQ(publication.generation(), 0u);
    EXPECT_EQ(publication.acquire(), nullptr);
    for (uint32_t expected = 1; expected <= 3; ++expected) {
        ASSERT_TRUE(publication.publish({pad("kick")}, {}));
        EXPECT_EQ(publication.generation(), expected);
    }
    const std::pair<uint32_t, uint32_t> steps[] = {
        {0u, 1u}, {1u, 2u}, {0xFFFFFFFEu, 0xFFFFFFFFu}, {0xFFFFFFFFu, 1u}};
    for (const auto& [from, to] : steps)
        EXPECT_EQ(nextSamplerPadGeneration(from), to) << from;
}

TEST(PadPublication, ARetiredSetLivesExactlyAsLongAsTheAudioThreadUsesIt) {
    SamplerPadPublication publication;
    ASSERT_TRUE(publication.publish({pad("a")}, {}));
    std::weak_ptr<const SamplerPadOverrides> a = publication.current();

    // Nobody reads: the replaced set is released by the publication itself.
    ASSERT_TRUE(publication.publish({pad("b")}, {}));
    EXPECT_TRUE(a.expired());
    EXPECT_EQ(publication.retiredCount(), 0u);

    // The audio thread holds b across two publications: b stays, c does not.
    std::weak_ptr<const SamplerPadOverrides> b = publication.current();
    const SamplerPadOverrides* held = publication.acquire();
    ASSERT_TRUE(publication.publish({pad("c")}, {}));
    std::weak_ptr<const SamplerPadOverrides> c = publication.current();
    ASSERT_TRUE(publication.publish({pad("d")}, {}));
    ASSERT_FALSE(b.expired());
    EXPECT_TRUE(c.expired());
    EXPECT_EQ(publication.retiredCount(), 1u);
    EXPECT_EQ(held->front().id, "b");

    // Once the audio thread has moved on to d, the next publication frees b.
    EXPECT_EQ(publication.acquire()->front().id, "d");
    ASSERT_TRUE(publication.publish({pad("e")}, {}));
    EXPECT_TRUE(b.expired());
    EXPECT_EQ(publication.retiredCount(), 1u); // d, in use

    publication.releaseInUse();
    ASSERT_TRUE(publication.publish({pad("f")}, {}));
    EXPECT_EQ(publication.retiredCount(), 0u);
}

// The audio thread loads the address of a; before it announces it, the
// message thread publishes b and, seeing no announcement, releases a. The
// audio thread must notice and take b, never the released a.
TEST(PadPublication, ASetReleasedBeforeTheAudioThreadAnnouncedItIsNeverUsed) {
    SamplerPadPublication publication;
    ASSERT_TRUE(publication.publish({pad("a")}, {}));
    std::weak_ptr<const SamplerPadOverrides> a = publication.current();
    const SamplerPadOverrides* taken = publication.acquireWith([&]() noexcept {
        ASSERT_TRUE(publication.publish({pad("b")}, {}));
        ASSERT_TRUE(a.expired());
    });
    ASSERT_EQ(taken, publication.current().get());
    EXPECT_EQ(taken->front().id, "b");
    // And b, now announced, survives the next publication.
    ASSERT_TRUE(publication.publish({pad("c")}, {}));
    EXPECT_EQ(taken->front().id, "b");
    EXPECT_EQ(publication.retiredCount(), 1u);
}

TEST(PadPublication, VelocityTableTakesSingleKeyPadZonesOnly) {
    const SamplerPadOverrides pads = {
        sensitivity("kick", 0.25),   sensitivity("top", 0.5),   pad("snare"),
        sensitivity("snare2", 0.75), sensitivity("range", 0.1), sensitivity("tracked", 0.2)};
    const SamplerPadZoneKey zones[] = {
        {"kick", 36, 36, 0},    {"kick", 37, 37, 0},    // one pad on two keys
        {"top", 127, 127, 0},   {"top", 128, 128, 0},   // the last key; beyond the table
        {"snare", 38, 38, 0},   {"snare2", 38, 38, 0},  // no sensitivity: key left open
        {"snare2", 36, 36, 0},                          // key 36 already set
        {"range", 40, 41, 0},   {"tracked", 42, 42, 1}, // not single-key pad zones
        {"unknown", 43, 43, 0},
    };
    SamplerPadPublication publication;
    publication.refreshVelocitySensitivity(&pads, zones);
    const std::pair<int32_t, float> expected[] = {
        {0, 1.0f},  {35, 1.0f}, {36, 0.25f}, {37, 0.25f}, {38, 0.75f}, {40, 1.0f}, {41, 1.0f},
        {42, 1.0f}, {43, 1.0f}, {126, 1.0f}, {127, 0.5f}, {-1, 1.0f},  {128, 1.0f}};
    for (const auto& [key, value] : expected)
        EXPECT_EQ(publication.velocitySensitivity(key), value) << "key " << key;

    // A publication without a bank, or with no pads, resets every key.
    ASSERT_TRUE(publication.publish(pads, {}));
    EXPECT_EQ(publication.velocitySensitivity(36), 1.0f);
    publication.refreshVelocitySensitivity(&pads, zones);
    publication.refreshVelocitySensitivity(nullptr, zones);
    EXPECT_EQ(publication.velocitySensitivity(127), 1.0f);
}

class ResolveVelocity : public ::testing::Test {
protected:
    // Plain values of the three product parameters the slots point at.
    double mode = 0.0;
    double fixed = 1.0;
    double humanize = 0.0;
    double resolve(int32_t key, double velocity) {
        return publication.resolveVelocity(key, velocity, [this](uint32_t index) {
            return index == 0 ? mode : index == 1 ? fixed : humanize;
        });
    }
    void slotsAndTable(const SamplerPadOverrides& pads) {
        publication.setParameterSlots({0, 1, 2});
        const SamplerPadZoneKey zones[] = {{"half", 60, 60, 0},
                                           {"none", 61, 61, 0},
                                           {"neg", 62, 62, 0},
                                           {"nan", 63, 63, 0},
                                           {"above", 64, 64, 0}};
        publication.refreshVelocitySensitivity(&pads, zones);
    }
    SamplerPadPublication publication;
};

TEST_F(ResolveVelocity, WithoutAllThreeSlotsTheInputComesBackUnchanged) {
    for (double velocity : {1.5, -0.5, 0.0, 0.7})
        EXPECT_EQ(resolve(60, velocity), velocity);
    publication.setParameterSlots({0, 1, -1});
    EXPECT_EQ(resolve(60, 1.5), 1.5);
}

TEST_F(ResolveVelocity, LimitsTheVelocityAndScalesItByTheKeysSensitivity) {
    slotsAndTable({sensitivity("half", 0.5), sensitivity("none", 0.0), sensitivity("neg", -2.0),
                   sensitivity("nan", std::numeric_limits<double>::quiet_NaN()),
                   sensitivity("above", 3.0)});
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        int32_t key;
        double velocity;
        double expected;
    };
    const Case cases[] = {
        {10, 0.6, 0.6},    {10, 1.5, 1.0}, {10, -0.3, 0.01}, {10, nan, 0.01}, {10, inf, 0.01},
        {10, 0.001, 0.01}, {60, 0.6, 0.8}, {60, 0.0, 0.5},   {61, 0.2, 1.0},  {62, 0.2, 1.0},
        {63, 0.2, 1.0},    {64, 0.2, 0.2}, {-5, 0.3, 0.3},   {128, 0.3, 0.3},
    };
    for (const Case& c : cases)
        EXPECT_DOUBLE_EQ(resolve(c.key, c.velocity), c.expected)
            << "key " << c.key << " velocity " << c.velocity;
}

TEST_F(ResolveVelocity, FixedModeUsesTheFixedVelocityLimitedTo1Percent) {
    slotsAndTable({sensitivity("half", 0.5)});
    mode = 1.2; // rounds to mode 1
    const std::pair<double, double> cases[] = {
        {0.4, 0.4}, {0.0, 0.01}, {2.0, 1.0}, {std::numeric_limits<double>::quiet_NaN(), 0.01}};
    for (const auto& [value, expected] : cases) {
        fixed = value;
        EXPECT_DOUBLE_EQ(resolve(10, 0.9), expected) << value;
    }
    fixed = 0.4;
    EXPECT_DOUBLE_EQ(resolve(60, 0.9), 0.7); // then scaled by the key: 0.5 + 0.4 * 0.5
    mode = 1.6;                              // rounds to 2: the played velocity again
    EXPECT_DOUBLE_EQ(resolve(10, 0.9), 0.9);
}

TEST_F(ResolveVelocity, HumanizeVariesWithinAQuarterAtMost) {
    slotsAndTable({});
    humanize = 10.0; // limited to 0.25
    std::vector<double> seen;
    for (int i = 0; i < 64; ++i) {
        const double r = resolve(10, 0.5);
        EXPECT_GE(r, 0.5 * 0.75);
        EXPECT_LT(r, 0.5 * 1.25);
        seen.push_back(r);
    }
    std::sort(seen.begin(), seen.end());
    EXPECT_GT(seen.back() - seen.front(), 0.1) << "humanize spreads the velocity";
    humanize = -1.0;
    EXPECT_EQ(resolve(10, 0.5), 0.5);
}

using PadPublicationEngine = ScriptedEngineTest;

TEST_F(PadPublicationEngine, ABlockAfterAPublicationAllocatesNothing) {
    setUpEngine(48000, 512);
    engine->setSamplerParameterSlots({0, 1, 2});
    ASSERT_TRUE(engine->publishSamplerPadOverrides({pad("kick"), sensitivity("snare", 0.5)}));
    ASSERT_FALSE(engine->publishSamplerPadOverrides({pad("")}));
    std::size_t allocations = 0;
    std::size_t deallocations = 0;
    const SamplerPadOverrides* seen = nullptr;
    {
        AllocationGuard guard;
        seen = engine->acquireSamplerPadOverrides();
        engine->resolveSamplerVelocity(60, 0.5);
        engine->pushNoteOn(60, 0.5, 10, 0, 0);
        run(300);
        allocations = guard.allocations();
        deallocations = guard.deallocations();
    }
    EXPECT_EQ(allocations, 0u);
    EXPECT_EQ(deallocations, 0u);
    ASSERT_NE(seen, nullptr);
    EXPECT_EQ(seen->size(), 2u);
    EXPECT_EQ(engine->samplerPadPublication().generation(), 1u);
    EXPECT_EQ(*engine->publishedSamplerPadOverrides(), *seen);
}

} // namespace
} // namespace velto::test
