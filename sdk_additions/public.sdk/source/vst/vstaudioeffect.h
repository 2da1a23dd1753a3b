#pragma once
// Steinberg::Vst::AudioEffect: a Component that is also an IAudioProcessor and
// an IProcessContextRequirements. Written for this project from the SDK's
// documented contract, because the packaged SDK lacks it; same name, include
// path and namespace as the SDK's class.
//
// Every operation runs on the host's main thread except `process`, which the
// subclass provides and the host calls on its audio thread.

#include "public.sdk/source/vst/vstcomponent.h"
#include "pluginterfaces/vst/ivstaudioprocessor.h"

namespace Steinberg {
namespace Vst {

class AudioEffect : public Component, public IAudioProcessor, public IProcessContextRequirements
{
public:
	AudioEffect ();

	/** Creates and adds an audio input bus; returns it (owned by the component). */
	AudioBus* addAudioInput (const TChar* name, SpeakerArrangement arr, BusType busType = kMain,
	                         int32 flags = BusInfo::kDefaultActive);
	/** Creates and adds an audio output bus. */
	AudioBus* addAudioOutput (const TChar* name, SpeakerArrangement arr, BusType busType = kMain,
	                          int32 flags = BusInfo::kDefaultActive);
	/** Audio input bus by index, or null. */
	AudioBus* getAudioInput (int32 index);
	/** Audio output bus by index, or null. */
	AudioBus* getAudioOutput (int32 index);

	/** Creates and adds an event input bus with `channels` MIDI channels. */
	EventBus* addEventInput (const TChar* name, int32 channels = 16, BusType busType = kMain,
	                         int32 flags = BusInfo::kDefaultActive);
	/** Creates and adds an event output bus. */
	EventBus* addEventOutput (const TChar* name, int32 channels = 16, BusType busType = kMain,
	                          int32 flags = BusInfo::kDefaultActive);
	/** Event input bus by index, or null. */
	EventBus* getEventInput (int32 index);
	/** Event output bus by index, or null. */
	EventBus* getEventOutput (int32 index);

	//---from IAudioProcessor-------
	/** Gives each audio bus the arrangement the host names for it. Negative counts are invalid;
	    more arrangements than buses are refused with kResultFalse. */
	tresult PLUGIN_API setBusArrangements (SpeakerArrangement* inputs, int32 numIns,
	                                       SpeakerArrangement* outputs,
	                                       int32 numOuts) SMTG_OVERRIDE;
	/** The arrangement of one audio bus; kInvalidArgument for a bus that does not exist. */
	tresult PLUGIN_API getBusArrangement (BusDirection dir, int32 index,
	                                      SpeakerArrangement& arr) SMTG_OVERRIDE;
	/** kResultTrue for 32-bit samples only. */
	tresult PLUGIN_API canProcessSampleSize (int32 symbolicSampleSize) SMTG_OVERRIDE;
	/** No latency. */
	uint32 PLUGIN_API getLatencySamples () SMTG_OVERRIDE { return 0; }
	/** Stores the setup in `processSetup`, unless its sample size is one that
	    canProcessSampleSize refuses: then kResultFalse and nothing is stored. */
	tresult PLUGIN_API setupProcessing (ProcessSetup& setup) SMTG_OVERRIDE;
	/** The effect keeps no processing state of its own: kNotImplemented, which hosts accept. */
	tresult PLUGIN_API setProcessing (TBool state) SMTG_OVERRIDE;
	/** No tail. */
	uint32 PLUGIN_API getTailSamples () SMTG_OVERRIDE { return kNoTail; }

	//---from IProcessContextRequirements-------
	/** The ProcessContext members the effect needs; none unless a subclass asks. */
	uint32 PLUGIN_API getProcessContextRequirements () SMTG_OVERRIDE
	{
		return processContextRequirements;
	}

	//---Interface---------
	OBJ_METHODS (AudioEffect, Component)
	DEFINE_INTERFACES
	DEF_INTERFACE (IAudioProcessor)
	DEF_INTERFACE (IProcessContextRequirements)
	END_DEFINE_INTERFACES (Component)
	REFCOUNT_METHODS (Component)

protected:
	ProcessSetup processSetup;
	uint32 processContextRequirements{ 0 };
};

} // namespace Vst
} // namespace Steinberg
