#include "component/midi_passthrough.h"

#include <algorithm>
#include <cmath>

namespace velto {

using namespace Steinberg;
using namespace Steinberg::Vst;

namespace {

bool earlier(const MidiControllerOut& a, const MidiControllerOut& b) {
    return a.frame != b.frame ? a.frame < b.frame : a.order < b.order;
}

} // namespace

MidiPassthrough::MidiPassthrough() {
    router_.reset(&map_);
}

void MidiPassthrough::beginBlock(int32_t frames) noexcept {
    count_ = 0;
    lastFrame_ = std::max(frames - 1, 0);
    inOrder_ = true;
    overflowed_ = false;
    if (store_.changedHint()) [[unlikely]]
        adoptPublishedMap();
}

void MidiPassthrough::adoptPublishedMap() noexcept {
    store_.takeChanged();
    {
        CcMapReadScope scope(store_);
        // The same bindings again (a restore, the controller's echo) keep what
        // the router remembers: a picked-up binding stays picked up.
        if (!sameBindings(map_, scope.map())) {
            map_ = scope.map();
            router_.reset(&map_);
        }
    }
    // This thread holds no map now: a second pass moves the store's epoch on
    // past the replaced map, so that the main thread can free it without
    // waiting for the next publication.
    CcMapReadScope pass(store_);
}

void MidiPassthrough::takeQueue(const MidiProxy& proxy, IParamValueQueue& queue,
                                KernelEngine& engine) noexcept {
    const int32 points = queue.getPointCount();
    for (int32 p = 0; p < points; ++p) {
        int32 offset = 0;
        ParamValue value = 0;
        if (queue.getPoint(p, offset, value) != kResultOk || !std::isfinite(value)) continue;
        if (count_ == kMaxMessages) [[unlikely]] {
            if (!overflowed_)
                engine.recordRealtimeDiagnostic(VELTO_DIAG_EVENT_REJECTED, VELTO_SEVERITY_ERROR,
                                                VELTO_PHASE_PROCESS);
            overflowed_ = true;
            return;
        }
        const uint32_t v = proxyMidiValue(proxy.controller, value);
        const int32_t frame = std::clamp<int32_t>(offset, 0, lastFrame_);
        MidiControllerOut& m = messages_[count_];
        m.frame = frame;
        m.order = static_cast<uint16_t>(count_);
        m.controller = proxy.controller;
        m.channel = proxy.channel;
        m.value = static_cast<uint8_t>(v & 0x7F);
        m.value2 = static_cast<uint8_t>(proxy.controller == kMidiProxyPitchBend ? v >> 7 : 0);
        if (count_ > 0 && frame < messages_[count_ - 1].frame) inOrder_ = false;
        ++count_;
    }
}

void MidiPassthrough::sortMessages() noexcept {
    // A host hands one queue per proxy, so two proxies in a block usually
    // interleave; std::sort neither allocates nor throws.
    if (!inOrder_) std::sort(messages_, messages_ + count_, earlier);
}

void MidiPassthrough::route(KernelEngine& engine, IParameterChanges* outputChanges) noexcept {
    if (count_ == 0) return;
    sortMessages();
    const bool mapped = map_.count > 0;
    if (mapped) {
        for (uint32_t i = 0; i < paramCount(); ++i)
            current_[i] = engine.paramNormalized(i);
    }
    int32_t kept = 0;
    for (int32_t i = 0; i < count_; ++i) {
        const MidiControllerOut& m = messages_[i];
        if (m.controller < 128) {
            activity_.record(m.controller, m.channel + 1, m.value);
            if (mapped && ccBound(map_, m.controller, m.channel + 1)) {
                resolveBound(m, engine, outputChanges);
                continue; // the binding consumes its controller
            }
        }
        messages_[kept++] = m;
    }
    count_ = kept;
}

void MidiPassthrough::resolveBound(const MidiControllerOut& m, KernelEngine& engine,
                                   IParameterChanges* outputChanges) noexcept {
    CcResolution resolutions[kMaxResolutions];
    const uint32_t n = ccResolve(map_, m.controller, m.channel + 1, m.value, &router_,
                                 &MidiPassthrough::readParam, this, resolutions, kMaxResolutions);
    for (uint32_t r = 0; r < n; ++r) {
        const CcResolution& res = resolutions[r];
        current_[res.param] = res.normalized;
        engine.pushParamNormalized(res.param, res.normalized, m.frame);
        if (outputChanges == nullptr) continue;
        int32 queueIndex = 0;
        IParamValueQueue* queue = outputChanges->addParameterData(res.param, queueIndex);
        int32 pointIndex = 0;
        if (queue != nullptr) queue->addPoint(m.frame, res.normalized, pointIndex);
    }
}

double MidiPassthrough::readParam(void* self, uint32_t param) {
    return static_cast<MidiPassthrough*>(self)->current_[param];
}

} // namespace velto
