// The bundle's class factory: what a host finds when it asks GetPluginFactory.
// Two classes, the processor and its edit controller, in this order.

#include "component/bundle_capabilities.h"
#include "component/class_ids.h"
#include "component/processor.h"
#include "controller/controller.h"
#include "controller/editor_hooks.h"
#include "editor/ui_bundle.h"
#include "editor/webview_plug_view.h"
#include "product/declaration.h"
#include "product/entry_guard.h"

#include "pluginterfaces/vst/ivstaudioprocessor.h"
#include "pluginterfaces/vst/ivsteditcontroller.h"
#include "public.sdk/source/main/moduleinit.h"
#include "public.sdk/source/main/pluginfactory.h"

#include <cstdio>
#include <new>

using namespace Steinberg;

namespace {

constexpr const char* kSdkVersion = "VST 3.8.1";

const velto::product::ProductIdentity& identity() {
    return velto::product::thisProduct().identity;
}

// Each record is built once per process, on the first GetPluginFactory call.
const PClassInfo2& processorClass() {
    static const PClassInfo2 info(velto::classUid(identity().processorId).toTUID(),
                                  PClassInfo::kManyInstances, kVstAudioEffectClass, identity().name,
                                  Vst::kDistributable, identity().subCategories, nullptr,
                                  identity().version, kSdkVersion);
    return info;
}

const PClassInfo2& controllerClass() {
    static const PClassInfo2 info(velto::classUid(identity().controllerId).toTUID(),
                                  PClassInfo::kManyInstances, kVstComponentControllerClass,
                                  identity().controllerName, 0, "", nullptr, identity().version,
                                  kSdkVersion);
    return info;
}

Steinberg::IPlugView* createEditor(velto::VeltoController* controller) {
    return velto::createWebViewEditor(controller, nullptr);
}

// The controller reaches its editor, which lives above it, through these.
const Steinberg::ModuleInitializer installEditor([] {
    velto::installEditorHooks({&createEditor, &velto::editor::processUiBundleFacts});
});

} // namespace

// The module's one factory: created on the first call, a new reference to the
// same factory on every later one. Main thread.
IPluginFactory* PLUGIN_API GetPluginFactory() {
    if (gPluginFactory) {
        gPluginFactory->addRef();
        return gPluginFactory;
    }
    return velto::guardedEntry("GetPluginFactory", static_cast<IPluginFactory*>(nullptr), [] {
        // A product the shell cannot run gets no factory, rather than
        // classes that would misbehave in the host.
        if (const char* problem =
                velto::product::declarationProblem(velto::product::thisProduct())) {
            std::fprintf(stderr, "velto-plugin-shell: product refused: %s\n", problem);
            return static_cast<IPluginFactory*>(nullptr);
        }
        static const PFactoryInfo factoryInfo(identity().vendor, identity().vendorUrl,
                                              identity().vendorEmail, PFactoryInfo::kUnicode);
        auto* factory = new CPluginFactory(factoryInfo);
        try {
            // Both halves are created with the same capabilities.
            void* capabilities =
                const_cast<velto::product::ProductCapabilities*>(&velto::bundleCapabilities());
            factory->registerClass(&processorClass(), velto::VeltoProcessor::createInstance,
                                   capabilities);
            factory->registerClass(&controllerClass(), velto::VeltoController::createInstance,
                                   capabilities);
        } catch (...) {
            factory->release();
            throw;
        }
        gPluginFactory = factory;
        return static_cast<IPluginFactory*>(gPluginFactory);
    });
}
