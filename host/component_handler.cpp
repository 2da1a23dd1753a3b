#include "host/component_handler.h"

namespace velto::host {

using namespace Steinberg;
using namespace Steinberg::Vst;

IMPLEMENT_QUERYINTERFACE(ComponentHandler, IComponentHandler, IComponentHandler::iid)

void ComponentHandler::record(const Edit& edit) {
    std::lock_guard lock(mutex_);
    edits_.push_back(edit);
}

tresult PLUGIN_API ComponentHandler::beginEdit(ParamID id) {
    record({EditKind::Begin, id, 0.0});
    return kResultOk;
}

tresult PLUGIN_API ComponentHandler::performEdit(ParamID id, ParamValue valueNormalized) {
    record({EditKind::Perform, id, valueNormalized});
    return kResultOk;
}

tresult PLUGIN_API ComponentHandler::endEdit(ParamID id) {
    record({EditKind::End, id, 0.0});
    return kResultOk;
}

tresult PLUGIN_API ComponentHandler::restartComponent(int32 flags) {
    std::lock_guard lock(mutex_);
    restarts_.push_back(flags);
    return kResultOk;
}

std::vector<ComponentHandler::Edit> ComponentHandler::edits() const {
    std::lock_guard lock(mutex_);
    return edits_;
}

std::vector<ComponentHandler::Edit> ComponentHandler::performedEdits() const {
    std::vector<Edit> out;
    for (const Edit& e : edits())
        if (e.kind == EditKind::Perform) out.push_back(e);
    return out;
}

std::vector<int32> ComponentHandler::restarts() const {
    std::lock_guard lock(mutex_);
    return restarts_;
}

void ComponentHandler::clear() {
    std::lock_guard lock(mutex_);
    edits_.clear();
    restarts_.clear();
}

} // namespace velto::host
