// The processor's price per host block, through the built bundle, called as a
// DAW calls it: each block the host clears its output event list, wires the
// ProcessData (both event lists, both parameter change lists, the process
// context) and calls `IAudioProcessor::process`; the input list holds the
// block's 16 note events (eight notes of 512 frames at 48 kHz, transposed up
// 7 semitones). It is filled once: filling it again for every block would
// add the same host work to both sides and make the ratio look smaller.
//
// Beside it, in the same process and on the same lists, the plain loop: the
// same host steps, then a loop that reads each VST 3 `Event` of the input
// list and writes it transposed into the host's output list, which is the
// least any plug-in could do with these interfaces. It runs twice: with the
// moved pitch stored as the host reads it (16 bytes at once, the reference
// for the ratios) and written in place as a 2-byte field, which makes the
// host's copy wait for it (the straightforward loop, slower). Before timing,
// the outputs of the process call and of both loops are compared, so all
// three are known to do the same.
//
// Also timed: the block with 16 controller changes passed through, and
// with the controller routed through a bound CC map binding.
//
// Prints figures only: per benchmark the median CPU time per block over the
// repetitions (9, interleaved at random, unless the command line says
// otherwise) and the spread (max - min) / median, then the ratio of the
// process call to the plain loop (of the medians, and the least and the
// greatest ratio of repetitions run side by side) and the real-time factor
// at 48 kHz. Pin it to one core: taskset -c N velto_processor_bench.
// VELTO_BENCH_BUNDLE names another bundle to time (an earlier build, say).

#include "bench/support/ratio_reporter.h"
#include "host/messages.h"
#include "host/plugin_instance.h"

#include "pluginterfaces/vst/ivsteditcontroller.h"
#include "pluginterfaces/vst/ivstmidicontrollers.h"

#include <benchmark/benchmark.h>

#include <emmintrin.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace Steinberg;
using namespace Steinberg::Vst;

constexpr double kRate = 48000.0;
constexpr int32 kFrames = 512;
constexpr int kNotes = 16;
constexpr int16 kSemitones = 7;

std::shared_ptr<velto::host::Module> bundle() {
    static std::shared_ptr<velto::host::Module> module = [] {
        const char* path = std::getenv("VELTO_BENCH_BUNDLE");
        std::string error;
        return velto::host::Module::load(path ? path : VELTO_BENCH_DEFAULT_BUNDLE, error);
    }();
    return module;
}

// The block's notes: eight notes, each 30 frames long, 60 frames apart.
void addNotes(velto::host::EventList& list) {
    for (int i = 0; i < kNotes / 2; ++i) {
        list.add(velto::host::noteOn(i * 60, int16(60 + i), 0.8f));
        list.add(velto::host::noteOff(i * 60 + 30, int16(60 + i)));
    }
}

// The plain loop: every event read once, notes moved, everything written out.
[[gnu::noinline]] void plainTranspose(IEventList& in, IEventList& out, int16 semitones) {
    const int32 count = in.getEventCount();
    for (int32 i = 0; i < count; ++i) {
        Event e;
        if (in.getEvent(i, e) != kResultOk) continue;
        int16* pitch = e.type == Event::kNoteOnEvent    ? &e.noteOn.pitch
                       : e.type == Event::kNoteOffEvent ? &e.noteOff.pitch
                                                        : nullptr;
        if (pitch != nullptr) {
            const int32 moved = *pitch + semitones;
            if (moved < 0 || moved > 127) continue;
            *pitch = int16(moved);
        }
        if (out.addEvent(e) != kResultOk) return;
    }
}

// The same loop with the moved pitch written as a host reads it: the event's
// 16 bytes that hold it stored whole from a register, so that the host's
// wide copy in addEvent need not wait for a 2-byte store to reach the cache.
// The least this loop can cost; the ratio that counts is to this one.
[[gnu::noinline]] void plainTransposeWhole(IEventList& in, IEventList& out, int16 semitones) {
    static_assert(offsetof(Event, noteOn) == 24 && offsetof(NoteOnEvent, pitch) == 2 &&
                  offsetof(NoteOffEvent, pitch) == 2);
    const int32 count = in.getEventCount();
    for (int32 i = 0; i < count; ++i) {
        Event e;
        if (in.getEvent(i, e) != kResultOk) continue;
        if (e.type == Event::kNoteOnEvent || e.type == Event::kNoteOffEvent) {
            auto* middle = reinterpret_cast<__m128i*>(reinterpret_cast<char*>(&e) + 16);
            const __m128i bytes = _mm_loadu_si128(middle);
            const int32 moved = int16(_mm_extract_epi16(bytes, 5)) + semitones;
            if (moved < 0 || moved > 127) continue;
            _mm_storeu_si128(middle, _mm_insert_epi16(bytes, moved, 5));
        }
        if (out.addEvent(e) != kResultOk) return;
    }
}

// Whether two blocks' outputs are the same notes: the plug-in carries a
// velocity as a MIDI step, so velocities match to half a step.
bool sameNotes(const velto::host::EventList& a, const velto::host::EventList& b) {
    const auto x = a.events();
    const auto y = b.events();
    if (x.size() != y.size()) return false;
    for (std::size_t i = 0; i < x.size(); ++i) {
        if (x[i].type != y[i].type || x[i].sampleOffset != y[i].sampleOffset ||
            x[i].busIndex != y[i].busIndex)
            return false;
        if (x[i].type == Event::kNoteOnEvent &&
            (x[i].noteOn.pitch != y[i].noteOn.pitch || x[i].noteOn.channel != y[i].noteOn.channel ||
             std::fabs(x[i].noteOn.velocity - y[i].noteOn.velocity) > 0.5f / 127))
            return false;
        if (x[i].type == Event::kNoteOffEvent && (x[i].noteOff.pitch != y[i].noteOff.pitch ||
                                                  x[i].noteOff.channel != y[i].noteOff.channel))
            return false;
    }
    return true;
}

// The host's side of a block, as a DAW does it each time.
ProcessData& hostBlock(velto::host::ProcessBlock& block) {
    return block.prepare(kFrames);
}

// An instance set up at 48 kHz, processing, transposing by kSemitones (one
// block of automation); null with the reason in `state` when it would not.
std::unique_ptr<velto::host::PluginInstance> startPlugin(benchmark::State& state) {
    std::string error;
    auto module = bundle();
    auto plugin = module ? velto::host::PluginInstance::create(module, error) : nullptr;
    if (!plugin || plugin->setupProcessing(kRate, kFrames) != kResultOk ||
        plugin->setActive(true) != kResultOk) {
        state.SkipWithError("the bundle did not start");
        return nullptr;
    }
    plugin->setProcessing(true);
    velto::host::ProcessBlock automation;
    automation.inputChanges.addPoint(
        1, 0, plugin->controller()->plainParamToNormalized(1, double(kSemitones)));
    plugin->process(hostBlock(automation));
    return plugin;
}

template <void (*loop)(IEventList&, IEventList&, int16)>
void runPlainLoop(benchmark::State& state) {
    velto::host::ProcessBlock block;
    addNotes(block.inputEvents);
    for (auto _ : state) {
        ProcessData& data = hostBlock(block);
        benchmark::DoNotOptimize(data.inputEvents);
        benchmark::DoNotOptimize(data.outputEvents);
        loop(*data.inputEvents, *data.outputEvents, kSemitones);
        benchmark::DoNotOptimize(block.outputEvents.events().data());
        benchmark::ClobberMemory();
    }
}

void BM_DawPlainLoop(benchmark::State& state) {
    runPlainLoop<plainTransposeWhole>(state);
}
void BM_DawPlainLoopInPlace(benchmark::State& state) {
    runPlainLoop<plainTranspose>(state);
}

void BM_DawProcessNotes(benchmark::State& state) {
    auto plugin = startPlugin(state);
    if (!plugin) return;
    velto::host::ProcessBlock block;
    addNotes(block.inputEvents);
    // The plug-in's block and the plain loop's block are the same notes.
    velto::host::ProcessBlock plain;
    addNotes(plain.inputEvents);
    ProcessData& plainData = hostBlock(plain);
    plainTranspose(*plainData.inputEvents, *plainData.outputEvents, kSemitones);
    velto::host::ProcessBlock whole;
    addNotes(whole.inputEvents);
    ProcessData& wholeData = hostBlock(whole);
    plainTransposeWhole(*wholeData.inputEvents, *wholeData.outputEvents, kSemitones);
    plugin->process(hostBlock(block));
    if (!sameNotes(block.outputEvents, plain.outputEvents) ||
        !sameNotes(whole.outputEvents, plain.outputEvents)) {
        state.SkipWithError("the bundle's notes differ from the plain loop's");
        return;
    }
    for (auto _ : state) {
        plugin->process(hostBlock(block));
        benchmark::DoNotOptimize(block.outputEvents.events().data());
        benchmark::ClobberMemory();
    }
}

enum class Controllers { passed, bound };

void runControllerBlock(benchmark::State& state, Controllers controllers) {
    auto plugin = startPlugin(state);
    if (!plugin) return;
    velto::host::ProcessBlock block;
    addNotes(block.inputEvents);
    auto mapping = plugin->controllerAs<IMidiMapping>();
    ParamID id = kNoParamId;
    const CtrlNumber cc = controllers == Controllers::bound ? 74 : kCtrlModWheel;
    if (!mapping || mapping->getMidiControllerAssignment(0, 0, cc, id) != kResultOk) {
        state.SkipWithError("the bundle maps no controllers");
        return;
    }
    if (controllers == Controllers::bound) {
        auto message = velto::host::makeMessage("velto.ccMap");
        velto::host::setBinaryAttribute(
            message, "json", R"([{"cc":74,"path":"tonara.semitones","min":-12,"max":12}])");
        plugin->notifyProcessor(message);
    }
    for (int i = 0; i < 16; ++i)
        block.inputChanges.addPoint(id, i * 32, (i * 8) / 127.0);
    for (auto _ : state) {
        plugin->process(hostBlock(block));
        benchmark::DoNotOptimize(block.outputEvents.events().data());
        benchmark::ClobberMemory();
    }
}

void BM_DawProcessNotesAndControllers(benchmark::State& state) {
    runControllerBlock(state, Controllers::passed);
}
void BM_DawProcessNotesAndBoundController(benchmark::State& state) {
    runControllerBlock(state, Controllers::bound);
}

BENCHMARK(BM_DawPlainLoop);
BENCHMARK(BM_DawPlainLoopInPlace);
BENCHMARK(BM_DawProcessNotes);
BENCHMARK(BM_DawProcessNotesAndControllers);
BENCHMARK(BM_DawProcessNotesAndBoundController);

// ---------------------------------------------------------------- report

constexpr const char* kPlain = "BM_DawPlainLoop";
constexpr const char* kRows[] = {"BM_DawPlainLoop", "BM_DawPlainLoopInPlace", "BM_DawProcessNotes",
                                 "BM_DawProcessNotesAndControllers",
                                 "BM_DawProcessNotesAndBoundController"};
constexpr const char* kRowTitles[] = {"plain Event loop, 16 notes", "plain loop written in place",
                                      "process, 16 notes", "process, 16 notes + 16 CCs passed",
                                      "process, 16 notes + 16 CCs bound"};

void printSummary(const velto::bench::RatioReporter& r) {
    const double blockNs = kFrames / kRate * 1e9;
    std::printf("\n%d frames at %.0f Hz; ns per block (CPU time): median over the repetitions, "
                "spread = (max - min) / median; ratio to the plain loop: of the medians [least, "
                "greatest of the repetitions side by side]\n",
                int(kFrames), kRate);
    std::printf("%-34s | %5s | %9s %7s | %7s %17s | %9s\n", "", "runs", "ns", "spread", "ratio",
                "[least, greatest]", "real time");
    const std::vector<double> plain = r.samples(kPlain);
    for (std::size_t row = 0; row < std::size(kRows); ++row) {
        const velto::bench::Figure f = r.figure(kRows[row]);
        const std::vector<double> samples = r.samples(kRows[row]);
        double least = NAN, greatest = NAN;
        for (std::size_t i = 0; i < std::min(samples.size(), plain.size()); ++i) {
            const double ratio = samples[i] / plain[i];
            least = std::isnan(least) ? ratio : std::min(least, ratio);
            greatest = std::isnan(greatest) ? ratio : std::max(greatest, ratio);
        }
        std::printf("%-34s | %5zu | %9.1f %6.1f%% | %6.1fx [%6.1fx, %6.1fx] | %8.0fx\n",
                    kRowTitles[row], f.runs, f.median, 100 * f.spread(),
                    r.ratio(kRows[row], kPlain), least, greatest, blockNs / f.median);
    }
    velto::bench::printPinning();
}

} // namespace

int main(int argc, char** argv) {
    return velto::bench::runWithDefaults(argc, argv,
                                         {"--benchmark_repetitions=9", "--benchmark_min_time=0.1",
                                          "--benchmark_enable_random_interleaving=true"},
                                         printSummary);
}
