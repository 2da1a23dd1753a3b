#include "component/processor.h"

#include "banks/sampler_pad_overrides.h"
#include "ccmap/cc_map_json.h"
#include "component/bank_recall.h"
#include "component/class_ids.h"
#include "component/host_events.h"
#include "diagnostics/note_counters.h"
#include "diagnostics/runtime_health.h"
#include "engine/staggered_storage.h"
#include "persistence/state_document.h"
#include "product/declaration.h"
#include "product/entry_guard.h"
#include "product/message_ids.h"
#include "product/message_text.h"
#include "product/stream_text.h"

#include "pluginterfaces/vst/vstspeaker.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <limits>
#include <memory>
#include <new>

namespace velto {

using namespace Steinberg;
using namespace Steinberg::Vst;

namespace {

int32 productParameterCount() {
    return static_cast<int32>(paramCount());
}

// How often an unchanged transport is pushed again, so that the position the
// controller reads stays fresh: twice its poll rate (30 per second).
constexpr double kTransportRefreshPerSecond = 60.0;
// Where the context gives no rate to count by.
constexpr double kTransportFallbackRate = 48000.0;

constexpr double kNotSupplied = std::numeric_limits<double>::quiet_NaN();

// Whether two facts stand at the same place in time (bit for bit, so that a
// position that is not a number equals itself).
bool sameTime(const TransportFact& a, const TransportFact& b) {
    return a.projectTimeSamples == b.projectTimeSamples &&
           std::memcmp(&a.ppqPosition, &b.ppqPosition, sizeof a.ppqPosition) == 0 &&
           std::memcmp(&a.barPositionPpq, &b.barPositionPpq, sizeof a.barPositionPpq) == 0;
}

// Whether two contexts agree in every field a fact is made of, bit for bit:
// then so do their facts (but for the frame). The fields are compared as
// two runs of bytes, from the rate to the project time and from the
// musical position to the metre, without the padding after the state.
bool sameReadings(const ProcessContext& a, const ProcessContext& b) {
    constexpr std::size_t kTimeFrom = offsetof(ProcessContext, sampleRate);
    constexpr std::size_t kTimeTo = offsetof(ProcessContext, systemTime);
    constexpr std::size_t kMusicFrom = offsetof(ProcessContext, projectTimeMusic);
    constexpr std::size_t kMusicTo = offsetof(ProcessContext, chord);
    const auto* x = reinterpret_cast<const unsigned char*>(&a);
    const auto* y = reinterpret_cast<const unsigned char*>(&b);
    return a.state == b.state &&
           std::memcmp(x + kTimeFrom, y + kTimeFrom, kTimeTo - kTimeFrom) == 0 &&
           std::memcmp(x + kMusicFrom, y + kMusicFrom, kMusicTo - kMusicFrom) == 0;
}

// One fact from the host's context. What the host does not supply keeps the
// default fact's value; a musical position it does not supply is not a
// number, which the transport message writes as null.
TransportFact transportFactOf(const ProcessContext& c, uint64_t atFrame) {
    TransportFact f;
    f.atFrame = atFrame;
    f.source = static_cast<uint8_t>(TransportSource::host);
    f.playing = (c.state & ProcessContext::kPlaying) != 0;
    f.recording = (c.state & ProcessContext::kRecording) != 0;
    f.looping = (c.state & ProcessContext::kCycleActive) != 0;
    f.hasTempo = (c.state & ProcessContext::kTempoValid) != 0;
    f.hasTimeSignature = (c.state & ProcessContext::kTimeSigValid) != 0;
    f.hasPosition = (c.state & ProcessContext::kProjectTimeMusicValid) != 0;
    f.hasLoop = (c.state & ProcessContext::kCycleValid) != 0;
    if (f.hasTempo) f.tempo = c.tempo;
    if (f.hasTimeSignature) {
        f.numerator = c.timeSigNumerator;
        f.denominator = c.timeSigDenominator;
    }
    f.ppqPosition = f.hasPosition ? c.projectTimeMusic : kNotSupplied;
    f.barPositionPpq =
        (c.state & ProcessContext::kBarPositionValid) != 0 ? c.barPositionMusic : kNotSupplied;
    if (f.hasLoop) {
        f.loopStartPpq = c.cycleStartMusic;
        f.loopEndPpq = c.cycleEndMusic;
    }
    f.sampleRate = c.sampleRate;
    f.projectTimeSamples = c.projectTimeSamples;
    return f;
}

} // namespace

VeltoProcessor::VeltoProcessor() {
    setControllerClass(controllerUid());
}

VeltoProcessor::VeltoProcessor(KernelModule* module) : engine_(module) {
    setControllerClass(controllerUid());
}

VeltoProcessor::~VeltoProcessor() {
    unwatchBankStaging();
    staging_.abandon();
}

void* VeltoProcessor::operator new(std::size_t size) {
    static_assert(alignof(VeltoProcessor) <= kStaggerLine);
    void* storage = allocateStaggered(size);
    if (storage == nullptr) throw std::bad_alloc();
    return storage;
}

void VeltoProcessor::operator delete(void* storage) noexcept {
    freeStaggered(storage);
}

FUnknown* VeltoProcessor::createInstance(void* context) {
    // Nothing may throw into the host: a processor that cannot be built is null.
    return guardedEntry("create processor", static_cast<FUnknown*>(nullptr), [context] {
        auto* processor = new VeltoProcessor();
        // The factory registers the class with the bundle's capabilities.
        if (context != nullptr)
            processor->engine_.setCapabilities(
                *static_cast<const product::ProductCapabilities*>(context));
        return static_cast<FUnknown*>(static_cast<IAudioProcessor*>(processor));
    });
}

tresult PLUGIN_API VeltoProcessor::initialize(FUnknown* context) {
    return guardedEntry("IComponent::initialize", kResultFalse, [&]() -> tresult {
        const tresult result = Component::initialize(context);
        if (result != kResultOk) return result;
        // Each event bus carries all 16 MIDI channels: a host that reads the
        // count as the channels it may send or ask the MIDI mapping about
        // would otherwise keep everything but channel 1 from the plug-in,
        // which plays and passes every channel.
        constexpr int32 kMidiChannels = 16;
        for (int32 i = 0; i < engine_.eventInputCount(); ++i)
            addEventInput(STR16("Event In"), kMidiChannels);
        for (int32 i = 0; i < engine_.eventOutputCount(); ++i)
            addEventOutput(STR16("Event Out"), kMidiChannels);
        return result;
    });
}

// ------------------------------------------------------------ setup, activation

bool VeltoProcessor::engineSetUp() {
    if (engine_.setup(processSetup.sampleRate, processSetup.maxSamplesPerBlock)) return true;
    sendRuntimeDiagnostics(true);
    return false;
}

tresult PLUGIN_API VeltoProcessor::setupProcessing(ProcessSetup& setup) {
    return guardedEntry("IAudioProcessor::setupProcessing", kResultFalse, [&]() -> tresult {
        // AudioEffect stores the setup, or refuses a sample size we cannot process.
        if (AudioEffect::setupProcessing(setup) != kResultOk) return kResultFalse;
        if (!engineSetUp()) return kResultFalse;
        refreshHostFacts();
        return kResultOk;
    });
}

tresult PLUGIN_API VeltoProcessor::setActive(TBool state) {
    return guardedEntry("IComponent::setActive", kResultFalse, [&]() -> tresult {
        // Each activation gives the engine a fresh kernel instance; deactivating
        // keeps the engine as it is.
        if (state && !engineSetUp()) return kResultFalse;
        const tresult result = Component::setActive(state);
        if (result != kResultOk) return result;
        if (state) {
            // Never while processing: the audio thread's transport state
            // starts again with the activation's frames.
            hasTransportBaseline_ = false;
            transportFrames_ = 0;
            framesSinceTransportPush_ = 0;
            refreshHostFacts();
        }
        return kResultOk;
    });
}

tresult PLUGIN_API VeltoProcessor::setBusArrangements(SpeakerArrangement* inputs, int32 numIns,
                                                      SpeakerArrangement* outputs, int32 numOuts) {
    return guardedEntry("IAudioProcessor::setBusArrangements", kResultFalse, [&]() -> tresult {
        // No audio buses: the only arrangement there is to accept is "none".
        if (numIns != 0 || numOuts != 0) return kResultFalse;
        AudioEffect::setBusArrangements(inputs, 0, outputs, 0);
        refreshHostFacts();
        return kResultOk;
    });
}

tresult PLUGIN_API VeltoProcessor::canProcessSampleSize(int32 symbolicSampleSize) {
    return symbolicSampleSize == kSample32 ? kResultTrue : kResultFalse;
}

uint32 PLUGIN_API VeltoProcessor::getLatencySamples() {
    return static_cast<uint32>(std::max(engine_.latencyFrames(), 0));
}

// ------------------------------------------------------------ the audio thread

tresult PLUGIN_API VeltoProcessor::process(ProcessData& data) {
    if (data.symbolicSampleSize != kSample32) return kResultFalse;
    midi_.beginBlock(data.numSamples);
    queueParameterChanges(data.inputParameterChanges);
    midi_.route(engine_, data.outputParameterChanges);
    queueNoteEvents(data.inputEvents);
    engine_.processBlock(nullptr, 0, nullptr, 0, std::max(data.numSamples, 0));
    drainMidiOutput(data.outputEvents);
    publishNoteCounts();
    captureTransport(data.processContext, data.numSamples);
    return kResultOk;
}

void VeltoProcessor::publishNoteCounts() {
    const uint64_t counts = (static_cast<uint64_t>(notesOut_) << 32) | notesIn_;
    // The audio thread is the only writer: its own relaxed load sees its own
    // last store, and a block without notes leaves the cache line alone.
    if (counts != noteCounts_.load(std::memory_order_relaxed))
        noteCounts_.store(counts, std::memory_order_relaxed);
}

void VeltoProcessor::captureTransport(const ProcessContext* context, int32 numSamples) {
    const uint64_t atFrame = transportFrames_;
    const auto frames = static_cast<uint64_t>(std::max(numSamples, 0));
    transportFrames_ += frames;
    if (context == nullptr) return;
    // A plain load first: the exchange is a read-modify-write the audio
    // thread need not pay for on every block.
    if (transportResetRequested_.load(std::memory_order_relaxed) &&
        transportResetRequested_.exchange(false, std::memory_order_acq_rel))
        hasTransportBaseline_ = false;
    // A host that hands the context of the last fact again (as it may while
    // its transport stands still) costs no more than this comparison.
    if (hasTransportBaseline_ && sameReadings(*context, transportContext_)) {
        framesSinceTransportPush_ += frames;
        return;
    }
    const TransportFact fact = transportFactOf(*context, atFrame);
    const double rate = fact.sampleRate > 0 ? fact.sampleRate : kTransportFallbackRate;
    // A fact that only moved on in time is pushed when due; one that did not
    // even move (a host that repeats its context) never again.
    const bool due =
        static_cast<double>(framesSinceTransportPush_) >= rate / kTransportRefreshPerSecond &&
        !sameTime(fact, transportBaseline_);
    if (hasTransportBaseline_ && !due && !fact.differsFrom(transportBaseline_)) {
        framesSinceTransportPush_ += frames;
        return;
    }
    transportRing_.push(fact);
    std::memcpy(&transportContext_, context, sizeof transportContext_);
    transportBaseline_ = fact;
    hasTransportBaseline_ = true;
    framesSinceTransportPush_ = frames;
}

void VeltoProcessor::queueParameterChanges(IParameterChanges* changes) {
    if (changes == nullptr) return;
    const int32 queues = changes->getParameterCount();
    for (int32 q = 0; q < queues; ++q) {
        IParamValueQueue* queue = changes->getParameterData(q);
        if (queue == nullptr) continue;
        const int32 points = queue->getPointCount();
        if (points <= 0) continue;
        const ParamID id = queue->getParameterId();
        // A MIDI proxy carries a message to pass on, never a value for the kernel.
        if (MidiProxy proxy; midiProxyFromId(id, proxy)) {
            midi_.takeQueue(proxy, *queue, engine_);
            continue;
        }
        if (id >= static_cast<ParamID>(productParameterCount())) continue;
        // Every point goes to the engine, so a ramp arrives as timed changes.
        for (int32 p = 0; p < points; ++p) {
            int32 offset = 0;
            ParamValue value = 0;
            if (queue->getPoint(p, offset, value) != kResultOk) continue;
            engine_.pushParamNormalized(id, value, offset);
        }
    }
}

void VeltoProcessor::queueNoteEvents(IEventList* events) {
    if (events == nullptr) return;
    const int32 count = events->getEventCount();
    // Each event is read once, whole, into `e` and from there into the
    // engine's queue. Zeroed once, not for each event: a host's getEvent
    // writes all of it.
    Event e{};
    // Counted in a local, which stays in a register across the host's calls.
    uint32 notes = 0;
    for (int32 i = 0; i < count; ++i) {
        if (events->getEvent(i, e) != kResultOk) continue;
        const uint32 route = engine_.eventRouteForInput(e.busIndex);
        // A full engine queue drops the event: nothing here can do better.
        switch (e.type) {
        case Event::kNoteOnEvent:
            ++notes;
            if (e.noteOn.velocity > 0.0f)
                engine_.pushNoteOn(e.noteOn.pitch, e.noteOn.velocity, e.sampleOffset, route,
                                   static_cast<uint32>(e.noteOn.channel));
            else // a note-on at velocity 0 is a note-off, as in MIDI
                engine_.pushNoteOff(e.noteOn.pitch, e.sampleOffset, route,
                                    static_cast<uint32>(e.noteOn.channel));
            break;
        case Event::kNoteOffEvent:
            ++notes;
            engine_.pushNoteOff(e.noteOff.pitch, e.noteOff.velocity, e.sampleOffset, route,
                                static_cast<uint32>(e.noteOff.channel));
            break;
        case Event::kPolyPressureEvent:
            ++notes;
            engine_.pushPolyPressure(e.polyPressure.pitch, e.polyPressure.pressure, e.sampleOffset,
                                     route, static_cast<uint32>(e.polyPressure.channel));
            break;
        default:
            break;
        }
    }
    notesIn_ += notes;
}

void VeltoProcessor::drainMidiOutput(IEventList* output) {
    if (output == nullptr) return;
    const int32 count = engine_.midiOutputCount();
    const MidiOutputEvent* records = engine_.midiOutput();
    const int32 controllers = midi_.outputCount();
    const MidiControllerOut* messages = midi_.outputs();
    int32 c = 0;
    // Written whole for each event (component/host_events.h); the host may
    // change it in addEvent, which takes it by reference.
    Event e;
    // A host list that is full stays full for the rest of the block.
    auto addControllers = [&](int32 untilFrame) {
        for (; c < controllers && messages[c].frame <= untilFrame; ++c) {
            writeControllerEvent(messages[c], e);
            if (output->addEvent(e) != kResultOk) return false;
        }
        return true;
    };
    int32 added = 0; // note events, counted as notesIn_ is
    auto countAdded = [&] { notesOut_ += static_cast<uint32>(added); };
    for (int32 i = 0; i < count; ++i) {
        // At one frame the controllers go first: a program change or a pedal
        // that arrived with a note is in force for that note.
        if (c < controllers && !addControllers(records[i].frame)) return countAdded();
        if (!writeHostEvent(records[i], e)) continue;
        if (output->addEvent(e) != kResultOk) return countAdded();
        ++added;
    }
    countAdded();
    if (c < controllers) addControllers(std::numeric_limits<int32>::max());
}

// ------------------------------------------------------------ state

tresult PLUGIN_API VeltoProcessor::setState(IBStream* state) {
    return guardedEntry("IComponent::setState", kResultFalse, [&]() -> tresult {
        if (state == nullptr) return kResultFalse;
        const std::string text = readWholeStream(*state, FailedReadBytes::kept);

        auto parsed = std::make_unique<StateChunk>();
        if (!parseStateJson(text.data(), text.size(), *parsed)) return kResultFalse;

        // The values are stored as read; the kernel clamps and rounds them when
        // they reach it with the next block. A value that is not finite would be
        // refused by the kernel at every chunk (and saved as null): the parameter
        // keeps the value it has.
        for (uint32 i = 0; i < paramCount(); ++i)
            if (parsed->hasValue[i] && std::isfinite(parsed->values[i]))
                engine_.setParamValue(i, parsed->values[i]);
        if (parsed->variation >= 0) engine_.setVariation(parsed->variation);
        if (parsed->hasCcMap) adoptCcMap(parsed->ccMap);
        // The document's pad overrides replace the published ones; a document
        // without any clears them. A set the engine refuses (a pad with an empty
        // id) clears them too, so that no pads of an earlier state outlive the
        // restore. Nothing here can make a restore fail.
        if (!parsed->hasPadOverrides || !engine_.publishSamplerPadOverrides(parsed->padOverrides))
            engine_.publishSamplerPadOverrides(SamplerPadOverrides{});
        recallBank(*parsed);
        return kResultOk;
    });
}

tresult PLUGIN_API VeltoProcessor::getState(IBStream* state) {
    return guardedEntry("IComponent::getState", kResultFalse, [&]() -> tresult {
        if (state == nullptr) return kResultFalse;
        // Audio-thread diagnostics would otherwise wait unseen until the next
        // setup: a save is the main thread's regular moment to report them.
        if (engine_.realtimeDiagnosticsPending()) sendRuntimeDiagnostics(false);

        StateDocumentOut document;
        for (uint32 i = 0; i < paramCount(); ++i)
            document.values[i] = engine_.paramValue(i);
        document.variation = engine_.variation();
        document.ccMap = hasCcMap_ ? &ccMap_ : nullptr;
        // The writer leaves an empty set out: it restores as no pads, the same.
        const auto pads = engine_.publishedSamplerPadOverrides();
        document.pads = pads.get();
        BankStateRefOut bank;
        std::string instrument;
        if (fillBankStateRef(engine_, bankSource_, bankLocator_, lastPresetId_, bank, instrument))
            document.bank = &bank;
        std::string text = writeStateJson(document);
        if (text.size() > static_cast<std::size_t>(std::numeric_limits<int32>::max()))
            return kResultFalse;
        const auto size = static_cast<int32>(text.size());
        int32 written = 0;
        const tresult result = state->write(text.data(), size, &written);
        // A stream that took only part of the document has not saved the state.
        if (result == kResultOk && written != size) return kResultFalse;
        return result;
    });
}

// ------------------------------------------------------------ messages

tresult PLUGIN_API VeltoProcessor::terminate() {
    unwatchBankStaging();
    staging_.abandon();
    hasPendingBankRequest_ = false;
    return AudioEffect::terminate();
}

tresult PLUGIN_API VeltoProcessor::notify(IMessage* message) {
    return guardedEntry("IConnectionPoint::notify", kResultFalse, [&]() -> tresult {
        // Where the host's run loop does not watch the worker, the controller's
        // cadence messages bring a finished load here.
        takeFinishedBankLoad();
        if (message == nullptr) return kInvalidArgument;
        const char* id = message->getMessageID();
        IAttributeList* attributes = message->getAttributes();

        if (idIs(id, msg::kTransportPoll)) {
            answerTransportPoll(attributes);
            return kResultOk;
        }
        if (idIs(id, msg::kFeedDrain)) {
            drainControllerActivity();
            sendNoteCounters();
            return kResultOk;
        }
        if (idIs(id, msg::kResetCounters)) {
            resetNoteCounters();
            return kResultOk;
        }
        if (idIs(id, msg::kPresetLoaded)) {
            receivePresetLoaded(attributes);
            return kResultOk;
        }
        if (idIs(id, msg::kPadOverrides)) {
            receivePadOverrides(attributes);
            return kResultOk;
        }
        if (idIs(id, msg::kLoadRuntimeBank)) {
            receiveRuntimeBankRequest(attributes);
            return kResultOk;
        }
        // The processor stages no resources.
        if (idIs(id, msg::kStageResourceSlot)) return kResultFalse;
        if (idIs(id, msg::kCcMap)) {
            receiveCcMap(attributes);
            return kResultOk;
        }
        // The SDK's own handling (its text message) reads the attribute list
        // without checking that there is one; without one it has nothing to do.
        if (attributes == nullptr) return kResultFalse;
        return AudioEffect::notify(message);
    });
}

void VeltoProcessor::receivePresetLoaded(IAttributeList* attributes) {
    const void* data = nullptr;
    uint32 size = 0;
    if (!jsonAttribute(attributes, data, size) || size == 0) {
        lastPresetId_.clear();
        return;
    }
    lastPresetId_.assign(static_cast<const char*>(data), size);
}

void VeltoProcessor::receiveRuntimeBankRequest(IAttributeList* attributes) {
    const void* data = nullptr;
    uint32 size = 0;
    if (!jsonAttribute(attributes, data, size)) return;
    const RuntimeBankRequest request =
        parseRuntimeBankRequest(static_cast<const char*>(data), size);
    // Nothing is read for a product that plays no samples, whatever the path.
    if (!engine_.playsSamples()) {
        refuseRuntimeBankRequest(request);
        return;
    }
    if (request.path.empty()) {
        const std::string reply = encodeRuntimeBankReply(
            runtimeBankOutcomeName(RuntimeBankOutcome::BankMissing), "", nullptr);
        sendAttributeMessage(msg::kRuntimeBankResult, reply.data(), reply.size());
        return;
    }
    if (staging_.busy()) {
        pendingBankRequest_ = request; // a newer request replaces an older waiting one
        hasPendingBankRequest_ = true;
        return;
    }
    startRuntimeBankLoad(request);
}

void VeltoProcessor::refuseRuntimeBankRequest(const RuntimeBankRequest& request) {
    recordRuntimeBankNotPlayed(engine_, request.source);
    sendRuntimeDiagnostics(false);
    const std::string reply =
        encodeRuntimeBankReply(runtimeBankOutcomeName(RuntimeBankOutcome::TooLarge),
                               product::kNoSampleBanksMessage, nullptr);
    sendAttributeMessage(msg::kRuntimeBankResult, reply.data(), reply.size());
}

void VeltoProcessor::startRuntimeBankLoad(const RuntimeBankRequest& request) {
    if (!staging_.start(request)) {
        RuntimeBankLoad refused;
        refused.message = "no worker thread for the bank load";
        answerRuntimeBankRequest(request, std::move(refused));
        return;
    }
    watchBankStaging();
}

void VeltoProcessor::takeFinishedBankLoad() {
    RuntimeBankRequest request;
    RuntimeBankLoad load;
    if (!staging_.take(request, load)) return;
    unwatchBankStaging();
    answerRuntimeBankRequest(request, std::move(load));
    if (hasPendingBankRequest_ && !staging_.busy()) {
        hasPendingBankRequest_ = false;
        startRuntimeBankLoad(pendingBankRequest_);
    }
}

void VeltoProcessor::answerRuntimeBankRequest(const RuntimeBankRequest& request,
                                              RuntimeBankLoad&& load) {
    std::string error;
    const RuntimeBankOutcome outcome =
        publishRuntimeBankLoad(engine_, std::move(load), request.source, error);
    std::shared_ptr<const StagedBank> bank;
    if (outcome == RuntimeBankOutcome::Ok) {
        bank = engine_.publishedRuntimeBank();
        bankSource_ = request.source;
        bankLocator_ = request.path;
        bankSha256_ = request.sha256;
        bankInstrument_ = bank ? bank->instrumentId : request.instrument;
    } else {
        sendRuntimeDiagnostics(false);
    }
    const std::string reply =
        encodeRuntimeBankReply(runtimeBankOutcomeName(outcome), error, bank.get());
    sendAttributeMessage(msg::kRuntimeBankResult, reply.data(), reply.size());
}

RuntimeBankOutcome VeltoProcessor::loadRuntimeBankFromPath(const std::string& path,
                                                           const std::string& source,
                                                           const std::string& instrument,
                                                           std::string& error) {
    const RuntimeBankOutcome outcome = stageRuntimeBank(engine_, path, source, instrument, error);
    if (outcome != RuntimeBankOutcome::Ok) sendRuntimeDiagnostics(false);
    return outcome;
}

void VeltoProcessor::forgetBankReference() {
    bankSource_.clear();
    bankLocator_.clear();
    bankSha256_.clear();
    bankInstrument_.clear();
}

void VeltoProcessor::recallBank(const StateChunk& chunk) {
    const BankStateRef& ref = chunk.bank;
    if (!engine_.playsSamples()) {
        // The reference is not followed: no folder is read, no cache looked
        // at. The parameters are all that such a product restores.
        forgetBankReference();
        engine_.publishEmptyRuntimeBank();
        if (ref.present && (ref.id[0] != '\0' || bankReferenceRecallable(ref))) {
            recordBankRecallNotPlayed(engine_, ref.id);
            sendRuntimeDiagnostics(false);
        }
        return;
    }
    if (bankReferenceRecallable(ref)) {
        std::string path, error;
        RuntimeBankOutcome outcome = RuntimeBankOutcome::BankMissing;
        if (bankRecallPath(ref, path, error)) {
            outcome = loadRuntimeBankFromPath(path, ref.source, ref.instrument, error);
        } else {
            recordRuntimeBankFailure(engine_, outcome, error, ref.source);
            sendRuntimeDiagnostics(false);
        }
        if (outcome == RuntimeBankOutcome::Ok) {
            // The reference is remembered as saved (a hosted bank by its
            // locator, not by the cache folder), so that the next save writes
            // it back unchanged.
            bankSource_ = ref.source;
            bankLocator_ = ref.locator;
            bankSha256_ = ref.sha256;
            bankInstrument_ = ref.instrument;
            return;
        }
        forgetBankReference();
    }
    if (!bankLocator_.empty() || ref.hasLocator) engine_.publishEmptyRuntimeBank();
    recallSampleBank(engine_, chunk);
}

void VeltoProcessor::receivePadOverrides(IAttributeList* attributes) {
    const void* data = nullptr;
    uint32 size = 0;
    if (!jsonAttribute(attributes, data, size)) return;
    SamplerPadOverrides pads;
    if (!parseSamplerPadOverridesJson(static_cast<const char*>(data), size, pads)) return;
    engine_.publishSamplerPadOverrides(pads);
}

void VeltoProcessor::receiveCcMap(IAttributeList* attributes) {
    const void* data = nullptr;
    uint32 size = 0;
    if (!jsonAttribute(attributes, data, size)) return;
    CcMap map; // the default map, which the text's bindings fill
    if (!parseCcMapJson(static_cast<const char*>(data), size, map)) return;
    adoptCcMap(map);
}

void VeltoProcessor::adoptCcMap(const CcMap& map) {
    ccMap_ = map;
    hasCcMap_ = true;
    // Without memory for the copy the audio thread keeps routing by the map
    // before; the state still saves this one.
    midi_.publishMap(ccMap_);
}

void VeltoProcessor::drainControllerActivity() {
    midi_.collectRetiredMaps();
    CcActivityRecord records[CcActivityFeed::kControllers];
    static_assert(sizeof records == 3 * CcActivityFeed::kControllers, "three bytes a record");
    const uint32 n =
        midi_.drainActivity(CcActivityFeed::nowMs(), records, CcActivityFeed::kControllers);
    if (n > 0) sendAttributeMessage(msg::kMidiCcActivity, records, n * sizeof records[0]);
}

void VeltoProcessor::answerTransportPoll(IAttributeList* attributes) {
    int64 reset = 0;
    const bool resetAsked =
        attributes != nullptr && attributes->getInt("reset", reset) == kResultOk && reset != 0;
    if (resetAsked) transportResetRequested_.store(true, std::memory_order_release);
    TransportFact fact;
    if (transportRing_.drainLatest(fact)) {
        heldTransport_ = fact;
        hasHeldTransport_ = true;
    } else if (!resetAsked || !hasHeldTransport_) {
        return; // nothing new, and nothing the controller has forgotten
    }
    sendAttributeMessage(msg::kTransport, &heldTransport_, sizeof heldTransport_);
}

void VeltoProcessor::sendNoteCounters() {
    const uint64_t counts = noteCounts_.load(std::memory_order_relaxed);
    NoteCounters record;
    record.notesIn = static_cast<uint32_t>(counts) - static_cast<uint32_t>(noteCountsBaseline_);
    record.notesOut =
        static_cast<uint32_t>(counts >> 32) - static_cast<uint32_t>(noteCountsBaseline_ >> 32);
    sendAttributeMessage(msg::kNoteCounters, &record, sizeof record);
}

void VeltoProcessor::resetNoteCounters() {
    noteCountsBaseline_ = noteCounts_.load(std::memory_order_relaxed);
}

bool VeltoProcessor::sendAttributeMessage(const char* id, const void* data, std::size_t size) {
    if (size > std::numeric_limits<uint32>::max()) return false;
    IPtr<IMessage> message = owned(allocateMessage());
    if (!message) return false;
    IAttributeList* attributes = message->getAttributes();
    if (attributes == nullptr) return false;
    message->setMessageID(id);
    attributes->setBinary("json", data, static_cast<uint32>(size));
    sendMessage(message);
    return true;
}

void VeltoProcessor::captureHostFacts(HostFacts& facts) const {
    facts.sampleRate = processSetup.sampleRate;
    facts.maxBlockFrames = processSetup.maxSamplesPerBlock;
    switch (processSetup.processMode) {
    case kPrefetch:
        facts.processMode = static_cast<int32_t>(HostProcessMode::prefetch);
        break;
    case kOffline:
        facts.processMode = static_cast<int32_t>(HostProcessMode::offline);
        break;
    default:
        facts.processMode = static_cast<int32_t>(HostProcessMode::realtime);
        break;
    }
    facts.sampleSize = processSetup.symbolicSampleSize == kSample64 ? 64 : 32;
    facts.latencySamples = engine_.latencyFrames();
    facts.tailKind = static_cast<uint8_t>(HostTailKind::unreported);
    facts.tailSamples = 0;
    facts.internalSampleRate = 0.0;
    for (HostBusFact& bus : facts.buses)
        bus = HostBusFact{};
    facts.busCount = 0;
    // This product has no audio buses; a shell product with some lists them
    // here, inputs first.
    const BusList* lists[] = {&audioInputs, &audioOutputs};
    for (const BusList* list : lists) {
        const bool input = list == &audioInputs;
        for (std::size_t i = 0; i < list->size(); ++i) {
            auto* bus = FCast<AudioBus>((*list)[i].get());
            if (bus == nullptr) continue;
            const SpeakerArrangement arrangement = bus->getArrangement();
            const char* layout = arrangement == SpeakerArr::kStereo ? "stereo"
                                 : arrangement == SpeakerArr::kMono ? "mono"
                                                                    : nullptr;
            const std::string id = (input ? "in" : "out") + std::to_string(i);
            facts.addBus(id.c_str(), input, SpeakerArr::getChannelCount(arrangement),
                         bus->isActive(), layout);
        }
    }
}

void VeltoProcessor::refreshHostFacts() {
    HostFacts facts;
    // The identity is the controller's to learn; the processor keeps whatever
    // its stored record holds.
    std::memcpy(facts.hostName, hostFacts_.hostName, sizeof facts.hostName);
    std::memcpy(facts.hostVersion, hostFacts_.hostVersion, sizeof facts.hostVersion);
    facts.validatorHost = hostFacts_.validatorHost;
    captureHostFacts(facts);
    hostFacts_ = facts;
    sendAttributeMessage(msg::kHostFacts, &hostFacts_, sizeof hostFacts_);
}

void VeltoProcessor::sendRuntimeDiagnostics(bool lifecycleFailed) {
    engine_.drainRuntimeDiagnostics();
    // The report is written from a private copy of the ring.
    const auto ring = std::make_unique<velto_runtime_diagnostic_ring>(engine_.diagnosticRing());
    const std::string report = writeRuntimeHealthJson(
        *ring, product::thisProduct().identity.moduleId, product::thisProduct().identity.version,
        engine_.hostRate(), engine_.maxBlockFrames(), lifecycleFailed);
    sendAttributeMessage(msg::kRuntimeDiagnostics, report.data(), report.size());
}

} // namespace velto
