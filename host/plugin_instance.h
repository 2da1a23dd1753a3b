#pragma once
// PluginInstance: one plug-in instance as a host holds it, created and torn
// down the way DAWs do it, for tests and tools to drive:
//
//   create:  the processor from the module's "Audio Module Class" (or a class
//            named by ID) is created and initialized with the host context;
//            then, unless asked not to, the controller class it names is
//            created, given the component handler and initialized, and the
//            two are connected: directly, or through two recording proxies.
//   destroy: processing stopped and the processor deactivated if they were
//            started here, both sides disconnected, the controller and the
//            processor terminated and released.
//
// Everything runs on the calling ("main") thread, except process(), which a
// test may call from its own "audio" thread while the main thread works.
//
//   std::string error;
//   auto module = Module::load(VELTO_TEST_BUNDLE, error);
//   auto plugin = PluginInstance::create(module, error);
//   plugin->setupProcessing(44100, 512);
//   plugin->setActive(true);
//   ProcessBlock block;
//   block.inputEvents.add(noteOn(200, 60, 0.8f));
//   plugin->process(block, 300);

#include "host/component_handler.h"
#include "host/connection.h"
#include "host/module.h"
#include "host/process_block.h"

#include "pluginterfaces/base/smartpointer.h"
#include "pluginterfaces/vst/ivstaudioprocessor.h"
#include "pluginterfaces/vst/ivstcomponent.h"
#include "pluginterfaces/vst/ivsteditcontroller.h"
#include "pluginterfaces/vst/ivstmessage.h"

#include <memory>
#include <optional>
#include <string>

namespace velto::host {

enum class Connection {
    None,    // processor and controller are not connected
    Direct,  // each is the other's connection point
    Proxied, // through ConnectionProxy objects that record the messages
};

struct InstanceOptions {
    bool withController = true;
    Connection connection = Connection::Proxied;
    // Class to create instead of the module's first "Audio Module Class".
    std::optional<Steinberg::FUID> processorClass;
};

class PluginInstance {
public:
    static std::unique_ptr<PluginInstance>
    create(std::shared_ptr<Module> module, std::string& error, const InstanceOptions& options = {});
    ~PluginInstance();
    PluginInstance(const PluginInstance&) = delete;
    PluginInstance& operator=(const PluginInstance&) = delete;

    //--- the plug-in's interfaces ---
    Steinberg::Vst::IComponent* component() const { return component_.get(); }
    Steinberg::Vst::IAudioProcessor* processor() const { return processor_.get(); }
    Steinberg::Vst::IEditController* controller() const { return controller_.get(); }
    Steinberg::Vst::IConnectionPoint* processorConnection() const { return processorPoint_.get(); }
    Steinberg::Vst::IConnectionPoint* controllerConnection() const {
        return controllerPoint_.get();
    }
    // Any other interface of a side, e.g. plugin->controllerAs<IMidiMapping>().
    template <class I> Steinberg::IPtr<I> controllerAs() const {
        return Steinberg::FUnknownPtr<I>(controller_.get());
    }
    template <class I> Steinberg::IPtr<I> componentAs() const {
        return Steinberg::FUnknownPtr<I>(component_.get());
    }

    //--- the host's side ---
    Module& module() { return *module_; }
    HostContext& context() { return module_->context(); }
    RunLoop& runLoop() { return module_->context().runLoop(); }
    ComponentHandler& handler() { return handler_; }
    // Messages from the processor to the controller (Proxied only).
    ConnectionProxy& toController() { return toController_; }
    // Messages from the controller to the processor (Proxied only).
    ConnectionProxy& toProcessor() { return toProcessor_; }

    //--- processing (main thread, except process) ---
    Steinberg::tresult setupProcessing(double sampleRate, Steinberg::int32 maxSamplesPerBlock,
                                       Steinberg::int32 sampleSize = Steinberg::Vst::kSample32,
                                       Steinberg::int32 processMode = Steinberg::Vst::kRealtime);
    Steinberg::tresult setActive(bool active);
    Steinberg::tresult setProcessing(bool processing);
    // One block: prepares `block` for `numSamples`, processes it, moves its time on.
    Steinberg::tresult process(ProcessBlock& block, Steinberg::int32 numSamples);
    // Processes prepared data as it is (for data a test has altered).
    Steinberg::tresult process(Steinberg::Vst::ProcessData& data);

    //--- state (main thread) ---
    // The processor's state, or nothing when getState does not return kResultOk.
    std::optional<std::string> componentState();
    Steinberg::tresult setComponentState(const std::string& bytes);
    std::optional<std::string> controllerState();
    Steinberg::tresult setControllerState(const std::string& bytes);
    // Hands the processor's state to the controller (setComponentState), as a
    // host does after loading a project.
    Steinberg::tresult transferComponentState();

    //--- messages (main thread) ---
    // A message made by the host context, as a plug-in side would allocate it.
    Steinberg::IPtr<Steinberg::Vst::IMessage> createMessage(const char* id);
    Steinberg::tresult notifyProcessor(Steinberg::Vst::IMessage* message);
    Steinberg::tresult notifyController(Steinberg::Vst::IMessage* message);

private:
    PluginInstance() = default;
    bool createProcessor(const InstanceOptions& options, std::string& error);
    bool createController(std::string& error);
    void connect(Connection mode);
    void disconnect();

    std::shared_ptr<Module> module_;
    ComponentHandler handler_;
    ConnectionProxy toController_;
    ConnectionProxy toProcessor_;
    Connection connection_ = Connection::None;
    Steinberg::IPtr<Steinberg::Vst::IComponent> component_;
    Steinberg::IPtr<Steinberg::Vst::IAudioProcessor> processor_;
    Steinberg::IPtr<Steinberg::Vst::IEditController> controller_;
    Steinberg::IPtr<Steinberg::Vst::IConnectionPoint> processorPoint_;
    Steinberg::IPtr<Steinberg::Vst::IConnectionPoint> controllerPoint_;
    bool componentInitialized_ = false;
    bool controllerInitialized_ = false;
    bool active_ = false;
    bool processing_ = false;
};

} // namespace velto::host
