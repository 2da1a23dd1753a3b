#include "controller/controller.h"

#include "component/parameter.h"
#include "component/params.h"

#include <new>

namespace velto {

using namespace Steinberg;
using namespace Steinberg::Vst;

FUnknown* VeltoController::createInstance(void* /*context*/) {
    auto* controller = new (std::nothrow) VeltoController();
    return controller ? static_cast<IEditController*>(controller) : nullptr;
}

tresult PLUGIN_API VeltoController::initialize(FUnknown* context) {
    const tresult result = EditController::initialize(context);
    if (result != kResultOk) return result;
    for (const velto_param_desc& desc : VELTO_PARAMS) parameters.addParameter(new VeltoParameter(desc));
    return kResultOk;
}

tresult PLUGIN_API VeltoController::getParameterInfo(int32 paramIndex, ParameterInfo& info) {
    if (paramIndex < 0 || paramIndex >= getParameterCount()) return kInvalidArgument;
    return EditControllerEx1::getParameterInfo(paramIndex, info);
}

tresult PLUGIN_API VeltoController::getUnitInfo(int32 unitIndex, UnitInfo& info) {
    if (unitIndex < 0 || unitIndex >= getUnitCount()) return kInvalidArgument;
    return EditControllerEx1::getUnitInfo(unitIndex, info);
}

} // namespace velto
