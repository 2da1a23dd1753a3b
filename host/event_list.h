#pragma once
// EventList: the host's IEventList for one block's input or output events,
// as a DAW keeps one: storage for its capacity allocated up front and a count,
// set back to 0 for each block. Adding events on the audio thread never
// allocates; an add beyond the capacity is refused (kResultFalse), as a
// host's full list refuses. Reading an event can be made to fail, to play a
// host whose list has a bad entry. Owned by the host (references not counted).

#include "pluginterfaces/vst/ivstevents.h"

#include <cstddef>
#include <span>
#include <vector>

namespace velto::host {

class EventList final : public Steinberg::Vst::IEventList {
public:
    explicit EventList(std::size_t capacity = 512);

    Steinberg::int32 PLUGIN_API getEventCount() override;
    Steinberg::tresult PLUGIN_API getEvent(Steinberg::int32 index,
                                           Steinberg::Vst::Event& e) override;
    Steinberg::tresult PLUGIN_API addEvent(Steinberg::Vst::Event& e) override;

    Steinberg::tresult PLUGIN_API queryInterface(const Steinberg::TUID iid, void** obj) override;
    Steinberg::uint32 PLUGIN_API addRef() override { return 1; }
    Steinberg::uint32 PLUGIN_API release() override { return 1; }

    // Host side (not while the plug-in processes).
    void add(const Steinberg::Vst::Event& e); // ignores the capacity (the storage grows)
    void clear();                             // keeps the capacity and the read failure
    void setCapacity(std::size_t capacity);
    void failReadAt(Steinberg::int32 index) { failReadAt_ = index; } // -1: none
    std::span<const Steinberg::Vst::Event> events() const { return {storage_.data(), count_}; }
    int refusedAdds() const { return refusedAdds_; }

private:
    // Never shorter than the capacity; the first count_ entries are the list.
    std::vector<Steinberg::Vst::Event> storage_;
    std::size_t count_ = 0;
    std::size_t capacity_;
    Steinberg::int32 failReadAt_ = -1;
    int refusedAdds_ = 0;
};

// Events as a host builds them (bus 0, ppq 0, live).
Steinberg::Vst::Event noteOn(Steinberg::int32 sampleOffset, Steinberg::int16 pitch, float velocity,
                             Steinberg::int16 channel = 0);
Steinberg::Vst::Event noteOff(Steinberg::int32 sampleOffset, Steinberg::int16 pitch,
                              float velocity = 0.0f, Steinberg::int16 channel = 0);
Steinberg::Vst::Event polyPressure(Steinberg::int32 sampleOffset, Steinberg::int16 pitch,
                                   float pressure, Steinberg::int16 channel = 0);
Steinberg::Vst::Event legacyMidiCC(Steinberg::int32 sampleOffset, Steinberg::uint8 controlNumber,
                                   Steinberg::int8 value, Steinberg::int8 channel = 0);

} // namespace velto::host
