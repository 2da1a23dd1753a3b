#pragma once
// VeltoController: the product's VST 3 edit controller. It publishes the
// product's three parameters, each a VeltoParameter built from the product
// table, and otherwise behaves as the SDK's EditControllerEx1.
//
// Every entry point runs on the host's main thread, one at a time.
//
// The packaged SDK's EditController::getParameterInfo and
// EditControllerEx1::getUnitInfo index their lists with std::vector::at, so
// a host asking for an index out of range gets a C++ exception thrown through
// the VST 3 boundary. The two are checked here first and refuse such an index
// with kInvalidArgument.

#include "public.sdk/source/vst/vsteditcontroller.h"

namespace velto {

class VeltoController : public Steinberg::Vst::EditControllerEx1 {
public:
    // The factory's creation function: a new controller as its IEditController
    // interface, with one reference; null if it cannot be built.
    static Steinberg::FUnknown* createInstance(void* context);

    // EditController::initialize, then the parameters in table order.
    Steinberg::tresult PLUGIN_API initialize(Steinberg::FUnknown* context) override;

    Steinberg::tresult PLUGIN_API getParameterInfo(Steinberg::int32 paramIndex,
                                                   Steinberg::Vst::ParameterInfo& info) override;
    Steinberg::tresult PLUGIN_API getUnitInfo(Steinberg::int32 unitIndex,
                                              Steinberg::Vst::UnitInfo& info) override;

    OBJ_METHODS(VeltoController, EditControllerEx1)
};

} // namespace velto
