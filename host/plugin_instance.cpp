/*
 * Builds a plug-in instance in steps and takes it apart again, and passes processing, state and
 * messages on to its two sides. create() makes the processor, then the controller whose class ID
 * the processor supplies, then links their connection points. When a step fails, the destructor
 * runs on the half-built object and goes by the pointers and flags to see what was reached. Those
 * flags follow calls made through this class, not calls made on the interfaces it gives out, and
 * setup, activation and processing are left to the caller to order.
 */
#include "host/plugin_instance.h"

#include "host/streams.h"

#include <cstring>

namespace velto::host {

using namespace Steinberg;
using namespace Steinberg::Vst;

namespace {

// Naming one base picks the FUnknown to pass on; in a class with several interfaces a direct
// conversion would be ambiguous.
FUnknown* asContext(HostContext& context) {
    return static_cast<IHostApplication*>(&context);
}

// A plug-in object of class `cid` as interface I, or null.
template <class I> IPtr<I> createObject(IPluginFactory* factory, const TUID cid) {
    void* obj = nullptr;
    // Success with a null object counts as a failure. On real success the caller has been given a
    // reference, so owned() takes it without adding one.
    if (factory->createInstance(cid, I::iid, &obj) != kResultOk || !obj) return nullptr;
    return owned(static_cast<I*>(obj));
}

} // namespace

std::unique_ptr<PluginInstance> PluginInstance::create(std::shared_ptr<Module> module,
                                                       std::string& error,
                                                       const InstanceOptions& options) {
    if (!module || !module->factory()) {
        error = "no module loaded";
        return nullptr;
    }
    std::unique_ptr<PluginInstance> instance(new PluginInstance());
    // Stored first, because the steps below reach the factory and the host context through
    // module_. Holding it also keeps the module entered for as long as this instance exists.
    instance->module_ = std::move(module);
    if (!instance->createProcessor(options, error)) return nullptr;
    if (options.withController && !instance->createController(error)) return nullptr;
    if (instance->controller_) instance->connect(options.connection);
    return instance;
}

bool PluginInstance::createProcessor(const InstanceOptions& options, std::string& error) {
    FUID cid;
    if (options.processorClass) {
        cid = *options.processorClass;
    } else {
        // Needs a name of its own, since info points into this list.
        const auto list = module_->classes();
        const ClassInfo* info = module_->findClass(list, kVstAudioEffectClass);
        if (!info) {
            error = module_->name() + " announces no \"" kVstAudioEffectClass "\"";
            return false;
        }
        cid = info->cid;
    }
    component_ = createObject<IComponent>(module_->factory(), cid.toTUID());
    if (!component_) {
        error = "the factory creates no IComponent for the processor class";
        return false;
    }
    const tresult result = component_->initialize(asContext(context()));
    if (result != kResultOk) {
        error = "the processor's initialize returned " + std::to_string(result);
        component_ = nullptr; // released without terminate, as IPluginBase prescribes
        return false;
    }
    // Set before the check for IAudioProcessor, so a processor that fails it is still terminated
    // by the destructor.
    componentInitialized_ = true;
    processor_ = FUnknownPtr<IAudioProcessor>(component_.get());
    // Optional: without a connection point on either side, connect() does nothing and creation
    // still succeeds.
    processorPoint_ = FUnknownPtr<IConnectionPoint>(component_.get());
    if (!processor_) {
        error = "the processor class has no IAudioProcessor";
        return false;
    }
    return true;
}

bool PluginInstance::createController(std::string& error) {
    TUID controllerCid = {};
    if (component_->getControllerClassId(controllerCid) != kResultOk) {
        error = "the processor names no controller class";
        return false;
    }
    controller_ = createObject<IEditController>(module_->factory(), controllerCid);
    if (!controller_) {
        error = "the factory creates no IEditController for the processor's controller class";
        return false;
    }
    const tresult result = controller_->initialize(asContext(context()));
    if (result != kResultOk) {
        error = "the controller's initialize returned " + std::to_string(result);
        // Dropped without terminate, like a processor that fails to initialize. The processor
        // itself is already initialized and is terminated by the destructor.
        controller_ = nullptr;
        return false;
    }
    controllerInitialized_ = true;
    // Done only once initialize has succeeded. The controller gets the address of a member of this
    // instance, which is why the destructor takes it back.
    controller_->setComponentHandler(&handler_);
    controllerPoint_ = FUnknownPtr<IConnectionPoint>(controller_.get());
    return true;
}

void PluginInstance::connect(Connection mode) {
    if (!processorPoint_ || !controllerPoint_ || mode == Connection::None) return;
    if (mode == Connection::Direct) {
        processorPoint_->connect(controllerPoint_);
        controllerPoint_->connect(processorPoint_);
    } else {
        // Each proxy stands in as the peer of one side: the processor is given toController_,
        // whose far end is the controller, and the controller is given toProcessor_, whose far end
        // is the processor.
        processorPoint_->connect(&toController_);
        toController_.connect(controllerPoint_);
        controllerPoint_->connect(&toProcessor_);
        toProcessor_.connect(processorPoint_);
    }
    // Records the mode whatever the connect calls answered, so disconnect() makes the matching
    // call for each of them.
    connection_ = mode;
}

// Uses the connection points only in a mode that connect() recorded, which it does only when both
// exist. A half-built instance therefore passes through untouched, and a second call does nothing.
void PluginInstance::disconnect() {
    if (connection_ == Connection::Direct) {
        processorPoint_->disconnect(controllerPoint_);
        controllerPoint_->disconnect(processorPoint_);
    } else if (connection_ == Connection::Proxied) {
        processorPoint_->disconnect(&toController_);
        toController_.disconnect(controllerPoint_);
        controllerPoint_->disconnect(&toProcessor_);
        toProcessor_.disconnect(processorPoint_);
    }
    connection_ = Connection::None;
}

PluginInstance::~PluginInstance() {
    // Processing happens inside the active state, so it is stopped before the processor is
    // deactivated. Either flag can be true only after a call on the interface concerned, so
    // neither pointer needs a null test.
    if (processing_) processor_->setProcessing(false);
    if (active_) component_->setActive(false);
    disconnect();
    if (controller_) {
        // Withdrawn before terminate, since handler_ is about to go with this instance.
        controller_->setComponentHandler(nullptr);
        if (controllerInitialized_) controller_->terminate();
    }
    if (component_ && componentInitialized_) component_->terminate();
    // The plug-in's objects are released here, while module_ still holds the binary entered;
    // giving up module_ may run ModuleExit.
    controllerPoint_ = nullptr;
    processorPoint_ = nullptr;
    controller_ = nullptr;
    processor_ = nullptr;
    component_ = nullptr;
}

tresult PluginInstance::setupProcessing(double sampleRate, int32 maxSamplesPerBlock,
                                        int32 sampleSize, int32 processMode) {
    // The fields of ProcessSetup come in a different order from this method's parameters.
    ProcessSetup setup{processMode, sampleSize, maxSamplesPerBlock, sampleRate};
    return processor_->setupProcessing(setup);
}

tresult PluginInstance::setActive(bool active) {
    const tresult result = component_->setActive(active);
    // Only an accepted change counts: a refused activation is not undone by the destructor, and a
    // refused deactivation is tried again there.
    if (result == kResultOk) active_ = active;
    return result;
}

tresult PluginInstance::setProcessing(bool processing) {
    const tresult result = processor_->setProcessing(processing);
    // kNotImplemented is accepted too: a processor with nothing to do in setProcessing may answer
    // so, and the host goes on as if it had agreed.
    if (result == kResultOk || result == kNotImplemented) processing_ = processing;
    return result;
}

tresult PluginInstance::process(ProcessBlock& block, int32 numSamples) {
    const tresult result = processor_->process(block.prepare(numSamples));
    // The block's time moves on even when process reports a failure, so the next block doesn't
    // repeat this one's position.
    block.advance(numSamples);
    return result;
}

tresult PluginInstance::process(ProcessData& data) {
    return processor_->process(data);
}

std::optional<std::string> PluginInstance::componentState() {
    auto stream = memoryStream();
    if (component_->getState(stream) != kResultOk) return std::nullopt;
    return contents(*stream);
}

tresult PluginInstance::setComponentState(const std::string& bytes) {
    auto stream = memoryStream(bytes);
    return component_->setState(stream);
}

std::optional<std::string> PluginInstance::controllerState() {
    if (!controller_) return std::nullopt;
    auto stream = memoryStream();
    if (controller_->getState(stream) != kResultOk) return std::nullopt;
    return contents(*stream);
}

tresult PluginInstance::setControllerState(const std::string& bytes) {
    // The answer for an instance created with withController false.
    if (!controller_) return kNotInitialized;
    auto stream = memoryStream(bytes);
    return controller_->setState(stream);
}

tresult PluginInstance::transferComponentState() {
    if (!controller_) return kNotInitialized;
    auto stream = memoryStream();
    const tresult result = component_->getState(stream);
    if (result != kResultOk) return result;
    // getState leaves the stream positioned after what it wrote; without going back to the start
    // the controller would find nothing to read.
    stream->seek(0, IBStream::kIBSeekSet, nullptr);
    return controller_->setComponentState(stream);
}

IPtr<IMessage> PluginInstance::createMessage(const char* id) {
    // The interface ID serves as both class and interface ID. It is copied because createInstance
    // takes arrays that are not const.
    TUID cid;
    std::memcpy(cid, IMessage::iid.toTUID(), sizeof(TUID));
    void* obj = nullptr;
    if (context().createInstance(cid, cid, &obj) != kResultOk || !obj) return nullptr;
    auto message = owned(static_cast<IMessage*>(obj));
    message->setMessageID(id);
    return message;
}

// Goes straight to the processor's connection point, not through toProcessor_, so it works without
// a connection and the proxy doesn't see the message. notifyController() does the same for the
// other side.
tresult PluginInstance::notifyProcessor(IMessage* message) {
    return processorPoint_ ? processorPoint_->notify(message) : kNoInterface;
}

tresult PluginInstance::notifyController(IMessage* message) {
    return controllerPoint_ ? controllerPoint_->notify(message) : kNoInterface;
}

} // namespace velto::host
