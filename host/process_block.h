#pragma once
// ProcessBlock: everything a host hands to IAudioProcessor::process for one
// block: input and output event lists, input and output parameter changes, a
// process context and the ProcessData that points at them. This event-only
// host passes no audio buffers.
//
// Fill the inputs, call prepare(numSamples) to wire ProcessData (which clears
// the outputs), change any pointer in the returned data to play a host that
// passes none, then process. Nothing here allocates after construction unless
// the host side adds beyond the reserved capacities.

#include "host/event_list.h"
#include "host/parameter_changes.h"

#include "pluginterfaces/vst/ivstaudioprocessor.h"
#include "pluginterfaces/vst/ivstprocesscontext.h"

namespace velto::host {

class ProcessBlock {
public:
    explicit ProcessBlock(std::size_t eventCapacity = 512);

    // Wires `data` for a block of `numSamples` at `sampleSize` and clears the outputs.
    Steinberg::Vst::ProcessData& prepare(Steinberg::int32 numSamples,
                                         Steinberg::int32 sampleSize = Steinberg::Vst::kSample32);
    // Moves the context's time on by one block (after processing it).
    void advance(Steinberg::int32 numSamples);
    // Empties the inputs for the next block.
    void clearInputs();

    EventList inputEvents;
    EventList outputEvents;
    ParameterChanges inputChanges;
    ParameterChanges outputChanges;
    Steinberg::Vst::ProcessContext context{};
    Steinberg::Vst::ProcessData data;
};

} // namespace velto::host
