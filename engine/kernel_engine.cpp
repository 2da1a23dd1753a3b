#include "engine/kernel_engine.h"

#include "engine/kernel_trace.h"
#include "product/params.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <cstring>

namespace velto {
namespace {

constexpr double kKernelRate = 48000.0;
constexpr double kMinRate = 0.000001;
constexpr double kMaxRate = 4000000.0;
constexpr uint64_t kMicrohertz = 1000000;

uint64_t gcd(uint64_t a, uint64_t b) {
    while (b != 0) {
        const uint64_t t = a % b;
        a = b;
        b = t;
    }
    return a;
}

// A kernel handle as the unsigned 32-bit integer the engine keeps; anything
// that is not a positive 32-bit number (NaN included) is no handle.
uint32_t handleFromKernel(double value) {
    if (!(value >= 1.0) || value > 4294967295.0) return 0;
    return static_cast<uint32_t>(value);
}

void zeroChannels(float* const* channels, int32_t count, int32_t frames) {
    if (channels == nullptr || count <= 0 || frames <= 0) return;
    for (int32_t c = 0; c < count; ++c)
        if (channels[c] != nullptr)
            std::memset(channels[c], 0, static_cast<std::size_t>(frames) * sizeof(float));
}

std::atomic<bool> gOutputChannelWarningShown{false};

} // namespace

KernelEngine::KernelEngine() : KernelEngine(KernelModule::builtIn()) {}

KernelEngine::KernelEngine(KernelModule* module)
    : module_(module), ring_(makeRuntimeDiagnosticRing()),
      caller_(module, {queue_, parameters_, output_, realtimeQueue_}, this) {}

KernelEngine::~KernelEngine() {
    destroyInstance();
}

// ---------------------------------------------------------------- setup

bool KernelEngine::validateFormat(double sampleRate, int32_t maxFrames, uint64_t& numerator,
                                  uint64_t& denominator) const {
    if (!std::isfinite(sampleRate) || sampleRate < kMinRate || sampleRate > kMaxRate) return false;
    const double micro = std::round(sampleRate * double(kMicrohertz));
    if (!std::isfinite(micro) || micro < 1.0 || micro >= 18446744073709551616.0) return false;
    const uint64_t m = static_cast<uint64_t>(micro);
    const uint64_t g = gcd(m, kMicrohertz);
    numerator = m / g;
    denominator = kMicrohertz / g;
    if (maxFrames < 1 || maxFrames > kMaxBlockFrames) return false;
    return std::isfinite(double(numerator) / double(denominator));
}

void KernelEngine::rejectFormat(double sampleRate, int32_t maxFrames) {
    recordDiagnostic(VELTO_DIAG_INVALID_CONFIGURATION, VELTO_SEVERITY_ERROR, VELTO_PHASE_CONFIGURE,
                     "host processing configuration is invalid", nullptr);
    std::fprintf(stderr,
                 "velto-plugin-shell: rejected host format (sampleRate=%.9g, maxBlockFrames=%d)\n",
                 sampleRate, maxFrames);
    if (maxFrames > kMaxBlockFrames)
        std::fprintf(stderr,
                     "velto-plugin-shell: maxBlockFrames exceeds the %d-frame ceiling; render long "
                     "fixtures as a LOOP of <=%d-frame blocks rather than declaring the whole "
                     "fixture as one block\n",
                     kMaxBlockFrames, kMaxBlockFrames);
}

bool KernelEngine::adoptFormat(double sampleRate, int32_t maxFrames, uint64_t& capacity) {
    uint64_t numerator = 0, denominator = 1;
    if (!validateFormat(sampleRate, maxFrames, numerator, denominator)) {
        rejectFormat(sampleRate, maxFrames);
        return false;
    }
    rateNumerator_ = numerator;
    rateDenominator_ = denominator;
    hostRate_ = double(numerator) / double(denominator);
    maxBlockFrames_ = maxFrames;
    capacity = RateAdapter::fifoCapacityFor(numerator, denominator, maxFrames);
    if (capacity <= RateAdapter::kMaxFifoCapacity) return true;
    recordDiagnostic(VELTO_DIAG_INVALID_CONFIGURATION, VELTO_SEVERITY_ERROR, VELTO_PHASE_CONFIGURE,
                     "host rate requires unsupported SRC FIFO capacity", nullptr);
    return false;
}

bool KernelEngine::setup(double sampleRate, int32_t maxFrames) {
    kernelReady_ = false;
    uint64_t capacity = 0;
    if (!adoptFormat(sampleRate, maxFrames, capacity)) return false;
    queue_.clear();
    output_.clear();
    parameters_.requestRepublish();

    openKernelTraceOnce();
    if (hasKernel()) module_->initialiseOnce();
    destroyInstance();
    const bool created = createInstance();
    traceSetup();
    if (!created) {
        refuseInstance();
        rateAdapter_.release(rateNumerator_, rateDenominator_);
        return false;
    }

    parameters_.resetShadow();
    openKernelViews();
    // Only a kernel with audio channels can run the audio path: an event-only
    // kernel (empty views, as this product's) gets neither FIFOs nor filter
    // tables, and activation builds nothing it never reads.
    if (inputViewCount_ > 0 || outputViewCount_ > 0)
        rateAdapter_.build(capacity, rateNumerator_, rateDenominator_);
    else
        rateAdapter_.release(rateNumerator_, rateDenominator_);
    kernelReady_ = true;
    return true;
}

void KernelEngine::traceSetup() {
    std::FILE* trace = kernelTraceFile();
    if (trace == nullptr) return;
    std::fprintf(trace, "S this=%p rate=%.17g kernelRate=%.17g handle=%u\n",
                 static_cast<const void*>(this), hostRate_, kernelRate_, instanceToken_);
    std::fflush(trace);
}

void KernelEngine::refuseInstance() {
    recordDiagnostic(VELTO_DIAG_KERNEL_CREATE_FAILED, VELTO_SEVERITY_FATAL, VELTO_PHASE_CONFIGURE,
                     "product kernel instance creation failed", nullptr);
    recordDiagnostic(VELTO_DIAG_ENGINE_UNAVAILABLE, VELTO_SEVERITY_FATAL, VELTO_PHASE_CONFIGURE,
                     "kernel runtime is unavailable after setup", nullptr);
    std::fprintf(stderr, "velto-plugin-shell: kernel setup failed at %.9g Hz\n", hostRate_);
}

void KernelEngine::openKernelViews() {
    KernelCallLock hold(*module_);
    module_->api()->input_view(instanceToken_, &inputView_, &inputViewCount_);
    module_->api()->output_view(instanceToken_, &outputView_, &outputViewCount_);
}

uint32_t KernelEngine::createAt(double rate) {
    if (!hasKernel()) return 0;
    // Creation changes what the handles name: under the module lock, which
    // per-instance calls of a kernel with per-instance state never take.
    KernelModuleLock hold(*module_);
    return handleFromKernel(module_->api()->create(kChunkFrames, 0, 0, rate));
}

bool KernelEngine::createInstance() {
    // A previous setup's conversion must not outlive its instance (the
    // reported latency depends on it).
    rateConverted_ = false;
    kernelRate_ = hostRate_;
    uint32_t handle = createAt(hostRate_);
    if (handle == 0) {
        kernelRate_ = kKernelRate;
        handle = createAt(kKernelRate);
        if (handle != 0) rateConverted_ = hostRate_ != kKernelRate;
    }
    instanceToken_ = handle;
    caller_.setInstance(handle);
    return handle != 0;
}

void KernelEngine::destroyInstance() {
    if (instanceToken_ != 0 && hasKernel()) {
        KernelModuleLock hold(*module_);
        module_->api()->destroy(instanceToken_);
    }
    instanceToken_ = 0;
    caller_.setInstance(0);
    inputView_ = nullptr;
    inputViewCount_ = 0;
    outputView_ = nullptr;
    outputViewCount_ = 0;
}

int32_t KernelEngine::latencyFrames() const {
    if (!rateConverted_ || hostRate_ == kKernelRate) return 0;
    return static_cast<int32_t>(hostRate_ * 20.0 / kKernelRate + 16.0 + 0.999999);
}

void KernelEngine::resetParams() {
    parameters_.reset();
    variation_ = kVariationDefault;
    queue_.clear();
    output_.clear();
    rateAdapter_.resetState();
    if (instanceToken_ != 0 && hasKernel()) {
        KernelCallLock hold(*module_);
        module_->api()->reset(instanceToken_);
    }
}

// ---------------------------------------------------------------- diagnostics

void KernelEngine::recordDiagnostic(uint32_t code, uint8_t severity, uint8_t phase,
                                    const char* message, const char* detail) {
    velto::recordDiagnostic(ring_, code, severity, phase, message, detail);
}

void KernelEngine::recordRealtimeDiagnostic(uint32_t code, uint8_t severity,
                                            uint8_t phase) noexcept {
    realtimeQueue_.record(code, severity, phase);
}

void KernelEngine::drainRuntimeDiagnostics() {
    realtimeQueue_.drainInto(ring_);
}

// ---------------------------------------------------------------- parameters

void KernelEngine::setParamValue(uint32_t index, double value) {
    parameters_.set(index, value);
}

double KernelEngine::paramValue(uint32_t index) const {
    return parameters_.value(index);
}

double KernelEngine::paramNormalized(uint32_t index) const {
    return index < paramCount() ? toNormalized(paramTable()[index], paramValue(index)) : 0.0;
}

bool KernelEngine::publishSamplerPadOverrides(const SamplerPadOverrides& pads) {
    return sampler_.publishPadOverrides(pads);
}

void KernelEngine::setVariation(int value) {
    variation_ = std::clamp(value, 0, 19);
}

// ---------------------------------------------------------------- intake

void KernelEngine::refuseQueuedEvent() noexcept {
    if (queue_.firstOverflowInBlock())
        recordRealtimeDiagnostic(VELTO_DIAG_EVENT_REJECTED, VELTO_SEVERITY_ERROR,
                                 VELTO_PHASE_PROCESS);
}

bool KernelEngine::queueEvent(const QueuedEvent& event) noexcept {
    QueuedEvent* slot = queue_.slot(event.frame);
    if (slot == nullptr) {
        refuseQueuedEvent();
        return false;
    }
    *slot = event;
    return true;
}

bool KernelEngine::pushParamNormalized(uint32_t index, double normalized, int32_t frame) {
    // A non-finite host value would be stored as the parameter's value and
    // then refused by the kernel at every chunk; it is refused here instead.
    if (index >= paramCount() || !std::isfinite(normalized)) return false;
    const double plain = toPlain(paramTable()[index], normalized);
    return queueEvent(QueuedEvent{plain, 0, frame, 0, index, 0, kQueuedParameter, 0, 0});
}

bool KernelEngine::pushController(uint32_t controller, uint32_t value, int32_t frame,
                                  uint32_t route, uint32_t channel) {
    if (controller > 127 || value > 127) return false;
    return queueEvent(QueuedEvent{double(value), 0, frame, 0, controller, route, kQueuedController,
                                  static_cast<uint8_t>(channel & 0xFu), 0});
}

// ---------------------------------------------------------------- processing

void KernelEngine::refuseBlock(float* const* outputs, int32_t outputCount, int32_t frames,
                               uint8_t severity) noexcept {
    zeroChannels(outputs, outputCount, frames);
    queue_.clear();
    recordRealtimeDiagnostic(VELTO_DIAG_PROCESS_FAILED, severity, VELTO_PHASE_PROCESS);
}

void KernelEngine::processZeroFrameBlock() noexcept {
    queue_.sortByFrame();
    bool stored = false;
    for (int32_t i = 0; i < queue_.count(); ++i) {
        const QueuedEvent& event = queue_[i];
        if (!isProductParameter(event)) continue;
        parameters_.store(event.index, event.value);
        stored = true;
    }
    if (stored) parameters_.requestRepublish();
    queue_.clear();
}

void KernelEngine::refuseOrTakeParameters(float* const* outputs, int32_t outputCount,
                                          int32_t frames) noexcept {
    if (!kernelReady_) {
        refuseBlock(outputs, outputCount, frames, VELTO_SEVERITY_FATAL);
        return;
    }
    if (frames <= 0) {
        processZeroFrameBlock();
        return;
    }
    if (outputCount >= 1 && !gOutputChannelWarningShown.exchange(true, std::memory_order_relaxed))
        std::fprintf(stderr,
                     "velto kernel_engine: processBlock requested %d output channel(s) from a "
                     "build that declares %d; refusing rather than reading the null planar "
                     "output view an event-only product legally has\n",
                     outputCount, 0);
    refuseBlock(outputs, outputCount, frames, VELTO_SEVERITY_ERROR);
}

void KernelEngine::processBlock(const float* const* /*inputs*/, int32_t /*inputCount*/,
                                float* const* outputs, int32_t outputCount, int32_t frames) {
    // Every call starts a new output, so a refused or empty block never hands
    // the processor the previous block's records a second time.
    output_.clear();
    const bool runs = kernelReady_ && frames > 0 && outputCount < 1 && frames <= maxBlockFrames_ &&
                      instanceToken_ != 0 && hasKernel();
    if (!runs) [[unlikely]] {
        refuseOrTakeParameters(outputs, outputCount, frames);
        return;
    }
    if (queue_.outOfOrder()) queue_.sortByFrame();
    runChunks(frames);
    queue_.clear();
}

void KernelEngine::runChunks(int32_t frames) noexcept {
    int32_t cursor = firstDeliveredEvent(queue_);
    const ParamFlags skip = parametersAtFrameZero(queue_, cursor);
    const bool traced = caller_.startTracedBlock();
    // The call lock is held over runs of chunks rather than taken for each:
    // taking it waits for every earlier store to drain, which cost more than
    // a chunk's own bookkeeping, and the hold stays bounded.
    int32_t heldChunks = 0;
    for (int32_t offset = 0; offset < frames; offset += kChunkFrames) {
        if (heldChunks == kChunksPerHold) {
            module_->unlock();
            heldChunks = 0;
        }
        if (heldChunks++ == 0) module_->lock();
        const int32_t chunk = std::min(frames - offset, kChunkFrames);
        cursor = runChunk(offset, chunk, frames, cursor, skip, traced);
    }
    module_->unlock();
}

[[gnu::always_inline]] inline int32_t KernelEngine::runChunk(int32_t offset, int32_t chunk,
                                                             int32_t frames, int32_t cursor,
                                                             const ParamFlags& skip,
                                                             bool traced) noexcept {
    // Nearly every chunk: nothing to republish, no event left over from a cut
    // before it and few enough events for one kernel call, which is all that
    // planning would find.
    if (!traced && !parameters_.republishPending()) {
        const int32_t limit = wholeChunkEnd(queue_, cursor, offset, offset + chunk);
        if (limit >= 0) return caller_.runWholeChunk(offset, chunk, cursor, limit);
    }
    return runPlannedChunk(offset, chunk, frames, cursor, skip);
}

int32_t KernelEngine::runPlannedChunk(int32_t offset, int32_t chunk, int32_t frames, int32_t cursor,
                                      const ParamFlags& skip) noexcept {
    const int32_t chunkEnd = offset + chunk;
    for (int32_t start = offset; start < chunkEnd;)
        start = runPlannedCall(start, chunkEnd, frames, cursor, skip);
    return cursor;
}

int32_t KernelEngine::runPlannedCall(int32_t start, int32_t chunkEnd, int32_t frames,
                                     int32_t& cursor, const ParamFlags& skip) noexcept {
    uint32_t indices[kMaxParams];
    double values[kMaxParams];
    const int32_t republished = parameters_.takeRepublish(skip, indices, values);
    const KernelCallPlan call =
        planKernelCall(queue_, start, chunkEnd, frames, cursor, kKernelEventLimit - republished);
    cursor = caller_.runPlanned(call, chunkEnd, frames, cursor, {indices, values, republished});
    return call.next;
}

} // namespace velto
