#include "tests/engine/scripted_kernel.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace velto::test {
namespace {

constexpr std::size_t kCallCapacity = 1 << 16;

ScriptedKernel& k() {
    return ScriptedKernel::get();
}

extern "C" {
void apiRuntimeInit(void) {
    k().runtimeInit();
}
void apiSetPanicSink(velto_kernel_panic_sink sink, void* context) {
    k().setPanicSink(sink, context);
}
void apiCollect(void) {}
double apiAbiVersion(void) {
    return 2;
}
double apiCreate(uint32_t maxBlock, uint32_t in, uint32_t out, double rate) {
    return k().create(maxBlock, in, out, rate);
}
void apiInputView(uint32_t h, float** data, size_t* count) {
    k().view(KernelEntry::InputView, h, data, count);
}
void apiOutputView(uint32_t h, float** data, size_t* count) {
    k().view(KernelEntry::OutputView, h, data, count);
}
double apiPushEvent(uint32_t h, uint32_t kind, uint32_t frame, uint32_t a, double value) {
    return k().pushEvent(h, kind, frame, a, value);
}
double apiPushChannelEvent(uint32_t h, uint32_t kind, uint32_t frame, uint32_t a, uint32_t channel,
                           double value) {
    return k().pushEvent(h, kind, frame, a, value, channel);
}
double apiOutputChannel(uint32_t h, uint32_t i) {
    return k().output(KernelEntry::OutputChannel, h, i);
}
double apiProcess(uint32_t h, uint32_t frames) {
    return k().process(h, frames);
}
double apiOutputCount(uint32_t h) {
    return k().outputCount(h);
}
double apiOutputFrame(uint32_t h, uint32_t i) {
    return k().output(KernelEntry::OutputFrame, h, i);
}
double apiOutputKind(uint32_t h, uint32_t i) {
    return k().output(KernelEntry::OutputKind, h, i);
}
double apiOutputA(uint32_t h, uint32_t i) {
    return k().output(KernelEntry::OutputA, h, i);
}
double apiOutputB(uint32_t h, uint32_t i) {
    return k().output(KernelEntry::OutputB, h, i);
}
double apiReset(uint32_t h) {
    return k().resetInstance(h);
}
double apiDestroy(uint32_t h) {
    return k().destroy(h);
}
void apiPushEvents(uint32_t h, const velto_kernel_event* events, uint32_t count, double* statuses) {
    k().pushEvents(h, events, count, statuses);
}
double apiReadOutputs(uint32_t h, velto_kernel_output* outputs, uint32_t capacity) {
    return k().readOutputs(h, outputs, capacity);
}
double apiRunCall(uint32_t h, const velto_kernel_event* events, uint32_t count, double* statuses,
                  uint32_t frames, velto_kernel_output* outputs, uint32_t capacity,
                  double* outputCount) {
    if (count > 0) apiPushEvents(h, events, count, statuses);
    const double status = apiProcess(h, frames);
    const double read = status == 0 ? apiReadOutputs(h, outputs, capacity) : 0;
    if (outputCount) *outputCount = read;
    return status;
}
}

// Last, the properties: 0, shared state (the engine serialises every call).
const velto_kernel_api kTable = {
    apiRuntimeInit, apiSetPanicSink,
    apiCollect,     apiAbiVersion,
    apiCreate,      apiInputView,
    apiOutputView,  apiPushEvent,
    apiProcess,     apiOutputCount,
    apiOutputFrame, apiOutputKind,
    apiOutputA,     apiOutputB,
    apiReset,       apiDestroy,
    nullptr,        nullptr,
    nullptr,        nullptr,
    nullptr,        0,
};

const velto_kernel_api kBatchedTable = {
    apiRuntimeInit,   apiSetPanicSink,
    apiCollect,       apiAbiVersion,
    apiCreate,        apiInputView,
    apiOutputView,    apiPushEvent,
    apiProcess,       apiOutputCount,
    apiOutputFrame,   apiOutputKind,
    apiOutputA,       apiOutputB,
    apiReset,         apiDestroy,
    apiPushEvents,    apiReadOutputs,
    nullptr,          apiPushChannelEvent,
    apiOutputChannel, 0,
};

const velto_kernel_api kOneEntryTable = {
    apiRuntimeInit,   apiSetPanicSink,
    apiCollect,       apiAbiVersion,
    apiCreate,        apiInputView,
    apiOutputView,    apiPushEvent,
    apiProcess,       apiOutputCount,
    apiOutputFrame,   apiOutputKind,
    apiOutputA,       apiOutputB,
    apiReset,         apiDestroy,
    apiPushEvents,    apiReadOutputs,
    apiRunCall,       apiPushChannelEvent,
    apiOutputChannel, 0,
};

// The transposer's rounding: nearest integer, halves up.
double roundHalfUp(double x) {
    return std::floor(x + 0.5);
}

} // namespace

ScriptedKernel& ScriptedKernel::get() {
    static ScriptedKernel kernel;
    return kernel;
}

ScriptedKernel::ScriptedKernel() {
    calls_.reserve(kCallCapacity);
}

const velto_kernel_api* ScriptedKernel::api() const {
    return &kTable;
}

const velto_kernel_api* ScriptedKernel::batchedApi() const {
    return &kBatchedTable;
}

const velto_kernel_api* ScriptedKernel::oneEntryApi() const {
    return &kOneEntryTable;
}

const velto_kernel_api* ScriptedKernel::table(int which) const {
    return which == 0 ? api() : which == 1 ? batchedApi() : oneEntryApi();
}

const char* ScriptedKernel::tableName(int which) {
    return which == 0 ? "OneByOne" : which == 1 ? "Batched" : "OneEntry";
}

void ScriptedKernel::reset(KernelScript script) {
    script_ = std::move(script);
    for (Instance& inst : instances_)
        inst = Instance{};
    calls_.clear();
    processCalls_ = 0;
    sink_ = nullptr;
    sinkContext_ = nullptr;
    overlaps_.store(0);
}

std::vector<KernelCall> ScriptedKernel::callsOf(KernelEntry entry) const {
    std::vector<KernelCall> out;
    for (const KernelCall& call : calls_)
        if (call.entry == entry) out.push_back(call);
    return out;
}

int ScriptedKernel::liveInstances() const {
    int live = 0;
    for (const Instance& inst : instances_)
        live += inst.live ? 1 : 0;
    return live;
}

ScriptedKernel::Entry::Entry(ScriptedKernel& kernel) : kernel_(kernel) {
    if (kernel_.inCall_.fetch_add(1) != 0) kernel_.overlaps_.fetch_add(1);
}

ScriptedKernel::Entry::~Entry() {
    kernel_.inCall_.fetch_sub(1);
}

void ScriptedKernel::record(KernelEntry entry, uint32_t handle, uint32_t kind, uint32_t frame,
                            uint32_t a, double value, double result) {
    if (script_.record && calls_.size() < calls_.capacity())
        calls_.push_back(KernelCall{entry, handle, kind, frame, a, value, result});
}

ScriptedKernel::Instance* ScriptedKernel::instanceFor(uint32_t handle) {
    if (handle < 1 || handle > kMaxInstances) return nullptr;
    Instance& inst = instances_[handle - 1];
    return inst.live ? &inst : nullptr;
}

void ScriptedKernel::runtimeInit() {
    Entry entry(*this);
    for (Instance& inst : instances_)
        inst = Instance{};
    record(KernelEntry::RuntimeInit, 0, 0, 0, 0, 0, 0);
}

void ScriptedKernel::setPanicSink(velto_kernel_panic_sink sink, void* context) {
    Entry entry(*this);
    sink_ = sink;
    sinkContext_ = context;
    record(KernelEntry::SetPanicSink, 0, 0, 0, 0, 0, 0);
}

double ScriptedKernel::create(uint32_t maxBlock, uint32_t in, uint32_t out, double rate) {
    Entry entry(*this);
    double handle = 0;
    const bool valid = rate > 0 && std::isfinite(rate) && maxBlock >= 1 &&
                       maxBlock <= VELTO_KERNEL_MAX_FRAMES && in == 0 && out == 0;
    const bool refused =
        script_.creation == KernelScript::Creation::Refuse ||
        (script_.creation == KernelScript::Creation::RefuseUnless48k && rate != 48000.0);
    if (valid && !refused) {
        for (uint32_t slot = 0; slot < kMaxInstances; ++slot) {
            if (instances_[slot].live) continue;
            instances_[slot] = Instance{};
            instances_[slot].live = true;
            instances_[slot].maxBlock = maxBlock;
            handle = slot + 1;
            break;
        }
    }
    record(KernelEntry::Create, 0, in, out, maxBlock, rate, handle);
    return handle;
}

void ScriptedKernel::view(KernelEntry which, uint32_t handle, float** data, size_t* count) {
    Entry entry(*this);
    if (data != nullptr) *data = emptyView_;
    if (count != nullptr) *count = 0;
    record(which, handle, 0, 0, 0, 0, 0);
}

double ScriptedKernel::pushEvent(uint32_t handle, uint32_t kind, uint32_t frame, uint32_t a,
                                 double value, uint32_t channel) {
    Entry entry(*this);
    double status = 0;
    Instance* inst = instanceFor(handle);
    bool kindValid = false;
    switch (kind) {
    case VELTO_KERNEL_EVENT_PARAMETER:
        kindValid = a < 3;
        break;
    case VELTO_KERNEL_EVENT_NOTE_ON:
        kindValid = a <= 127 && ((value >= 0 && value <= 1) || (value >= 2 && value <= 3));
        break;
    case VELTO_KERNEL_EVENT_NOTE_OFF:
    case VELTO_KERNEL_EVENT_CONTROL_CHANGE:
    case VELTO_KERNEL_EVENT_POLY_PRESSURE:
        kindValid = a <= 127 && value >= 0 && value <= 1;
        break;
    default:
        break;
    }
    if (inst == nullptr || frame >= inst->maxBlock)
        status = 1;
    else if (!kindValid || (kind != VELTO_KERNEL_EVENT_PARAMETER && channel > 15))
        status = 2;
    else if (!std::isfinite(value) || inst->queued >= VELTO_KERNEL_MAX_EVENTS)
        status = 3;
    else if (inst->queued > 0 && inst->queue[inst->queued - 1].frame > frame)
        status = 4;
    else
        inst->queue[inst->queued++] = Event{kind, frame, a, static_cast<float>(value), channel};
    record(KernelEntry::PushEvent, handle, kind, frame, a, value, status);
    return status;
}

bool ScriptedKernel::applyParameter(Instance& inst, uint32_t index, double value) {
    if (std::isnan(value)) return false;
    switch (index) {
    case 0:
        inst.on = value;
        return true;
    case 1:
        inst.semitones = roundHalfUp(std::fmin(std::fmax(value, -36), 36));
        return true;
    case 2:
        inst.octave = roundHalfUp(std::fmin(std::fmax(value, -3), 3));
        return true;
    default:
        return false;
    }
}

// Notes and pressure are shifted by the current parameters alike (pressure
// whether or not its key sounds) and keep their value and channel.
bool ScriptedKernel::handleNote(Instance& inst, const Event& event) {
    if (event.kind != VELTO_KERNEL_EVENT_NOTE_ON && event.kind != VELTO_KERNEL_EVENT_NOTE_OFF &&
        event.kind != VELTO_KERNEL_EVENT_POLY_PRESSURE)
        return false;
    double note = event.a;
    if (inst.on >= 0.5) note += inst.semitones + 12 * inst.octave;
    if (note < 0 || note > 127) return true;
    if (inst.outCount >= VELTO_KERNEL_MAX_EVENT_OUTPUTS) return false;
    inst.out[inst.outCount++] = ScriptedOutput{double(event.kind), double(event.frame), note,
                                               event.value, double(event.channel)};
    return true;
}

double ScriptedKernel::process(uint32_t handle, uint32_t frames) {
    Entry entry(*this);
    volatile int spin = 0;
    for (int i = 0; i < script_.processSpin; ++i)
        spin = spin + 1;
    const int call = processCalls_++;
    Instance* inst = instanceFor(handle);
    double status = 0;
    if (inst == nullptr || frames > inst->maxBlock) {
        status = 1;
    } else if (script_.trapText != nullptr) {
        if (sink_ != nullptr)
            sink_(sinkContext_, reinterpret_cast<const uint8_t*>(script_.trapText),
                  std::strlen(script_.trapText), 0x1234);
        if (script_.afterTrap != nullptr) script_.afterTrap();
        std::fflush(stderr);
        std::_Exit(70);
    } else {
        for (int failing : script_.failingProcessCalls)
            if (failing == call) status = 2;
    }
    if (status == 0) {
        inst->outCount = 0;
        // Per frame: every parameter of the frame first, then the notes in
        // queue order.
        for (int h = 0; h < inst->queued && status == 0; ++h) {
            const Event& first = inst->queue[h];
            if (first.frame >= frames) break;
            if (h > 0 && inst->queue[h - 1].frame == first.frame) continue;
            int end = h;
            while (end < inst->queued && inst->queue[end].frame == first.frame)
                ++end;
            for (int i = h; i < end; ++i)
                if (inst->queue[i].kind == VELTO_KERNEL_EVENT_PARAMETER &&
                    !applyParameter(*inst, inst->queue[i].a, inst->queue[i].value))
                    status = 2;
            for (int i = h; i < end && status == 0; ++i)
                if (inst->queue[i].kind != VELTO_KERNEL_EVENT_PARAMETER &&
                    !handleNote(*inst, inst->queue[i]))
                    status = 2;
        }
        if (status == 0) {
            inst->queued = 0;
            if (!script_.fixedOutputs.empty()) {
                inst->outCount = 0;
                for (const ScriptedOutput& out : script_.fixedOutputs)
                    if (inst->outCount < VELTO_KERNEL_MAX_EVENT_OUTPUTS)
                        inst->out[inst->outCount++] = out;
            }
        } else {
            inst->outCount = 0;
        }
    }
    record(KernelEntry::Process, handle, 0, frames, 0, 0, status);
    return status;
}

double ScriptedKernel::outputCount(uint32_t handle) {
    Entry entry(*this);
    Instance* inst = instanceFor(handle);
    double count = inst == nullptr ? 0 : inst->outCount;
    if (script_.reportedOutputCount) count = *script_.reportedOutputCount;
    record(KernelEntry::OutputCount, handle, 0, 0, 0, 0, count);
    return count;
}

double ScriptedKernel::output(KernelEntry which, uint32_t handle, uint32_t index) {
    Entry entry(*this);
    Instance* inst = instanceFor(handle);
    double value = 0;
    if (inst != nullptr && index < static_cast<uint32_t>(inst->outCount)) {
        const ScriptedOutput& out = inst->out[index];
        switch (which) {
        case KernelEntry::OutputKind:
            value = out.kind;
            break;
        case KernelEntry::OutputFrame:
            value = out.frame;
            break;
        case KernelEntry::OutputA:
            value = out.a;
            break;
        case KernelEntry::OutputChannel:
            value = out.channel;
            break;
        default:
            value = out.b;
            break;
        }
    }
    record(which, handle, 0, 0, index, 0, value);
    return value;
}

double ScriptedKernel::resetInstance(uint32_t handle) {
    Entry entry(*this);
    Instance* inst = instanceFor(handle);
    double status = 1;
    if (inst != nullptr) {
        inst->on = 1;
        inst->semitones = 0;
        inst->octave = 0;
        inst->queued = 0;
        inst->outCount = 0;
        status = 0;
    }
    record(KernelEntry::Reset, handle, 0, 0, 0, 0, status);
    return status;
}

double ScriptedKernel::destroy(uint32_t handle) {
    Entry entry(*this);
    Instance* inst = instanceFor(handle);
    double status = 1;
    if (inst != nullptr) {
        inst->live = false;
        status = 0;
    }
    record(KernelEntry::Destroy, handle, 0, 0, 0, 0, status);
    return status;
}

// The batched entries hold no entry mark of their own: each one-by-one call
// they make marks itself, so an overlapping caller is still caught.
void ScriptedKernel::pushEvents(uint32_t handle, const velto_kernel_event* events, uint32_t count,
                                double* statuses) {
    record(KernelEntry::PushEvents, handle, 0, 0, count, 0, 0);
    for (uint32_t i = 0; i < count; ++i)
        statuses[i] = pushEvent(handle, events[i].kind, events[i].frame, events[i].a,
                                events[i].value, events[i].channel);
}

double ScriptedKernel::readOutputs(uint32_t handle, velto_kernel_output* outputs,
                                   uint32_t capacity) {
    record(KernelEntry::ReadOutputs, handle, 0, 0, capacity, 0, 0);
    const double count = outputCount(handle);
    for (uint32_t i = 0; i < capacity && double(i) < count; ++i)
        outputs[i] = velto_kernel_output{
            output(KernelEntry::OutputFrame, handle, i), output(KernelEntry::OutputKind, handle, i),
            output(KernelEntry::OutputA, handle, i), output(KernelEntry::OutputB, handle, i),
            output(KernelEntry::OutputChannel, handle, i)};
    return count;
}

} // namespace velto::test
