// The bundle's class factory: what a host finds when it asks GetPluginFactory.
// Two classes, the processor and its edit controller, in this order.

#include "component/bundle_capabilities.h"
#include "component/class_ids.h"
#include "component/processor.h"
#include "controller/controller.h"
#include "controller/editor_hooks.h"
#include "editor/ui_bundle.h"
#include "editor/webview_plug_view.h"
#include "product/entry_guard.h"
#include "product/product.h"

#include "pluginterfaces/vst/ivstaudioprocessor.h"
#include "pluginterfaces/vst/ivsteditcontroller.h"
#include "public.sdk/source/main/moduleinit.h"
#include "public.sdk/source/main/pluginfactory.h"

#include <new>

using namespace Steinberg;

namespace {

constexpr const char* kVendorUrl = "https://velto.music";
constexpr const char* kVendorEmail = "mailto:support@velto.music";

// Each record is built once per process, on the first GetPluginFactory call.
const PClassInfo2& processorClass() {
    static const PClassInfo2 info(velto::kProcessorUID.toTUID(), PClassInfo::kManyInstances,
                                  kVstAudioEffectClass, velto::product::kName, Vst::kDistributable,
                                  "Fx", nullptr, velto::product::kVersion,
                                  velto::product::kSdkVersion);
    return info;
}

const PClassInfo2& controllerClass() {
    static const PClassInfo2 info(velto::kControllerUID.toTUID(), PClassInfo::kManyInstances,
                                  kVstComponentControllerClass, velto::product::kControllerName, 0,
                                  "", nullptr, velto::product::kVersion,
                                  velto::product::kSdkVersion);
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
        static const PFactoryInfo factoryInfo(velto::product::kVendor, kVendorUrl, kVendorEmail,
                                              PFactoryInfo::kUnicode);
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
