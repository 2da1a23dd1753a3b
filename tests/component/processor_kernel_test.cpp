// The processor on a scripted kernel, for what the built-in transposer never
// does: refusing the host's rate, so that the engine runs the kernel at
// 48 000 Hz and the processor reports the conversion's latency. And the
// processor on the built-in transposer with every other slot of the kernel
// taken, which through the bundle would take thousands of instances.

#include "component/processor.h"
#include "diagnostics/host_facts.h"
#include "engine/kernel_module.h"
#include "host/connection.h"
#include "host/host_context.h"
#include "host/process_block.h"
#include "kernel/kernel_api.h"
#include "tests/engine/scripted_kernel.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace velto {
namespace {

using namespace Steinberg;
using namespace Steinberg::Vst;
using test::KernelScript;
using test::ScriptedKernel;

class ProcessorOnScriptedKernel : public ::testing::Test {
protected:
    void SetUp() override {
        kernel.reset();
        module = std::make_unique<KernelModule>(kernel.api());
        makeProcessor(module.get());
    }

    void makeProcessor(KernelModule* kernelModule) {
        processor = owned(new VeltoProcessor(kernelModule));
        ASSERT_EQ(processor->initialize(static_cast<IHostApplication*>(&context)), kResultOk);
        ASSERT_EQ(processor->connect(&toController), kResultOk);
    }
    void TearDown() override {
        processor->disconnect(&toController);
        processor->terminate();
        processor = nullptr;
        module.reset();
    }

    // The last runtime-health report sent to the controller.
    std::string lastReport() {
        const auto message = toController.last("velto.runtimeDiagnostics");
        return message ? message->json().value_or("") : "";
    }

    tresult setup(double rate, int32 maxBlock) {
        ProcessSetup s{kRealtime, kSample32, maxBlock, rate};
        return processor->setupProcessing(s);
    }

    // The latency of the last host facts sent, or -1.
    int32 sentLatency() {
        const auto message = toController.last("velto.diag.hostFacts");
        const auto bytes = message ? message->json() : std::nullopt;
        HostFacts facts;
        if (!bytes || !hostFactsFromBytes(bytes->data(), bytes->size(), facts)) return -1;
        return facts.latencySamples;
    }

    ScriptedKernel& kernel = ScriptedKernel::get();
    std::unique_ptr<KernelModule> module;
    host::HostContext context;
    host::ConnectionProxy toController;
    IPtr<VeltoProcessor> processor;
};

struct LatencyCase {
    double rate;
    uint32 latency;
};

// (int)(rate × 20 / 48 000 + 16 + 0.999999) behind the conversion, else 0.
TEST_F(ProcessorOnScriptedKernel, LatencyFollowsTheRateConversion) {
    kernel.script().creation = KernelScript::Creation::RefuseUnless48k;
    const LatencyCase cases[] = {{96000, 56}, {44100, 35}, {192000, 96}, {48000, 0}, {22050, 26}};
    for (const LatencyCase& c : cases) {
        SCOPED_TRACE(c.rate);
        ASSERT_EQ(setup(c.rate, 512), kResultOk);
        EXPECT_EQ(processor->getLatencySamples(), c.latency);
        EXPECT_EQ(sentLatency(), static_cast<int32>(c.latency)) << "the host facts say the same";
        ASSERT_EQ(processor->setActive(true), kResultOk);
        EXPECT_EQ(processor->getLatencySamples(), c.latency);
        ASSERT_EQ(processor->setActive(false), kResultOk);
    }
    kernel.script().creation = KernelScript::Creation::Accept;
    ASSERT_EQ(setup(96000, 512), kResultOk);
    EXPECT_EQ(processor->getLatencySamples(), 0u) << "a kernel at the host rate again";
}

// A kernel that refuses every rate: setup and activation are refused with the
// fatal report, and the component stays inactive.
TEST_F(ProcessorOnScriptedKernel, RefusedCreationSendsTheFatalReport) {
    kernel.script().creation = KernelScript::Creation::Refuse;
    EXPECT_EQ(setup(44100, 256), kResultFalse);
    ASSERT_EQ(toController.count("velto.runtimeDiagnostics"), 1u);
    const std::string report = toController.last("velto.runtimeDiagnostics")->json().value_or("");
    EXPECT_NE(report.find(R"("lifecycle":"failed","status":"failed","counters":{"diagnostics":2,)"),
              std::string::npos)
        << report;
    EXPECT_NE(report.find(R"("message":"product kernel instance creation failed")"),
              std::string::npos);
    EXPECT_NE(
        report.find(
            R"("firstError":{"format":"velto-plugin-runtime-diagnostic/v1","schemaVersion":1,"sequence":1,)"),
        std::string::npos);
    EXPECT_EQ(processor->setActive(true), kResultFalse);
    EXPECT_EQ(toController.count("velto.runtimeDiagnostics"), 2u);
    EXPECT_EQ(kernel.liveInstances(), 0);
}

// The built-in transposer with every slot but the processor's taken: the
// processor's next setup is refused with the fatal report, and once a slot is
// freed the processor takes it and transposes again.
class ProcessorOnAFullKernel : public ProcessorOnScriptedKernel {
protected:
    void SetUp() override { makeProcessor(KernelModule::builtIn()); }
    void TearDown() override {
        for (uint32_t handle : taken)
            api().destroy(handle);
        ProcessorOnScriptedKernel::TearDown();
    }
    static const velto_kernel_api& api() { return *KernelModule::builtIn()->api(); }

    // Takes every free slot of the kernel (this test is its only caller).
    void takeEveryFreeSlot() {
        KernelModule::builtIn()->initialiseOnce();
        for (double handle; (handle = api().create(128, 0, 0, 48000)) != 0;)
            taken.push_back(static_cast<uint32_t>(handle));
    }

    std::vector<uint32_t> taken;
};

TEST_F(ProcessorOnAFullKernel, SetupIsRefusedUntilASlotIsFreed) {
    ASSERT_NE(KernelModule::builtIn(), nullptr);
    takeEveryFreeSlot();
    EXPECT_EQ(taken.size(), VELTO_KERNEL_MAX_INSTANCES + 0u);

    ::testing::internal::CaptureStderr();
    EXPECT_EQ(setup(48000, 256), kResultFalse);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "velto-plugin-shell: kernel setup failed at 48000 Hz\n");
    const std::string report = lastReport();
    EXPECT_NE(report.find(R"("code":"runtime.kernel-create-failed","severity":"fatal")"),
              std::string::npos)
        << report;
    EXPECT_NE(report.find(R"("code":"runtime.engine-unavailable","severity":"fatal")"),
              std::string::npos);
    EXPECT_NE(report.find(R"("configuration":{"sampleRate":48000,"maxBlockFrames":256})"),
              std::string::npos);
    EXPECT_EQ(processor->getLatencySamples(), 0u);

    // Once an instance goes, its slot serves the refused processor, and a
    // setup of the full kernel again gives the processor's own instance up
    // before it creates the next.
    ASSERT_EQ(api().destroy(taken.back()), 0);
    taken.pop_back();
    ASSERT_EQ(setup(48000, 256), kResultOk);
    ASSERT_EQ(setup(48000, 256), kResultOk);
    ASSERT_EQ(processor->setActive(true), kResultOk);
    host::ProcessBlock block;
    block.inputEvents.add(host::noteOn(3, 60, 1.0f));
    ASSERT_EQ(processor->process(block.prepare(64)), kResultOk);
    EXPECT_EQ(block.outputEvents.events().size(), 1u);
    ASSERT_EQ(processor->setActive(false), kResultOk);
}

} // namespace
} // namespace velto
