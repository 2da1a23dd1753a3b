#pragma once
// ProcessTimer: a DAW's audio thread played on the main run loop. Once
// started, it processes one silent block (no notes, the transport stopped)
// every time a timer of the plug-in's run loop fires, by default 480 frames
// at 48 kHz every 10 ms (real time: the loop's timers count whole
// milliseconds, so a block of 10 ms keeps pace), so that what a plug-in does per block (parameter
// intake, host and transport facts, diagnostics) moves while its editor is
// open. The controller's edits (performEdit, recorded by the instance's
// component handler) and the host's own automation (changeParameter) reach
// the processor as parameter changes at frame 0 of the next block, as a host
// passes them on: the latest value of each parameter, since that is all a
// silent block can tell. The timer takes the handler's performEdit records
// (clears them) as it forwards them, so they do not grow over a long session.
//
//   ProcessTimer audio(*plugin);
//   if (!audio.start(error)) ...;      // setupProcessing, setActive, setProcessing, timer
//   plugin->runLoop().runFor(1s);      // about a hundred blocks
//   audio.stop();                      // timer gone, processing stopped, deactivated
//
// Main thread only; the instance must outlive the timer. Blocks run on the
// main thread, so nothing here needs to be real-time safe, but the block and
// its lists are made once and reused.

#include "host/plugin_instance.h"
#include "host/process_block.h"
#include "host/run_loop_functions.h"

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace velto::host {

struct ProcessTimerSettings {
    double sampleRate = 48000.0;
    Steinberg::int32 blockSize = 480;
    // Milliseconds between blocks; 0 chooses the block's own duration
    // (rounded down, at least 1 ms).
    Steinberg::Linux::TimerInterval interval = 0;
};

class ProcessTimer {
public:
    explicit ProcessTimer(PluginInstance& plugin, ProcessTimerSettings settings = {});
    ~ProcessTimer() { stop(); }
    ProcessTimer(const ProcessTimer&) = delete;
    ProcessTimer& operator=(const ProcessTimer&) = delete;

    // Sets up, activates and starts processing, then starts the timer. On a
    // refusal, undoes what was done and says which call refused in `error`.
    bool start(std::string& error);
    // Stops the timer, stops processing and deactivates. Idempotent.
    void stop();
    bool running() const { return timer_.active(); }

    // A host-side change of one parameter (automation), for the next block.
    void changeParameter(Steinberg::Vst::ParamID id, Steinberg::Vst::ParamValue normalized);
    // One block now, as the timer does when it fires, with every change made so far.
    void processBlock();

    std::int64_t blocksProcessed() const { return blocks_; }
    // Blocks whose process() did not return kResultOk.
    std::int64_t blocksRefused() const { return refused_; }
    Steinberg::Linux::TimerInterval interval() const;
    const ProcessBlock& lastBlock() const { return block_; }

private:
    // The controller's edits since the last call, in the order made, into pending_.
    void takeEdits();
    void setPending(Steinberg::Vst::ParamID id, Steinberg::Vst::ParamValue value);

    PluginInstance& plugin_;
    ProcessTimerSettings settings_;
    ProcessBlock block_;
    ScopedTimer timer_;
    // The changes for the next block, one per parameter, in the order first changed.
    std::vector<std::pair<Steinberg::Vst::ParamID, Steinberg::Vst::ParamValue>> pending_;
    std::int64_t blocks_ = 0;
    std::int64_t refused_ = 0;
    bool active_ = false;
    bool processing_ = false;
};

} // namespace velto::host
