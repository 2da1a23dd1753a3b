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
constexpr uint32_t kViewChannelFrames = kChunkFrames;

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

uint64_t KernelEngine::eventKernelFrame(const QueuedEvent& event,
                                        uint64_t firstKernelFrame) const noexcept {
    return std::max(rateAdapter_.kernelFrameNearest(event.stamp), firstKernelFrame);
}

bool KernelEngine::processHandleV2RateConverted(const float* const* inputs, int32_t inputCount,
                                                float* const* outputs, int32_t outputCount,
                                                int32_t frames) noexcept {
    if (!convertedBlockAccepted(outputs, outputCount, frames)) return false;
    output_.clear();
    queue_.stampAndSort(rateAdapter_.hostInputPos());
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
    for (int32_t i = 0; i < queue_.count() && eventKernelFrame(queue_[i], first) == first; ++i)
        if (isProductParameter(queue_[i])) skip[queue_[i].index] = true;

    caller_.startTracedBlock();
    int32_t cursor = 0;
    bool ok = true;
    for (uint64_t offset = 0; offset < produced; offset += kChunkFrames) {
        const uint32_t chunk =
            static_cast<uint32_t>(std::min<uint64_t>(produced - offset, kChunkFrames));
        if (!runConvertedChunk(first, offset, chunk, frames, cursor, skip)) ok = false;
    }
    // Delivered events are a prefix of the stamp-sorted queue; the rest keep
    // their order for the next block.
    queue_.dropDelivered(cursor);
    return ok;
}

bool KernelEngine::runConvertedChunk(uint64_t first, uint64_t offset, uint32_t chunk,
                                     int32_t frames, int32_t& cursor,
                                     const ParamFlags& skip) noexcept {
    const uint64_t chunkStart = first + offset;
    std::FILE* trace = kernelTraceFile();
    if (trace != nullptr)
        std::fprintf(trace, "B this=%p blk=%llu off=%d chunk=%d frames=%d events=%d\n",
                     static_cast<const void*>(this), caller_.traceBlock(), int(offset), int(chunk),
                     frames, queue_.count());
    KernelCallLock hold(*module_);
    caller_.publishDirty(skip);
    caller_.startCall();
    pushConvertedEvents(first, chunkStart, chunk, cursor);
    exchangeKernelAudio(offset, chunk);
    if (trace != nullptr) std::fflush(trace); // before the kernel runs: a trap ends the process
    const double status = module_->api()->process(instanceToken_, chunk);
    if (status != 0.0) {
        caller_.reportProcessFailure();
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

void KernelEngine::pushConvertedEvents(uint64_t first, uint64_t chunkStart, uint32_t chunk,
                                       int32_t& cursor) noexcept {
    while (cursor < queue_.count() &&
           eventKernelFrame(queue_[cursor], first) < chunkStart + chunk) {
        const QueuedEvent& event = queue_[cursor++];
        const uint32_t kernelFrame =
            static_cast<uint32_t>(eventKernelFrame(event, first) - chunkStart);
        if (event.type != kQueuedParameter) {
            caller_.pushNote(event, kernelFrame);
        } else if (event.index < paramCount()) {
            parameters_.store(event.index, event.value);
            caller_.pushParameter(event.index, kernelFrame, event.value, "queue");
        }
    }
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
    uint32_t count = 0;
    const velto_kernel_output* outputs = caller_.readOutputs(count);
    const uint64_t blockStart = rateAdapter_.hostInputPos();
    for (uint32_t i = 0; i < count && !output_.full(); ++i) {
        const velto_kernel_output& o = outputs[i];
        const uint64_t host =
            rateAdapter_.hostFrameFloor(chunkStart + frameInChunk(o.frame, chunk));
        const uint64_t inBlock = host > blockStart ? host - blockStart : 0;
        output_.append(o.kind, int32_t(std::min<uint64_t>(inBlock, uint64_t(frames - 1))), o.a, o.b,
                       o.channel);
    }
}

} // namespace velto
