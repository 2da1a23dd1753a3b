#include "public.sdk/source/vst/vstaudioeffect.h"

namespace Steinberg {
namespace Vst {
namespace {

// Bus `index` of a list as the requested kind, or null when there is none.
template <class BusKind>
BusKind* busAt (BusList& list, int32 index)
{
	if (index < 0 || index >= static_cast<int32> (list.size ()))
		return nullptr;
	return FCast<BusKind> (list[static_cast<size_t> (index)].get ());
}

// Adds a bus to a list; the list keeps the only reference.
template <class BusKind, class... Args>
BusKind* appendBus (BusList& list, Args... args)
{
	auto* bus = new BusKind (args...);
	list.push_back (IPtr<Vst::Bus> (bus, false));
	return bus;
}

} // namespace

AudioEffect::AudioEffect () : processSetup{ kRealtime, kSample32, 1024, 44100.0 } {}

AudioBus* AudioEffect::addAudioInput (const TChar* name, SpeakerArrangement arr, BusType busType,
                                      int32 flags)
{
	return appendBus<AudioBus> (audioInputs, name, busType, flags, arr);
}

AudioBus* AudioEffect::addAudioOutput (const TChar* name, SpeakerArrangement arr, BusType busType,
                                       int32 flags)
{
	return appendBus<AudioBus> (audioOutputs, name, busType, flags, arr);
}

AudioBus* AudioEffect::getAudioInput (int32 index)
{
	return busAt<AudioBus> (audioInputs, index);
}

AudioBus* AudioEffect::getAudioOutput (int32 index)
{
	return busAt<AudioBus> (audioOutputs, index);
}

EventBus* AudioEffect::addEventInput (const TChar* name, int32 channels, BusType busType,
                                      int32 flags)
{
	return appendBus<EventBus> (eventInputs, name, busType, flags, channels);
}

EventBus* AudioEffect::addEventOutput (const TChar* name, int32 channels, BusType busType,
                                       int32 flags)
{
	return appendBus<EventBus> (eventOutputs, name, busType, flags, channels);
}

EventBus* AudioEffect::getEventInput (int32 index)
{
	return busAt<EventBus> (eventInputs, index);
}

EventBus* AudioEffect::getEventOutput (int32 index)
{
	return busAt<EventBus> (eventOutputs, index);
}

tresult PLUGIN_API AudioEffect::setBusArrangements (SpeakerArrangement* inputs, int32 numIns,
                                                    SpeakerArrangement* outputs, int32 numOuts)
{
	if (numIns < 0 || numOuts < 0)
		return kInvalidArgument;
	if ((numIns > 0 && !inputs) || (numOuts > 0 && !outputs))
		return kInvalidArgument;
	if (numIns > static_cast<int32> (audioInputs.size ()) ||
	    numOuts > static_cast<int32> (audioOutputs.size ()))
		return kResultFalse;
	for (int32 i = 0; i < numIns; ++i)
		if (auto* bus = getAudioInput (i))
			bus->setArrangement (inputs[i]);
	for (int32 i = 0; i < numOuts; ++i)
		if (auto* bus = getAudioOutput (i))
			bus->setArrangement (outputs[i]);
	return kResultTrue;
}

tresult PLUGIN_API AudioEffect::getBusArrangement (BusDirection dir, int32 index,
                                                   SpeakerArrangement& arr)
{
	BusList* list = getBusList (kAudio, dir);
	if (!list || index < 0 || index >= static_cast<int32> (list->size ()))
		return kInvalidArgument;
	auto* bus = busAt<AudioBus> (*list, index);
	if (!bus)
		return kResultFalse;
	arr = bus->getArrangement ();
	return kResultTrue;
}

tresult PLUGIN_API AudioEffect::canProcessSampleSize (int32 symbolicSampleSize)
{
	return symbolicSampleSize == kSample32 ? kResultTrue : kResultFalse;
}

tresult PLUGIN_API AudioEffect::setupProcessing (ProcessSetup& setup)
{
	if (canProcessSampleSize (setup.symbolicSampleSize) != kResultTrue)
		return kResultFalse;
	processSetup = setup;
	return kResultOk;
}

tresult PLUGIN_API AudioEffect::setProcessing (TBool /*state*/)
{
	return kNotImplemented;
}

} // namespace Vst
} // namespace Steinberg
