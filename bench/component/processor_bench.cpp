// The processor's price per host block, through the built bundle: a block of
// 512 frames with 16 note events, and the same block with 16 controller
// changes passed through, or routed through a bound CC map binding.

#include "host/messages.h"
#include "host/plugin_instance.h"

#include "pluginterfaces/vst/ivsteditcontroller.h"
#include "pluginterfaces/vst/ivstmidicontrollers.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <memory>
#include <string>

namespace {

using namespace Steinberg;
using namespace Steinberg::Vst;

constexpr int32 kFrames = 512;
constexpr int kNotes = 16;

std::shared_ptr<velto::host::Module> bundle() {
    static std::shared_ptr<velto::host::Module> module = [] {
        const char* path = std::getenv("VELTO_BENCH_BUNDLE");
        std::string error;
        return velto::host::Module::load(path ? path : VELTO_BENCH_DEFAULT_BUNDLE, error);
    }();
    return module;
}

enum class Controllers { none, passed, bound };

void runBlock(benchmark::State& state, Controllers controllers) {
    std::string error;
    auto module = bundle();
    auto plugin = module ? velto::host::PluginInstance::create(module, error) : nullptr;
    if (!plugin || plugin->setupProcessing(48000, kFrames) != kResultOk ||
        plugin->setActive(true) != kResultOk) {
        state.SkipWithError("the bundle did not start");
        return;
    }
    plugin->setProcessing(true);
    velto::host::ProcessBlock block;
    for (int i = 0; i < kNotes / 2; ++i) {
        block.inputEvents.add(velto::host::noteOn(i * 60, int16(60 + i), 0.8f));
        block.inputEvents.add(velto::host::noteOff(i * 60 + 30, int16(60 + i)));
    }
    if (controllers != Controllers::none) {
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
    }
    for (auto _ : state) {
        ProcessData& data = block.prepare(kFrames);
        plugin->process(data);
        benchmark::DoNotOptimize(block.outputEvents.events().data());
    }
}

void BM_ProcessNotes(benchmark::State& state) {
    runBlock(state, Controllers::none);
}
void BM_ProcessNotesAndControllers(benchmark::State& state) {
    runBlock(state, Controllers::passed);
}
void BM_ProcessNotesAndBoundController(benchmark::State& state) {
    runBlock(state, Controllers::bound);
}

BENCHMARK(BM_ProcessNotes);
BENCHMARK(BM_ProcessNotesAndControllers);
BENCHMARK(BM_ProcessNotesAndBoundController);

} // namespace

BENCHMARK_MAIN();
