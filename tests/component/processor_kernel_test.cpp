// The processor on a scripted kernel, for what the built-in transposer never
// does: refusing the host's rate, so that the engine runs the kernel at
// 48 000 Hz and the processor reports the conversion's latency.

#include "component/processor.h"
#include "diagnostics/host_facts.h"
#include "engine/kernel_module.h"
#include "host/connection.h"
#include "host/host_context.h"
#include "tests/engine/scripted_kernel.h"

#include <gtest/gtest.h>

#include <memory>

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
        processor = owned(new VeltoProcessor(module.get()));
        ASSERT_EQ(processor->initialize(static_cast<IHostApplication*>(&context)), kResultOk);
        ASSERT_EQ(processor->connect(&toController), kResultOk);
    }
    void TearDown() override {
        processor->disconnect(&toController);
        processor->terminate();
        processor = nullptr;
        module.reset();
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

} // namespace
} // namespace velto
