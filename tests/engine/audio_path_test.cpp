// The engine's audio path on a 48 000 Hz kernel that passes two channels
// through: latency, level, frequency and noise of the round trip through the
// sample-rate adapter (beside libsoxr doing the same conversion), events on
// the kernel's time line, refusals and the small channel helpers.

#include "engine/kernel_engine.h"
#include "tests/engine/engine_test_support.h"
#include "tests/engine/passthrough_kernel.h"
#include "tests/engine/scripted_kernel.h"
#include "tests/support/alloc_guard.h"

#include <gtest/gtest.h>
#include <soxr.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <memory>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

namespace velto::test {
namespace {

constexpr double kPi = 3.14159265358979323846;

using Signal = std::vector<float>;

struct Stereo {
    Signal left;
    Signal right;
};

class AudioPathTest : public ::testing::Test {
protected:
    void SetUp() override {
        PassthroughKernel::reset();
        module = std::make_unique<KernelModule>(PassthroughKernel::api());
        engine = std::make_unique<KernelEngine>(module.get());
    }

    void setUpAt(double rate, int32_t maxFrames = 512) {
        ASSERT_TRUE(engine->setup(rate, maxFrames));
        ASSERT_TRUE(engine->rateConverted());
    }

    // Runs a whole stereo signal through converted blocks of `block` frames;
    // each block's result must be `expectOk`.
    Stereo stream(const Stereo& in, int32_t block, bool expectOk = true) {
        Stereo out{Signal(in.left.size()), Signal(in.left.size())};
        for (std::size_t at = 0; at < in.left.size(); at += std::size_t(block)) {
            const int32_t n =
                int32_t(std::min<std::size_t>(std::size_t(block), in.left.size() - at));
            const float* inputs[2] = {in.left.data() + at, in.right.data() + at};
            float* outputs[2] = {out.left.data() + at, out.right.data() + at};
            EXPECT_EQ(engine->processHandleV2RateConverted(inputs, 2, outputs, 2, n), expectOk)
                << "block at " << at;
        }
        return out;
    }

    std::unique_ptr<KernelModule> module;
    std::unique_ptr<KernelEngine> engine;
};

Signal sine(std::size_t frames, double rate, double hz, double amplitude) {
    Signal s(frames);
    for (std::size_t i = 0; i < frames; ++i)
        s[i] = float(amplitude * std::sin(2 * kPi * hz * double(i) / rate));
    return s;
}

// Delay of an impulse response at DC (first moment over zeroth), in frames
// after the impulse at frame `at`.
double impulseDelay(const Signal& response, std::size_t at) {
    double moment = 0, mass = 0;
    for (std::size_t i = 0; i < response.size(); ++i) {
        moment += double(i) * response[i];
        mass += response[i];
    }
    return moment / mass - double(at);
}

struct SineFit {
    double amplitude;
    double phase;
    double snrDb; // fitted sine against everything else
};

// Least-squares fit of a sine at hz (plus an offset) to s[from, to).
SineFit fitSine(const Signal& s, std::size_t from, std::size_t to, double rate, double hz) {
    double cc = 0, ss = 0, cs = 0, c1 = 0, s1 = 0, yc = 0, ys = 0, y1 = 0;
    const double n = double(to - from);
    for (std::size_t i = from; i < to; ++i) {
        const double w = 2 * kPi * hz * double(i) / rate;
        const double c = std::cos(w), sn = std::sin(w), y = s[i];
        cc += c * c, ss += sn * sn, cs += c * sn, c1 += c, s1 += sn;
        yc += y * c, ys += y * sn, y1 += y;
    }
    // Solve the 3x3 normal equations by Cramer's rule.
    const double m[3][3] = {{cc, cs, c1}, {cs, ss, s1}, {c1, s1, n}};
    const double r[3] = {yc, ys, y1};
    auto det = [](const double a[3][3]) {
        return a[0][0] * (a[1][1] * a[2][2] - a[1][2] * a[2][1]) -
               a[0][1] * (a[1][0] * a[2][2] - a[1][2] * a[2][0]) +
               a[0][2] * (a[1][0] * a[2][1] - a[1][1] * a[2][0]);
    };
    double x[3];
    for (int k = 0; k < 3; ++k) {
        double mk[3][3];
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j)
                mk[i][j] = j == k ? r[i] : m[i][j];
        x[k] = det(mk) / det(m);
    }
    double signal = 0, noise = 0;
    for (std::size_t i = from; i < to; ++i) {
        const double w = 2 * kPi * hz * double(i) / rate;
        const double fit = x[0] * std::cos(w) + x[1] * std::sin(w);
        signal += fit * fit;
        noise += (s[i] - fit - x[2]) * (s[i] - fit - x[2]);
    }
    return {std::hypot(x[0], x[1]), std::atan2(x[0], x[1]), 10 * std::log10(signal / noise)};
}

// Frequency from the phase advance of the fitted sine between two halves.
double measuredFrequency(const Signal& s, std::size_t from, std::size_t to, double rate,
                         double hz) {
    const std::size_t mid = (from + to) / 2;
    const double p1 = fitSine(s, from, mid, rate, hz).phase;
    const double p2 = fitSine(s, mid, to, rate, hz).phase;
    double d = p2 - p1;
    while (d > kPi)
        d -= 2 * kPi;
    while (d < -kPi)
        d += 2 * kPi;
    // Both fits use the absolute frame index, so a frequency error shows as
    // the phase drifting by 2 pi (f - hz) over the distance between halves.
    return hz + d / (2 * kPi * double(mid - from) / rate);
}

// libsoxr's round trip host rate -> 48 000 -> host rate, mono.
Signal soxrRoundTrip(const Signal& in, double rate) {
    auto convert = [](const Signal& x, double from, double to) {
        Signal y(std::size_t(double(x.size()) * to / from) + 64);
        std::size_t done = 0;
        const soxr_quality_spec_t quality = soxr_quality_spec(SOXR_HQ, 0);
        const soxr_error_t error = soxr_oneshot(from, to, 1, x.data(), x.size(), nullptr, y.data(),
                                                y.size(), &done, nullptr, &quality, nullptr);
        EXPECT_EQ(error, nullptr);
        y.resize(done);
        return y;
    };
    return convert(convert(in, rate, 48000), 48000, rate);
}

// ---------------------------------------------------------------- signal

struct RateCase {
    double rate;
    // A few dB below the 1 kHz round trip's SNR with the tables as built
    // (85.5 dB at 44 100 Hz, 123.7 dB at 96 000 Hz): a broken table or phase
    // rule falls far below it.
    double snrFloorDb;
};

void PrintTo(const RateCase& c, std::ostream* os) {
    *os << c.rate << " Hz";
}

class AudioPathRate : public AudioPathTest, public ::testing::WithParamInterface<RateCase> {};

TEST_P(AudioPathRate, ReportedLatencyIsTheImpulseDelayRoundedUp) {
    const double rate = GetParam().rate;
    setUpAt(rate);
    const std::size_t at = 3000;
    Stereo in{Signal(8192), Signal(8192)};
    in.left[at] = 1.0f;
    const Stereo out = stream(in, 512);

    const double delay = impulseDelay(out.left, at);
    const double exact = 16 + 20 * rate / 48000; // 16 host frames plus 20 kernel frames
    std::printf("[ rate %g ] impulse delay %.4f frames, reported latency %d\n", rate, delay,
                engine->latencyFrames());
    EXPECT_NEAR(delay, exact, 0.02);
    EXPECT_GE(engine->latencyFrames(), delay - 0.02);
    EXPECT_LT(engine->latencyFrames() - delay, 1.0);
}

TEST_P(AudioPathRate, OutputIsSilentUntilTheDelayLineThenCarriesTheInputAtUnityGain) {
    const double rate = GetParam().rate;
    setUpAt(rate);
    // In place, as hosts often hand the same buffers for input and output.
    Stereo io{Signal(4096, 0.25f), Signal(4096, -0.5f)};
    const int32_t latency = engine->latencyFrames();
    for (std::size_t at = 0; at < io.left.size(); at += 256) {
        float* channels[2] = {io.left.data() + at, io.right.data() + at};
        ASSERT_TRUE(engine->processHandleV2RateConverted(channels, 2, channels, 2, 256));
    }
    for (int32_t i = 0; i < latency; ++i) {
        ASSERT_EQ(io.left[std::size_t(i)], 0.0f) << "frame " << i;
        ASSERT_EQ(io.right[std::size_t(i)], 0.0f) << "frame " << i;
    }
    for (std::size_t i = std::size_t(latency); i < io.left.size(); ++i) {
        ASSERT_NEAR(io.left[i], 0.25f, 1e-4f) << "frame " << i;
        ASSERT_NEAR(io.right[i], -0.5f, 1e-4f) << "frame " << i;
    }
}

TEST_P(AudioPathRate, SineKeepsFrequencyAndLevelWithTheFilterNoiseFloor) {
    const double rate = GetParam().rate;
    setUpAt(rate);
    const std::size_t frames = std::size_t(rate); // one second
    const Signal tone = sine(frames, rate, 1000, 0.5);
    const Stereo out = stream({tone, Signal(frames)}, 512);

    const std::size_t from = 4096, to = frames - 4096;
    const SineFit ours = fitSine(out.left, from, to, rate, 1000);
    const Signal reference = soxrRoundTrip(tone, rate);
    const SineFit soxr = fitSine(reference, from, std::min(to, reference.size() - 64), rate, 1000);
    std::printf("[ rate %g ] 1 kHz round trip: SNR %.1f dB (libsoxr HQ %.1f dB), level %+.4f dB\n",
                rate, ours.snrDb, soxr.snrDb, 20 * std::log10(ours.amplitude / 0.5));

    EXPECT_NEAR(measuredFrequency(out.left, from, to, rate, 1000), 1000.0, 0.01);
    EXPECT_NEAR(20 * std::log10(ours.amplitude / 0.5), 0.0, 0.5);
    EXPECT_GT(ours.snrDb, GetParam().snrFloorDb);
    // The right channel was silent and stays silent: the kernel's second
    // channel, not its first, feeds it.
    float loudest = 0;
    for (float x : out.right)
        loudest = std::max(loudest, std::fabs(x));
    EXPECT_EQ(loudest, 0.0f);
}

INSTANTIATE_TEST_SUITE_P(HostRates, AudioPathRate,
                         ::testing::Values(RateCase{44100, 82}, RateCase{96000, 118}));

TEST_F(AudioPathTest, MissingInputChannelsAreSilence) {
    setUpAt(44100);
    Signal dc(512, 0.5f), left(512), right(512);
    const float* one[1] = {dc.data()};
    float* outputs[2] = {left.data(), right.data()};
    for (int b = 0; b < 4; ++b)
        ASSERT_TRUE(engine->processHandleV2RateConverted(one, 1, outputs, 2, 512));
    EXPECT_NEAR(left[500], 0.5f, 1e-4f);
    EXPECT_EQ(right, Signal(512, 0.0f));
    const float* none[2] = {nullptr, nullptr};
    for (int b = 0; b < 4; ++b)
        ASSERT_TRUE(engine->processHandleV2RateConverted(none, 2, outputs, 2, 512));
    ASSERT_TRUE(engine->processHandleV2RateConverted(nullptr, 2, outputs, 2, 512));
    EXPECT_EQ(left, Signal(512, 0.0f));
}

TEST_F(AudioPathTest, AFailedKernelChunkLeavesSilenceInItsPlaceAndTheDelayIntact) {
    PassthroughKernel::reset(3); // the fourth process call fails
    setUpAt(44100);
    const std::size_t at = 3000;
    Stereo in{Signal(8192), Signal(8192)};
    in.left[at] = 1.0f;

    Stereo out{Signal(8192), Signal(8192)};
    int failed = 0;
    for (std::size_t b = 0; b < in.left.size(); b += 512) {
        const float* inputs[2] = {in.left.data() + b, in.right.data() + b};
        float* outputs[2] = {out.left.data() + b, out.right.data() + b};
        if (!engine->processHandleV2RateConverted(inputs, 2, outputs, 2, 512)) ++failed;
    }
    EXPECT_EQ(failed, 1);
    engine->drainRuntimeDiagnostics();
    const std::vector<Diagnostic> ring = ringRecords(engine->diagnosticRing());
    ASSERT_EQ(ring.size(), 1u);
    EXPECT_EQ(ring[0].code, uint32_t(VELTO_DIAG_PROCESS_FAILED));
    EXPECT_NEAR(impulseDelay(out.left, at), 16 + 20 * 44100.0 / 48000, 0.02);
}

// ---------------------------------------------------------------- events

struct EventCase {
    double rate;
    int32_t block;
    int32_t blockIndex; // block the event is queued in
    int32_t frame;      // its frame in that block
};

void PrintTo(const EventCase& c, std::ostream* os) {
    *os << c.rate << " Hz, " << c.block << "-frame blocks, block " << c.blockIndex << " frame "
        << c.frame;
}

class AudioPathEvents : public AudioPathTest, public ::testing::WithParamInterface<EventCase> {};

TEST_P(AudioPathEvents, ReachTheKernelAtTheNearestKernelFrame) {
    const EventCase c = GetParam();
    setUpAt(c.rate, c.block);
    Signal silence(std::size_t(c.block));
    const float* inputs[2] = {silence.data(), silence.data()};
    Signal left(std::size_t(c.block)), right(std::size_t(c.block));
    float* outputs[2] = {left.data(), right.data()};
    for (int32_t b = 0; b < c.blockIndex + 3; ++b) {
        if (b == c.blockIndex) {
            ASSERT_TRUE(engine->pushNoteOn(60, 0.5, c.frame, 0, 0));
            ASSERT_TRUE(engine->pushParamNormalized(1, 1.0, c.frame));
        }
        ASSERT_TRUE(engine->processHandleV2RateConverted(inputs, 2, outputs, 2, c.block));
    }

    const uint64_t stamp =
        uint64_t(c.blockIndex) * uint64_t(c.block) + uint64_t(std::max(c.frame, 0));
    const auto expected = uint64_t(std::llround(double(stamp) * 48000 / c.rate));
    std::vector<PassthroughEvent> delivered;
    for (std::size_t i = 0; i < PassthroughKernel::eventCount(); ++i)
        if (PassthroughKernel::event(i).kind != VELTO_KERNEL_EVENT_PARAMETER ||
            PassthroughKernel::event(i).a == 1)
            delivered.push_back(PassthroughKernel::event(i));
    ASSERT_EQ(delivered.size(), 2u);
    // At one frame the parameter change is pushed in the queue's order, after
    // the note that came first.
    EXPECT_EQ(delivered[0].kind, uint32_t(VELTO_KERNEL_EVENT_NOTE_ON));
    EXPECT_EQ(delivered[0].kernelFrame, expected);
    EXPECT_EQ(delivered[1].kind, uint32_t(VELTO_KERNEL_EVENT_PARAMETER));
    EXPECT_EQ(delivered[1].kernelFrame, expected);
    EXPECT_EQ(delivered[1].value, 36.0);
    EXPECT_EQ(engine->eventCount(), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Stamps, AudioPathEvents,
    ::testing::Values(EventCase{44100, 512, 0, 0},   // the stream's first frame
                      EventCase{44100, 512, 2, 200}, // mid-block, a later block
                      EventCase{44100, 512, 1, 511}, // beyond the frames produced: next block
                      EventCase{44100, 512, 1, -7},  // before the block: its first frame
                      EventCase{96000, 300, 3, 257}, // odd kernel frame of a halved time line
                      EventCase{96000, 64, 5, 63})); // smaller blocks than a chunk

TEST_F(AudioPathTest, AChangeAtTheFirstKernelFrameIsNotRepublishedBeforeIt) {
    setUpAt(44100);
    engine->setParamValue(1, 12); // raises republishing
    engine->setParamValue(2, 1);
    ASSERT_TRUE(engine->pushParamNormalized(1, 1.0, 0));
    Signal buffer(512);
    const float* inputs[2] = {buffer.data(), buffer.data()};
    float* outputs[2] = {buffer.data(), buffer.data()};
    ASSERT_TRUE(engine->processHandleV2RateConverted(inputs, 2, outputs, 2, 512));
    std::vector<std::pair<uint32_t, double>> pushed;
    for (std::size_t i = 0; i < PassthroughKernel::eventCount(); ++i)
        pushed.emplace_back(PassthroughKernel::event(i).a, PassthroughKernel::event(i).value);
    // The octave is republished; the semitones only arrive as queued.
    EXPECT_EQ(pushed, (std::vector<std::pair<uint32_t, double>>{{2, 1.0}, {1, 36.0}}));
}

TEST_F(AudioPathTest, KernelOutputEventsComeBackAtTheirHostFrame) {
    setUpAt(44100);
    Signal buffer(512);
    const float* inputs[2] = {buffer.data(), buffer.data()};
    float* outputs[2] = {buffer.data(), buffer.data()};
    ASSERT_TRUE(engine->processHandleV2RateConverted(inputs, 2, outputs, 2, 512));
    ASSERT_TRUE(engine->pushNoteOn(64, 1.0, 200, 0, 3));
    ASSERT_TRUE(engine->pushNoteOn(65, 0.5, 505, 0, 0)); // the kernel reaches it next block
    ASSERT_TRUE(engine->processHandleV2RateConverted(inputs, 2, outputs, 2, 512));
    // The passthrough kernel knows no channels: the engine keeps the note's.
    EXPECT_EQ(midiRecords(*engine), (std::vector<Record>{{200, 0x93, 64, 127}}));
    ASSERT_TRUE(engine->processHandleV2RateConverted(inputs, 2, outputs, 2, 512));
    EXPECT_EQ(midiRecords(*engine), (std::vector<Record>{{0, 0x90, 65, 64}}));
}

TEST_F(AudioPathTest, ConvertedBlocksAllocateNothing) {
    setUpAt(44100, 1024);
    const Stereo in{sine(1024, 44100, 1000, 0.5), sine(1024, 44100, 500, 0.5)};
    Stereo out{Signal(1024), Signal(1024)};
    const float* inputs[2] = {in.left.data(), in.right.data()};
    float* outputs[2] = {out.left.data(), out.right.data()};
    AllocationGuard guard;
    for (int b = 0; b < 50; ++b) {
        engine->pushNoteOn(60, 0.5, b * 19 % 1024, 0, 0);
        engine->pushParamNormalized(1, 0.75, b * 7 % 1024);
        engine->pushNoteOff(60, 1000, 0, 0);
        ASSERT_TRUE(engine->processHandleV2RateConverted(inputs, 2, outputs, 2, 1000 + b % 24));
    }
    EXPECT_EQ(guard.allocations(), 0u);
    EXPECT_GT(PassthroughKernel::eventCount(), 100u);
}

// ---------------------------------------------------------------- refusals

TEST(AudioPathRefusal, RefusesWithoutTouchingAnythingAndSaysSoOnce) {
    PassthroughKernel::reset();
    KernelModule passthrough(PassthroughKernel::api());
    ScriptedKernel::get().reset(); // hands out empty views, as an event-only kernel does
    KernelModule eventOnly(ScriptedKernel::get().api());

    struct Case {
        const char* what;
        KernelModule* module;
        bool setUp;
        bool nullOutputs;
        int32_t outputCount;
        int32_t frames;
    };
    const Case cases[] = {
        {"zero frames", &passthrough, true, false, 2, 0},
        {"negative frames", &passthrough, true, false, 2, -1},
        {"more frames than the setup allows", &passthrough, true, false, 2, 257},
        {"null output channels", &passthrough, true, true, 2, 64},
        {"zero output channels", &passthrough, true, false, 0, 64},
        {"no setup", &passthrough, false, false, 2, 64},
        {"a kernel without audio views", &eventOnly, true, false, 2, 64},
    };
    ::testing::internal::CaptureStderr();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        KernelEngine engine(c.module);
        if (c.setUp) {
            ASSERT_TRUE(engine.setup(44100, 256));
        }
        ASSERT_TRUE(engine.pushNoteOn(60, 0.5, 3, 0, 0));
        Signal in(512, 0.5f), left(512, 7.0f), right(512, 7.0f);
        const float* inputs[2] = {in.data(), in.data()};
        float* outputs[2] = {left.data(), right.data()};
        EXPECT_FALSE(engine.processHandleV2RateConverted(
            inputs, 2, c.nullOutputs ? nullptr : outputs, c.outputCount, c.frames));
        EXPECT_EQ(left, Signal(512, 7.0f));
        EXPECT_EQ(right, Signal(512, 7.0f));
        EXPECT_EQ(engine.eventCount(), 1);
        EXPECT_EQ(engine.rateAdapter().inputFill(), 0u);
        EXPECT_EQ(engine.rateAdapter().hostInputPos(), 0u);
    }
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(err.rfind("velto kernel_engine: ", 0), 0u) << err;
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
}

// ---------------------------------------------------------------- helpers

TEST(AudioPathHelpers, ClearAndRenderTouchOnlyWhatTheyAreGiven) {
    Signal a(8, 1.0f), b(8, 2.0f);
    float* both[3] = {a.data(), nullptr, b.data()};
    KernelEngine::clearOutputs(both, 3, 0);
    KernelEngine::clearOutputs(both, 0, 8);
    KernelEngine::clearOutputs(nullptr, 3, 8);
    EXPECT_EQ(a, Signal(8, 1.0f));
    KernelEngine::clearOutputs(both, 3, 5);
    EXPECT_EQ(a, (Signal{0, 0, 0, 0, 0, 1, 1, 1}));
    EXPECT_EQ(b, (Signal{0, 0, 0, 0, 0, 2, 2, 2}));

    Signal src{1, 2, 3, 4}, dst(4, 9.0f);
    KernelEngine::renderChannel(src.data(), dst.data(), 3);
    EXPECT_EQ(dst, (Signal{1, 2, 3, 9}));
    KernelEngine::renderChannel(src.data(), nullptr, 3);
    KernelEngine::renderChannel(nullptr, dst.data(), 3);
    KernelEngine::renderChannel(src.data(), dst.data(), -1);
    EXPECT_EQ(dst, (Signal{1, 2, 3, 9}));
}

TEST_F(AudioPathTest, InstrumentBlocksAreCountedSinceSetupWithoutOverflow) {
    setUpAt(44100);
    Signal a(16, 1.0f);
    float* channels[1] = {a.data()};
    engine->renderInstrumentBlock(channels, 1, 16);
    engine->renderInstrumentBlock(channels, 1, 0);
    EXPECT_EQ(a, Signal(16, 0.0f));
    EXPECT_EQ(engine->rateAdapter().renderedFrames(), 16);
    setUpAt(44100);
    EXPECT_EQ(engine->rateAdapter().renderedFrames(), 0);
    // About twelve hours at 48 000 Hz: the count stops at its ceiling.
    for (int i = 0; i < 3; ++i)
        engine->renderInstrumentBlock(nullptr, 0, 1 << 30);
    EXPECT_EQ(engine->rateAdapter().renderedFrames(), INT32_MAX);
}

} // namespace
} // namespace velto::test
