#include "engine/kernel_engine.h"

#include "engine/kernel_trace.h"
#include "product/params.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace velto {
namespace {

constexpr double kKernelRate = 48000.0;
constexpr double kMinRate = 0.000001;
constexpr double kMaxRate = 4000000.0;
constexpr uint64_t kMicrohertz = 1000000;
constexpr uint32_t kOutputEventLimit = VELTO_KERNEL_MAX_EVENT_OUTPUTS;
constexpr int32_t kKernelEventLimit = VELTO_KERNEL_MAX_EVENTS;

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

// x clamped to [low, high]; NaN gives `low`. A max and a min without a
// branch (the compiler writes the plain form with two).
inline double clampedOrLow(double x, double low, double high) {
#if defined(__SSE2__)
    // maxsd gives its second operand when the first is NaN.
    const __m128d atLeastLow = _mm_max_sd(_mm_set_sd(x), _mm_set_sd(low));
    return _mm_cvtsd_f64(_mm_min_sd(atLeastLow, _mm_set_sd(high)));
#else
    x = x > low ? x : low;
    return x < high ? x : high;
#endif
}

// x truncated toward zero, for x already clamped into the int32 range.
inline int32_t truncated(double x) {
    return static_cast<int32_t>(x);
}

// The index of a kernel output kind, from its bits alone: 0 to 7 for the
// doubles 2, 2.5, 3, 3.5, 4, 5, 6 and 7 (2.0's bits plus t * 2^50 for t = 0 to
// 7), so rotating the difference right by 50 gives t for them and moves any
// other difference's bits to 8 or above (NaN, other fractions, negative and
// huge values included); 8 for all of those.
inline uint64_t outputKindIndex(double kind) {
    uint64_t bits;
    std::memcpy(&bits, &kind, sizeof bits);
    const uint64_t t = std::rotr(bits - 0x4000000000000000u, 50);
    return t < 8u ? t : 8u;
}

// An output's channel: truncated, its low 4 bits (as the intake keeps a
// channel's); NaN and values beyond 32 bits give 0.
inline uint32_t channelNibble(double channel) {
#if defined(__SSE2__)
    return static_cast<uint32_t>(_mm_cvttsd_si32(_mm_set_sd(channel))) & 0xFu;
#else
    return static_cast<uint32_t>(truncated(clampedOrLow(channel, -2147483648.0, 2147483647.0))) &
           0xFu;
#endif
}

// What a kernel output kind becomes, by kind index. The first data byte is
// the note or controller number clamped to [0, 127] and truncated. The second
// is the level (velocity, release velocity, pressure or controller value)
// times 127, clamped to [0, 127] and rounded half away from zero, computed
// from twice that value, clamped to [least, most]: a note-on keeps a velocity
// of at least 1 (at 0 it would be read as a note-off). A note-on's velocity
// above 1 travels as the velocity plus 2, so `aboveOne` is taken off a value
// above 1. Lane 0 holds the number, lane 1 the level.
// 64 bytes each, so that an entry's address is its index shifted.
struct alignas(64) OutputKind {
    double aboveOne[2];
    double least[2];
    double most[2];
    uint32_t status;
};
// Indexed by the kind index: kinds 2 (note on), 3 (note off), 4 (control
// change) and 5 (poly pressure) at 0, 2, 4 and 5; every other entry has
// status 0, and its record is written but not kept.
constexpr OutputKind kNoRecord = {{0.0, 0.0}, {0.0, 0.0}, {254.0, 254.0}, 0x00};
constexpr OutputKind kOutputKinds[9] = {
    {{0.0, 2.0}, {0.0, 1.0}, {254.0, 254.0}, 0x90},
    kNoRecord, // 2.5
    {{0.0, 0.0}, {0.0, 0.0}, {254.0, 254.0}, 0x80},
    kNoRecord, // 3.5
    {{0.0, 0.0}, {0.0, 0.0}, {254.0, 254.0}, 0xB0},
    {{0.0, 0.0}, {0.0, 0.0}, {254.0, 254.0}, 0xA0},
    kNoRecord, // 6
    kNoRecord, // 7
    kNoRecord, // anything else
};

// The two MIDI data bytes of an output, as data1 | data2 << 8. Both are found
// from twice their value, so that no rounding of a value plus 0.5 can go
// wrong: with t = floor(2c) for a value c >= 0, floor(c) is t / 2 and c rounded
// half away from zero is (t + 1) / 2 in integers. Doubling is exact, so
// a * 2 and level * 254 clamped to [0, 254] are 2c for c the value clamped to
// [0, 127] wherever the result can differ from 0. A NaN gives the least value.
#if defined(__x86_64__)
// An output's a and b, in lanes 0 and 1.
using OutputValues = __m128d;
inline OutputValues outputValues(double a, double b) {
    return _mm_set_pd(b, a);
}
inline OutputValues outputValues(const velto_kernel_output& o) {
    static_assert(offsetof(velto_kernel_output, b) == offsetof(velto_kernel_output, a) + 8);
    return _mm_loadu_pd(&o.a);
}
#else
struct OutputValues {
    double a, b;
};
inline OutputValues outputValues(double a, double b) {
    return {a, b};
}
inline OutputValues outputValues(const velto_kernel_output& o) {
    return {o.a, o.b};
}
#endif

inline uint32_t dataBytes(const OutputKind& kind, OutputValues ab) {
#if defined(__x86_64__)
    const __m128d above = _mm_cmpgt_pd(ab, _mm_set_pd(1.0, HUGE_VAL));
    const __m128d level = _mm_sub_pd(ab, _mm_and_pd(above, _mm_load_pd(kind.aboveOne)));
    const __m128d twice = _mm_mul_pd(level, _mm_set_pd(254.0, 2.0));
    // maxpd gives its second operand where the first is NaN.
    const __m128d clamped =
        _mm_min_pd(_mm_max_pd(twice, _mm_load_pd(kind.least)), _mm_load_pd(kind.most));
    const __m128i t = _mm_cvttpd_epi32(clamped); // lanes 2 and 3 are 0
    const __m128i bytes = _mm_srli_epi32(_mm_add_epi32(t, _mm_set_epi32(0, 0, 1, 0)), 1);
    const __m128i words = _mm_packs_epi32(bytes, bytes);
    return static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_packus_epi16(words, words)));
#else
    const auto fromTwice = [](double x, double least, double most, uint32_t up) {
        x = x > least ? x : least; // NaN gives `least`
        x = x < most ? x : most;
        return (static_cast<uint32_t>(x) + up) >> 1;
    };
    const double level = ab.b > 1.0 ? ab.b - kind.aboveOne[1] : ab.b;
    return fromTwice(ab.a * 2.0, kind.least[0], kind.most[0], 0) |
           fromTwice(level * 254.0, kind.least[1], kind.most[1], 1) << 8;
#endif
}

void zeroChannels(float* const* channels, int32_t count, int32_t frames) {
    if (channels == nullptr || count <= 0 || frames <= 0) return;
    for (int32_t c = 0; c < count; ++c)
        if (channels[c] != nullptr)
            std::memset(channels[c], 0, static_cast<std::size_t>(frames) * sizeof(float));
}

// Stable insertion sort by frame.
void insertionSortByFrame(QueuedEvent* events, int32_t count) {
    for (int32_t i = 1; i < count; ++i) {
        const QueuedEvent item = events[i];
        int32_t j = i;
        for (; j > 0 && events[j - 1].frame > item.frame; --j)
            events[j] = events[j - 1];
        events[j] = item;
    }
}

void mergeByFrame(const QueuedEvent* src, QueuedEvent* dst, int32_t lo, int32_t mid, int32_t hi) {
    int32_t i = lo, j = mid, k = lo;
    while (i < mid && j < hi)
        dst[k++] = src[j].frame < src[i].frame ? src[j++] : src[i++];
    while (i < mid)
        dst[k++] = src[i++];
    while (j < hi)
        dst[k++] = src[j++];
}

// The MIDI record of a kernel output at block frame `frame` on `channel`
// (0..15), written to `out` whatever the kind; true if the kind has one (2
// note on, 3 note off, 4 control change, 5 poly pressure). No branch: it runs
// for every output.
inline bool midiRecordOf(double kind, int32_t frame, OutputValues ab, uint32_t channel,
                         MidiOutputEvent& out) noexcept {
    const OutputKind& k = kOutputKinds[outputKindIndex(kind)];
    const uint32_t status = k.status | channel;
    const uint32_t data = dataBytes(k, ab);
    out.frame = frame;
    if constexpr (std::endian::native == std::endian::little &&
                  offsetof(MidiOutputEvent, data1) == offsetof(MidiOutputEvent, status) + 1 &&
                  offsetof(MidiOutputEvent, bus) == offsetof(MidiOutputEvent, status) + 3) {
        // Status, both data bytes and the bus (0) in one store.
        const uint32_t word = status | data << 8;
        std::memcpy(&out.status, &word, sizeof word);
    } else {
        out.status = static_cast<uint8_t>(status);
        out.data1 = static_cast<uint8_t>(data);
        out.data2 = static_cast<uint8_t>(data >> 8);
        out.bus = 0;
    }
    return k.status != 0;
}

std::atomic<bool> gOutputChannelWarningShown{false};

} // namespace

KernelEngine::KernelEngine() : KernelEngine(KernelModule::builtIn()) {}

KernelEngine::KernelEngine(KernelModule* module)
    : module_(module),
      // The batched records carry channels: a kernel that has the batched
      // entries without the channel ones is taken one by one.
      batched_(hasChannelEntries() && module_->api()->push_events != nullptr &&
               module_->api()->read_outputs != nullptr),
      channelled_(hasChannelEntries()),
      inOneEntry_(batched_ && module_->api()->run_call != nullptr),
      ring_(makeRuntimeDiagnosticRing()) {}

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

bool KernelEngine::setup(double sampleRate, int32_t maxFrames) {
    kernelReady_ = false;
    uint64_t numerator = 0, denominator = 1;
    if (!validateFormat(sampleRate, maxFrames, numerator, denominator)) {
        rejectFormat(sampleRate, maxFrames);
        return false;
    }
    rateNumerator_ = numerator;
    rateDenominator_ = denominator;
    hostRate_ = double(numerator) / double(denominator);
    maxBlockFrames_ = maxFrames;

    const uint64_t capacity = RateAdapter::fifoCapacityFor(numerator, denominator, maxFrames);
    if (capacity > RateAdapter::kMaxFifoCapacity) {
        recordDiagnostic(VELTO_DIAG_INVALID_CONFIGURATION, VELTO_SEVERITY_ERROR,
                         VELTO_PHASE_CONFIGURE, "host rate requires unsupported SRC FIFO capacity",
                         nullptr);
        return false;
    }

    clearQueue();
    midiOutputCount_ = 0;
    republishPending_.store(true, std::memory_order_release);

    openKernelTraceOnce();
    if (hasKernel()) module_->initialiseOnce();
    destroyInstance();
    const bool created = createInstance();

    if (std::FILE* trace = kernelTraceFile()) {
        std::fprintf(trace, "S this=%p rate=%.17g kernelRate=%.17g handle=%u\n",
                     static_cast<const void*>(this), hostRate_, kernelRate_, instanceToken_);
        std::fflush(trace);
    }

    if (!created) {
        recordDiagnostic(VELTO_DIAG_KERNEL_CREATE_FAILED, VELTO_SEVERITY_FATAL,
                         VELTO_PHASE_CONFIGURE, "product kernel instance creation failed", nullptr);
        recordDiagnostic(VELTO_DIAG_ENGINE_UNAVAILABLE, VELTO_SEVERITY_FATAL, VELTO_PHASE_CONFIGURE,
                         "kernel runtime is unavailable after setup", nullptr);
        std::fprintf(stderr, "velto-plugin-shell: kernel setup failed at %.9g Hz\n", hostRate_);
        rateAdapter_.release(numerator, denominator);
        return false;
    }

    resetProductParameterShadow();
    {
        KernelCallLock hold(*module_);
        module_->api()->input_view(instanceToken_, &inputView_, &inputViewCount_);
        module_->api()->output_view(instanceToken_, &outputView_, &outputViewCount_);
    }
    // Only a kernel with audio channels can run the audio path: an event-only
    // kernel (empty views, as this product's) gets neither FIFOs nor filter
    // tables, and activation builds nothing it never reads.
    if (inputViewCount_ > 0 || outputViewCount_ > 0)
        rateAdapter_.build(capacity, numerator, denominator);
    else
        rateAdapter_.release(numerator, denominator);
    kernelReady_ = true;
    return true;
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
    return handle != 0;
}

void KernelEngine::destroyInstance() {
    if (instanceToken_ != 0 && hasKernel()) {
        KernelModuleLock hold(*module_);
        module_->api()->destroy(instanceToken_);
    }
    instanceToken_ = 0;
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
    for (uint32_t i = 0; i < paramCount(); ++i)
        paramValues_[i].store(paramTable()[i].default_plain, std::memory_order_relaxed);
    variation_ = kVariationDefault;
    clearQueue();
    midiOutputCount_ = 0;
    republishPending_.store(true, std::memory_order_release);
    rateAdapter_.resetState();
    if (instanceToken_ != 0 && hasKernel()) {
        KernelCallLock hold(*module_);
        module_->api()->reset(instanceToken_);
    }
    resetProductParameterShadow();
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
    if (index >= paramCount()) return;
    paramValues_[index].store(value, std::memory_order_relaxed);
    republishPending_.store(true, std::memory_order_release);
}

double KernelEngine::paramValue(uint32_t index) const {
    return index < paramCount() ? paramValues_[index].load(std::memory_order_relaxed) : 0.0;
}

double KernelEngine::paramNormalized(uint32_t index) const {
    return index < paramCount() ? toNormalized(paramTable()[index], paramValue(index)) : 0.0;
}

bool KernelEngine::publishSamplerPadOverrides(const SamplerPadOverrides& pads) {
    // This build publishes no staged bank, so the table has no zones to read.
    return pads_.publish(pads, {});
}

void KernelEngine::setVariation(int value) {
    variation_ = std::clamp(value, 0, 19);
}

void KernelEngine::resetProductParameterShadow() noexcept {
    kernelShadow_ = paramDefaults();
}

bool KernelEngine::pushParameterLocked(uint32_t index, uint32_t frame, double value,
                                       const char* source) noexcept {
    const double status = module_->api()->push_event(instanceToken_, VELTO_KERNEL_EVENT_PARAMETER,
                                                     frame, index, value);
    settleParameter(index, frame, value, source, status);
    return status == 0.0;
}

bool KernelEngine::pushProductParameter(uint32_t index, uint32_t frame, double value,
                                        const char* source) noexcept {
    if (index >= paramCount()) return false;
    if (instanceToken_ == 0 || !hasKernel()) {
        republishPending_.store(true, std::memory_order_release);
        return false;
    }
    trace_ = kernelTraceFile();
    KernelCallLock hold(*module_);
    return pushParameterLocked(index, frame, value, source);
}

void KernelEngine::publishDirtyProductParameters(const ParamFlags& skip) noexcept {
    if (instanceToken_ == 0 || !hasKernel()) return;
    trace_ = kernelTraceFile();
    KernelCallLock hold(*module_);
    publishDirtyLocked(skip);
}

// ---------------------------------------------------------------- intake

void KernelEngine::refuseQueuedEvent() noexcept {
    // The event is lost; say so once per block rather than silently.
    if (!queueOverflowReported_)
        recordRealtimeDiagnostic(VELTO_DIAG_EVENT_REJECTED, VELTO_SEVERITY_ERROR,
                                 VELTO_PHASE_PROCESS);
    queueOverflowReported_ = true;
}

bool KernelEngine::queueEvent(const QueuedEvent& event) noexcept {
    QueuedEvent* slot = queueSlot(event.frame);
    if (slot == nullptr) return false;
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

void KernelEngine::sortEventsInPlace() noexcept {
    if (!queueOutOfOrder_) return;
    queueOutOfOrder_ = false;
    const int32_t n = eventCount_;
    bool sorted = true;
    for (int32_t i = 1; i < n && sorted; ++i)
        sorted = events_[i - 1].frame <= events_[i].frame;
    if (sorted) return;
    // Stable merge sort over runs sorted by insertion: bounded work even for a
    // full queue in reverse order, and no allocation (the scratch is ours).
    constexpr int32_t kRun = 32;
    for (int32_t start = 0; start < n; start += kRun)
        insertionSortByFrame(events_ + start, std::min(kRun, n - start));
    QueuedEvent* src = events_;
    QueuedEvent* dst = sortScratch_;
    for (int32_t width = kRun; width < n; width *= 2) {
        for (int32_t lo = 0; lo < n; lo += 2 * width)
            mergeByFrame(src, dst, lo, std::min(lo + width, n), std::min(lo + 2 * width, n));
        std::swap(src, dst);
    }
    if (src != events_) std::copy(src, src + n, events_);
}

void KernelEngine::flushParameterEvents() noexcept {
    bool stored = false;
    for (int32_t i = 0; i < eventCount_; ++i) {
        const QueuedEvent& event = events_[i];
        if (event.type != kQueuedParameter || event.index >= paramCount()) continue;
        paramValues_[event.index].store(event.value, std::memory_order_relaxed);
        stored = true;
    }
    if (stored) republishPending_.store(true, std::memory_order_release);
    clearQueue();
}

// ---------------------------------------------------------------- processing

void KernelEngine::refuseBlock(float* const* outputs, int32_t outputCount, int32_t frames,
                               uint8_t severity) noexcept {
    zeroChannels(outputs, outputCount, frames);
    clearQueue();
    recordRealtimeDiagnostic(VELTO_DIAG_PROCESS_FAILED, severity, VELTO_PHASE_PROCESS);
}

void KernelEngine::processZeroFrameBlock() noexcept {
    sortEventsInPlace();
    flushParameterEvents();
}

void KernelEngine::processBlock(const float* const* /*inputs*/, int32_t /*inputCount*/,
                                float* const* outputs, int32_t outputCount, int32_t frames) {
    // Every call starts a new output, so a refused or empty block never hands
    // the processor the previous block's records a second time.
    midiOutputCount_ = 0;
    if (!kernelReady_) {
        refuseBlock(outputs, outputCount, frames, VELTO_SEVERITY_FATAL);
        return;
    }
    if (frames <= 0) {
        processZeroFrameBlock();
        return;
    }
    if (outputCount >= 1) {
        if (!gOutputChannelWarningShown.exchange(true, std::memory_order_relaxed))
            std::fprintf(stderr,
                         "velto kernel_engine: processBlock requested %d output channel(s) from a "
                         "build that declares %d; refusing rather than reading the null planar "
                         "output view an event-only product legally has\n",
                         outputCount, 0);
        refuseBlock(outputs, outputCount, frames, VELTO_SEVERITY_ERROR);
        return;
    }
    if (frames > maxBlockFrames_ || instanceToken_ == 0 || !hasKernel()) {
        refuseBlock(outputs, outputCount, frames, VELTO_SEVERITY_ERROR);
        return;
    }

    if (queueOutOfOrder_) sortEventsInPlace();
    const int32_t count = eventCount_;
    int32_t cursor = 0;
    while (cursor < count && events_[cursor].frame < 0)
        ++cursor; // never delivered
    ParamFlags skip{};
    for (int32_t i = cursor; i < count && events_[i].frame == 0; ++i)
        if (events_[i].type == kQueuedParameter && events_[i].index < paramCount())
            skip[events_[i].index] = true;

    trace_ = kernelTraceFile();
    if (trace_ != nullptr) traceBlock_ = nextKernelTraceBlock();
    const bool traced = trace_ != nullptr;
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
        const int32_t chunkEnd = offset + chunk;
        // Nearly every chunk: nothing to republish, no event left over from a
        // cut before it and few enough events for one kernel call, which is
        // all that runChunk would plan.
        if (!traced && !republishPending_.load(std::memory_order_relaxed) &&
            (cursor == count || events_[cursor].frame >= offset)) {
            int32_t limit = count;
            if (count - cursor > kKernelEventLimit) {
                limit = cursor;
                while (limit < count && events_[limit].frame < chunkEnd)
                    ++limit;
            }
            if (limit - cursor <= kKernelEventLimit) {
                cursor = inOneEntry_ ? runWholeChunkInOneEntry(offset, chunk, cursor, limit)
                         : batched_  ? runWholeChunkBatched(offset, chunk, cursor, limit)
                                     : runWholeChunkOneByOne(offset, chunk, cursor, limit);
                continue;
            }
        }
        runChunk(offset, chunk, frames, cursor, skip);
    }
    module_->unlock();
    clearQueue();
}

int32_t KernelEngine::runWholeChunkBatched(int32_t offset, int32_t chunk, int32_t cursor,
                                           int32_t limit) noexcept {
    const int32_t chunkEnd = offset + chunk;
    const int32_t end =
        pushBatched(offset, cursor, limit, chunkEnd, {nullptr, nullptr, 0}, false, false);
    if (module_->api()->process(instanceToken_, static_cast<uint32_t>(chunk)) != 0.0) {
        recordRealtimeDiagnostic(VELTO_DIAG_PROCESS_FAILED, VELTO_SEVERITY_ERROR,
                                 VELTO_PHASE_PROCESS);
        return end;
    }
    collectBatched(offset, chunk);
    return end;
}

int32_t KernelEngine::runWholeChunkOneByOne(int32_t offset, int32_t chunk, int32_t cursor,
                                            int32_t limit) noexcept {
    const int32_t chunkEnd = offset + chunk;
    if (!channelled_) startMatching();
    // A chunk without events (most of them) pushes nothing: the push's
    // set-up would cost more than this check.
    const int32_t end =
        cursor < limit && events_[cursor].frame < chunkEnd
            ? pushOneByOne(offset, cursor, limit, chunkEnd, {nullptr, nullptr, 0}, false, false)
            : cursor;
    if (module_->api()->process(instanceToken_, static_cast<uint32_t>(chunk)) != 0.0) {
        recordRealtimeDiagnostic(VELTO_DIAG_PROCESS_FAILED, VELTO_SEVERITY_ERROR,
                                 VELTO_PHASE_PROCESS);
        return end;
    }
    collectOneByOne(offset, chunk);
    return end;
}

void KernelEngine::runChunk(int32_t offset, int32_t chunk, int32_t frames, int32_t& cursor,
                            const ParamFlags& skip) noexcept {
    const int32_t chunkEnd = offset + chunk;
    for (int32_t start = offset; start < chunkEnd;)
        start = runKernelCall(start, chunkEnd, frames, cursor, skip);
}

// ---------------------------------------------------------------- kernel calls
//
// Each 128-frame chunk is one kernel call unless it holds more events than the
// kernel takes per call. Then it is cut at event frames so that no call gets
// more than its limit: events at distinct frames keep their frames, and the
// events of one frame beyond the limit go into the next call, one frame later
// (never earlier, never dropped). At the block's last frame nothing can move
// later, so further calls of one frame each run at that frame until every
// event is delivered.

namespace {

// Whether a queued event is a note on, a note off or a poly pressure, which
// reach the kernel as they are: one bit per type.
inline bool isNoteEvent(uint32_t type) {
    constexpr uint32_t kNoteTypes =
        1u << kQueuedNoteOn | 1u << kQueuedNoteOff | 1u << kQueuedPolyPressure;
    return (kNoteTypes >> (type & 31u) & 1u) != 0;
}

// Whether an event is handed to the kernel (controllers are not).
bool reachesKernel(const QueuedEvent& event) {
    return isNoteEvent(event.type) ||
           (event.type == kQueuedParameter && event.index < paramCount());
}

// The kernel's kind for a queued note event. Its value is the queued one.
uint32_t noteKind(uint32_t type) {
    static_assert(VELTO_KERNEL_EVENT_NOTE_ON == kQueuedNoteOn + 1 &&
                  VELTO_KERNEL_EVENT_NOTE_OFF == kQueuedNoteOff + 1 &&
                  VELTO_KERNEL_EVENT_POLY_PRESSURE == kQueuedPolyPressure + 1);
    return type + 1;
}

// A queued event's frame in a kernel call from block frame `start`; with
// `late`, an event before `start` goes at its frame 0.
inline uint32_t callFrame(const QueuedEvent& event, int32_t start, bool late) {
    return static_cast<uint32_t>((late ? std::max(event.frame, start) : event.frame) - start);
}

// One kernel event, with `a` and the channel in one store where the layout
// allows it.
inline void setKernelEvent(velto_kernel_event& e, uint32_t kind, uint32_t frame, uint32_t a,
                           uint32_t channel, double value) {
    if constexpr (std::endian::native == std::endian::little &&
                  offsetof(velto_kernel_event, frame) == offsetof(velto_kernel_event, kind) + 4 &&
                  offsetof(velto_kernel_event, channel) == offsetof(velto_kernel_event, a) + 4) {
        // Pairs in 8-byte stores: the kernel reads the kind and frame together
        // right away, and a load spanning two 4-byte stores would wait for
        // both to reach the cache.
        const uint64_t kindAndFrame = kind | uint64_t(frame) << 32;
        const uint64_t aAndChannel = a | uint64_t(channel) << 32;
        std::memcpy(&e.kind, &kindAndFrame, sizeof kindAndFrame);
        std::memcpy(&e.a, &aAndChannel, sizeof aAndChannel);
    } else {
        e.kind = kind;
        e.frame = frame;
        e.a = a;
        e.channel = channel;
    }
    e.value = value;
}

// Whether any status is other than 0 (a NaN included): doubled, the bits of
// +0 and -0 are 0 and those of every other value are not.
inline bool anyRefused(const double* statuses, uint32_t count) {
    uint64_t bits = 0;
    uint32_t k = 0;
#if defined(__x86_64__)
    // Each pair in two 8-byte loads, as the kernel stored them: a 16-byte
    // load across two recent stores waits for both to reach the cache.
    __m128i pairs = _mm_setzero_si128();
    for (; k + 2 <= count; k += 2) {
        const __m128d pair = _mm_loadh_pd(_mm_load_sd(statuses + k), statuses + k + 1);
        pairs = _mm_or_si128(pairs, _mm_slli_epi64(_mm_castpd_si128(pair), 1));
    }
    bits = static_cast<uint64_t>(
        _mm_cvtsi128_si64(_mm_or_si128(pairs, _mm_unpackhi_epi64(pairs, pairs))));
#endif
    for (; k < count; ++k) {
        uint64_t b;
        std::memcpy(&b, &statuses[k], sizeof b);
        bits |= b << 1;
    }
    return bits != 0;
}

// A kernel output frame clamped to [0, lastFrame] of its call; NaN gives 0.
inline int32_t chunkFrame(double frame, double lastFrame) {
    return truncated(clampedOrLow(frame, 0.0, lastFrame));
}

// The number of outputs to read for the count a kernel reported: the
// interface holds at most 64 per call, and a larger or meaningless count is
// not followed, so the walk stays bounded.
uint32_t outputsToRead(double reported) {
    if (!(reported > 0.0)) return 0;
    return reported >= kOutputEventLimit ? kOutputEventLimit : static_cast<uint32_t>(reported);
}

} // namespace

int32_t KernelEngine::takeRepublish(const ParamFlags& skip, uint32_t indices[kMaxParams],
                                    double values[kMaxParams]) noexcept {
    // The flag is rarely raised: a plain load keeps the exchange off the path.
    if (!republishPending_.load(std::memory_order_relaxed)) return 0;
    if (!republishPending_.exchange(false, std::memory_order_acq_rel)) return 0;
    int32_t count = 0;
    for (uint32_t i = 0; i < paramCount(); ++i) {
        if (skip[i]) continue;
        const double value = paramValues_[i].load(std::memory_order_relaxed);
        if (kernelShadow_[i] == value) continue;
        indices[count] = i;
        values[count] = value;
        ++count;
    }
    return count;
}

KernelEngine::KernelCall KernelEngine::planKernelCall(int32_t start, int32_t chunkEnd,
                                                      int32_t frames, int32_t cursor,
                                                      int32_t budget) const noexcept {
    int32_t end = cursor;
    if (eventCount_ - cursor <= budget) {
        // Fewer events left than the call takes: no cut, the call runs to the
        // chunk's end with every event before it.
        while (end < eventCount_ && events_[end].frame < chunkEnd)
            ++end;
        return {start, chunkEnd - start, end, chunkEnd, false};
    }
    int32_t taken = 0;
    int32_t lastTakenFrame = -1;
    for (; end < eventCount_; ++end) {
        const int32_t frame = std::max(events_[end].frame, start);
        if (frame >= chunkEnd) return {start, chunkEnd - start, end, chunkEnd, false};
        if (!reachesKernel(events_[end])) continue;
        if (taken == budget) break;
        ++taken;
        lastTakenFrame = frame;
    }
    if (end == eventCount_) return {start, chunkEnd - start, end, chunkEnd, false};
    // Full before the chunk's end: cut at the first event left over.
    const int32_t next = std::max(events_[end].frame, start);
    if (lastTakenFrame == next) {
        // Its frame is shared with taken events: the rest follow one frame
        // later, or at the same last frame when the block ends there.
        const int32_t callEnd = next + 1;
        return {start, callEnd - start, end, callEnd == frames ? frames - 1 : callEnd, true};
    }
    // Controllers at the cut frame go with the next call.
    while (end > cursor && std::max(events_[end - 1].frame, start) >= next)
        --end;
    return {start, next - start, end, next, false};
}

bool KernelEngine::parametersFirstAtCut(const KernelCall& call, int32_t cursor) noexcept {
    const auto frameOf = [&](int32_t i) { return std::max(events_[i].frame, call.start); };
    const int32_t frame = frameOf(call.end);
    int32_t first = call.end, last = call.end;
    while (first > cursor && frameOf(first - 1) == frame)
        --first;
    bool late = false;
    for (; last < eventCount_ && frameOf(last) == frame; ++last)
        late = late || events_[last].type == kQueuedParameter;
    if (!late) return false;
    // The kernel applies a frame's parameters before its notes: moving them
    // to the front of their frame keeps that when the frame is cut.
    int32_t n = 0;
    for (int32_t i = first; i < last; ++i)
        if (events_[i].type == kQueuedParameter) sortScratch_[n++] = events_[i];
    for (int32_t i = first; i < last; ++i)
        if (events_[i].type != kQueuedParameter) sortScratch_[n++] = events_[i];
    std::copy(sortScratch_, sortScratch_ + n, events_ + first);
    return true;
}

int32_t KernelEngine::runKernelCall(int32_t start, int32_t chunkEnd, int32_t frames,
                                    int32_t& cursor, const ParamFlags& skip) noexcept {
    uint32_t republishIndices[kMaxParams];
    double republishValues[kMaxParams];
    const int32_t republished = takeRepublish(skip, republishIndices, republishValues);
    const int32_t budget = kKernelEventLimit - republished;
    // The common case, as planKernelCall finds it: no cut, the call runs to
    // the chunk's end and the push loop finds the call's last event itself.
    KernelCall call{start, chunkEnd - start, eventCount_, chunkEnd, false};
    if (eventCount_ - cursor > budget) {
        call = planKernelCall(start, chunkEnd, frames, cursor, budget);
        if (call.cutInFrame && parametersFirstAtCut(call, cursor))
            call = planKernelCall(start, chunkEnd, frames, cursor, budget);
    }
    if (trace_ != nullptr)
        std::fprintf(trace_, "B this=%p blk=%llu off=%d chunk=%d frames=%d events=%d\n",
                     static_cast<const void*>(this), traceBlock_, call.start, call.frames, frames,
                     eventCount_);
    const Republish republish{republishIndices, republishValues, republished};
    if (!channelled_) startMatching();
    if (batched_)
        cursor =
            pushBatched(call.start, cursor, call.end, chunkEnd, republish, trace_ != nullptr, true);
    else
        cursor = pushOneByOne(call.start, cursor, call.end, chunkEnd, republish, trace_ != nullptr,
                              true);
    if (trace_ != nullptr) std::fflush(trace_); // before the kernel runs: a trap ends the process
    const double status =
        module_->api()->process(instanceToken_, static_cast<uint32_t>(call.frames));
    if (status != 0.0) {
        recordRealtimeDiagnostic(VELTO_DIAG_PROCESS_FAILED, VELTO_SEVERITY_ERROR,
                                 VELTO_PHASE_PROCESS);
        return call.next;
    }
    if (batched_)
        collectBatched(call.start, call.frames);
    else
        collectOneByOne(call.start, call.frames);
    return call.next;
}

// Inline, with the next three: the common chunk runs them with nothing to
// republish and tracing off, which leaves little of them.
[[gnu::always_inline]] inline int32_t KernelEngine::pushOneByOne(int32_t start, int32_t cursor,
                                                                 int32_t limit, int32_t chunkEnd,
                                                                 const Republish& republish,
                                                                 bool traced, bool late) noexcept {
    // Locals: the kernel call in the loop could, for all the compiler knows,
    // change any member or the table.
    const auto push = module_->api()->push_event;
    const auto pushChannel = channelled_ ? module_->api()->push_channel_event : nullptr;
    const uint32_t handle = instanceToken_;
    for (int32_t r = 0; r < republish.count; ++r)
        settleParameter(republish.indices[r], 0, republish.values[r], "republish",
                        push(handle, VELTO_KERNEL_EVENT_PARAMETER, 0, republish.indices[r],
                             republish.values[r]));
    int32_t i = cursor;
    for (; i < limit && events_[i].frame < chunkEnd; ++i) {
        const QueuedEvent& event = events_[i];
        const uint32_t type = event.type;
        const uint32_t frame = callFrame(event, start, late);
        if (isNoteEvent(type)) [[likely]] {
            const uint32_t kind = noteKind(type);
            const uint32_t pitch = static_cast<uint32_t>(event.pitch);
            double status;
            if (pushChannel != nullptr) {
                status = pushChannel(handle, kind, frame, pitch, event.channel, event.value);
            } else {
                status = push(handle, kind, frame, pitch, event.value);
                if (status == 0.0) notePushed(kind, frame, event.pitch, event.channel);
            }
            // Untraced, an accepted note leaves nothing to settle.
            if (status != 0.0 || traced) settleQueued(event, frame, status);
        } else if (reachesKernel(event)) {
            paramValues_[event.index].store(event.value, std::memory_order_relaxed);
            settleQueued(
                event, frame,
                push(handle, VELTO_KERNEL_EVENT_PARAMETER, frame, event.index, event.value));
        } else if (traced) {
            // A controller leaves only its trace line.
            settleQueued(event, frame, -1.0);
        }
    }
    return i;
}

void KernelEngine::pushNoteEvent(const QueuedEvent& event, uint32_t kernelFrame) noexcept {
    // The caller pushes parameters itself: only notes reach the kernel here.
    double status = -1.0;
    if (isNoteEvent(event.type)) {
        const velto_kernel_api& api = *module_->api();
        const uint32_t kind = noteKind(event.type);
        const uint32_t pitch = static_cast<uint32_t>(event.pitch);
        if (channelled_) {
            status = api.push_channel_event(instanceToken_, kind, kernelFrame, pitch, event.channel,
                                            event.value);
        } else {
            status = api.push_event(instanceToken_, kind, kernelFrame, pitch, event.value);
            if (status == 0.0) notePushed(kind, kernelFrame, event.pitch, event.channel);
        }
    }
    settleQueued(event, kernelFrame, status);
}

[[gnu::always_inline]] inline int32_t KernelEngine::fillBatch(int32_t start, int32_t cursor,
                                                              int32_t limit, int32_t chunkEnd,
                                                              const Republish& republish, bool late,
                                                              uint32_t& count,
                                                              bool& parameters) noexcept {
    velto_kernel_event* next = batchEvents_;
    for (int32_t r = 0; r < republish.count; ++r)
        setKernelEvent(*next++, VELTO_KERNEL_EVENT_PARAMETER, 0, republish.indices[r], 0,
                       republish.values[r]);
    parameters = republish.count != 0;
    int32_t end = cursor;
    for (; end < limit && events_[end].frame < chunkEnd; ++end) {
        const QueuedEvent& event = events_[end];
        const uint32_t type = event.type;
        const uint32_t frame = callFrame(event, start, late);
        if (isNoteEvent(type)) [[likely]] {
            setKernelEvent(*next++, noteKind(type), frame, static_cast<uint32_t>(event.pitch),
                           event.channel, event.value);
        } else if (reachesKernel(event)) {
            paramValues_[event.index].store(event.value, std::memory_order_relaxed);
            setKernelEvent(*next++, VELTO_KERNEL_EVENT_PARAMETER, frame, event.index, 0,
                           event.value);
            parameters = true;
        }
    }
    count = static_cast<uint32_t>(next - batchEvents_);
    return end;
}

[[gnu::always_inline]] inline int32_t KernelEngine::pushBatched(int32_t start, int32_t cursor,
                                                                int32_t limit, int32_t chunkEnd,
                                                                const Republish& republish,
                                                                bool traced, bool late) noexcept {
    bool parameters = false;
    uint32_t count = 0;
    const int32_t end =
        fillBatch(start, cursor, limit, chunkEnd, republish, late, count, parameters);
    if (count == 0) return end;
    module_->api()->push_events(instanceToken_, batchEvents_, count, batchStatuses_);
    if (!traced) {
        // Untraced, only parameters and refused notes leave something to
        // settle, and everything needed is in the batch itself.
        if (parameters || anyRefused(batchStatuses_, count)) settleBatch(count, republish.count);
        return end;
    }
    uint32_t k = 0;
    for (int32_t r = 0; r < republish.count; ++r)
        settleParameter(republish.indices[r], 0, republish.values[r], "republish",
                        batchStatuses_[k++]);
    for (int32_t i = cursor; i < end; ++i) {
        const QueuedEvent& event = events_[i];
        const double status = reachesKernel(event) ? batchStatuses_[k++] : -1.0;
        settleQueued(event, callFrame(event, start, late), status);
    }
    return end;
}

void KernelEngine::settleBatch(uint32_t count, int32_t republished) noexcept {
    for (uint32_t k = 0; k < count; ++k) {
        const velto_kernel_event& e = batchEvents_[k];
        const double status = batchStatuses_[k];
        if (e.kind == VELTO_KERNEL_EVENT_PARAMETER)
            settleParameter(e.a, e.frame, e.value,
                            k < uint32_t(republished) ? "republish" : "queue", status);
        else if (status != 0.0)
            recordRealtimeDiagnostic(VELTO_DIAG_EVENT_REJECTED, VELTO_SEVERITY_ERROR,
                                     VELTO_PHASE_PROCESS);
    }
}

void KernelEngine::settleParameter(uint32_t index, uint32_t frame, double value, const char* source,
                                   double status) noexcept {
    if (trace_ != nullptr)
        std::fprintf(
            trace_, "E this=%p blk=%llu frame=%u kind=1 a=%u value=%.17g src=%s status=%g\n",
            static_cast<const void*>(this), traceBlock_, frame, index, value, source, status);
    if (status == 0.0) {
        kernelShadow_[index] = value;
        return;
    }
    republishPending_.store(true, std::memory_order_release);
}

void KernelEngine::settleQueued(const QueuedEvent& event, uint32_t frame, double status) noexcept {
    if (event.type == kQueuedParameter) {
        if (event.index < paramCount())
            settleParameter(event.index, frame, event.value, "queue", status);
        return;
    }
    // A controller's trace line says kind 0.
    const int kind = isNoteEvent(event.type) ? static_cast<int>(noteKind(event.type)) : 0;
    const double value = event.value;
    const uint32_t a = static_cast<uint32_t>(event.pitch);
    if (trace_ != nullptr)
        std::fprintf(trace_,
                     "E this=%p blk=%llu frame=%u kind=%d a=%u value=%.17g src=queue status=%g\n",
                     static_cast<const void*>(this), traceBlock_, frame, kind, a, value, status);
    if (kind != 0 && status != 0.0)
        recordRealtimeDiagnostic(VELTO_DIAG_EVENT_REJECTED, VELTO_SEVERITY_ERROR,
                                 VELTO_PHASE_PROCESS);
}

void KernelEngine::publishDirtyLocked(const ParamFlags& skip) noexcept {
    uint32_t indices[kMaxParams];
    double values[kMaxParams];
    const int32_t count = takeRepublish(skip, indices, values);
    for (int32_t i = 0; i < count; ++i)
        pushParameterLocked(indices[i], 0, values[i], "republish");
}

[[gnu::always_inline]] inline void KernelEngine::collectOneByOne(int32_t start,
                                                                 int32_t frames) noexcept {
    // Locals: each kernel call could, for all the compiler knows, change any
    // member or the table.
    const uint32_t handle = instanceToken_;
    const uint32_t count = outputsToRead(module_->api()->event_output_count(handle));
    if (count == 0) return; // most calls
    if (!channelled_) {
        // The channels come from matching, which looks at all outputs.
        readOneByOne(handle, count);
        for (uint32_t i = 0; i < count; ++i)
            batchOutputs_[i].channel = matchedChannel(i, count);
        appendBatchOutputs(start, frames, count);
        return;
    }
    const velto_kernel_api& api = *module_->api();
    const auto kindOf = api.event_output_kind;
    const auto frameOf = api.event_output_frame;
    const auto aOf = api.event_output_a;
    const auto bOf = api.event_output_b;
    const auto channelOf = api.event_output_channel;
    const uint32_t room = static_cast<uint32_t>(kMaxMidiOutputs - midiOutputCount_);
    MidiOutputEvent* out = midiOutput_ + midiOutputCount_;
    const double lastFrame = double(frames - 1);
    uint32_t written = 0;
    for (uint32_t i = 0; i < count && written < room; ++i) {
        const double kind = kindOf(handle, i);
        const double frame = frameOf(handle, i);
        const double a = aOf(handle, i);
        const double b = bOf(handle, i);
        const double channel = channelOf(handle, i);
        written += midiRecordOf(kind, start + chunkFrame(frame, lastFrame), outputValues(a, b),
                                channelNibble(channel), out[written]);
    }
    midiOutputCount_ += static_cast<int32_t>(written);
}

namespace {
bool inNoteRange(double note) {
    return note >= 0.0 && note <= 127.0;
}
} // namespace

bool KernelEngine::explainsOutputs(uint32_t m, uint32_t index, uint32_t count) const noexcept {
    const velto_kernel_output& o = batchOutputs_[index];
    const auto alike = [&](uint32_t kind, uint32_t frame) {
        return double(kind) == o.kind && double(frame) == o.frame;
    };
    const double interval = o.a - pushedNotes_[m].pitch;
    for (uint32_t j = matchCursor_; j < m; ++j)
        if (alike(pushedNotes_[j].kind, pushedNotes_[j].frame) &&
            inNoteRange(pushedNotes_[j].pitch + interval))
            return false;
    uint32_t next = index + 1; // the next output alike
    for (uint32_t j = m + 1; j < pushedCount_; ++j) {
        const PushedNote& p = pushedNotes_[j];
        if (!alike(p.kind, p.frame) || !inNoteRange(p.pitch + interval)) continue;
        while (next < count &&
               !(batchOutputs_[next].kind == o.kind && batchOutputs_[next].frame == o.frame))
            ++next;
        if (next == count || batchOutputs_[next].a != p.pitch + interval) return false;
        ++next;
    }
    return true;
}

uint32_t KernelEngine::matchedChannel(uint32_t index, uint32_t count) noexcept {
    const velto_kernel_output& o = batchOutputs_[index];
    uint32_t first = pushedCount_;
    for (uint32_t m = matchCursor_; m < pushedCount_; ++m) {
        const PushedNote& p = pushedNotes_[m];
        if (double(p.kind) != o.kind || double(p.frame) != o.frame) continue;
        if (first == pushedCount_) first = m;
        if (explainsOutputs(m, index, count)) {
            first = m;
            break;
        }
    }
    if (first == pushedCount_) return 0;
    matchCursor_ = first + 1;
    return pushedNotes_[first].channel;
}

uint32_t KernelEngine::readOneByOne(uint32_t handle, uint32_t count) noexcept {
    const velto_kernel_api& api = *module_->api();
    for (uint32_t i = 0; i < count; ++i) {
        velto_kernel_output& o = batchOutputs_[i];
        o.kind = api.event_output_kind(handle, i);
        o.frame = api.event_output_frame(handle, i);
        o.a = api.event_output_a(handle, i);
        o.b = api.event_output_b(handle, i);
        o.channel = 0;
    }
    return count;
}

[[gnu::always_inline]] inline void KernelEngine::collectBatched(int32_t start,
                                                                int32_t frames) noexcept {
    appendBatchOutputs(start, frames,
                       outputsToRead(module_->api()->read_outputs(instanceToken_, batchOutputs_,
                                                                  kOutputEventLimit)));
}

[[gnu::always_inline]] inline void KernelEngine::appendBatchOutputs(int32_t start, int32_t frames,
                                                                    uint32_t count) noexcept {
    if (count == 0) return; // most calls
    // Locals: the loop writes through a pointer, which would otherwise make
    // the compiler reload the members at every step.
    const uint32_t room = static_cast<uint32_t>(kMaxMidiOutputs - midiOutputCount_);
    const velto_kernel_output* o = batchOutputs_;
    MidiOutputEvent* const out = midiOutput_ + midiOutputCount_;
    MidiOutputEvent* next = out;
    const double lastFrame = double(frames - 1);
    if (count <= room) {
        // Every output has room, so the records go in without a check.
        for (const velto_kernel_output* const last = o + count; o != last; ++o)
            next += midiRecordOf(o->kind, start + chunkFrame(o->frame, lastFrame), outputValues(*o),
                                 channelNibble(o->channel), *next);
    } else {
        for (const velto_kernel_output* const last = o + count; o != last && next != out + room;
             ++o)
            next += midiRecordOf(o->kind, start + chunkFrame(o->frame, lastFrame), outputValues(*o),
                                 channelNibble(o->channel), *next);
    }
    midiOutputCount_ += static_cast<int32_t>(next - out);
}

void KernelEngine::appendMidiOutput(double kind, int32_t frame, double a, double b,
                                    double channel) noexcept {
    midiOutputCount_ += midiRecordOf(kind, frame, outputValues(a, b), channelNibble(channel),
                                     midiOutput_[midiOutputCount_]);
}

int32_t KernelEngine::runWholeChunkInOneEntry(int32_t offset, int32_t chunk, int32_t cursor,
                                              int32_t limit) noexcept {
    bool parameters = false;
    uint32_t count = 0;
    const int32_t end = fillBatch(offset, cursor, limit, offset + chunk, {nullptr, nullptr, 0},
                                  false, count, parameters);
    double read = 0;
    const double status = module_->api()->run_call(instanceToken_, batchEvents_, count,
                                                   batchStatuses_, static_cast<uint32_t>(chunk),
                                                   batchOutputs_, kOutputEventLimit, &read);
    // As after a push of its own: the statuses settle before the process
    // result is looked at.
    if (parameters || anyRefused(batchStatuses_, count)) settleBatch(count, 0);
    if (status != 0.0) {
        recordRealtimeDiagnostic(VELTO_DIAG_PROCESS_FAILED, VELTO_SEVERITY_ERROR,
                                 VELTO_PHASE_PROCESS);
        return end;
    }
    appendBatchOutputs(offset, chunk, outputsToRead(read));
    return end;
}

} // namespace velto
