#include "tests/engine/passthrough_kernel.h"

#include <cstring>

namespace velto::test {
namespace {

constexpr uint32_t kFrames = VELTO_KERNEL_MAX_FRAMES;
constexpr uint32_t kHandle = 1;

struct Echo {
    double frame;
    double a;
    double b;
};

struct State {
    bool live = false;
    float input[2 * kFrames] = {};
    float output[2 * kFrames] = {};
    uint64_t processed = 0;
    int processCalls = 0;
    int failCall = -1;
    uint32_t lastFrame = 0;
    Echo echoes[VELTO_KERNEL_MAX_EVENT_OUTPUTS] = {};
    uint32_t echoCount = 0;
    uint32_t pendingCount = 0;
    Echo pending[VELTO_KERNEL_MAX_EVENTS] = {};
    PassthroughEvent log[PassthroughKernel::kLogCapacity] = {};
    std::size_t logCount = 0;
};

State gState;

bool known(uint32_t handle) {
    return handle == kHandle && gState.live;
}

extern "C" {
void ptRuntimeInit(void) {}
void ptSetPanicSink(velto_kernel_panic_sink, void*) {}
void ptCollect(void) {}
double ptAbiVersion(void) {
    return 2;
}

double ptCreate(uint32_t maxBlock, uint32_t, uint32_t, double rate) {
    if (gState.live || rate != 48000.0 || maxBlock == 0 || maxBlock > kFrames) return 0;
    gState.live = true;
    return kHandle;
}

void ptInputView(uint32_t, float** data, size_t* count) {
    *data = gState.input;
    *count = 2 * kFrames;
}

void ptOutputView(uint32_t, float** data, size_t* count) {
    *data = gState.output;
    *count = 2 * kFrames;
}

double ptPushEvent(uint32_t handle, uint32_t kind, uint32_t frame, uint32_t a, double value) {
    if (!known(handle) || frame >= kFrames) return 1;
    if (gState.pendingCount > 0 && frame < gState.lastFrame) return 4;
    if (gState.pendingCount >= VELTO_KERNEL_MAX_EVENTS) return 3;
    gState.lastFrame = frame;
    if (gState.logCount < PassthroughKernel::kLogCapacity)
        gState.log[gState.logCount++] = {kind, gState.processed + frame, a, value};
    gState.pending[gState.pendingCount++] = {double(frame), double(a),
                                             kind == VELTO_KERNEL_EVENT_NOTE_ON ? value : -1.0};
    return 0;
}

double ptProcess(uint32_t handle, uint32_t frames) {
    if (!known(handle) || frames > kFrames) return 1;
    const bool fail = gState.processCalls++ == gState.failCall;
    gState.echoCount = 0;
    for (uint32_t i = 0; i < gState.pendingCount; ++i)
        if (gState.pending[i].b >= 0.0) gState.echoes[gState.echoCount++] = gState.pending[i];
    gState.pendingCount = 0;
    gState.processed += frames;
    if (fail) {
        gState.echoCount = 0;
        return 2;
    }
    std::memcpy(gState.output, gState.input, frames * sizeof(float));
    std::memcpy(gState.output + kFrames, gState.input + kFrames, frames * sizeof(float));
    return 0;
}

double ptOutputCount(uint32_t handle) {
    return known(handle) ? gState.echoCount : 0;
}
double ptOutputKind(uint32_t handle, uint32_t i) {
    return known(handle) && i < gState.echoCount ? VELTO_KERNEL_EVENT_NOTE_ON : 0;
}
double ptOutputFrame(uint32_t handle, uint32_t i) {
    return known(handle) && i < gState.echoCount ? gState.echoes[i].frame : 0;
}
double ptOutputA(uint32_t handle, uint32_t i) {
    return known(handle) && i < gState.echoCount ? gState.echoes[i].a : 0;
}
double ptOutputB(uint32_t handle, uint32_t i) {
    return known(handle) && i < gState.echoCount ? gState.echoes[i].b : 0;
}
double ptReset(uint32_t handle) {
    return known(handle) ? 0 : 1;
}
double ptDestroy(uint32_t handle) {
    if (!known(handle)) return 1;
    gState.live = false;
    return 0;
}
}

// Last, the properties: 0, shared state (the engine serialises every call).
const velto_kernel_api kTable = {
    ptRuntimeInit, ptSetPanicSink,
    ptCollect,     ptAbiVersion,
    ptCreate,      ptInputView,
    ptOutputView,  ptPushEvent,
    ptProcess,     ptOutputCount,
    ptOutputFrame, ptOutputKind,
    ptOutputA,     ptOutputB,
    ptReset,       ptDestroy,
    nullptr,       nullptr,
    nullptr,       nullptr,
    nullptr,       0,
};

} // namespace

void PassthroughKernel::reset(int failCall) {
    gState = State{};
    gState.failCall = failCall;
}

const velto_kernel_api* PassthroughKernel::api() {
    return &kTable;
}
std::size_t PassthroughKernel::eventCount() {
    return gState.logCount;
}
const PassthroughEvent& PassthroughKernel::event(std::size_t i) {
    return gState.log[i];
}
uint64_t PassthroughKernel::processedFrames() {
    return gState.processed;
}

} // namespace velto::test
