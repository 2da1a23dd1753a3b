// Several engines on several audio threads share one kernel module: their
// calls into it must never overlap, and each engine's output must be exactly
// what it is when the engines run one after the other.

#include "engine/kernel_engine.h"
#include "products/tonara/params.h"
#include "tests/engine/engine_test_support.h"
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

// On the one-by-one entries and on the batched ones.
class EngineConcurrency : public ::testing::TestWithParam<int> {
protected:
    void SetUp() override {
        KernelScript script;
        script.record = false;
        script.processSpin = 50; // widens the window in which an overlap would show
        kernel.reset(script);
        module = std::make_unique<KernelModule>(kernel.table(GetParam()));
    }

    std::vector<std::unique_ptr<KernelEngine>> makeEngines() {
        std::vector<std::unique_ptr<KernelEngine>> engines;
        for (int i = 0; i < kEngines; ++i) {
            engines.push_back(std::make_unique<KernelEngine>(module.get()));
            EXPECT_TRUE(engines.back()->setup(44100, kStressMaxFrames));
        }
        return engines;
    }

    ScriptedKernel& kernel = ScriptedKernel::get();
    std::unique_ptr<KernelModule> module;
};

TEST_P(EngineConcurrency, EightEnginesOnEightThreadsMatchASingleThreadedRun) {
    std::vector<std::vector<uint64_t>> expected(kEngines);
    {
        auto engines = makeEngines();
        for (uint32_t i = 0; i < kEngines; ++i)
            playStressScript(*engines[i], 1000 + i, kBlocks, expected[i]);
    }
    ASSERT_EQ(kernel.liveInstances(), 0);

    std::vector<std::vector<uint64_t>> got(kEngines);
    {
        auto engines = makeEngines();
        std::atomic<int> ready{0};
        std::vector<std::thread> threads;
        for (uint32_t i = 0; i < kEngines; ++i)
            threads.emplace_back([&, i] {
                got[i].reserve(expected[i].size());
                ready.fetch_add(1);
                while (ready.load() < kEngines) {
                }
                playStressScript(*engines[i], 1000 + i, kBlocks, got[i]);
            });
        for (std::thread& t : threads)
            t.join();
    }

    EXPECT_EQ(kernel.overlappingCalls(), 0);
    for (uint32_t i = 0; i < kEngines; ++i) {
        EXPECT_GT(expected[i].size(), 10000u) << "engine " << i; // the script makes notes
        EXPECT_EQ(got[i], expected[i]) << "engine " << i;
    }
}

TEST_P(EngineConcurrency, MainThreadParameterWritesAndDrainsRaceTheAudioThreadSafely) {
    KernelEngine engine(module.get());
    ASSERT_TRUE(engine.setup(48000, 256));
    std::atomic<bool> stop{false};
    std::atomic<int> blocks{0};
    std::thread audio([&] {
        while (!stop.load()) {
            engine.pushNoteOn(60, 1.5, 3, 0, 0); // refused by the kernel: code 22
            engine.pushNoteOn(60, 1.0, 5, 0, 0);
            engine.processBlock(nullptr, 0, nullptr, 0, 256);
            blocks.fetch_add(1);
        }
    });
    for (int i = 0; i < 20000 || blocks.load() < 500; ++i) {
        engine.setParamValue(kParamSemitones, (i % 25) - 12);
        (void)engine.paramValue(kParamSemitones);
        if (i % 64 == 0) engine.drainRuntimeDiagnostics();
    }
    engine.setParamValue(kParamSemitones, 5);
    const int seenBlocks = blocks.load();
    while (blocks.load() < seenBlocks + 2) {
    }
    stop.store(true);
    audio.join();

    // The last value reached the kernel.
    engine.pushNoteOn(60, 1.0, 5, 0, 0);
    engine.processBlock(nullptr, 0, nullptr, 0, 64);
    ASSERT_EQ(engine.midiOutputCount(), 1);
    EXPECT_EQ(engine.midiOutput()[0].data1, 65);
    engine.drainRuntimeDiagnostics();
    EXPECT_EQ(engine.diagnosticRing().count, 32u);
    EXPECT_EQ(engine.diagnosticRing().records[0].code, 22u);
    EXPECT_EQ(kernel.overlappingCalls(), 0);
}

INSTANTIATE_TEST_SUITE_P(Entries, EngineConcurrency, ::testing::Range(0, ScriptedKernel::kTables),
                         [](const ::testing::TestParamInfo<int>& entries) {
                             return ScriptedKernel::tableName(entries.param);
                         });

} // namespace
} // namespace velto::test
