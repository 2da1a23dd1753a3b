#pragma once
// ProcessTimer: the processor kept running as in a DAW that plays silence.
// Every `blockMilliseconds` on the run loop it processes one block with no
// notes, carrying the parameter changes of the time since the last block:
// the controller's edits (performEdit, which the component handler records)
// and the host's own automation (changeParameter). So parameters and
// diagnostics move as they do in a host. Blocks run on the main thread here:
// a tool has no audio thread to keep apart, and the controller's answers stay
// in one place.
//
// Main thread.

#include "host/plugin_instance.h"
#include "host/preview/loop_callbacks.h"
#include "host/process_block.h"

#include <map>
#include <optional>

namespace velto::host::preview {

struct ProcessTiming {
    double sampleRate = 48000.0;
    Steinberg::int32 blockFrames = 480; // 10 ms at 48 kHz: blocks at the pace they play
};

class ProcessTimer {
public:
    explicit ProcessTimer(PluginInstance& plugin, ProcessTiming timing = {});

    // Sets up processing, activates and starts the processor; false with a
    // reason when the processor refuses.
    bool start(std::string& error);
    // A host-side change of one parameter, for the next block.
    void changeParameter(Steinberg::Vst::ParamID id, Steinberg::Vst::ParamValue normalized);
    // One block now, with every change made so far.
    void runBlock();

private:
    // The controller's edits since the last call, in the order made.
    void takeEdits();

    PluginInstance& plugin_;
    const ProcessTiming timing_;
    ProcessBlock block_;
    std::map<Steinberg::Vst::ParamID, Steinberg::Vst::ParamValue> pending_;
    std::optional<LoopTimer> timer_;
};

} // namespace velto::host::preview
