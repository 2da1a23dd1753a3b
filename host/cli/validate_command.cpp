// velto-host validate BUNDLE: loads a bundle through its factory as a host
// does and puts it through the checks a VST 3 validator's standard suite
// makes: the factory and its classes, the processor's life cycle, its buses,
// the controller's parameters, units and MIDI mapping, processing, state and
// the connection of the two halves. One line per check, "[passed] <name>" or
// "[failed] <name>: <reason>"; the exit code is 1 when any check failed (or
// the bundle could not be loaded), else 0. No window is opened.

#include "host/cli/commands.h"
#include "host/component_handler.h"
#include "host/connection.h"
#include "host/event_list.h"
#include "host/plugin_instance.h"
#include "host/process_block.h"
#include "host/streams.h"
#include "host/text.h"

#include "pluginterfaces/gui/iplugview.h"
#include "pluginterfaces/vst/ivstmidicontrollers.h"
#include "pluginterfaces/vst/ivstunits.h"
#include "pluginterfaces/vst/vstspeaker.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <functional>
#include <iostream>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace velto::host::cli {
namespace {

using namespace Steinberg;
using namespace Steinberg::Vst;

// The reason a check failed, or empty when it passed.
using Reason = std::string;

// Runs a fixed series of checks on a bundle and prints a line for each. A check is a function that
// answers an empty Reason when content; Suite prints the verdict and counts the failures that
// decide the exit status. run begins with the factory alone, then takes one plug-in instance
// through most of the checks, in an order that matters, since what one check leaves behind is what
// the next one meets. The out-of-order calls and the connection check get instances of their own.
// Without an instance or a controller the run ends early with status 1.
struct Suite {
    int failed = 0;
    void check(const char* name, const std::function<Reason()>& body) {
        const Reason reason = body();
        if (reason.empty()) {
            std::printf("[passed] %s\n", name);
        } else {
            ++failed;
            std::printf("[failed] %s: %s\n", name, reason.c_str());
        }
        // A plug-in that crashes in a later check takes this process with it; flushing each line
        // keeps the verdicts reached so far, and the last one shows how far the run came.
        std::fflush(stdout);
    }
};

// Names the result for the messages. The text of the default case matters to isResultCode, which
// recognizes an unknown result by its beginning.
std::string code(tresult r) {
    switch (r) {
    case kResultOk:
        return "kResultOk";
    case kResultFalse:
        return "kResultFalse";
    case kNotImplemented:
        return "kNotImplemented";
    case kInvalidArgument:
        return "kInvalidArgument";
    case kInternalError:
        return "kInternalError";
    case kNotInitialized:
        return "kNotInitialized";
    case kOutOfMemory:
        return "kOutOfMemory";
    case kNoInterface:
        return "kNoInterface";
    default:
        return "an unknown result " + std::to_string(r);
    }
}

// True for the results code has a name for. The checks on out-of-order or odd calls use it: the
// plug-in may accept or refuse, but must answer with a result a host can understand.
bool isResultCode(tresult r) {
    return code(r).rfind("an unknown", 0) != 0;
}

std::string idText(ParamID id) {
    return "parameter " + std::to_string(id);
}

//--- audio buffers for the processor's audio buses (none for event-only plug-ins) ---

class AudioBuffers {
public:
    // Call once on a fresh object and before wire: buses are appended, so a second call would add
    // them all again. A block processed with these buffers must not be longer than maxFrames.
    void build(IComponent* component, int32 maxFrames) {
        build(component, kInput, maxFrames, inputs_, inputPointers_, inputBuses_);
        build(component, kOutput, maxFrames, outputs_, outputPointers_, outputBuses_);
    }
    // Points the block's data at the buffers; call it after ProcessBlock::prepare has given that
    // data and before process. An event-only plug-in gets counts of 0 and null pointers.
    void wire(ProcessData& data, bool silent) {
        // Each bit stands for a channel, so all bits set declares the whole bus silent. That
        // agrees with the samples, which are zeros from build on and are not written by this
        // class.
        for (auto& bus : inputBuses_)
            bus.silenceFlags = silent ? ~uint64(0) : 0;
        // The plug-in may have set these flags during the last block, so they are cleared for each
        // new one.
        for (auto& bus : outputBuses_)
            bus.silenceFlags = 0;
        data.numInputs = static_cast<int32>(inputBuses_.size());
        data.inputs = inputBuses_.empty() ? nullptr : inputBuses_.data();
        data.numOutputs = static_cast<int32>(outputBuses_.size());
        data.outputs = outputBuses_.empty() ? nullptr : outputBuses_.data();
    }

private:
    // Works in two passes: first the sample storage and the channel pointers of each bus, then the
    // bus records that point at those pointer lists once the lists are complete.
    static void build(IComponent* component, BusDirection dir, int32 maxFrames,
                      std::vector<std::vector<float>>& storage,
                      std::vector<std::vector<float*>>& pointers,
                      std::vector<AudioBusBuffers>& buses) {
        const int32 count = component->getBusCount(kAudio, dir);
        for (int32 b = 0; b < count; ++b) {
            // Zeroed first, so a bus whose info is not filled in counts as one without channels.
            BusInfo info{};
            component->getBusInfo(kAudio, dir, b, info);
            std::vector<float*> channels;
            // A negative channel count, which busInfos reports, is treated as none here.
            for (int32 c = 0; c < std::max(info.channelCount, 0); ++c) {
                storage.emplace_back(static_cast<std::size_t>(maxFrames), 0.0f);
                // The pointer stays good while storage grows: growing moves the inner vectors, and
                // a moved vector keeps its sample array where it is.
                channels.push_back(storage.back().data());
            }
            pointers.push_back(std::move(channels));
        }
        for (auto& channels : pointers) {
            AudioBusBuffers bus{};
            bus.numChannels = static_cast<int32>(channels.size());
            // A bus without channels gets a null pointer, not a pointer to an empty list.
            bus.channelBuffers32 = channels.empty() ? nullptr : channels.data();
            buses.push_back(bus);
        }
    }

    std::vector<std::vector<float>> inputs_, outputs_;
    std::vector<std::vector<float*>> inputPointers_, outputPointers_;
    std::vector<AudioBusBuffers> inputBuses_, outputBuses_;
};

// An output event at an offset outside the block, or empty.
Reason outputOffsets(const ProcessBlock& block, int32 numSamples) {
    // Offsets run from 0 to one less than the block's length: in a block of 512, 511 is accepted
    // and 512 is not. A block of no frames has only offset 0.
    for (const Event& e : block.outputEvents.events())
        if (e.sampleOffset < 0 || (numSamples > 0 && e.sampleOffset >= numSamples) ||
            (numSamples == 0 && e.sampleOffset != 0))
            return "an output event at offset " + std::to_string(e.sampleOffset) +
                   " in a block of " + std::to_string(numSamples);
    return {};
}

//--- the checks ---

struct Target {
    std::shared_ptr<Module> module;
    std::vector<ClassInfo> classes;
    // Null when the factory has no class of that category. run looks both up after it has filled
    // classes.
    const ClassInfo* processorClass = nullptr;
    const ClassInfo* controllerClass = nullptr;
};

Reason factoryInfo(const Target& t) {
    const FactoryInfo info = t.module->factoryInfo();
    if (info.vendor.empty()) return "the factory names no vendor";
    if (!t.module->factory2()) return "the factory is not an IPluginFactory2";
    if (t.classes.empty()) return "the factory has no class";
    return {};
}

// Stops at the first class with something wrong and names it. The missing processor class is
// tested last, so the more exact message about a class comes first.
Reason classInfos(const Target& t) {
    const std::string vendor = t.module->factoryInfo().vendor;
    for (const ClassInfo& c : t.classes) {
        const std::string who = "class \"" + c.name + "\"";
        // Vendor, version, SDK version and sub-categories belong to the second version of the
        // class record, so the tests below mean something only when the class has one.
        if (c.recordVersion < 2) return who + " has no PClassInfo2 record";
        if (c.name.empty()) return "a class has no name";
        if (c.category.empty()) return who + " has no category";
        // A class may leave its vendor out when the factory names one for all.
        if (c.vendor.empty() && vendor.empty()) return who + " has no vendor";
        if (c.version.empty()) return who + " has no version";
        // A test of the beginning only: "VST 3.7" passes, whatever follows.
        if (c.sdkVersion.rfind("VST 3", 0) != 0)
            return who + " names SDK version \"" + c.sdkVersion + "\"";
        if (c.category == kVstAudioEffectClass && c.subCategoryList().empty())
            return who + " has no sub-categories";
    }
    if (!t.processorClass) return "no \"" + std::string(kVstAudioEffectClass) + "\"";
    return {};
}

// Creates and at once releases an object of each processor and controller class, without
// initializing it; this also covers classes beyond the first of each category, which the later
// checks do not use.
Reason classesCreate(const Target& t) {
    for (const ClassInfo& c : t.classes) {
        const bool processor = c.category == kVstAudioEffectClass;
        const bool controller = c.category == kVstComponentControllerClass;
        // A factory may hold classes of other categories, and which interface those offer is not
        // known here.
        if (!processor && !controller) continue;
        TUID cid;
        c.cid.toTUID(cid);
        void* object = nullptr;
        const tresult r = t.module->factory()->createInstance(
            cid, processor ? IComponent::iid : IEditController::iid, &object);
        if (r != kResultOk || object == nullptr)
            return "class \"" + c.name + "\" does not create (" + code(r) + ")";
        // createInstance hands over a reference, which has to be given back or the object stays
        // alive after the check.
        static_cast<FUnknown*>(object)->release();
    }
    return {};
}

// The processor names its controller by class id alone, so the id has to lead to a class of this
// same factory, and to one of the controller category.
Reason controllerClassId(const Target& t, PluginInstance& plugin) {
    TUID cid = {};
    const tresult r = plugin.component()->getControllerClassId(cid);
    if (r != kResultOk) return "getControllerClassId answered " + code(r);
    const auto info = t.module->classById(FUID::fromTUID(cid));
    if (!info) return "the controller class id is not in the factory";
    if (info->category != kVstComponentControllerClass)
        return "the controller class id names a \"" + info->category + "\"";
    return {};
}

Reason initializeTerminate(const Target& t) {
    for (const ClassInfo* c : {t.processorClass, t.controllerClass}) {
        // A module need not have a separate controller class; a missing processor class is
        // reported by classInfos.
        if (!c) continue;
        TUID cid;
        c->cid.toTUID(cid);
        void* object = nullptr;
        if (t.module->factory()->createInstance(cid, IPluginBase::iid, &object) != kResultOk ||
            !object)
            return "class \"" + c->name + "\" does not create as IPluginBase";
        // False: the pointer takes over the reference createInstance gave instead of adding one.
        // The object is then released on the early returns as well.
        IPtr<IPluginBase> base(static_cast<IPluginBase*>(object), false);
        // Three rounds on one and the same object, so that terminate has to leave it in a state
        // from which initialize works again.
        for (int round = 0; round < 3; ++round) {
            const tresult in = base->initialize(&t.module->context());
            if (in != kResultOk)
                return "\"" + c->name + "\" initialize " + std::to_string(round + 1) +
                       " answered " + code(in);
            const tresult out = base->terminate();
            if (out != kResultOk)
                return "\"" + c->name + "\" terminate " + std::to_string(round + 1) + " answered " +
                       code(out);
        }
    }
    return {};
}

// Some blocks through an active, processing instance: empty, with a note,
// with a note-off at the last frame.
Reason playBlocks(PluginInstance& plugin, ProcessBlock& block, AudioBuffers& audio, int32 frames) {
    for (int i = 0; i < 3; ++i) {
        block.clearInputs();
        if (i == 1) block.inputEvents.add(noteOn(0, 60, 0.8f));
        // The last valid offset. For blocks of one frame it is 0, so that size is covered without
        // a special case.
        if (i == 2) block.inputEvents.add(noteOff(frames - 1, 60));
        ProcessData& data = block.prepare(frames);
        // After prepare, which gives the data whose bus fields are filled here.
        audio.wire(data, false);
        const tresult r = plugin.process(data);
        if (r != kResultOk) return "process answered " + code(r);
        if (Reason bad = outputOffsets(block, frames); !bad.empty()) return bad;
        block.advance(frames);
    }
    return {};
}

// Goes through 5 rates with 5 block sizes each, 25 full cycles from setup to inactive, with three
// blocks played in each. The failing combination is added to the reason.
Reason validTransitions(PluginInstance& plugin) {
    constexpr std::array<double, 5> kRates = {22050.0, 44100.0, 48000.0, 96000.0, 192000.0};
    constexpr std::array<int32, 5> kBlocks = {1, 64, 512, 1024, 4096};
    AudioBuffers audio;
    // Sized once for the longest block, 4096 frames; the shorter ones use the beginning of the
    // same buffers.
    audio.build(plugin.component(), kBlocks.back());
    ProcessBlock block;
    for (const double rate : kRates) {
        for (const int32 frames : kBlocks) {
            const std::string at = " at " + std::to_string(static_cast<int>(rate)) + " Hz, " +
                                   std::to_string(frames) + " frames";
            // The process context must tell the same rate as the setup made next.
            block.context.sampleRate = rate;
            if (tresult r = plugin.setupProcessing(rate, frames); r != kResultOk)
                return "setupProcessing answered " + code(r) + at;
            if (tresult r = plugin.setActive(true); r != kResultOk)
                return "setActive(true) answered " + code(r) + at;
            // A processor that does not implement setProcessing is accepted, here and when
            // stopping; setActive has no such exception.
            if (tresult r = plugin.setProcessing(true); r != kResultOk && r != kNotImplemented)
                return "setProcessing(true) answered " + code(r) + at;
            if (Reason bad = playBlocks(plugin, block, audio, frames); !bad.empty())
                return bad + at;
            if (tresult r = plugin.setProcessing(false); r != kResultOk && r != kNotImplemented)
                return "setProcessing(false) answered " + code(r) + at;
            // Ending inactive is what allows the next setupProcessing, since a VST 3 processor may
            // only be set up while inactive. After the last round it also leaves the instance
            // inactive for the bus checks.
            if (tresult r = plugin.setActive(false); r != kResultOk)
                return "setActive(false) answered " + code(r) + at;
        }
    }
    return {};
}

// Makes calls in an order no host should use, on an instance used for nothing else. What is asked
// of the plug-in is to survive and to answer a known result code; accepting and refusing are both
// fine.
Reason invalidTransitions(PluginInstance& plugin) {
    // Called on the processor's own interface and not through PluginInstance's method of the same
    // name, so the answer judged is the plug-in's.
    if (tresult r = plugin.processor()->setProcessing(false); !isResultCode(r))
        return "setProcessing(false) without true answered " + code(r);
    if (tresult r = plugin.component()->setActive(false); !isResultCode(r))
        return "setActive(false) on a processor never activated answered " + code(r);
    // A proper step between the improper ones: the process call below should be wrong only in
    // coming before setActive.
    plugin.setupProcessing(44100.0, 512);
    ProcessBlock block;
    block.inputEvents.add(noteOn(0, 60, 0.8f));
    AudioBuffers audio;
    audio.build(plugin.component(), 512);
    ProcessData& data = block.prepare(512);
    audio.wire(data, false);
    if (tresult r = plugin.process(data); !isResultCode(r))
        return "process before setActive answered " + code(r);
    if (tresult r = plugin.processor()->setProcessing(true); !isResultCode(r))
        return "setProcessing(true) before setActive answered " + code(r);
    // Takes back the call above, in case the processor accepted it, before the instance goes.
    plugin.processor()->setProcessing(false);
    return {};
}

constexpr std::array<MediaType, 2> kMedia = {kAudio, kEvent};
constexpr std::array<BusDirection, 2> kDirections = {kInput, kOutput};

std::string busName(MediaType media, BusDirection dir, int32 index) {
    return std::string(media == kAudio ? "audio " : "event ") +
           (dir == kInput ? "input " : "output ") + std::to_string(index);
}

// Asks for each bus of both media types in both directions and compares the answer with the
// question. The other bus checks ignore the result of getBusInfo and rely on this one to report
// it.
Reason busInfos(IComponent* component) {
    for (const MediaType media : kMedia) {
        for (const BusDirection dir : kDirections) {
            const int32 count = component->getBusCount(media, dir);
            if (count < 0) return "a negative bus count";
            for (int32 i = 0; i < count; ++i) {
                BusInfo info{};
                if (tresult r = component->getBusInfo(media, dir, i, info); r != kResultOk)
                    return busName(media, dir, i) + ": getBusInfo answered " + code(r);
                // An info that describes another sort of bus suggests that the index was looked up
                // in the wrong list.
                if (info.mediaType != media || info.direction != dir)
                    return busName(media, dir, i) + " describes another media type or direction";
                if (info.channelCount < 0) return busName(media, dir, i) + " has < 0 channels";
                if (utf8(info.name).empty()) return busName(media, dir, i) + " has no name";
                if (info.busType != kMain && info.busType != kAux)
                    return busName(media, dir, i) + " is neither main nor aux";
            }
            // Indexes count from 0, so the count itself is the first index without a bus. With no
            // bus at all this asks for index 0.
            BusInfo past{};
            if (component->getBusInfo(media, dir, count, past) == kResultOk)
                return "getBusInfo accepts the missing " + busName(media, dir, count);
        }
    }
    return {};
}

Reason busActivation(IComponent* component) {
    for (const MediaType media : kMedia) {
        for (const BusDirection dir : kDirections) {
            const int32 count = component->getBusCount(media, dir);
            for (int32 i = 0; i < count; ++i) {
                BusInfo info{};
                component->getBusInfo(media, dir, i, info);
                const bool wasActive = (info.flags & BusInfo::kDefaultActive) != 0;
                // First the opposite of the bus's default, then the default again: an active one
                // gets false, then true. Both directions are tried and the bus ends as the plug-in
                // declared it, which the later checks build on.
                for (const bool state : {!wasActive, wasActive}) {
                    if (tresult r = component->activateBus(media, dir, i, state); r != kResultOk)
                        return busName(media, dir, i) + ": activateBus(" +
                               (state ? "true" : "false") + ") answered " + code(r);
                }
            }
            // Again the first index past the end, which must be refused and not quietly accepted.
            if (component->activateBus(media, dir, count, true) == kResultOk)
                return "activateBus accepts the missing " + busName(media, dir, count);
        }
    }
    return {};
}

// Collects the current arrangements and then makes three requests: the same layout again, which
// must be accepted; a bus too many, which must not; and a very wide layout, where only a
// consistent description counts.
Reason busArrangements(PluginInstance& plugin) {
    IComponent* component = plugin.component();
    IAudioProcessor* processor = plugin.processor();
    std::vector<SpeakerArrangement> ins, outs;
    for (const BusDirection dir : kDirections) {
        const int32 count = component->getBusCount(kAudio, dir);
        for (int32 i = 0; i < count; ++i) {
            BusInfo info{};
            component->getBusInfo(kAudio, dir, i, info);
            SpeakerArrangement arr = 0;
            if (tresult r = processor->getBusArrangement(dir, i, arr); r != kResultOk)
                return busName(kAudio, dir, i) + ": getBusArrangement answered " + code(r);
            // A host sizes its buffers by the bus info and picks a layout by the arrangement, so
            // the two must agree on the number of channels.
            if (SpeakerArr::getChannelCount(arr) != info.channelCount)
                return busName(kAudio, dir, i) + ": its arrangement has " +
                       std::to_string(SpeakerArr::getChannelCount(arr)) + " channels, its info " +
                       std::to_string(info.channelCount);
            (dir == kInput ? ins : outs).push_back(arr);
        }
        SpeakerArrangement past = 0;
        if (processor->getBusArrangement(dir, count, past) == kResultOk)
            return "getBusArrangement accepts the missing " + busName(kAudio, dir, count);
    }
    // The buses the processor has, as they are, are accepted.
    if (tresult r = processor->setBusArrangements(
            ins.empty() ? nullptr : ins.data(), static_cast<int32>(ins.size()),
            outs.empty() ? nullptr : outs.data(), static_cast<int32>(outs.size()));
        r != kResultTrue)
        return "setBusArrangements with the current arrangements answered " + code(r);
    // One bus more than the processor has on each side, and a 22.2 layout on
    // every bus, are not.
    std::vector<SpeakerArrangement> moreIns = ins, moreOuts = outs;
    // Added on both sides, so an event-only plug-in, which has no audio bus, is asked for one
    // stereo input and one stereo output.
    moreIns.push_back(SpeakerArr::kStereo);
    moreOuts.push_back(SpeakerArr::kStereo);
    if (processor->setBusArrangements(moreIns.data(), static_cast<int32>(moreIns.size()),
                                      moreOuts.data(),
                                      static_cast<int32>(moreOuts.size())) == kResultTrue)
        return "setBusArrangements accepts a bus more than the processor has";
    // Without audio buses the wide request would be empty, the same as the one already accepted
    // above.
    if (!ins.empty() || !outs.empty()) {
        std::vector<SpeakerArrangement> wideIns(ins.size(), SpeakerArr::k222),
            wideOuts(outs.size(), SpeakerArr::k222);
        // The answer is deliberately not looked at. A layout accepted here stays in force; the
        // processing checks build their buffers later, from the bus infos they find then.
        processor->setBusArrangements(
            wideIns.empty() ? nullptr : wideIns.data(), static_cast<int32>(wideIns.size()),
            wideOuts.empty() ? nullptr : wideOuts.data(), static_cast<int32>(wideOuts.size()));
        // Accepted or not, the processor must describe what it now has.
        for (const BusDirection dir : kDirections)
            for (int32 i = 0; i < component->getBusCount(kAudio, dir); ++i) {
                BusInfo info{};
                SpeakerArrangement arr = 0;
                component->getBusInfo(kAudio, dir, i, info);
                processor->getBusArrangement(dir, i, arr);
                // A processor that changes its arrangement but not the channel count in its info,
                // or the other way round, is caught here.
                if (SpeakerArr::getChannelCount(arr) != info.channelCount)
                    return busName(kAudio, dir, i) +
                           ": after a 22.2 request its arrangement and info disagree";
            }
    }
    return {};
}

// The infos that can be had; an index that fails is left out silently, because parameterCount
// reports it. The checks that use this list therefore go on with the remaining parameters.
std::vector<ParameterInfo> parameterInfos(IEditController* c) {
    std::vector<ParameterInfo> out;
    const int32 count = c->getParameterCount();
    for (int32 i = 0; i < count; ++i) {
        ParameterInfo info{};
        if (c->getParameterInfo(i, info) == kResultOk) out.push_back(info);
    }
    return out;
}

// Each index below the count must have an info, and the first index past it must be refused, so
// that a host's loop over the parameters ends where the controller says.
Reason parameterCount(IEditController* c) {
    const int32 count = c->getParameterCount();
    if (count < 0) return "getParameterCount answered " + std::to_string(count);
    for (int32 i = 0; i < count; ++i) {
        ParameterInfo info{};
        if (tresult r = c->getParameterInfo(i, info); r != kResultOk)
            return "getParameterInfo(" + std::to_string(i) + ") answered " + code(r);
    }
    ParameterInfo past{};
    if (c->getParameterInfo(count, past) == kResultOk)
        return "getParameterInfo accepts index " + std::to_string(count) + " past the count";
    return {};
}

Reason parameterInfoValid(IEditController* c) {
    std::set<ParamID> ids;
    int bypass = 0;
    for (const ParameterInfo& info : parameterInfos(c)) {
        const std::string who = idText(info.id) + " (\"" + utf8(info.title) + "\")";
        // insert tells through second whether the id was new. Hosts address parameters by id in
        // automation and in changes, so a duplicate would make two of them one.
        if (!ids.insert(info.id).second) return "two parameters have id " + std::to_string(info.id);
        if (utf8(info.title).empty()) return idText(info.id) + " has no title";
        // Written as "not inside" and not as "outside": a NaN fails both comparisons and is
        // reported too. The current value below is tested in the same way.
        if (!(info.defaultNormalizedValue >= 0.0 && info.defaultNormalizedValue <= 1.0))
            return who + " has default " + std::to_string(info.defaultNormalizedValue) +
                   ", outside [0, 1]";
        if (info.stepCount < 0) return who + " has step count " + std::to_string(info.stepCount);
        const int32 flags = info.flags;
        // The counter rises only for bypass parameters: the first makes it 1, which passes, and a
        // second makes it 2.
        if ((flags & ParameterInfo::kIsBypass) != 0 && ++bypass > 1)
            return "more than one bypass parameter";
        // Automation is the host writing values, which a read-only parameter does not take.
        if ((flags & ParameterInfo::kIsReadOnly) && (flags & ParameterInfo::kCanAutomate))
            return who + " is read-only and automatable";
        // A step count of 0 means a continuous parameter, which has no entries to list; the same
        // holds for choosing programs below.
        if ((flags & ParameterInfo::kIsList) && info.stepCount == 0)
            return who + " is a list without steps";
        if ((flags & ParameterInfo::kIsProgramChange) && info.stepCount == 0)
            return who + " changes programs but has no steps";
        const ParamValue now = c->getParamNormalized(info.id);
        if (!(now >= 0.0 && now <= 1.0))
            return who + " has value " + std::to_string(now) + ", outside [0, 1]";
    }
    return {};
}

// Turns a value into text, the text into a value and that value into text again. The texts are
// compared, not the numbers, because a text may be rounded: 1/3 shown as "0.33" is read as 0.33,
// which is another number but shows as "0.33" again.
Reason parameterStrings(IEditController* c) {
    for (const ParameterInfo& info : parameterInfos(c)) {
        // Both ends and the default; the default can be the same as an end, which only repeats the
        // test.
        for (const ParamValue value : {0.0, info.defaultNormalizedValue, 1.0}) {
            const std::string at = idText(info.id) + " at " + std::to_string(value);
            String128 text = {};
            if (tresult r = c->getParamStringByValue(info.id, value, text); r != kResultOk)
                return at + ": getParamStringByValue answered " + code(r);
            // Starts outside the valid range, so a parser that answers success without setting a
            // value does not hand on a plausible one.
            ParamValue parsed = -1.0;
            if (tresult r = c->getParamValueByString(info.id, text, parsed); r != kResultOk)
                return at + ": its text \"" + utf8(text) + "\" does not parse (" + code(r) + ")";
            String128 again = {};
            c->getParamStringByValue(info.id, parsed, again);
            if (utf8(text) != utf8(again))
                return at + ": \"" + utf8(text) + "\" reads back as \"" + utf8(again) + "\"";
        }
    }
    return {};
}

Reason parameterConversions(IEditController* c) {
    for (const ParameterInfo& info : parameterInfos(c)) {
        std::vector<ParamValue> values;
        // A stepped parameter is tested on its steps: with 4 steps that is 0, 0.25, 0.5, 0.75 and
        // 1. The cap of 128 bounds the work, so of a parameter with 1000 steps the values 0/1000
        // to 128/1000 are tried.
        if (info.stepCount > 0) {
            for (int32 k = 0; k <= std::min(info.stepCount, 128); ++k)
                values.push_back(static_cast<double>(k) / static_cast<double>(info.stepCount));
        } else {
            values = {0.0, 0.25, 0.5, 0.75, 1.0, info.defaultNormalizedValue};
        }
        // A parameter may quantize its plain values (to its step) without
        // announcing steps, so the test is that a value once converted is a
        // fixed point: plain -> normalized -> plain keeps the plain value, and
        // the normalized value it gives converts back to itself.
        for (const ParamValue value : values) {
            // For a parameter from 0 to 10 that rounds to whole numbers, 0.25 becomes plain 3,
            // which gives back 0.3; from there plain is 3 and normalized 0.3 again, so it passes
            // although 0.3 is not the 0.25 it began with.
            const ParamValue plain = c->normalizedParamToPlain(info.id, value);
            const ParamValue back = c->plainParamToNormalized(info.id, plain);
            const ParamValue plainAgain = c->normalizedParamToPlain(info.id, back);
            const ParamValue backAgain = c->plainParamToNormalized(info.id, plainAgain);
            // The width of the plain range, taken as an absolute value because a range may run
            // downwards.
            const double span = std::fabs(c->normalizedParamToPlain(info.id, 1.0) -
                                          c->normalizedParamToPlain(info.id, 0.0));
            if (!(back >= 0.0 && back <= 1.0))
                return idText(info.id) + ": plain " + std::to_string(plain) + " normalizes to " +
                       std::to_string(back) + ", outside [0, 1]";
            // The tolerance for plain values grows with the range: a span of 19980 allows about
            // 0.02. Below a span of 1 it stays at 0.000001. The negated comparisons also catch a
            // NaN.
            if (!(std::fabs(plainAgain - plain) <= 1e-6 * std::max(span, 1.0)) ||
                !(std::fabs(backAgain - back) <= 1e-6))
                return idText(info.id) + ": " + std::to_string(value) + " to plain " +
                       std::to_string(plain) + ", normalized " + std::to_string(back) +
                       ", to plain again " + std::to_string(plainAgain) +
                       ": the conversions are not inverse";
            // Stricter for announced steps: such a value is exact, so it must come back as itself
            // and not merely settle on a nearby one.
            if (info.stepCount > 0 && !(std::fabs(back - value) <= 1e-6))
                return idText(info.id) + ": step " + std::to_string(value) + " to plain " +
                       std::to_string(plain) + " and back gives " + std::to_string(back);
        }
    }
    return {};
}

Reason units(IEditController* c, IUnitInfo* unitInfo) {
    // A controller that describes no units keeps every parameter in the
    // root unit, which exists whether described or not.
    const int32 count = unitInfo->getUnitCount();
    if (count < 0) return "getUnitCount answered " + std::to_string(count);
    // The ids are gathered for the checks further down: parents, program lists and parameters
    // refer to units by id, not by index.
    std::set<UnitID> ids;
    std::vector<UnitInfo> list;
    for (int32 i = 0; i < count; ++i) {
        UnitInfo info{};
        if (tresult r = unitInfo->getUnitInfo(i, info); r != kResultOk)
            return "getUnitInfo(" + std::to_string(i) + ") answered " + code(r);
        if (!ids.insert(info.id).second) return "two units have id " + std::to_string(info.id);
        list.push_back(info);
    }
    // Applies only when units are described; with none at all the root unit is taken for granted
    // below.
    if (count > 0 && ids.count(kRootUnitId) == 0) return "no root unit among the units";
    UnitInfo past{};
    if (unitInfo->getUnitInfo(count, past) == kResultOk)
        return "getUnitInfo accepts index " + std::to_string(count) + " past the count";
    // Added after the list has been checked, so that parameters in the root unit pass even when
    // the controller describes no units.
    if (count == 0) ids.insert(kRootUnitId);
    // Gathered before the units are looked at in detail, since a unit may name a program list.
    std::set<ProgramListID> programLists;
    for (int32 i = 0; i < unitInfo->getProgramListCount(); ++i) {
        ProgramListInfo info{};
        if (tresult r = unitInfo->getProgramListInfo(i, info); r != kResultOk)
            return "getProgramListInfo(" + std::to_string(i) + ") answered " + code(r);
        if (!programLists.insert(info.id).second)
            return "two program lists have id " + std::to_string(info.id);
        if (info.programCount < 0) return "program list " + std::to_string(info.id) + " < 0 long";
        // Each program a list claims to have must have a name to show; a count higher than the
        // real number of programs is found here.
        for (int32 p = 0; p < info.programCount; ++p) {
            String128 name = {};
            if (unitInfo->getProgramName(info.id, p, name) != kResultOk)
                return "program " + std::to_string(p) + " of list " + std::to_string(info.id) +
                       " has no name";
        }
    }
    // A second pass, because a parent may stand after its child in the list: its id is known only
    // when all units have been read.
    for (const UnitInfo& unit : list) {
        const std::string who = "unit " + std::to_string(unit.id);
        if (unit.id == kRootUnitId) {
            // The parent must be a described unit other than the unit itself; only the root goes
            // without one.
            if (unit.parentUnitId != kNoParentUnitId) return "the root unit has a parent";
        } else if (unit.parentUnitId == unit.id || ids.count(unit.parentUnitId) == 0) {
            return who + " names parent " + std::to_string(unit.parentUnitId) +
                   ", which is not another unit";
        }
        if (unit.programListId != kNoProgramListId && programLists.count(unit.programListId) == 0)
            return who + " names missing program list " + std::to_string(unit.programListId);
    }
    // A host sorts parameters into their units, so one in a unit that does not exist would have no
    // place to be shown.
    for (const ParameterInfo& info : parameterInfos(c))
        if (ids.count(info.unitId) == 0)
            return idText(info.id) + " is in missing unit " + std::to_string(info.unitId);
    return {};
}

// Asks for each combination of event input bus, channel and controller number. Having no
// assignment is a valid answer; an assignment must name a parameter the controller really has,
// because the host sends its changes to that id.
Reason midiMapping(IComponent* component, IEditController* c, IMidiMapping* mapping) {
    std::set<ParamID> ids;
    for (const ParameterInfo& info : parameterInfos(c))
        ids.insert(info.id);
    const int32 buses = component->getBusCount(kEvent, kInput);
    for (int32 bus = 0; bus < buses; ++bus) {
        for (int16 channel = 0; channel < 16; ++channel) {
            // The count goes beyond the 128 MIDI controllers: VST 3 numbers channel pressure and
            // pitch bend after them, and these are mapped in the same way.
            for (int32 cc = 0; cc < kCountCtrlNumber; ++cc) {
                ParamID id = 0;
                if (mapping->getMidiControllerAssignment(bus, channel, static_cast<CtrlNumber>(cc),
                                                         id) != kResultOk)
                    continue;
                if (ids.count(id) == 0)
                    return "bus " + std::to_string(bus) + ", channel " + std::to_string(channel) +
                           ", controller " + std::to_string(cc) + " maps to missing " + idText(id);
            }
        }
    }
    return {};
}

//--- processing: an instance set up at 48 kHz, 1024 frames, active and processing ---

constexpr int32 kMaxFrames = 1024;

// Carries the block and its buffers from one processing check to the next. A check queues events
// or changes on block and then calls run, which plays them.
struct Running {
    PluginInstance& plugin;
    ProcessBlock block;
    AudioBuffers audio;
    // The buffers hold kMaxFrames per channel, so run must not be asked for more than 1024 frames.
    explicit Running(PluginInstance& p) : plugin(p) { audio.build(p.component(), kMaxFrames); }

    // Processes the block as wired by `shape` (after prepare), and checks its output.
    Reason run(int32 frames, const std::function<void(ProcessData&)>& shape = {}) {
        // The order matters: shape comes last, so a check can take away or alter what prepare and
        // wire have just set.
        ProcessData& data = block.prepare(frames);
        audio.wire(data, false);
        if (shape) shape(data);
        const tresult r = plugin.process(data);
        block.advance(frames);
        if (r != kResultOk) return "process answered " + code(r);
        // The output is judged before the queued inputs are dropped; they are dropped so that the
        // next block does not play them a second time.
        Reason bad = outputOffsets(block, frames);
        block.clearInputs();
        return bad;
    }
};

// Setup, activation and processing in the order VST 3 requires; each step relies on the one
// before. A processor without setProcessing is accepted, as in validTransitions.
Reason startProcessing(PluginInstance& plugin) {
    if (tresult r = plugin.setupProcessing(48000.0, kMaxFrames); r != kResultOk)
        return "setupProcessing answered " + code(r);
    if (tresult r = plugin.setActive(true); r != kResultOk)
        return "setActive(true) answered " + code(r);
    if (tresult r = plugin.setProcessing(true); r != kResultOk && r != kNotImplemented)
        return "setProcessing(true) answered " + code(r);
    return {};
}

void processingChecks(Suite& suite, PluginInstance& plugin) {
    Running running(plugin);
    const Reason started = startProcessing(plugin);
    // When the start failed, the checks are still listed, each failing with the reason of the
    // start; the plug-in is not called in a state it never reached.
    auto checked = [&](const char* name, const std::function<Reason()>& body) {
        suite.check(name, [&]() -> Reason { return started.empty() ? body() : started; });
    };
    // A host may pass no lists at all, and the plug-in must look before it uses them.
    checked("process with null event lists and parameter changes", [&] {
        return running.run(512, [](ProcessData& d) {
            d.inputEvents = nullptr;
            d.outputEvents = nullptr;
            d.inputParameterChanges = nullptr;
            d.outputParameterChanges = nullptr;
        });
    });
    checked("process zero frames", [&] {
        // A host may call with no frames just to deliver events or changes. Offset 0 is the only
        // one such a block has, for the input as for the output.
        running.block.inputEvents.add(noteOn(0, 60, 0.5f));
        return running.run(0);
    });
    checked("process with silence flags",
            [&] { return running.run(256, [&](ProcessData& d) { running.audio.wire(d, true); }); });
    checked("process variable block sizes", [&]() -> Reason {
        // From the smallest block to the largest and then down to 2, with odd sizes between, so
        // nothing can rely on a fixed or even length.
        for (const int32 frames : {1, 7, 64, 333, 1000, kMaxFrames, 2})
            if (Reason bad = running.run(frames); !bad.empty())
                return bad + " (" + std::to_string(frames) + " frames)";
        return {};
    });
    checked("process parameter automation", [&]() -> Reason {
        for (const ParameterInfo& info : parameterInfos(plugin.controller())) {
            // A parameter that does not declare itself automatable is left alone, since a host
            // would not automate it either.
            if ((info.flags & ParameterInfo::kCanAutomate) == 0) continue;
            constexpr int32 frames = 256;
            // In a block of 256 frames the value is 0 at frame 0, 1 at frame 128 and the default
            // at frame 255. Ending on the default returns each parameter to it before the next one
            // is moved.
            running.block.inputChanges.addPoint(info.id, 0, 0.0);
            running.block.inputChanges.addPoint(info.id, frames / 2, 1.0);
            running.block.inputChanges.addPoint(info.id, frames - 1, info.defaultNormalizedValue);
            if (Reason bad = running.run(frames); !bad.empty())
                return bad + " (automating " + idText(info.id) + ")";
        }
        return {};
    });
    checked("process a note-on/off pair", [&]() -> Reason {
        running.block.inputEvents.add(noteOn(0, 64, 0.9f));
        running.block.inputEvents.add(noteOff(100, 64));
        // Begins at frame 200 and ends in the next block, at its last frame 255, so one note
        // crosses a block boundary while note 64 begins and ends inside one block.
        running.block.inputEvents.add(noteOn(200, 67, 0.3f, 1));
        if (Reason bad = running.run(256); !bad.empty()) return bad;
        running.block.inputEvents.add(noteOff(255, 67, 0.0f, 1));
        return running.run(256);
    });
    checked("process with and without a process context", [&]() -> Reason {
        running.block.inputEvents.add(noteOn(10, 72, 0.7f));
        if (Reason bad = running.run(128); !bad.empty()) return bad + " (with a context)";
        running.block.inputEvents.add(noteOff(10, 72));
        // The context is optional in VST 3, so a plug-in has to work without tempo and position.
        // The note begun with a context ends without one.
        if (Reason bad = running.run(128, [](ProcessData& d) { d.processContext = nullptr; });
            !bad.empty())
            return bad + " (without a context)";
        return {};
    });
    // Stops in the reverse order of the start, also when the start failed part of the way; the
    // answers are not judged here, since validTransitions has done so.
    plugin.setProcessing(false);
    plugin.setActive(false);
}

//--- state ---

void stateChecks(Suite& suite, PluginInstance& plugin) {
    // Taken once, before any check sets a state: it is both the material for the damaged states
    // and what the processor must still answer at the end.
    const std::optional<std::string> state = plugin.componentState();
    suite.check("processor state round trip", [&]() -> Reason {
        if (!state) return "getState did not answer kResultOk";
        if (tresult r = plugin.setComponentState(*state); r != kResultOk)
            return "setState of its own state answered " + code(r);
        // Compared byte for byte, so a processor has to write the same state in the same form each
        // time.
        const auto again = plugin.componentState();
        if (!again || *again != *state) return "the state read back differs from the state set";
        return {};
    });
    suite.check("controller setComponentState", [&]() -> Reason {
        if (!state) return "no processor state";
        // Gives the processor's state to the controller, as a host does when it opens a project,
        // so that both halves show the same values.
        if (tresult r = plugin.transferComponentState(); r != kResultOk)
            return "setComponentState answered " + code(r);
        return {};
    });
    // Taken after the transfer above, which may have changed what the controller stores.
    const std::optional<std::string> controllerState = plugin.controllerState();
    suite.check("controller state round trip", [&]() -> Reason {
        if (!controllerState) return "getState did not answer kResultOk";
        // Only the answer is judged; the state is not read back and compared as the processor's
        // is.
        if (tresult r = plugin.setControllerState(*controllerState); r != kResultOk)
            return "setState of its own state answered " + code(r);
        return {};
    });
    suite.check("truncated or garbage state refused", [&]() -> Reason {
        if (!state) return "no processor state";
        // Cut short, or not a state at all: each is refused, and the state
        // held before stays as it was.
        auto damaged = [](const std::string& bytes) {
            // From a state of 10 bytes this makes its first 5, its first 1, and a text that is no
            // state. The minimum keeps the length within a state that is empty.
            return std::array<std::pair<const char*, std::string>, 3>{{
                {"half of a state", bytes.substr(0, bytes.size() / 2)},
                {"the first byte of a state",
                 bytes.substr(0, std::min<std::size_t>(1, bytes.size()))},
                {"garbage", std::string("\x01\xff garbage \x7f not a state at all")},
            }};
        };
        for (const auto& [what, bytes] : damaged(*state)) {
            // For a very short state a cut may change nothing: the first byte of a one-byte state
            // is that state. It is then valid and must not be expected to fail.
            if (bytes == *state) continue;
            if (plugin.setComponentState(bytes) == kResultOk)
                return std::string("the processor's setState accepts ") + what;
            // The controller reads the same bytes from a stream of its own, because it too is
            // given the processor's state and has to refuse a damaged one.
            auto stream = memoryStream(bytes);
            if (plugin.controller()->setComponentState(stream.get()) == kResultOk)
                return std::string("the controller's setComponentState accepts ") + what;
        }
        // A controller that keeps no state of its own has nothing to cut short, so this part is
        // passed over.
        if (controllerState && !controllerState->empty()) {
            for (const auto& [what, bytes] : damaged(*controllerState)) {
                if (bytes == *controllerState) continue;
                if (plugin.setControllerState(bytes) == kResultOk)
                    return std::string("the controller's setState accepts ") + what;
            }
        }
        // Read after all the attempts, so a refused state that was taken over in part shows up
        // here.
        const auto after = plugin.componentState();
        if (!after || *after != *state) return "a refused state changed the processor's state";
        return {};
    });
}

//--- connection, component handler, view ---

Reason connection(PluginInstance& plugin) {
    // Declared before wiring and therefore destroyed after it, so the plain pointers held there
    // are valid when its destructor disconnects.
    auto processor = plugin.componentAs<IConnectionPoint>();
    auto controller = plugin.controllerAs<IConnectionPoint>();
    if (!processor && !controller) return {}; // neither side talks to the other
    if (!processor || !controller) return "only one side is an IConnectionPoint";
    // Each side connects to a proxy of the host's, which forwards to the
    // other side; whatever happens, both are disconnected before the proxies go.
    struct Wiring {
        IConnectionPoint* processor;
        IConnectionPoint* controller;
        // Members go only after the destructor's body has run, so the proxies still exist while
        // the two sides are told to let go of them.
        ConnectionProxy toController, toProcessor;
        bool processorConnected = false, controllerConnected = false;
        ~Wiring() {
            if (processorConnected) processor->disconnect(&toController);
            if (controllerConnected) controller->disconnect(&toProcessor);
        }
    } wiring{processor.get(), controller.get(), {}, {}};
    // The processor is handed the proxy that leads to the controller, and below the controller the
    // one that leads to the processor; neither sees the other directly.
    if (tresult r = processor->connect(&wiring.toController); r != kResultOk)
        return "the processor's connect answered " + code(r);
    // Set right after the success, so that an early return from here on disconnects this side.
    wiring.processorConnected = true;
    wiring.toController.connect(controller);
    if (tresult r = controller->connect(&wiring.toProcessor); r != kResultOk)
        return "the controller's connect answered " + code(r);
    wiring.controllerConnected = true;
    wiring.toProcessor.connect(processor);
    // An id that no plug-in is expected to know: the message may be ignored or refused, but the
    // answer must be a known result.
    auto message = plugin.createMessage("validator.unknown");
    if (!message) return "the host context made no message";
    // Sent through the proxy, so the forwarding is tested along with the receiver.
    if (tresult r = wiring.toProcessor.notify(message); !isResultCode(r))
        return "the processor's notify of an unknown message answered " + code(r);
    if (tresult r = wiring.toController.notify(message); !isResultCode(r))
        return "the controller's notify of an unknown message answered " + code(r);
    // Asked directly: a null message has to be refused by the processor itself.
    if (tresult r = processor->notify(nullptr); r == kResultOk)
        return "the processor's notify accepts no message";
    // Cleared before the call, so that the destructor does not disconnect this side a second time,
    // even when the answer is an error.
    wiring.processorConnected = false;
    if (tresult r = processor->disconnect(&wiring.toController); r != kResultOk)
        return "the processor's disconnect answered " + code(r);
    wiring.controllerConnected = false;
    if (tresult r = controller->disconnect(&wiring.toProcessor); r != kResultOk)
        return "the controller's disconnect answered " + code(r);
    return {};
}

Reason componentHandler(PluginInstance& plugin) {
    // Lives only in this function, so the instance's own handler is put back below before it goes;
    // the controller would otherwise keep a pointer to a destroyed object.
    ComponentHandler other;
    if (tresult r = plugin.controller()->setComponentHandler(&other); r != kResultOk)
        return "setComponentHandler answered " + code(r);
    if (tresult r = plugin.controller()->setComponentHandler(&plugin.handler()); r != kResultOk)
        return "setComponentHandler (back to the first) answered " + code(r);
    return {};
}

Reason createView(PluginInstance& plugin) {
    // False: createView returns a reference that belongs to the caller, which the pointer takes
    // over. No view is a valid answer, since a plug-in need not have an editor.
    IPtr<IPlugView> view(plugin.controller()->createView(ViewType::kEditor), false);
    if (view) {
        // Merely a question. The view is not attached to a window, so either answer will do as
        // long as it is a known result.
        const tresult x11 = view->isPlatformTypeSupported(kPlatformTypeX11EmbedWindowID);
        if (!isResultCode(x11)) return "isPlatformTypeSupported answered " + code(x11);
        ViewRect rect{};
        // The size is judged only when the view gives one, as it may not know it before it is
        // attached.
        if (view->getSize(&rect) == kResultOk && (rect.getWidth() < 0 || rect.getHeight() < 0))
            return "the editor's size is negative";
    }
    // Held by a pointer as well, so a view that is wrongly made is still released.
    IPtr<IPlugView> unknown(plugin.controller()->createView("no such view"), false);
    if (unknown) return "createView answers a view for an unknown name";
    return {};
}

int run(const std::string& bundle) {
    std::string error;
    Target t;
    t.module = Module::load(bundle, error);
    if (!t.module) {
        std::cerr << "velto-host: " << error << "\n";
        return 1;
    }
    t.classes = t.module->classes();
    t.processorClass = t.module->findClass(t.classes, kVstAudioEffectClass);
    t.controllerClass = t.module->findClass(t.classes, kVstComponentControllerClass);
    Suite suite;
    suite.check("factory info", [&] { return factoryInfo(t); });
    suite.check("class infos", [&] { return classInfos(t); });
    suite.check("classes create", [&] { return classesCreate(t); });
    suite.check("initialize and terminate, repeated", [&] { return initializeTerminate(t); });

    InstanceOptions options;
    // The host connects the two halves through its proxies, so most checks meet the plug-in as it
    // is in use; the connection check makes an instance without this.
    options.connection = Connection::Proxied;
    // Gives null without trying when there is no processor class, which classInfos has already
    // reported.
    auto fresh = [&]() -> std::unique_ptr<PluginInstance> {
        return t.processorClass ? PluginInstance::create(t.module, error, options) : nullptr;
    };
    auto plugin = fresh();
    // Everything from here on needs an instance, so the run ends; the failure is printed directly
    // and not counted by the suite.
    if (!plugin) {
        std::printf("[failed] instance: %s\n", error.c_str());
        return 1;
    }
    suite.check("controller class id", [&] { return controllerClassId(t, *plugin); });
    {
        // An instance of its own, gone at the end of this block, so the out-of-order calls leave
        // no trace on the one the other checks share.
        auto scratch = fresh();
        suite.check("invalid state transitions answered", [&]() -> Reason {
            return scratch ? invalidTransitions(*scratch) : "no second instance: " + error;
        });
    }
    suite.check("valid state transitions", [&] { return validTransitions(*plugin); });
    suite.check("bus infos", [&] { return busInfos(plugin->component()); });
    suite.check("bus activation", [&] { return busActivation(plugin->component()); });
    suite.check("bus arrangements", [&] { return busArrangements(*plugin); });

    IEditController* controller = plugin->controller();
    // The remaining checks ask the controller, so without one the run ends here as it does without
    // an instance.
    if (!controller) {
        std::printf("[failed] controller: the processor's controller was not created\n");
        return 1;
    }
    suite.check("parameter count", [&] { return parameterCount(controller); });
    suite.check("parameter infos", [&] { return parameterInfoValid(controller); });
    suite.check("parameter text round trips", [&] { return parameterStrings(controller); });
    suite.check("parameter plain and normalized", [&] { return parameterConversions(controller); });
    // Units and MIDI mapping are optional interfaces: a controller without one gets no line for
    // it, neither passed nor failed.
    if (auto unitInfo = plugin->controllerAs<IUnitInfo>())
        suite.check("units", [&] { return units(controller, unitInfo); });
    if (auto mapping = plugin->controllerAs<IMidiMapping>())
        suite.check("midi mapping",
                    [&] { return midiMapping(plugin->component(), controller, mapping); });

    // Runs after validTransitions has left the instance inactive and leaves it inactive itself, so
    // the state checks find a plug-in at rest.
    processingChecks(suite, *plugin);
    stateChecks(suite, *plugin);

    {
        InstanceOptions unconnected;
        // The check makes and ends the connection itself; on an instance already connected it
        // would be connecting a second time.
        unconnected.connection = Connection::None;
        auto loose = PluginInstance::create(t.module, error, unconnected);
        suite.check("connection through the host's proxies", [&]() -> Reason {
            return loose ? connection(*loose) : "no unconnected instance: " + error;
        });
    }
    suite.check("component handler", [&] { return componentHandler(*plugin); });
    suite.check("createView", [&] { return createView(*plugin); });

    std::printf("%s: %d check%s failed\n", bundle.c_str(), suite.failed,
                suite.failed == 1 ? "" : "s");
    // Any number of failures gives 1; the number itself is only in the printed line.
    return suite.failed == 0 ? 0 : 1;
}

} // namespace

// The parser writes into the shared string and the returned function reads it later; the copy of
// the pointer in the lambda keeps it alive between the two.
Command addValidateCommand(CLI::App& app) {
    auto bundle = std::make_shared<std::string>();
    CLI::App* sub = app.add_subcommand(
        "validate", "Run a VST 3 validator's standard checks on a bundle, one line per check");
    sub->add_option("bundle", *bundle, "the .vst3 bundle folder (or its binary)")->required();
    return {sub, [bundle] { return run(*bundle); }};
}

} // namespace velto::host::cli
