// Eight engines on eight audio threads share one transpose kernel module:
// the built-in one, whose instances take no lock between them, and the
// script-style reference, whose calls the module lock serialises.

#include "engine/kernel_engine.h"
#include "products/tonara/kernel/reference_kernel.h"
#include "tests/engine/stress_script.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

namespace velto::test {
namespace {

constexpr int kEngines = 8;
constexpr int kBlocks = 3000;

std::vector<std::unique_ptr<KernelEngine>> makeEngines(KernelModule* module) {
    std::vector<std::unique_ptr<KernelEngine>> engines;
    for (int i = 0; i < kEngines; ++i) {
        engines.push_back(std::make_unique<KernelEngine>(module));
        EXPECT_TRUE(engines.back()->setup(44100, kStressMaxFrames));
    }
    return engines;
}

class TransposerConcurrency : public ::testing::TestWithParam<bool> {
protected:
    KernelModule* module() {
        static KernelModule reference(velto_transpose_reference_kernel());
        return GetParam() ? &reference : KernelModule::builtIn();
    }
};

TEST_P(TransposerConcurrency, EightEnginesOnEightThreadsMatchASingleThreadedRun) {
    std::vector<std::vector<uint64_t>> expected(kEngines);
    {
        auto engines = makeEngines(module());
        for (uint32_t i = 0; i < kEngines; ++i)
            playStressScript(*engines[i], 2000 + i, kBlocks, expected[i]);
    }
    std::vector<std::vector<uint64_t>> got(kEngines);
    {
        auto engines = makeEngines(module());
        std::atomic<int> ready{0};
        std::vector<std::thread> threads;
        for (uint32_t i = 0; i < kEngines; ++i)
            threads.emplace_back([&, i] {
                got[i].reserve(expected[i].size());
                ready.fetch_add(1);
                while (ready.load() < kEngines) {
                }
                playStressScript(*engines[i], 2000 + i, kBlocks, got[i]);
            });
        for (std::thread& t : threads)
            t.join();
    }
    for (uint32_t i = 0; i < kEngines; ++i) {
        EXPECT_GT(expected[i].size(), 10000u) << "engine " << i;
        EXPECT_EQ(got[i], expected[i]) << "engine " << i;
    }
}

INSTANTIATE_TEST_SUITE_P(Kernels, TransposerConcurrency, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& param) {
                             return param.param ? "Reference" : "BuiltIn";
                         });

} // namespace
} // namespace velto::test
