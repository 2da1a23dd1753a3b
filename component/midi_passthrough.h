#pragma once
// MidiPassthrough: the processor's side of everything in a block that is not a
// note. A VST 3 host delivers controllers, channel pressure, pitch bend and
// program changes as changes of the controller's hidden MIDI proxies
// (product/midi_proxies.h), and the plug-in's output replaces the track's
// MIDI, so what the product does not use must be handed back:
//
// - each proxy change becomes one MIDI message at its sample offset, and the
//   block's messages are put in time order, for the processor to merge with
//   the engine's notes;
// - a controller that a binding of the CC map takes is consumed instead: the
//   CC router resolves it (range, curve, encoding, takeover) into parameter
//   changes, which go to the engine at the controller's offset and to the
//   host's output parameter changes, so that the controller, the editor and
//   the host's automation see them;
// - every controller message is recorded in the activity feed for the page.
//
// Threads: publishMap, collectRetiredMaps and drainActivity on the main
// thread, also while processing runs; beginBlock, takeQueue and route on the
// audio thread, where nothing allocates, locks or waits, and a block without
// proxy changes costs one relaxed load.

#include "ccmap/cc_activity_feed.h"
#include "ccmap/cc_map_store.h"
#include "ccmap/cc_router.h"
#include "engine/kernel_engine.h"
#include "product/midi_proxies.h"

#include "pluginterfaces/vst/ivstparameterchanges.h"

#include <algorithm>
#include <cstdint>

namespace velto {

// One MIDI message for the host's output, as a legacy MIDI CC output event.
struct MidiControllerOut {
    int32_t frame;      // sample offset in the block
    uint16_t order;     // arrival in the block: equal frames keep it
    uint8_t controller; // 0 to 127, or kMidiProxyChannelPressure, PitchBend, ProgramChange
    uint8_t channel;    // 0 to 15
    uint8_t value;      // 0 to 127; pitch bend's low seven bits
    uint8_t value2;     // pitch bend's high seven bits, else 0
};

// A proxy's normalized value as the MIDI value the host made it from: clamped
// to [0, 1], times the proxy's largest value and rounded half away from zero,
// as std::lround would, without its library call (once for every point of
// every proxy). `normalized` is finite.
inline uint32_t proxyMidiValue(uint32_t controller, double normalized) noexcept {
    const double scaled = std::clamp(normalized, 0.0, 1.0) * double(midiProxyMaxValue(controller));
    // Doubling is exact: for t = floor(2x), x >= 0 rounds half away from zero
    // to (t + 1) / 2, with no sum that could itself round up (as x + 0.5 does
    // for the largest double below 0.5).
    return (static_cast<uint32_t>(scaled * 2.0) + 1) >> 1;
}

class MidiPassthrough {
public:
    // Messages one block can carry; the rest of a crowded block is dropped and
    // reported once as a realtime diagnostic.
    static constexpr int32_t kMaxMessages = 2048;
    // Resolutions one controller message can produce (one per binding).
    static constexpr uint32_t kMaxResolutions = kCcMapCapacity;

    MidiPassthrough();
    MidiPassthrough(const MidiPassthrough&) = delete;
    MidiPassthrough& operator=(const MidiPassthrough&) = delete;

    // ---- main thread ----

    // Makes `map` the one the audio thread routes by, from its next block on.
    bool publishMap(const CcMap& map) { return store_.publish(map); }
    // Frees the maps the audio thread has let go of.
    void collectRetiredMaps() { store_.collect(); }
    // The controllers seen since the last drain (at most one per number in
    // 33 ms, with its latest value; channels 1 to 16).
    uint32_t drainActivity(int64_t nowMs, CcActivityRecord* out, uint32_t capacity) {
        return activity_.drain(nowMs, out, capacity);
    }

    // ---- audio thread ----

    // Starts a block of `frames` frames: the last block's messages are gone,
    // and a newly published map is taken up.
    void beginBlock(int32_t frames) noexcept;
    // The points of one proxy's queue, as messages at their offsets.
    void takeQueue(const MidiProxy& proxy, Steinberg::Vst::IParamValueQueue& queue,
                   KernelEngine& engine) noexcept;
    // Puts the block's messages in time order, records the controllers in the
    // activity feed and resolves the bound ones onto the engine's parameters
    // (reported in `outputChanges`, which may be null); what is left is the
    // output.
    void route(KernelEngine& engine, Steinberg::Vst::IParameterChanges* outputChanges) noexcept;

    // The block's output messages, in time order.
    int32_t outputCount() const { return count_; }
    const MidiControllerOut* outputs() const { return messages_; }

private:
    void adoptPublishedMap() noexcept;
    void sortMessages() noexcept;
    // Resolves one bound controller message; the resolutions go to the engine
    // and the host.
    void resolveBound(const MidiControllerOut& message, KernelEngine& engine,
                      Steinberg::Vst::IParameterChanges* outputChanges) noexcept;
    static double readParam(void* self, uint32_t param);

    CcMapStore store_;
    CcMap map_;            // audio thread: the published map the router reads
    CcRouterState router_; // belongs to map_
    CcActivityFeed activity_;
    ParamArray<double> current_{}; // audio thread: parameters as the router last left them
    MidiControllerOut messages_[kMaxMessages];
    int32_t count_ = 0;
    int32_t lastFrame_ = 0;   // the block's last frame
    bool inOrder_ = true;     // messages_ arrived in frame order
    bool overflowed_ = false; // this block dropped messages
};

} // namespace velto
