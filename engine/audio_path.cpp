// The engine's audio path: a block through the sample-rate adapter for a
// kernel that runs at 48 000 Hz while the host does not, and the small helpers
// that clear and copy channels. The adapter itself (FIFOs, filter tables,
// positions) is engine/rate_adapter.*.
//
// Audio thread only; nothing here allocates, and the module's call lock is
// held around each chunk's kernel calls only, as on the event-only path.

#include "engine/kernel_engine.h"

#include "engine/kernel_trace.h"
#include "product/params.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>

namespace velto {
namespace {

// The kernel's views are planar: channel c starts at c * 128 samples.
constexpr uint32_t kViewChannelFrames = KernelEngine::kChunkFrames;

std::atomic<bool> gConvertedRefusalShown{false};

void reportRefusalOnce(const char* what, long long count) noexcept {
    if (gConvertedRefusalShown.exchange(true, std::memory_order_relaxed)) return;
    std::fprintf(stderr,
                 "velto kernel_engine: processHandleV2RateConverted refused %s (%lld); rendering "
                 "nothing rather than touching channels that do not exist\n",
                 what, count);
}

// A kernel output frame clamped into its chunk; NaN gives 0.
uint32_t frameInChunk(double frame, uint32_t chunk) {
    if (!(frame >= 0.0)) return 0;
    if (frame > double(chunk - 1)) return chunk - 1;
    return static_cast<uint32_t>(frame);
}

void mergeByStamp(const QueuedEvent* src, QueuedEvent* dst, int32_t lo, int32_t mid, int32_t hi) {
    int32_t i = lo, j = mid, k = lo;
    while (i < mid && j < hi)
        dst[k++] = src[j].stamp < src[i].stamp ? src[j++] : src[i++];
    while (i < mid)
        dst[k++] = src[i++];
    while (j < hi)
        dst[k++] = src[j++];
}

// Stable bottom-up merge sort by stamp through the engine's scratch array.
void sortByStamp(QueuedEvent* events, QueuedEvent* scratch, int32_t n) noexcept {
    QueuedEvent* src = events;
    QueuedEvent* dst = scratch;
    for (int32_t width = 1; width < n; width *= 2) {
        for (int32_t lo = 0; lo < n; lo += 2 * width)
            mergeByStamp(src, dst, lo, std::min(lo + width, n), std::min(lo + 2 * width, n));
        std::swap(src, dst);
    }
    if (src != events) std::copy(src, src + n, events);
}

} // namespace

// ---------------------------------------------------------------- helpers

void KernelEngine::clearOutputs(float* const* channels, int32_t count, int32_t frames) noexcept {
    if (channels == nullptr || count <= 0 || frames <= 0) return;
    for (int32_t c = 0; c < count; ++c)
        if (channels[c] != nullptr)
            std::memset(channels[c], 0, static_cast<std::size_t>(frames) * sizeof(float));
}

void KernelEngine::renderChannel(const float* source, float* destination, int32_t frames) noexcept {
    if (source == nullptr || destination == nullptr || frames <= 0 || source == destination) return;
    std::memmove(destination, source, static_cast<std::size_t>(frames) * sizeof(float));
}

void KernelEngine::renderInstrumentBlock(float* const* channels, int32_t count,
                                         int32_t frames) noexcept {
    clearOutputs(channels, count, frames);
    rateAdapter_.addRenderedFrames(frames);
}

// ---------------------------------------------------------------- converted block

bool KernelEngine::convertedBlockAccepted(float* const* outputs, int32_t outputCount,
                                          int32_t frames) const noexcept {
    if (frames <= 0) return false;
    if (outputs == nullptr || outputCount < 1) {
        reportRefusalOnce("output channels", outputs == nullptr ? 0 : outputCount);
        return false;
    }
    if (frames > maxBlockFrames_ || !kernelReady_ || instanceToken_ == 0 || !hasKernel())
        return false;
    // An empty view is legal for an event-only kernel; reading a chunk from it
    // would run past its end.
    if (inputView_ == nullptr || outputView_ == nullptr || outputViewCount_ < kViewChannelFrames) {
        reportRefusalOnce("a kernel output view of samples",
                          static_cast<long long>(outputViewCount_));
        return false;
    }
    return rateAdapter_.ready(); // built at setup for a kernel with views
}

void KernelEngine::stampAndSortQueue() noexcept {
    const uint64_t blockStart = rateAdapter_.hostInputPos();
    for (int32_t i = 0; i < eventCount_; ++i) {
        QueuedEvent& event = events_[i];
        if (event.stamped) continue;
        event.stamp = blockStart + uint64_t(std::max(event.frame, 0));
        event.stamped = 1;
    }
    sortByStamp(events_, sortScratch_, eventCount_);
}

uint64_t KernelEngine::eventKernelFrame(const QueuedEvent& event,
                                        uint64_t firstKernelFrame) const noexcept {
    return std::max(rateAdapter_.kernelFrameNearest(event.stamp), firstKernelFrame);
}

bool KernelEngine::processHandleV2RateConverted(const float* const* inputs, int32_t inputCount,
                                                float* const* outputs, int32_t outputCount,
                                                int32_t frames) noexcept {
    if (!convertedBlockAccepted(outputs, outputCount, frames)) return false;
    midiOutputCount_ = 0;
    stampAndSortQueue();
    rateAdapter_.trimInput();
    rateAdapter_.trimOutput();
    if (!rateAdapter_.appendInput(inputs, inputCount, frames)) return false;
    const uint64_t produced = rateAdapter_.produceKernelInput();
    const bool ran = runConvertedChunks(produced, frames);
    rateAdapter_.advanceHostInput(frames);
    rateAdapter_.renderOutput(outputs, outputCount, frames);
    return ran;
}

bool KernelEngine::runConvertedChunks(uint64_t produced, int32_t frames) noexcept {
    const uint64_t first = rateAdapter_.kernelPos();
    ParamFlags skip{};
    for (int32_t i = 0; i < eventCount_ && eventKernelFrame(events_[i], first) == first; ++i)
        if (events_[i].type == kQueuedParameter && events_[i].index < paramCount())
            skip[events_[i].index] = true;

    trace_ = kernelTraceFile();
    if (trace_ != nullptr) traceBlock_ = nextKernelTraceBlock();
    int32_t cursor = 0;
    bool ok = true;
    for (uint64_t offset = 0; offset < produced; offset += kChunkFrames) {
        const uint32_t chunk =
            static_cast<uint32_t>(std::min<uint64_t>(produced - offset, kChunkFrames));
        if (!runConvertedChunk(first, offset, chunk, frames, cursor, skip)) ok = false;
    }
    // Delivered events are a prefix of the stamp-sorted queue; the rest keep
    // their order for the next block.
    std::copy(events_ + cursor, events_ + eventCount_, events_);
    eventCount_ -= cursor;
    queueOutOfOrder_ = true; // in stamp order, not necessarily in frame order
    return ok;
}

bool KernelEngine::runConvertedChunk(uint64_t first, uint64_t offset, uint32_t chunk,
                                     int32_t frames, int32_t& cursor,
                                     const ParamFlags& skip) noexcept {
    const uint64_t chunkStart = first + offset;
    std::FILE* trace = kernelTraceFile();
    if (trace != nullptr)
        std::fprintf(trace, "B this=%p blk=%llu off=%d chunk=%d frames=%d events=%d\n",
                     static_cast<const void*>(this), traceBlock_, int(offset), int(chunk), frames,
                     eventCount_);
    KernelCallLock hold(*module_);
    publishDirtyLocked(skip);
    startMatching();
    while (cursor < eventCount_ && eventKernelFrame(events_[cursor], first) < chunkStart + chunk) {
        const QueuedEvent& event = events_[cursor++];
        const uint32_t kernelFrame =
            static_cast<uint32_t>(eventKernelFrame(event, first) - chunkStart);
        if (event.type == kQueuedParameter) {
            if (event.index >= paramCount()) continue;
            paramValues_[event.index].store(event.value, std::memory_order_relaxed);
            pushParameterLocked(event.index, kernelFrame, event.value, "queue");
        } else {
            pushNoteEvent(event, kernelFrame);
        }
    }
    exchangeKernelAudio(offset, chunk);
    if (trace != nullptr) std::fflush(trace); // before the kernel runs: a trap ends the process
    const double status = module_->api()->process(instanceToken_, chunk);
    if (status != 0.0) {
        recordRealtimeDiagnostic(VELTO_DIAG_PROCESS_FAILED, VELTO_SEVERITY_ERROR,
                                 VELTO_PHASE_PROCESS);
        // Silence in its place keeps later output at its frames on the kernel
        // time line (and so the reported latency true).
        rateAdapter_.appendSilence(chunk);
        return false;
    }
    collectConvertedOutput(chunkStart, chunk, frames);
    const float* left = outputView_;
    const float* right =
        outputViewCount_ >= 2 * kViewChannelFrames ? outputView_ + kViewChannelFrames : outputView_;
    return rateAdapter_.appendOutput(left, right, chunk);
}

void KernelEngine::exchangeKernelAudio(uint64_t offset, uint32_t chunk) noexcept {
    const std::size_t channels = inputViewCount_ / kViewChannelFrames;
    for (std::size_t c = 0; c < channels; ++c) {
        const float* staged = rateAdapter_.stagingChannel(c == 1 ? 1 : 0) + offset;
        std::memcpy(inputView_ + c * kViewChannelFrames, staged, chunk * sizeof(float));
    }
}

// Output events come back at the host frame of their kernel frame, within
// this block (a kernel frame the block's first host frame has passed lands on
// frame 0).
void KernelEngine::collectConvertedOutput(uint64_t chunkStart, uint32_t chunk,
                                          int32_t frames) noexcept {
    const velto_kernel_api& api = *module_->api();
    constexpr uint32_t kLimit = VELTO_KERNEL_MAX_EVENT_OUTPUTS;
    const double reported = api.event_output_count(instanceToken_);
    uint32_t count = 0;
    if (reported > 0.0) count = reported >= double(kLimit) ? kLimit : uint32_t(reported);
    const uint64_t blockStart = rateAdapter_.hostInputPos();
    readOneByOne(instanceToken_, count);
    for (uint32_t i = 0; i < count; ++i)
        batchOutputs_[i].channel = channelled_ ? api.event_output_channel(instanceToken_, i)
                                               : double(matchedChannel(i, count));
    for (uint32_t i = 0; i < count && midiOutputCount_ < kMaxMidiOutputs; ++i) {
        const velto_kernel_output& o = batchOutputs_[i];
        const double kind = o.kind, frame = o.frame, a = o.a, b = o.b, channel = o.channel;
        const uint64_t host = rateAdapter_.hostFrameFloor(chunkStart + frameInChunk(frame, chunk));
        const uint64_t inBlock = host > blockStart ? host - blockStart : 0;
        appendMidiOutput(kind, int32_t(std::min<uint64_t>(inBlock, uint64_t(frames - 1))), a, b,
                         channel);
    }
}

} // namespace velto
