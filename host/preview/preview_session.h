#pragma once
// PreviewSession: one plug-in instance as a DAW holds it, with the browser
// preview standing in for its editor. It loads the bundle, creates and
// connects processor and controller, keeps the processor running on silent
// blocks (ProcessTimer), installs the preview's sink through the bundle's
// exported diagnostic bridge functions and ticks the cadence 30 times a
// second, as the web-view editor does while it is open.
//
// Every controller message goes to `publish` (as the editor would evaluate
// it); messages from the page go in with deliver(); host commands (JSON,
// answered with JSON) with hostCommand():
//   {"op":"setParam","id":<param id>,"value":<normalized>}   host automation
//   {"op":"saveAndRestore"}   both states saved to memory and restored
//   {"op":"getState"}         {"state":<the controller's state document>}
//   {"op":"midiCc","channel":<1..16>,"controller":<0..127>,"value":<0..127>}
//                             one controller message from a MIDI keyboard,
//                             played through the controller's MIDI mapping
//
// Main thread: everything here, the sink included.

#include "controller/diagnostic_bridge.h"
#include "host/plugin_instance.h"
#include "host/process_timer.h"
#include "host/run_loop_functions.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace velto::host::preview {

struct HostAnswer {
    int status = 200;
    std::string body; // JSON
};

class PreviewSession {
public:
    using Publish = std::function<void(const char* json, std::size_t length)>;

    // Null with a one-line reason when the bundle cannot be loaded, lacks the
    // diagnostic bridge functions or refuses to be set up.
    static std::unique_ptr<PreviewSession> open(const std::string& bundle, Publish publish,
                                                std::string& error);
    ~PreviewSession();
    PreviewSession(const PreviewSession&) = delete;
    PreviewSession& operator=(const PreviewSession&) = delete;

    RunLoop& runLoop() { return plugin_->runLoop(); }
    // The bundle's page folder: Contents/Resources/ui beside the binary's folder.
    std::string bundleUiRoot() const;

    // One bridge message from the page.
    void deliver(const std::string& text);
    HostAnswer hostCommand(const std::string& body);

private:
    PreviewSession() = default;
    bool resolveBridge(std::string& error);
    static void onControllerMessage(void* context, const char* json, std::size_t length);

    HostAnswer setParam(Steinberg::Vst::ParamID id, double value);
    HostAnswer saveAndRestore();
    HostAnswer getState();
    HostAnswer midiCc(int channel, int controller, int value);

    Publish publish_;
    std::shared_ptr<Module> module_;
    std::unique_ptr<PluginInstance> plugin_;
    std::unique_ptr<ProcessTimer> processing_;
    ScopedTimer cadence_;
    VeltoInstallDiagnosticBridgeSinkFn install_ = nullptr;
    VeltoDeliverDiagnosticBridgeMessageFn deliver_ = nullptr;
    VeltoTickDiagnosticCadenceFn tick_ = nullptr;
    bool sinkInstalled_ = false;
    // While getState asks the controller, its "velto.state" answer lands here
    // instead of on the page, which did not ask for it.
    std::optional<std::string>* capture_ = nullptr;
};

} // namespace velto::host::preview
