// The kernel trace written when "VELTO_KERNEL_TRACE" names a file. The
// variable is read once per process, so this executable sets it before any
// engine exists.

#include "product/params.h"
#include "products/tonara/params.h"
#include "tests/engine/engine_test_support.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>

namespace velto::test {
namespace {

std::string tracePath() {
    static const std::string path =
        ::testing::TempDir() + "velto_kernel_trace_" + std::to_string(::getpid()) + ".txt";
    return path;
}

// Runs before main, so before the first setup reads the variable.
const bool kTraceSwitchedOn = [] {
    std::remove(tracePath().c_str());
    return ::setenv("VELTO_KERNEL_TRACE", tracePath().c_str(), 1) == 0;
}();

// Removes this run's trace file when the tests are done.
class TraceFileCleanup : public ::testing::Environment {
public:
    void TearDown() override { std::remove(tracePath().c_str()); }
};
::testing::Environment* const kCleanup = ::testing::AddGlobalTestEnvironment(new TraceFileCleanup);

std::string readFile() {
    std::ifstream in(tracePath(), std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

std::string pointer(const void* p) {
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%p", p);
    return buffer;
}

class EngineTrace : public ScriptedEngineTest {
protected:
    void SetUp() override {
        ASSERT_TRUE(kTraceSwitchedOn);
        ScriptedEngineTest::SetUp();
        mark();
    }
    // Forgets everything traced so far.
    void mark() { seen_ = readFile().size(); }
    // The trace written since the last mark.
    std::string appended() {
        const std::string all = readFile();
        const std::string text = all.substr(seen_);
        seen_ = all.size();
        return text;
    }
    std::string self() const { return pointer(engine.get()); }

    // The block counter of the first "B" line in text.
    static unsigned long long blockOf(const std::string& text) {
        const std::size_t at = text.find(" blk=");
        return at == std::string::npos ? 0 : std::stoull(text.substr(at + 5));
    }

private:
    std::size_t seen_ = 0;
};

TEST_F(EngineTrace, SetupTracesTheRatesAndTheHandle) {
    ASSERT_TRUE(engine->setup(44100, 256));
    EXPECT_EQ(appended(), "S this=" + self() + " rate=44100 kernelRate=44100 handle=1\n");

    kernel.script().creation = KernelScript::Creation::RefuseUnless48k;
    ASSERT_TRUE(engine->setup(96000.5, 256));
    EXPECT_EQ(appended(), "S this=" + self() + " rate=96000.5 kernelRate=48000 handle=1\n");

    kernel.script().creation = KernelScript::Creation::Refuse;
    ::testing::internal::CaptureStderr();
    EXPECT_FALSE(engine->setup(44100, 256));
    ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(appended(), "S this=" + self() + " rate=44100 kernelRate=48000 handle=0\n");
}

TEST_F(EngineTrace, BlocksTraceEveryChunkAndEveryEventSentToTheKernel) {
    setUpEngine(48000, 512);
    mark();
    engine->setParamValue(kParamSemitones, 12);
    engine->pushNoteOn(60, 0.1, 200, 0, 3);
    engine->pushController(7, 100, 130, 0, 0);
    engine->pushNoteOn(61, 1.5, 10, 0, 0); // refused by the kernel
    run(300);

    const std::string text = appended();
    const unsigned long long blk = blockOf(text);
    const std::string head = "this=" + self() + " blk=" + std::to_string(blk);
    EXPECT_EQ(text, "B " + head + " off=0 chunk=128 frames=300 events=3\n" + "E " + head +
                        " frame=0 kind=1 a=1 value=12 src=republish status=0\n" + "E " + head +
                        " frame=10 kind=2 a=61 value=1.5 src=queue status=2\n" + "B " + head +
                        " off=128 chunk=128 frames=300 events=3\n" + "E " + head +
                        " frame=2 kind=0 a=0 value=100 src=queue status=-1\n" + "E " + head +
                        " frame=72 kind=2 a=60 value=0.10000000000000001 src=queue status=0\n" +
                        "B " + head + " off=256 chunk=44 frames=300 events=3\n");

    run(0); // nothing reaches the kernel, nothing is traced
    EXPECT_EQ(appended(), "");

    engine->pushParamNormalized(kParamOctave, toNormalized(VELTO_PARAMS[kParamOctave], 1), 0);
    engine->pushNoteOff(60, 5, 0, 0);
    run(64);
    const std::string next = "this=" + self() + " blk=" + std::to_string(blk + 1);
    EXPECT_EQ(appended(), "B " + next + " off=0 chunk=64 frames=64 events=2\n" + "E " + next +
                              " frame=0 kind=1 a=2 value=1 src=queue status=0\n" + "E " + next +
                              " frame=5 kind=3 a=60 value=0 src=queue status=0\n");
}

// A chunk cut into several kernel calls traces each call with its own offset
// and length, and each event at its frame within that call.
TEST_F(EngineTrace, EachKernelCallOfACutChunkIsTraced) {
    setUpEngine(48000, 128);
    mark();
    for (int i = 0; i < 65; ++i)
        engine->pushNoteOff(i, 5, 0, 0);
    run(16);
    const std::string text = appended();
    const std::string head = "this=" + self() + " blk=" + std::to_string(blockOf(text));
    std::string expected = "B " + head + " off=0 chunk=6 frames=16 events=65\n";
    for (int i = 0; i < 64; ++i)
        expected += "E " + head + " frame=5 kind=3 a=" + std::to_string(i) +
                    " value=0 src=queue status=0\n";
    expected += "B " + head + " off=6 chunk=10 frames=16 events=65\n";
    expected += "E " + head + " frame=0 kind=3 a=64 value=0 src=queue status=0\n";
    EXPECT_EQ(text, expected);
}

TEST_F(EngineTrace, TheBlockCounterIsSharedByEveryEngine) {
    setUpEngine(48000, 128);
    KernelEngine other(module.get());
    ASSERT_TRUE(other.setup(48000, 128));
    mark();
    run(16);
    other.processBlock(nullptr, 0, nullptr, 0, 16);
    run(16);
    const std::string text = appended();
    const unsigned long long first = blockOf(text);
    const std::string otherLine = "B this=" + pointer(&other) + " blk=" + std::to_string(first + 1);
    const std::string lastLine = "B this=" + self() + " blk=" + std::to_string(first + 2);
    EXPECT_NE(text.find(otherLine), std::string::npos) << text;
    EXPECT_NE(text.find(lastLine), std::string::npos) << text;
}

} // namespace
} // namespace velto::test
