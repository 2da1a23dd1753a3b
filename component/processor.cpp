#include "component/processor.h"

#include "component/class_ids.h"

#include <new>

namespace velto {

using namespace Steinberg;
using namespace Steinberg::Vst;

namespace {

// The engine exposes one event input and one event output; one bus each.
constexpr int32 kEventBusCount = 1;

} // namespace

VeltoProcessor::VeltoProcessor() { setControllerClass(kControllerUID); }

VeltoProcessor::~VeltoProcessor() = default;

FUnknown* VeltoProcessor::createInstance(void* /*context*/) {
    // Nothing may throw into the host: a processor that cannot be built is null.
    auto* processor = new (std::nothrow) VeltoProcessor();
    return processor ? static_cast<IAudioProcessor*>(processor) : nullptr;
}

tresult PLUGIN_API VeltoProcessor::initialize(FUnknown* context) {
    const tresult result = Component::initialize(context);
    if (result != kResultOk) return result;
    for (int32 i = 0; i < kEventBusCount; ++i) addEventInput(STR16("Event In"), 1);
    for (int32 i = 0; i < kEventBusCount; ++i) addEventOutput(STR16("Event Out"), 1);
    return result;
}

tresult PLUGIN_API VeltoProcessor::setActive(TBool state) { return Component::setActive(state); }

tresult PLUGIN_API VeltoProcessor::setBusArrangements(SpeakerArrangement* inputs, int32 numIns,
                                                      SpeakerArrangement* outputs, int32 numOuts) {
    // No audio buses: the only arrangement there is to accept is "none".
    if (numIns != 0 || numOuts != 0) return kResultFalse;
    AudioEffect::setBusArrangements(inputs, 0, outputs, 0);
    return kResultOk;
}

tresult PLUGIN_API VeltoProcessor::canProcessSampleSize(int32 symbolicSampleSize) {
    return symbolicSampleSize == kSample32 ? kResultTrue : kResultFalse;
}

uint32 PLUGIN_API VeltoProcessor::getLatencySamples() { return 0; }

tresult PLUGIN_API VeltoProcessor::setupProcessing(ProcessSetup& setup) {
    // AudioEffect stores the setup, or refuses a sample size we cannot process.
    if (AudioEffect::setupProcessing(setup) != kResultOk) return kResultFalse;
    return kResultOk;
}

tresult PLUGIN_API VeltoProcessor::process(ProcessData& data) {
    if (data.symbolicSampleSize != kSample32) return kResultFalse;
    return kResultOk;
}

} // namespace velto
