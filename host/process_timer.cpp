#include "host/process_timer.h"

#include <algorithm>

namespace velto::host {

using namespace Steinberg;

ProcessTimer::ProcessTimer(PluginInstance& plugin, ProcessTimerSettings settings)
    : plugin_(plugin), settings_(settings) {
    // A DAW that is open but not playing: its transport stopped at 120 BPM
    // in 4/4, its clock (and with it the project time) running on.
    block_.context.state &= ~static_cast<uint32>(Vst::ProcessContext::kPlaying);
    block_.context.sampleRate = settings_.sampleRate;
    block_.context.tempo = 120.0;
    block_.context.timeSigNumerator = 4;
    block_.context.timeSigDenominator = 4;
}

Linux::TimerInterval ProcessTimer::interval() const {
    if (settings_.interval > 0) return settings_.interval;
    if (settings_.sampleRate <= 0) return 1;
    const double ms = settings_.blockSize * 1000.0 / settings_.sampleRate;
    return std::max<Linux::TimerInterval>(1, static_cast<Linux::TimerInterval>(ms));
}

bool ProcessTimer::start(std::string& error) {
    if (running()) return true;
    if (plugin_.setupProcessing(settings_.sampleRate, settings_.blockSize) != kResultOk) {
        error = "the processor refused setupProcessing at " + std::to_string(settings_.sampleRate) +
                " Hz, " + std::to_string(settings_.blockSize) + " frames";
        return false;
    }
    if (plugin_.setActive(true) != kResultOk) {
        error = "the processor refused setActive(true)";
        return false;
    }
    active_ = true;
    const tresult processing = plugin_.setProcessing(true);
    if (processing != kResultOk && processing != kNotImplemented) {
        error = "the processor refused setProcessing(true)";
        stop();
        return false;
    }
    processing_ = true;
    // Edits made before the start were the controller's own setup, not news.
    plugin_.handler().clear();
    pending_.clear();
    timer_ = ScopedTimer(plugin_.runLoop(), interval(), [this] { processBlock(); });
    if (!timer_.active()) {
        error = "the run loop refused the process timer";
        stop();
        return false;
    }
    return true;
}

void ProcessTimer::stop() {
    timer_.stop();
    if (processing_) plugin_.setProcessing(false);
    if (active_) plugin_.setActive(false);
    processing_ = active_ = false;
}

void ProcessTimer::setPending(Vst::ParamID id, Vst::ParamValue value) {
    for (auto& [pendingId, pendingValue] : pending_) {
        if (pendingId == id) {
            pendingValue = value;
            return;
        }
    }
    pending_.emplace_back(id, value);
}

void ProcessTimer::takeEdits() {
    for (const auto& edit : plugin_.handler().performedEdits())
        setPending(edit.id, edit.value);
    plugin_.handler().clear();
}

void ProcessTimer::changeParameter(Vst::ParamID id, Vst::ParamValue normalized) {
    takeEdits(); // edits made before this change are older than it
    setPending(id, normalized);
}

void ProcessTimer::processBlock() {
    takeEdits();
    block_.clearInputs();
    for (const auto& [id, value] : pending_)
        block_.inputChanges.addPoint(id, 0, value);
    pending_.clear();
    if (plugin_.process(block_, settings_.blockSize) != kResultOk) ++refused_;
    ++blocks_;
}

} // namespace velto::host
