#pragma once
// VeltoParameter: the VST 3 parameter object built from one product parameter
// descriptor. Display text, parsing and the normalized/plain conversions follow
// the shared parameter rules (product/params.h); info, precision and the
// stored normalized value are the SDK Parameter's.
//
// Owned by the controller's parameter container; used on the host's main
// thread only.

#include "product/params.h"

#include "public.sdk/source/vst/vstparameters.h"

namespace velto {

class VeltoParameter : public Steinberg::Vst::Parameter {
public:
    // `desc` must outlive the parameter (the product table is constant data).
    explicit VeltoParameter(const velto_param_desc& desc);

    void toString(Steinberg::Vst::ParamValue normalized,
                  Steinberg::Vst::String128 string) const override;
    bool fromString(const Steinberg::Vst::TChar* string,
                    Steinberg::Vst::ParamValue& normalized) const override;
    Steinberg::Vst::ParamValue toPlain(Steinberg::Vst::ParamValue normalized) const override;
    Steinberg::Vst::ParamValue toNormalized(Steinberg::Vst::ParamValue plain) const override;

    const velto_param_desc& descriptor() const { return *desc_; }

    OBJ_METHODS(VeltoParameter, Parameter)

private:
    const velto_param_desc* desc_;
};

} // namespace velto
