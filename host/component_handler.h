#pragma once
// ComponentHandler: the host's IComponentHandler, which records every edit
// (beginEdit / performEdit / endEdit) and every restartComponent request the
// controller makes, in order, for tests to inspect. It accepts them all.
// Owned by its PluginInstance (references are not counted). Calls may come
// from any thread; the records are guarded.

#include "pluginterfaces/vst/ivsteditcontroller.h"

#include <mutex>
#include <vector>

namespace velto::host {

class ComponentHandler : public Steinberg::Vst::IComponentHandler {
public:
    enum class EditKind { Begin, Perform, End };
    struct Edit {
        EditKind kind;
        Steinberg::Vst::ParamID id;
        Steinberg::Vst::ParamValue value; // performEdit only; 0 otherwise
    };

    Steinberg::tresult PLUGIN_API beginEdit(Steinberg::Vst::ParamID id) override;
    Steinberg::tresult PLUGIN_API performEdit(Steinberg::Vst::ParamID id,
                                              Steinberg::Vst::ParamValue valueNormalized) override;
    Steinberg::tresult PLUGIN_API endEdit(Steinberg::Vst::ParamID id) override;
    Steinberg::tresult PLUGIN_API restartComponent(Steinberg::int32 flags) override;

    Steinberg::tresult PLUGIN_API queryInterface(const Steinberg::TUID iid, void** obj) override;
    Steinberg::uint32 PLUGIN_API addRef() override { return 1; }
    Steinberg::uint32 PLUGIN_API release() override { return 1; }

    std::vector<Edit> edits() const;
    // Only the performEdit records.
    std::vector<Edit> performedEdits() const;
    std::vector<Steinberg::int32> restarts() const;
    void clear();

private:
    void record(const Edit& edit);

    mutable std::mutex mutex_;
    std::vector<Edit> edits_;
    std::vector<Steinberg::int32> restarts_;
};

} // namespace velto::host
