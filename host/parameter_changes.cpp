#include "host/parameter_changes.h"

namespace velto::host {

using namespace Steinberg;
using namespace Steinberg::Vst;

ParamValueQueue::ParamValueQueue(std::size_t maxPoints) : maxPoints_(maxPoints) {
    points_.reserve(maxPoints);
}

IMPLEMENT_QUERYINTERFACE(ParamValueQueue, IParamValueQueue, IParamValueQueue::iid)

int32 PLUGIN_API ParamValueQueue::getPointCount() {
    return static_cast<int32>(points_.size());
}

tresult PLUGIN_API ParamValueQueue::getPoint(int32 index, int32& sampleOffset, ParamValue& value) {
    if (index < 0 || index >= getPointCount()) return kInvalidArgument;
    if (index == failReadAt_) return kResultFalse;
    sampleOffset = points_[static_cast<std::size_t>(index)].first;
    value = points_[static_cast<std::size_t>(index)].second;
    return kResultOk;
}

tresult PLUGIN_API ParamValueQueue::addPoint(int32 sampleOffset, ParamValue value, int32& index) {
    if (points_.size() >= maxPoints_) return kResultFalse;
    index = static_cast<int32>(points_.size());
    points_.emplace_back(sampleOffset, value);
    return kResultOk;
}

void ParamValueQueue::reset(ParamID id) {
    id_ = id;
    points_.clear();
    failReadAt_ = -1;
}

ParameterChanges::ParameterChanges(std::size_t maxQueues, std::size_t maxPointsPerQueue) {
    pool_.resize(maxQueues);
    for (Slot& slot : pool_)
        slot.queue = std::make_unique<ParamValueQueue>(maxPointsPerQueue);
}

IMPLEMENT_QUERYINTERFACE(ParameterChanges, IParameterChanges, IParameterChanges::iid)

int32 PLUGIN_API ParameterChanges::getParameterCount() {
    return static_cast<int32>(used_);
}

IParamValueQueue* PLUGIN_API ParameterChanges::getParameterData(int32 index) {
    return queue(index);
}

IParamValueQueue* PLUGIN_API ParameterChanges::addParameterData(const ParamID& id, int32& index) {
    for (std::size_t i = 0; i < used_; ++i) {
        if (pool_[i].missing || pool_[i].queue->getParameterId() != id) continue;
        index = static_cast<int32>(i);
        return pool_[i].queue.get();
    }
    ParamValueQueue* q = addQueue(id);
    if (q) index = static_cast<int32>(used_ - 1);
    return q;
}

ParameterChanges::Slot* ParameterChanges::useSlot() {
    if (used_ >= pool_.size()) return nullptr;
    return &pool_[used_++];
}

ParamValueQueue* ParameterChanges::addQueue(ParamID id) {
    Slot* slot = useSlot();
    if (!slot) return nullptr;
    slot->missing = false;
    slot->queue->reset(id);
    return slot->queue.get();
}

void ParameterChanges::addMissingQueue() {
    if (Slot* slot = useSlot()) slot->missing = true;
}

bool ParameterChanges::addPoint(ParamID id, int32 sampleOffset, ParamValue value) {
    ParamValueQueue* q = queueFor(id);
    if (!q) q = addQueue(id);
    int32 index = 0;
    return q && q->addPoint(sampleOffset, value, index) == kResultOk;
}

ParamValueQueue* ParameterChanges::queue(int32 index) {
    if (index < 0 || static_cast<std::size_t>(index) >= used_) return nullptr;
    Slot& slot = pool_[static_cast<std::size_t>(index)];
    return slot.missing ? nullptr : slot.queue.get();
}

ParamValueQueue* ParameterChanges::queueFor(ParamID id) {
    for (std::size_t i = 0; i < used_; ++i)
        if (!pool_[i].missing && pool_[i].queue->getParameterId() == id)
            return pool_[i].queue.get();
    return nullptr;
}

void ParameterChanges::clear() {
    for (std::size_t i = 0; i < used_; ++i)
        pool_[i].missing = false;
    used_ = 0;
}

} // namespace velto::host
