#include "host/event_list.h"

#include <algorithm>

namespace velto::host {

using namespace Steinberg;
using namespace Steinberg::Vst;

EventList::EventList(std::size_t capacity) : storage_(capacity), capacity_(capacity) {}

IMPLEMENT_QUERYINTERFACE(EventList, IEventList, IEventList::iid)

int32 PLUGIN_API EventList::getEventCount() {
    return static_cast<int32>(count_);
}

tresult PLUGIN_API EventList::getEvent(int32 index, Event& e) {
    if (index < 0 || static_cast<std::size_t>(index) >= count_) return kInvalidArgument;
    if (index == failReadAt_) return kResultFalse;
    e = storage_[static_cast<std::size_t>(index)];
    return kResultOk;
}

tresult PLUGIN_API EventList::addEvent(Event& e) {
    if (count_ >= capacity_) {
        ++refusedAdds_;
        return kResultFalse;
    }
    storage_[count_++] = e;
    return kResultOk;
}

void EventList::add(const Event& e) {
    if (count_ == storage_.size()) storage_.resize(std::max<std::size_t>(2 * count_, 16));
    storage_[count_++] = e;
}

void EventList::clear() {
    count_ = 0;
    refusedAdds_ = 0;
}

void EventList::setCapacity(std::size_t capacity) {
    capacity_ = capacity;
    if (storage_.size() < capacity) storage_.resize(capacity);
}

namespace {

Event baseEvent(int32 sampleOffset, uint16 type) {
    Event e{};
    e.busIndex = 0;
    e.sampleOffset = sampleOffset;
    e.ppqPosition = 0;
    e.flags = Event::kIsLive;
    e.type = type;
    return e;
}

} // namespace

Event noteOn(int32 sampleOffset, int16 pitch, float velocity, int16 channel) {
    Event e = baseEvent(sampleOffset, Event::kNoteOnEvent);
    e.noteOn = {channel, pitch, 0.0f, velocity, 0, -1};
    return e;
}

Event noteOff(int32 sampleOffset, int16 pitch, float velocity, int16 channel) {
    Event e = baseEvent(sampleOffset, Event::kNoteOffEvent);
    e.noteOff = {channel, pitch, velocity, -1, 0.0f};
    return e;
}

Event polyPressure(int32 sampleOffset, int16 pitch, float pressure, int16 channel) {
    Event e = baseEvent(sampleOffset, Event::kPolyPressureEvent);
    e.polyPressure = {channel, pitch, pressure, -1};
    return e;
}

Event legacyMidiCC(int32 sampleOffset, uint8 controlNumber, int8 value, int8 channel) {
    Event e = baseEvent(sampleOffset, Event::kLegacyMIDICCOutEvent);
    e.midiCCOut = {controlNumber, channel, value, 0};
    return e;
}

} // namespace velto::host
