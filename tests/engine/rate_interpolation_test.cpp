// The sample-rate adapter's inner loops on their own: the division-free walk
// over fractional positions against the exact formulas, and every filter
// implementation this processor supports against a double-precision
// evaluation of the same sum.

#include "engine/rate_adapter.h"
#include "engine/rate_interpolation.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

namespace velto::test {
namespace {

using u128 = unsigned __int128;

struct WalkCase {
    const char* what;
    u128 a;
    uint64_t b;
    uint64_t step;
};

// floor((2 * (x mod b) * 1024 + b) / (2b)), at most 1023.
uint32_t phaseOf(u128 x, uint64_t b) {
    const uint64_t rem = uint64_t(x % b);
    const uint64_t p = (2 * rem * 1024 + b) / (2 * b);
    return p > 1023 ? 1023 : uint32_t(p);
}

TEST(FractionWalk, MatchesTheDividedPositionAndPhaseAtEveryStep) {
    const WalkCase cases[] = {
        {"44 100 Hz up: host frames on the kernel line", u128(0), 44100, 48000},
        {"44 100 Hz down", u128(12345) * 44100, 48000, 44100},
        {"96 000 Hz up: halves, every other one at phase 0", u128(777) * 48000, 96000, 48000},
        {"microhertz rate 44 100.5 (88201 / 2)", u128(5) * 88201, 96000, 88201},
        {"a divisor below 2048: the phase reaches 1024 and is clamped", u128(1), 3, 2},
        {"4 MHz in microhertz: the largest divisor", u128(1) << 60, 4000000000000ull,
         48000000000ull},
        {"a step of whole frames only", u128(7), 1000, 3000},
    };
    for (const WalkCase& c : cases) {
        SCOPED_TRACE(c.what);
        rate::FractionWalk walk(c.a, c.b, c.step);
        for (uint64_t i = 0; i < 5000; ++i, walk.advance()) {
            const u128 x = c.a + u128(i) * c.step;
            ASSERT_EQ(walk.whole, uint64_t(x / c.b)) << "step " << i;
            ASSERT_EQ(walk.remainder(), uint64_t(x % c.b)) << "step " << i;
            ASSERT_EQ(walk.phase(), phaseOf(x, c.b)) << "step " << i;
        }
    }
}

TEST(StereoFir, EveryImplementationMatchesTheSumInDoublePrecision) {
    std::mt19937 random(23);
    std::uniform_real_distribution<float> sample(-1.0f, 1.0f);
    std::vector<float> left(4096), right(4096);
    for (std::size_t i = 0; i < left.size(); ++i) {
        left[i] = sample(random);
        right[i] = sample(random);
    }
    // Both directions of two rates: cutoffs 1, 0.91875 and 0.5.
    for (const uint64_t hz : {44100u, 96000u}) {
        const auto tables = RateTables::forRate(hz, 1);
        for (const bool down : {false, true}) {
            const float* table = down ? tables->down : tables->up;
            const float* scale = down ? tables->downScale : tables->upScale;
            const double* sums = down ? tables->downSums : tables->upSums;
            // Counts around the four-point groups, with every phase's edges
            // and random ones, at every alignment of the samples.
            std::vector<rate::FirPoint> points;
            for (uint32_t i = 0; i < 203; ++i)
                points.push_back({uint32_t(random() % (left.size() - 32)),
                                  i < 3 ? uint32_t(i * 1023 / 2) : uint32_t(random() % 1024)});
            for (const rate::FirImplementation& fir : rate::firImplementations()) {
                if (!fir.supported) continue;
                for (const std::size_t count : {std::size_t(1), std::size_t(3), std::size_t(4),
                                                std::size_t(7), points.size()}) {
                    SCOPED_TRACE(testing::Message()
                                 << fir.name << ", " << hz << " Hz, " << (down ? "down" : "up")
                                 << ", " << count << " points");
                    std::vector<float> out0(count, NAN), out1(count, NAN);
                    fir.run(left.data(), right.data(), table, scale, points.data(), count,
                            out0.data(), out1.data());
                    for (std::size_t i = 0; i < count; ++i) {
                        const float* row = table + std::size_t(points[i].phase) * 32;
                        double y0 = 0, y1 = 0;
                        for (uint32_t j = 0; j < 32; ++j) {
                            y0 += double(row[j]) * left[points[i].start + j];
                            y1 += double(row[j]) * right[points[i].start + j];
                        }
                        const double sum = sums[points[i].phase];
                        ASSERT_NEAR(out0[i], y0 / sum, 2e-6) << "point " << i;
                        ASSERT_NEAR(out1[i], y1 / sum, 2e-6) << "point " << i;
                    }
                }
            }
        }
    }
}

TEST(StereoFir, EveryWalkingImplementationFiltersTheWalksPositionsAndEndsPastThem) {
    std::vector<float> left(8192), right(8192);
    for (std::size_t i = 0; i < left.size(); ++i) {
        left[i] = float(std::sin(0.013 * double(i)));
        right[i] = float(std::cos(0.029 * double(i)));
    }
    const auto tables = RateTables::forRate(44100, 1);
    // 44 100 Hz host frames on the kernel line, from host frame 123.
    const uint64_t origin = 100;
    for (const rate::FirImplementation& fir : rate::firImplementations()) {
        if (!fir.supported) continue;
        for (const std::size_t count : {std::size_t(1), std::size_t(6), std::size_t(257)}) {
            SCOPED_TRACE(testing::Message() << fir.name << ", " << count << " points");
            const rate::FractionWalk start(u128(123) * 48000, 44100, 48000);
            rate::FractionWalk expected = start;
            std::vector<rate::FirPoint> points;
            for (std::size_t i = 0; i < count; ++i, expected.advance())
                points.push_back({uint32_t(expected.whole - origin), expected.phase()});
            std::vector<float> want0(count), want1(count), got0(count), got1(count);
            fir.run(left.data(), right.data(), tables->up, tables->upScale, points.data(), count,
                    want0.data(), want1.data());
            rate::FractionWalk walk = start;
            fir.walk(left.data(), right.data(), tables->up, tables->upScale, walk, origin, count,
                     got0.data(), got1.data());
            EXPECT_EQ(got0, want0);
            EXPECT_EQ(got1, want1);
            EXPECT_EQ(walk.whole, expected.whole);
            EXPECT_EQ(walk.remainder(), expected.remainder());
            EXPECT_EQ(walk.phase(), expected.phase());
            EXPECT_EQ(start.wholeAfter(count), expected.whole);
        }
    }
}

TEST(StereoFir, ThePortableImplementationIsAlwaysThereAndTheBestIsSupported) {
    const auto all = rate::firImplementations();
    ASSERT_FALSE(all.empty());
    EXPECT_TRUE(all[0].supported);
    bool bestListed = false;
    for (const rate::FirImplementation& fir : all)
        bestListed |= fir.supported && &fir == &rate::bestFir();
    EXPECT_TRUE(bestListed);
}

} // namespace
} // namespace velto::test
