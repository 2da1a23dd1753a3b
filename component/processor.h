#pragma once
// VeltoProcessor: the product's VST 3 audio processor component, the object a
// host creates from the factory's "Audio Module Class" entry. This event-only
// product has one event input bus, one event output bus and no audio buses,
// and processes 32-bit blocks only.
//
// Threads: `process` runs on the host's audio thread and neither allocates nor
// locks; every other operation runs on the host's main thread, never while
// `process` runs.
//
// This is the component's outer shell: buses, setup, activation, latency and
// the refusals a host may meet. The kernel engine (held by value), the state
// document and the processor messages join it through the operations that
// already exist here: `setupProcessing` and `setActive(true)` will set the
// engine up, `process` will queue the block's parameter changes and note events
// in the engine, run it and drain its MIDI output, `getLatencySamples` will
// apply the engine's rate-conversion rule, and `setState`, `getState` and
// `notify` will be overridden for the state and message handling.

#include "public.sdk/source/vst/vstaudioeffect.h"

namespace velto {

class VeltoProcessor : public Steinberg::Vst::AudioEffect {
public:
    VeltoProcessor();
    ~VeltoProcessor() override;

    // The factory's creation function: a new processor as its IAudioProcessor
    // interface, with one reference; null if it cannot be built.
    static Steinberg::FUnknown* createInstance(void* context);

    // Main thread, before any setup: the SDK's Component::initialize, then the
    // event buses.
    Steinberg::tresult PLUGIN_API initialize(Steinberg::FUnknown* context) override;
    // Main thread, not while processing.
    Steinberg::tresult PLUGIN_API setActive(Steinberg::TBool state) override;
    // Main thread, inactive: accepts only "no audio buses".
    Steinberg::tresult PLUGIN_API setBusArrangements(Steinberg::Vst::SpeakerArrangement* inputs,
                                                     Steinberg::int32 numIns,
                                                     Steinberg::Vst::SpeakerArrangement* outputs,
                                                     Steinberg::int32 numOuts) override;
    // Any time: 32-bit samples only.
    Steinberg::tresult PLUGIN_API canProcessSampleSize(Steinberg::int32 symbolicSampleSize) override;
    // Main thread.
    Steinberg::uint32 PLUGIN_API getLatencySamples() override;
    // Main thread, inactive: stores the setup; refuses a 64-bit setup.
    Steinberg::tresult PLUGIN_API setupProcessing(Steinberg::Vst::ProcessSetup& setup) override;
    // Audio thread, active: refuses a 64-bit block; never allocates or locks.
    Steinberg::tresult PLUGIN_API process(Steinberg::Vst::ProcessData& data) override;

    OBJ_METHODS(VeltoProcessor, AudioEffect)
};

} // namespace velto
