#include "host/process_block.h"

namespace velto::host {

using namespace Steinberg;
using namespace Steinberg::Vst;

ProcessBlock::ProcessBlock(std::size_t eventCapacity)
    : inputEvents(eventCapacity), outputEvents(eventCapacity) {
    context.state = ProcessContext::kPlaying | ProcessContext::kTempoValid |
                    ProcessContext::kTimeSigValid | ProcessContext::kContTimeValid |
                    ProcessContext::kProjectTimeMusicValid;
    context.sampleRate = 44100.0;
    context.tempo = 120.0;
    context.timeSigNumerator = 4;
    context.timeSigDenominator = 4;
}

ProcessData& ProcessBlock::prepare(int32 numSamples, int32 sampleSize) {
    outputEvents.clear();
    outputChanges.clear();
    data = ProcessData();
    data.processMode = kRealtime;
    data.symbolicSampleSize = sampleSize;
    data.numSamples = numSamples;
    data.inputParameterChanges = &inputChanges;
    data.outputParameterChanges = &outputChanges;
    data.inputEvents = &inputEvents;
    data.outputEvents = &outputEvents;
    data.processContext = &context;
    return data;
}

void ProcessBlock::advance(int32 numSamples) {
    if (numSamples <= 0) return;
    context.projectTimeSamples += numSamples;
    context.continousTimeSamples += numSamples;
    if (context.sampleRate > 0)
        context.projectTimeMusic += numSamples / context.sampleRate * (context.tempo / 60.0);
}

void ProcessBlock::clearInputs() {
    inputEvents.clear();
    inputChanges.clear();
}

} // namespace velto::host
