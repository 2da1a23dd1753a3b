// KernelEngine::setup: format validation, the rate adapter's sizing, the
// module initialisation, instance creation and its refusals.

#include "tests/engine/engine_test_support.h"
#include "tests/engine/passthrough_kernel.h"

#include <gmock/gmock.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <memory>

namespace velto::test {
namespace {

using ::testing::ElementsAre;
using ::testing::Field;

// Drops the arguments and keeps the entry points in call order, so a matcher can compare the
// sequence of kernel calls by itself.
std::vector<KernelEntry> entries(const std::vector<KernelCall>& calls) {
    std::vector<KernelEntry> out;
    for (const KernelCall& call : calls)
        out.push_back(call.entry);
    return out;
}

using EngineSetup = ScriptedEngineTest;

TEST_F(EngineSetup, InitialisesTheModuleThenCreatesOneInstanceAtTheHostRate) {
    ASSERT_TRUE(engine->setup(44100, 512));

    // ElementsAre checks order and count together, so an extra call, such as a second Create for a
    // 48 kHz retry, would fail here. The two view calls have to come after Create, since they
    // concern the instance it made.
    EXPECT_THAT(entries(kernel.calls()),
                ElementsAre(KernelEntry::SetPanicSink, KernelEntry::RuntimeInit,
                            KernelEntry::Create, KernelEntry::InputView, KernelEntry::OutputView));
    // Call records use the same general fields for different entry points, so for Create the
    // channel counts sit in kind and frame. The block size is the 128-frame chunk, not the 512
    // frames the host declared.
    const KernelCall create = kernel.callsOf(KernelEntry::Create).at(0);
    EXPECT_EQ(create.a, 128u);   // block size: one chunk
    EXPECT_EQ(create.kind, 0u);  // input channels
    EXPECT_EQ(create.frame, 0u); // output channels
    EXPECT_EQ(create.value, 44100.0);
    EXPECT_EQ(kernel.panicSink(), &velto_engine_panic_sink);
    EXPECT_EQ(kernel.panicSinkContext(), nullptr);

    EXPECT_TRUE(engine->kernelReady());
    EXPECT_FALSE(engine->rateConverted());
    EXPECT_EQ(engine->latencyFrames(), 0);
    // The token is the handle of the live instance: the first one created gets 1, and 0 stands for
    // no instance, as the refused creation further down shows.
    EXPECT_EQ(engine->instanceToken(), 1u);
    EXPECT_EQ(engine->hostRate(), 44100.0);
    EXPECT_EQ(engine->maxBlockFrames(), 512);
    EXPECT_TRUE(module->initialised());
}

// Module initialisation belongs to the KernelModule and instances belong to the engines. Two
// engines share one module here, and the first engine is set up twice, so three creations and one
// destruction leave two live instances.
TEST_F(EngineSetup, InitialisesAModuleOnceForEveryEngineAndReplacesTheInstanceEachTime) {
    ASSERT_TRUE(engine->setup(48000, 256));
    KernelEngine second(module.get());
    ASSERT_TRUE(second.setup(48000, 256));
    ASSERT_TRUE(engine->setup(96000, 256));

    EXPECT_EQ(kernel.callsOf(KernelEntry::SetPanicSink).size(), 1u);
    EXPECT_EQ(kernel.callsOf(KernelEntry::RuntimeInit).size(), 1u);
    // The third setup destroys the first instance before it creates its new one.
    const std::vector<KernelEntry> all = entries(kernel.calls());
    // The last four calls are those of the third setup. Stepping back four is in range because the
    // setups before it have already logged the initialisation and their own creations.
    const std::vector<KernelEntry> last(all.end() - 4, all.end());
    EXPECT_THAT(last, ElementsAre(KernelEntry::Destroy, KernelEntry::Create, KernelEntry::InputView,
                                  KernelEntry::OutputView));
    EXPECT_EQ(kernel.callsOf(KernelEntry::Destroy).at(0).handle, 1u);
    EXPECT_EQ(kernel.liveInstances(), 2);
}

TEST_F(EngineSetup, DestructionDestroysTheInstance) {
    ASSERT_TRUE(engine->setup(48000, 256));
    // The handle has to be read before the reset, because the engine that reports it is gone
    // afterwards.
    const uint32_t handle = engine->instanceToken();
    engine.reset();
    ASSERT_EQ(kernel.callsOf(KernelEntry::Destroy).size(), 1u);
    EXPECT_EQ(kernel.callsOf(KernelEntry::Destroy).at(0).handle, handle);
    EXPECT_EQ(kernel.liveInstances(), 0);
}

// A host rate and the fraction the engine should hold for it, in lowest terms. For 44100.5 the
// count is 44100500000 microhertz over 1000000; dividing both by 500000 gives 88201/2.
struct RateCase {
    double rate;
    uint64_t numerator;
    uint64_t denominator;
};

class EngineRateReduction : public ScriptedEngineTest,
                            public ::testing::WithParamInterface<RateCase> {};

TEST_P(EngineRateReduction, KeepsTheRateAsAReducedFractionOfMicrohertz) {
    const RateCase c = GetParam();
    ASSERT_TRUE(engine->setup(c.rate, 512));
    EXPECT_EQ(engine->rateNumerator(), c.numerator);
    EXPECT_EQ(engine->rateDenominator(), c.denominator);
    // The reported rate is the fraction divided out again, not the double that was passed in. A
    // request for 48000.0000004 therefore reads back as exactly 48000, and the kernel is created
    // with that same value, so engine and kernel cannot disagree about the rate.
    EXPECT_EQ(engine->hostRate(), double(c.numerator) / double(c.denominator));
    EXPECT_EQ(kernel.callsOf(KernelEntry::Create).at(0).value, engine->hostRate());
}

INSTANTIATE_TEST_SUITE_P(Rates, EngineRateReduction,
                         ::testing::Values(RateCase{44100, 44100, 1}, RateCase{44100.5, 88201, 2},
                                           RateCase{22050.25, 88201, 4},
                                           RateCase{48000.000001, 48000000001, 1000000},
                                           // below a microhertz step: rounds to the nearest one
                                           RateCase{48000.0000004, 48000, 1},
                                           RateCase{4000000, 4000000, 1}));

// A format that setup must refuse, with the complete stderr output expected for it. The text is
// compared as a whole, so an additional line fails the case too.
struct RejectedFormat {
    double rate;
    int32_t maxFrames;
    const char* stderrText;
};

class EngineRejectedFormat : public ScriptedEngineTest,
                             public ::testing::WithParamInterface<RejectedFormat> {};

// The valid setup first gives the engine an instance and a known format, 48000 Hz and 256 frames.
// Clearing the call log afterwards means that whatever is logged later comes from the refused
// setup.
TEST_P(EngineRejectedFormat, RecordsCode14PrintsTheFormatAndKeepsTheEarlierInstance) {
    const RejectedFormat c = GetParam();
    ASSERT_TRUE(engine->setup(48000, 256));
    kernel.clearCalls();

    ::testing::internal::CaptureStderr();
    EXPECT_FALSE(engine->setup(c.rate, c.maxFrames));
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), c.stderrText);

    // Readiness is separate from the lifetime of the instance: the engine stops being ready while
    // the earlier instance stays alive and the earlier rate and block size stay stored.
    EXPECT_FALSE(engine->kernelReady());
    EXPECT_TRUE(kernel.calls().empty()); // no destroy, no create
    EXPECT_EQ(kernel.liveInstances(), 1);
    EXPECT_EQ(engine->hostRate(), 48000.0);
    EXPECT_EQ(engine->maxBlockFrames(), 256);
    const std::vector<Diagnostic> ring = ringRecords(engine->diagnosticRing());
    // One record in total also shows that the successful setup before it left nothing in the ring.
    ASSERT_EQ(ring.size(), 1u);
    EXPECT_EQ(ring[0].code, 14u);
    EXPECT_EQ(ring[0].severity, VELTO_SEVERITY_ERROR);
    EXPECT_EQ(ring[0].phase, VELTO_PHASE_CONFIGURE);
    EXPECT_EQ(ring[0].message, "host processing configuration is invalid");
    EXPECT_EQ(ring[0].detail, "");
}

// The second line printed for an oversized block, kept apart from the line that names the format
// so that it can be searched for by itself.
const char kCeilingLine[] =
    "velto-plugin-shell: maxBlockFrames exceeds the 16384-frame ceiling; render long fixtures as "
    "a LOOP of <=16384-frame blocks rather than declaring the whole fixture as one block\n";

// Several cases sit right at a limit. 16385 frames is one above the ceiling, while 16384 is
// accepted in the FIFO sizing cases; 4000000.5 Hz is just above the 4000000 Hz that the rate cases
// accept. 0.0000004 Hz is positive, but it is 0.4 microhertz and rounds to a numerator of zero.
// NaN needs its own case because ordered comparisons with it are false, so a plain "rate <= 0"
// check would let it through.
INSTANTIATE_TEST_SUITE_P(
    Formats, EngineRejectedFormat,
    ::testing::Values(
        RejectedFormat{0, 512,
                       "velto-plugin-shell: rejected host format (sampleRate=0, "
                       "maxBlockFrames=512)\n"},
        RejectedFormat{44100, 0,
                       "velto-plugin-shell: rejected host format (sampleRate=44100, "
                       "maxBlockFrames=0)\n"},
        RejectedFormat{44100, -1,
                       "velto-plugin-shell: rejected host format (sampleRate=44100, "
                       "maxBlockFrames=-1)\n"},
        RejectedFormat{44100, 16385,
                       "velto-plugin-shell: rejected host format (sampleRate=44100, "
                       "maxBlockFrames=16385)\n"
                       "velto-plugin-shell: maxBlockFrames exceeds the 16384-frame ceiling; "
                       "render long fixtures as a LOOP of <=16384-frame blocks rather than "
                       "declaring the whole fixture as one block\n"},
        RejectedFormat{std::numeric_limits<double>::quiet_NaN(), 512,
                       "velto-plugin-shell: rejected host format (sampleRate=nan, "
                       "maxBlockFrames=512)\n"},
        RejectedFormat{std::numeric_limits<double>::infinity(), 512,
                       "velto-plugin-shell: rejected host format (sampleRate=inf, "
                       "maxBlockFrames=512)\n"},
        RejectedFormat{-44100, 512,
                       "velto-plugin-shell: rejected host format (sampleRate=-44100, "
                       "maxBlockFrames=512)\n"},
        RejectedFormat{4000000.5, 512,
                       "velto-plugin-shell: rejected host format (sampleRate=4000000.5, "
                       "maxBlockFrames=512)\n"},
        RejectedFormat{0.0000004, 512,
                       "velto-plugin-shell: rejected host format (sampleRate=4e-07, "
                       "maxBlockFrames=512)\n"}));

// Rate and block size are both invalid here, and the ceiling line still appears, so a bad rate
// does not hide it. The exact texts of the cases above cover the other half: a format refused for
// its rate alone prints no such line.
TEST_F(EngineSetup, TheCeilingLineFollowsOnlyAnOversizedBlock) {
    ::testing::internal::CaptureStderr();
    EXPECT_FALSE(engine->setup(0, 20000));
    const std::string text = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(text.find(kCeilingLine), std::string::npos) << text;
}

TEST_F(EngineSetup, ABlockAfterARefusedFormatIsRefusedAsFatal) {
    ASSERT_TRUE(engine->setup(48000, 256));
    ::testing::internal::CaptureStderr();
    ASSERT_FALSE(engine->setup(0, 256));
    ::testing::internal::GetCapturedStderr();
    // The note is pushed after the refusal so that the block has an event waiting. The block must
    // neither hand it to the kernel nor produce MIDI output from it.
    engine->pushNoteOn(60, 0.5, 0, 0, 0);
    kernel.clearCalls();
    run(64);
    EXPECT_TRUE(kernel.calls().empty());
    EXPECT_EQ(engine->midiOutputCount(), 0);
    const std::vector<Diagnostic> ring = drained();
    // The first record is the refused format, code 14; the second comes from the block that was
    // run without a ready kernel.
    ASSERT_EQ(ring.size(), 2u);
    EXPECT_EQ(ring[1].code, 4u);
    EXPECT_EQ(ring[1].severity, VELTO_SEVERITY_FATAL);
}

// A format and the FIFO capacity expected for it, counted in frames. The buffers themselves hold
// two samples per frame, one for each channel.
struct FifoCase {
    double rate;
    int32_t maxFrames;
    uint64_t capacity;
};

// An engine on the two-channel passthrough kernel: a kernel with audio
// channels, the only kind whose setup builds the rate adapter.
class AudioKernelTest : public ::testing::Test {
protected:
    // The passthrough kernel is reached through static functions, so its state outlives a single
    // test and has to be reset before a new module and engine use it.
    void SetUp() override {
        PassthroughKernel::reset();
        module = std::make_unique<KernelModule>(PassthroughKernel::api());
        engine = std::make_unique<KernelEngine>(module.get());
    }
    // Declared before the engine so that it is destroyed after it: the engine holds a raw pointer
    // to the module, and destroying an engine still calls into the kernel to destroy its instance.
    std::unique_ptr<KernelModule> module;
    std::unique_ptr<KernelEngine> engine;
};

class EngineFifoSizing : public AudioKernelTest, public ::testing::WithParamInterface<FifoCase> {};

// The capacity is the larger of two sizes: three host blocks plus 8 frames, or one host block
// converted to 48 kHz plus 64. At 8000 Hz, 512 frames become 512 * 6 = 3072, and 3072 + 64 = 3136
// beats 3 * 512 + 8 = 1544. At 96000 Hz the block shrinks to 256 frames, so the first size wins.
TEST_P(EngineFifoSizing, SizesBothFifosForTheRateAndBlock) {
    const FifoCase c = GetParam();
    ASSERT_TRUE(engine->setup(c.rate, c.maxFrames));
    const RateAdapter& adapter = engine->rateAdapter();
    EXPECT_EQ(adapter.fifoCapacity(), c.capacity);
    EXPECT_EQ(adapter.inputFifo().size(), 2 * c.capacity);
    EXPECT_EQ(adapter.outputFifo().size(), 2 * c.capacity);
    EXPECT_EQ(adapter.inputStaging().size(), 2 * c.capacity);
}

INSTANTIATE_TEST_SUITE_P(Sizes, EngineFifoSizing,
                         ::testing::Values(FifoCase{96000, 512, 1544},    // 3 * 512 + 8 wins
                                           FifoCase{44100, 16384, 49160}, // 17 834 + 64 < 49 160
                                           FifoCase{8000, 512, 3136},     // 3 072 + 64
                                           // 3/4 Hz: 16 * 64 000 + 64, just under the limit
                                           FifoCase{0.75, 16, 1024064}));

// One frame more than the largest accepted case at 0.75 Hz. Each host frame becomes 64000 frames
// at 48 kHz, so 17 * 64000 + 64 = 1088064 passes the limit of 1048576. The scripted kernel has no
// audio channels, so the limit applies even where no FIFO would be built.
TEST_F(EngineSetup, RefusesTheFirstBlockSizeWhoseFifoExceedsTheLimit) {
    ::testing::internal::CaptureStderr();
    EXPECT_FALSE(engine->setup(0.75, 17)); // 1 088 064 frames
    ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(ringRecords(engine->diagnosticRing()).at(0).message,
              "host rate requires unsupported SRC FIFO capacity");
}

// This refusal shares code 14 with a rejected format but comes at a later stage: it prints
// nothing, and the new rate and block size have already replaced the old ones. As with a rejected
// format, the earlier instance is not touched. The size needed here is 16384 * 48000 + 64 frames.
TEST_F(EngineSetup, RefusesARateThatNeedsMoreThanAMebiframeOfFifo) {
    ASSERT_TRUE(engine->setup(48000, 256));
    kernel.clearCalls();
    ::testing::internal::CaptureStderr();
    EXPECT_FALSE(engine->setup(1, 16384));
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");

    EXPECT_FALSE(engine->kernelReady());
    EXPECT_TRUE(kernel.calls().empty());
    EXPECT_EQ(engine->hostRate(), 1.0); // the new format is already stored
    EXPECT_EQ(engine->maxBlockFrames(), 16384);
    const std::vector<Diagnostic> ring = ringRecords(engine->diagnosticRing());
    ASSERT_EQ(ring.size(), 1u);
    EXPECT_EQ(ring[0].code, 14u);
    EXPECT_EQ(ring[0].severity, VELTO_SEVERITY_ERROR);
    EXPECT_EQ(ring[0].phase, VELTO_PHASE_CONFIGURE);
    EXPECT_EQ(ring[0].message, "host rate requires unsupported SRC FIFO capacity");
}

TEST_F(EngineSetup, AnEventOnlyKernelGetsNoFifosAndNoFilterTables) {
    // A kernel whose views are empty never runs the audio path, at any rate.
    const uint64_t builds = RateTables::buildCount();
    // The rates lie below, above and at 48 kHz, so neither direction of conversion nor its absence
    // causes anything to be built.
    for (const double rate : {44100.0, 96000.0, 48000.0}) {
        ASSERT_TRUE(engine->setup(rate, 512));
        const RateAdapter& adapter = engine->rateAdapter();
        EXPECT_FALSE(adapter.ready());
        EXPECT_EQ(adapter.tables(), nullptr);
        EXPECT_TRUE(adapter.downTable().empty());
        EXPECT_EQ(adapter.fifoCapacity(), 0u);
        // Checking capacity rather than size shows that no memory is held at all; a buffer that
        // was filled and then cleared would have size 0 and still keep its allocation.
        EXPECT_EQ(adapter.inputFifo().capacity(), 0u);
        EXPECT_EQ(adapter.outputFifo().capacity(), 0u);
        EXPECT_EQ(adapter.inputStaging().capacity(), 0u);
    }
    EXPECT_EQ(RateTables::buildCount(), builds);
}

using EngineAudioSetup = AudioKernelTest;

TEST_F(EngineAudioSetup, RepeatedSetupsAtOneRateKeepTheirTablesAndANewRateGetsItsOwn) {
    // A host calls setupProcessing and then setActive: two setups, one build.
    const uint64_t builds = RateTables::buildCount();
    // The build counter covers the whole process, so the checks compare it with the value read at
    // the start. The second setup changes the block size only; that affects the FIFOs but not the
    // coefficients, so the same tables must come back.
    ASSERT_TRUE(engine->setup(22050, 512));
    const std::shared_ptr<const RateTables> first = engine->rateAdapter().tables();
    ASSERT_NE(first, nullptr);
    ASSERT_TRUE(engine->setup(22050, 256));
    EXPECT_EQ(engine->rateAdapter().tables(), first);
    EXPECT_EQ(RateTables::buildCount(), builds + 1);

    ASSERT_TRUE(engine->setup(88200, 256));
    const std::shared_ptr<const RateTables> second = engine->rateAdapter().tables();
    // The test still owns the first tables through its shared pointer, so their address cannot be
    // reused and different pointers do mean different tables.
    EXPECT_NE(second, first);
    EXPECT_EQ(second->numerator(), 88200u);
    EXPECT_EQ(RateTables::buildCount(), builds + 2);
}

// Adapters share tables by rate, given as numerator and denominator, and the first argument of
// build is the FIFO capacity. a and b both use 32000/1 while c uses 64001/2, which is 32000.5 Hz,
// so three adapters need two builds.
TEST(RateTablesSharing, AdaptersAtOneRateShareOneCopyWhileAnyHoldsIt) {
    const uint64_t builds = RateTables::buildCount();
    RateAdapter a, b, c;
    a.build(1544, 32000, 1);
    b.build(3000, 32000, 1); // the FIFOs are the adapter's own, the tables are not
    c.build(1544, 64001, 2);
    EXPECT_EQ(a.tables(), b.tables());
    EXPECT_NE(a.tables(), c.tables());
    EXPECT_EQ(RateTables::buildCount(), builds + 2);
    EXPECT_NE(a.inputFifo().data(), b.inputFifo().data());
    // Same coefficients as a table built on its own for that rate.
    const auto alone = std::make_unique<const RateTables>(32000, 1);
    // The three-iterator form of std::equal reads as many values from the separate table as the
    // span holds, so both must have the same length.
    EXPECT_TRUE(std::equal(a.downTable().begin(), a.downTable().end(), alone->down));
    EXPECT_TRUE(std::equal(a.upTable().begin(), a.upTable().end(), alone->up));
    // A new baseline, taken after the separate table was constructed, so that this construction
    // cannot disturb the counts checked below.
    const uint64_t afterAlone = RateTables::buildCount();

    // While one adapter keeps them they are not built again; once the last
    // one lets go they are freed, and the next adapter builds them anew.
    a.release(32000, 1);
    RateAdapter d;
    d.build(1544, 32000, 1);
    EXPECT_EQ(d.tables(), b.tables());
    EXPECT_EQ(RateTables::buildCount(), afterAlone);
    // A weak pointer observes the tables without keeping them alive; a shared pointer here would
    // hold them and the expiry check could not succeed.
    const std::weak_ptr<const RateTables> watch = b.tables();
    b.release(32000, 1);
    d.release(32000, 1);
    EXPECT_TRUE(watch.expired());
    d.build(1544, 32000, 1);
    // The separately constructed table for the same rate is still alive at this point, yet a build
    // is expected. Tables made directly are therefore not offered for sharing; only those obtained
    // through an adapter are.
    EXPECT_EQ(RateTables::buildCount(), afterAlone + 1);
}

TEST_F(EngineAudioSetup, FilterTablesPassTheSignalAndAreNormalisedPerPhase) {
    ASSERT_TRUE(engine->setup(96000, 256));
    const RateAdapter& adapter = engine->rateAdapter();
    const std::span<const float> down = adapter.downTable();
    const std::span<const float> up = adapter.upTable();
    // Each table has 1024 phases of 32 taps, stored phase by phase, so tap j of phase p is at p *
    // 32 + j.
    ASSERT_EQ(down.size(), 1024u * 32u);
    ASSERT_EQ(up.size(), 1024u * 32u);
    // Steps of 97 visit eleven phases, from 0 to 970, which spreads the sample over the table
    // without summing every row. A sum of 1 in each phase means a constant signal keeps its level
    // whichever phase is used; unequal sums would make the level vary as the phase moves.
    for (std::size_t p = 0; p < 1024; p += 97) {
        double downSum = 0, upSum = 0;
        for (std::size_t j = 0; j < 32; ++j) {
            downSum += down[p * 32 + j];
            upSum += up[p * 32 + j];
        }
        EXPECT_NEAR(downSum, 1.0, 1e-5) << "phase " << p;
        EXPECT_NEAR(upSum, 1.0, 1e-5) << "phase " << p;
    }
    // Going up from 48 000 the cutoff is 1: phase 0 is the centre tap alone.
    // Going down to 48 000 the cutoff is 1/2, so the neighbours carry weight.
    EXPECT_NEAR(up[15], 1.0, 1e-6);
    // Tap 15 is the centre of phase 0 and tap 14 its neighbour. An ideal low-pass at half the band
    // has 0.5 at the centre and about 0.32 next to it, so the bounds of 0.75 and 0.2 below leave
    // room on both sides while still telling this filter from the single-tap one.
    EXPECT_NEAR(up[14], 0.0, 1e-6);
    EXPECT_LT(down[15], 0.75f);
    EXPECT_GT(down[14], 0.2f);
}

// The host rate, whether setup must fall back to converting, and the latency that is then
// reported. Without conversion the latency is 0.
struct ConversionCase {
    double rate;
    bool converted;
    int32_t latency;
};

class EngineRateRetry : public ScriptedEngineTest,
                        public ::testing::WithParamInterface<ConversionCase> {};

TEST_P(EngineRateRetry, RetriesAt48kAndReportsTheConversionLatency) {
    const ConversionCase c = GetParam();
    // The scripted kernel now refuses every creation except one at 48000 Hz, which forces the
    // second attempt for the other rates.
    kernel.script().creation = KernelScript::Creation::RefuseUnless48k;
    ASSERT_TRUE(engine->setup(c.rate, 512));
    EXPECT_EQ(engine->rateConverted(), c.converted);
    EXPECT_EQ(engine->latencyFrames(), c.latency);
    const std::vector<KernelCall> creates = kernel.callsOf(KernelEntry::Create);
    // At 48000 Hz the first attempt already succeeds, so there is one creation and front and back
    // are the same record. Otherwise the host rate is tried first and 48000 Hz second.
    ASSERT_EQ(creates.size(), c.rate == 48000 ? 1u : 2u);
    EXPECT_EQ(creates.front().value, c.rate);
    EXPECT_EQ(creates.back().value, 48000.0);
    // The conversion changes the rate the kernel runs at, not the host rate the engine reports.
    EXPECT_EQ(engine->hostRate(), c.rate);
}

INSTANTIATE_TEST_SUITE_P(Rates, EngineRateRetry,
                         ::testing::Values(ConversionCase{48000, false, 0},
                                           ConversionCase{44100, true, 35},
                                           ConversionCase{96000, true, 56},
                                           ConversionCase{192000, true, 96}));

// The rate stays at 96000 Hz and only the kernel's answer changes. A conversion flag left over
// from the first setup would go on reporting 56 frames of latency for a kernel that now runs at
// the host rate.
TEST_F(EngineSetup, ASetupThatNeedsNoConversionClearsAnEarlierOne) {
    kernel.script().creation = KernelScript::Creation::RefuseUnless48k;
    ASSERT_TRUE(engine->setup(96000, 512));
    ASSERT_TRUE(engine->rateConverted());
    kernel.script().creation = KernelScript::Creation::Accept;
    ASSERT_TRUE(engine->setup(96000, 512));
    EXPECT_FALSE(engine->rateConverted());
    EXPECT_EQ(engine->latencyFrames(), 0);
}

// The earlier instance is destroyed before the new creation is tried, so when both attempts fail
// there is nothing to fall back to. This differs from a refused format, which leaves the earlier
// instance alive.
TEST_F(EngineSetup, ACreationRefusedAtBothRatesLeavesNoInstance) {
    ASSERT_TRUE(engine->setup(48000, 256));
    kernel.script().creation = KernelScript::Creation::Refuse;
    kernel.clearCalls();

    ::testing::internal::CaptureStderr();
    EXPECT_FALSE(engine->setup(44100, 256));
    // The message names the host rate, although the last attempt was made at 48000 Hz.
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "velto-plugin-shell: kernel setup failed at 44100 Hz\n");

    const std::vector<KernelCall> creates = kernel.callsOf(KernelEntry::Create);
    ASSERT_EQ(creates.size(), 2u);
    EXPECT_EQ(creates[0].value, 44100.0);
    EXPECT_EQ(creates[1].value, 48000.0);
    EXPECT_EQ(kernel.callsOf(KernelEntry::Destroy).size(), 1u);
    EXPECT_EQ(kernel.liveInstances(), 0);
    EXPECT_EQ(engine->instanceToken(), 0u);
    EXPECT_FALSE(engine->kernelReady());
    EXPECT_FALSE(engine->rateConverted());

    const std::vector<Diagnostic> ring = ringRecords(engine->diagnosticRing());
    // Two failed attempts yield a single creation record, followed by the one saying that setup
    // ended without a runtime.
    ASSERT_EQ(ring.size(), 2u);
    EXPECT_EQ(ring[0].code, 1u);
    EXPECT_EQ(ring[0].severity, VELTO_SEVERITY_FATAL);
    EXPECT_EQ(ring[0].phase, VELTO_PHASE_CONFIGURE);
    EXPECT_EQ(ring[0].message, "product kernel instance creation failed");
    EXPECT_EQ(ring[1].code, 15u);
    EXPECT_EQ(ring[1].severity, VELTO_SEVERITY_FATAL);
    EXPECT_EQ(ring[1].message, "kernel runtime is unavailable after setup");
    // The ring remembers where its first error was, and the second fatal record must not overwrite
    // that.
    EXPECT_EQ(engine->diagnosticRing().firstErrorSequence, ring[0].sequence);
}

// With a null module the engine can still be constructed and called: setup fails, notes are
// accepted, and each block clears its output.
TEST(EngineWithoutKernel, RefusesSetupAndEveryBlock) {
    KernelEngine engine(nullptr);
    EXPECT_FALSE(engine.hasKernel());
    ::testing::internal::CaptureStderr();
    EXPECT_FALSE(engine.setup(48000, 256));
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "velto-plugin-shell: kernel setup failed at 48000 Hz\n");
    float channel[32];
    // Filling the buffer with ones makes the zeros checked below proof that the block wrote them.
    std::fill(std::begin(channel), std::end(channel), 1.0f);
    float* outputs[] = {channel};
    EXPECT_TRUE(engine.pushNoteOn(60, 1.0, 0, 0, 0));
    engine.processBlock(nullptr, 0, outputs, 1, 32);
    // The block takes the pushed note out of the count even though no kernel could play it, so
    // events do not pile up over failed blocks.
    EXPECT_EQ(engine.eventCount(), 0);
    for (float sample : channel)
        EXPECT_EQ(sample, 0.0f);
    // The record from the block has to be drained into the ring before it can be read there; the
    // records that setup makes are read elsewhere without this step.
    engine.drainRuntimeDiagnostics();
    const std::vector<Diagnostic> ring = ringRecords(engine.diagnosticRing());
    ASSERT_EQ(ring.size(), 3u);
    EXPECT_EQ(ring[0].code, 1u);
    EXPECT_EQ(ring[1].code, 15u);
    EXPECT_EQ(ring[2].code, 4u);
    EXPECT_EQ(ring[2].severity, VELTO_SEVERITY_FATAL);
    EXPECT_EQ(ring[2].phase, VELTO_PHASE_PROCESS);
    EXPECT_EQ(ring[2].message, "audio process callback failed; output was cleared");
    EXPECT_EQ(ring[2].detail, "audio callback");
}

TEST(EngineTrap, ThePanicSinkSetsTheFlagAndPrintsTheTrapBeforeTheProcessEnds) {
    // The threadsafe style runs the test binary again for the child process instead of continuing
    // from a fork. The statement therefore sets up its own kernel, module and engine. If setup
    // fails there, it leaves through _Exit(3) without printing the expected text, so the death
    // test fails rather than passing on the exit alone.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            ScriptedKernel& kernel = ScriptedKernel::get();
            kernel.reset();
            KernelModule module(kernel.api());
            KernelEngine engine(&module);
            if (!engine.setup(48000, 256)) std::_Exit(3);
            std::fprintf(stderr, "before=%d\n", engine.kernelTrapped() ? 1 : 0);
            kernel.script().trapText = "lumac: out of memory\n";
            kernel.script().afterTrap = [] {
                // The lambda captures nothing, so it cannot ask the local engine and reads the
                // process-wide flag. It runs after the trap has been reported and before the
                // process ends. The blank line in the expected text comes from the trap message's
                // own newline followed by the one the sink adds.
                std::fprintf(stderr, "after=%d\n", kernelTrappedInProcess() ? 1 : 0);
            };
            engine.processBlock(nullptr, 0, nullptr, 0, 64);
        },
        "before=0\nvelto-plugin-shell: lumac trap: lumac: out of memory\n\nafter=1\n");
}

} // namespace
} // namespace velto::test
