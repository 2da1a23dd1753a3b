#pragma once
// ParameterChanges and ParamValueQueue: the host's parameter changes for one
// block. All queues and points are allocated up front (a pool), so the
// plug-in may add output changes on the audio thread without allocating;
// beyond the pool, adds are refused. To play imperfect hosts, a slot can hold
// no queue (getParameterData answers null) and a point can be made to fail
// when read. Owned by the host (references not counted).

#include "pluginterfaces/vst/ivstparameterchanges.h"

#include <cstddef>
#include <memory>
#include <utility>
#include <vector>

namespace velto::host {

class ParamValueQueue final : public Steinberg::Vst::IParamValueQueue {
public:
    explicit ParamValueQueue(std::size_t maxPoints);

    Steinberg::Vst::ParamID PLUGIN_API getParameterId() override { return id_; }
    Steinberg::int32 PLUGIN_API getPointCount() override;
    Steinberg::tresult PLUGIN_API getPoint(Steinberg::int32 index, Steinberg::int32& sampleOffset,
                                           Steinberg::Vst::ParamValue& value) override;
    Steinberg::tresult PLUGIN_API addPoint(Steinberg::int32 sampleOffset,
                                           Steinberg::Vst::ParamValue value,
                                           Steinberg::int32& index) override;

    Steinberg::tresult PLUGIN_API queryInterface(const Steinberg::TUID iid, void** obj) override;
    Steinberg::uint32 PLUGIN_API addRef() override { return 1; }
    Steinberg::uint32 PLUGIN_API release() override { return 1; }

    // Host side.
    void reset(Steinberg::Vst::ParamID id);
    void failReadAt(Steinberg::int32 index) { failReadAt_ = index; } // -1: none
    const std::vector<std::pair<Steinberg::int32, Steinberg::Vst::ParamValue>>& points() const {
        return points_;
    }

private:
    Steinberg::Vst::ParamID id_ = 0;
    std::size_t maxPoints_;
    std::vector<std::pair<Steinberg::int32, Steinberg::Vst::ParamValue>> points_;
    Steinberg::int32 failReadAt_ = -1;
};

class ParameterChanges final : public Steinberg::Vst::IParameterChanges {
public:
    explicit ParameterChanges(std::size_t maxQueues = 16, std::size_t maxPointsPerQueue = 64);

    Steinberg::int32 PLUGIN_API getParameterCount() override;
    // Null for an index out of range or a slot made to hold no queue.
    Steinberg::Vst::IParamValueQueue* PLUGIN_API getParameterData(Steinberg::int32 index) override;
    // The queue for `id`, added when there is none yet (index set either way);
    // null when the pool is exhausted.
    Steinberg::Vst::IParamValueQueue* PLUGIN_API addParameterData(const Steinberg::Vst::ParamID& id,
                                                                  Steinberg::int32& index) override;

    Steinberg::tresult PLUGIN_API queryInterface(const Steinberg::TUID iid, void** obj) override;
    Steinberg::uint32 PLUGIN_API addRef() override { return 1; }
    Steinberg::uint32 PLUGIN_API release() override { return 1; }

    // Host side: one point for `id` (its queue is added when needed); false
    // when the pool or the queue is full.
    bool addPoint(Steinberg::Vst::ParamID id, Steinberg::int32 sampleOffset,
                  Steinberg::Vst::ParamValue value);
    // A queue for `id` with no points, or null when the pool is exhausted.
    ParamValueQueue* addQueue(Steinberg::Vst::ParamID id);
    // A slot whose queue is missing (getParameterData answers null for it).
    void addMissingQueue();
    // The queue at `index`, or null (also for a missing slot).
    ParamValueQueue* queue(Steinberg::int32 index);
    // The first queue for `id`, or null.
    ParamValueQueue* queueFor(Steinberg::Vst::ParamID id);
    void clear();

private:
    struct Slot {
        std::unique_ptr<ParamValueQueue> queue;
        bool missing = false;
    };
    Slot* useSlot();

    std::vector<Slot> pool_;
    std::size_t used_ = 0;
};

} // namespace velto::host
