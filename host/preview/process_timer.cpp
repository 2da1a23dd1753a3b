#include "host/preview/process_timer.h"

#include <cmath>

namespace velto::host::preview {

using namespace Steinberg;

ProcessTimer::ProcessTimer(PluginInstance& plugin, ProcessTiming timing)
    : plugin_(plugin), timing_(timing) {
    block_.context.sampleRate = timing_.sampleRate;
}

bool ProcessTimer::start(std::string& error) {
    if (plugin_.setupProcessing(timing_.sampleRate, timing_.blockFrames) != kResultOk ||
        plugin_.setActive(true) != kResultOk) {
        error = "the processor refused " + std::to_string(timing_.sampleRate) + " Hz, " +
                std::to_string(timing_.blockFrames) + " frames";
        return false;
    }
    plugin_.setProcessing(true);
    const auto interval = static_cast<Linux::TimerInterval>(
        std::lround(1000.0 * timing_.blockFrames / timing_.sampleRate));
    timer_.emplace(plugin_.runLoop(), interval, [this] { runBlock(); });
    return true;
}

void ProcessTimer::changeParameter(Vst::ParamID id, Vst::ParamValue normalized) {
    takeEdits();
    pending_[id] = normalized;
}

void ProcessTimer::takeEdits() {
    // Only the latest value of each parameter matters to a silent block.
    for (const auto& edit : plugin_.handler().performedEdits())
        pending_[edit.id] = edit.value;
    plugin_.handler().clear();
}

void ProcessTimer::runBlock() {
    takeEdits();
    block_.clearInputs();
    for (const auto& [id, value] : pending_)
        block_.inputChanges.addPoint(id, 0, value);
    pending_.clear();
    plugin_.process(block_, timing_.blockFrames);
}

} // namespace velto::host::preview
