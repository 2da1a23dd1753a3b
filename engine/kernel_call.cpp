/*
 * Hands queued events to the kernel, runs it for a stretch of frames and adds its output events to
 * the block's MIDI output. The entries found in the kernel's table pick one of three forms at
 * construction: one call per event, batched arrays, or push, process and read in a single entry.
 * Every form goes in the same order: push, process, and collect only if processing succeeded. Each
 * status the kernel returns is settled, which records an accepted parameter, requests a republish
 * of a refused one, or reports a refused note. The event, status and output arrays are reused by
 * the next call, so they must be settled and read before it.
 */
#include "engine/kernel_call.h"

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace velto {
namespace {

using midi_output::kOutputEventLimit;
using midi_output::outputsToRead;

// For whole chunks, which republish nothing. With a count of 0 the null pointers are not read.
constexpr Republish kNoRepublish{nullptr, nullptr, 0};

// Both directions are needed: a kernel that takes channels but does not return them, or the
// reverse, counts as having none, and output channels then come from the matcher. A null table
// also gives false.
bool hasChannelEntries(const velto_kernel_api* api) {
    return api != nullptr && api->push_channel_event != nullptr &&
           api->event_output_channel != nullptr;
}

// The batched records carry channels: a kernel that has the batched entries
// without the channel ones is taken one by one.
bool hasBatchedEntries(const velto_kernel_api* api) {
    return hasChannelEntries(api) && api->push_events != nullptr && api->read_outputs != nullptr;
}

// A queued event's frame in a kernel call from block frame `start`; with
// `late`, an event before `start` goes at its frame 0.
inline uint32_t callFrame(const QueuedEvent& event, int32_t start, bool late) {
    // With a start of 128, an event at 130 goes at frame 2. An event at 100 in a call from 101
    // gives 0 with `late`; without it the difference is -1, which wraps to a huge unsigned frame.
    // Callers that pass false must therefore have no event before `start`.
    return static_cast<uint32_t>((late ? std::max(event.frame, start) : event.frame) - start);
}

// One kernel event, with `a` and the channel in one store where the layout
// allows it.
inline void setKernelEvent(velto_kernel_event& e, uint32_t kind, uint32_t frame, uint32_t a,
                           uint32_t channel, double value) {
    // On a little-endian machine the low half of the 8 bytes comes first in memory, so kind 2 at
    // frame 5 is written as 0x0000000500000002. The offset checks prove that the second field
    // directly follows the first. Where any of this does not hold, four plain stores give the same
    // record.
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
    // Five statuses go as two pairs here and one in the scalar loop below. The shift by one drops
    // the sign bit in each half, so -0 counts as accepted like +0.
    for (; k + 2 <= count; k += 2) {
        const __m128d pair = _mm_loadh_pd(_mm_load_sd(statuses + k), statuses + k + 1);
        pairs = _mm_or_si128(pairs, _mm_slli_epi64(_mm_castpd_si128(pair), 1));
    }
    // The upper half is folded onto the lower one, since only the low 64 bits are moved out.
    bits = static_cast<uint64_t>(
        _mm_cvtsi128_si64(_mm_or_si128(pairs, _mm_unpackhi_epi64(pairs, pairs))));
#endif
    // Takes the odd status left by the pairs, or all of them where the vector loop is not built.
    // With a count of 0 nothing is read and the answer is false.
    for (; k < count; ++k) {
        uint64_t b;
        std::memcpy(&b, &statuses[k], sizeof b);
        bits |= b << 1;
    }
    return bits != 0;
}

} // namespace

// The form and the channel flag are computed from `api_`, so `api_` must be declared before them
// in the class: members are initialised in declaration order. A null module gives a null table and
// the one-by-one form, but the methods that call the kernel use the table unchecked, so none of
// them may run in that state.
KernelCaller::KernelCaller(KernelModule* module, const KernelCallParts& parts,
                           const void* traceOwner)
    : api_(module != nullptr ? module->api() : nullptr), form_(&formFor(api_)),
      channelled_(hasChannelEntries(api_)), queue_(parts.queue), parameters_(parts.parameters),
      output_(parts.output), diagnostics_(parts.diagnostics), traceOwner_(traceOwner) {}

// ---------------------------------------------------------------- whole chunks

bool KernelCaller::processed(int32_t frames) noexcept {
    // Only a result equal to 0 is success, and a NaN fails the comparison too. The caller then
    // skips collecting, so no outputs are taken from a failed call.
    if (api_->process(handle_, static_cast<uint32_t>(frames)) == 0.0) return true;
    reportProcessFailure();
    return false;
}

void KernelCaller::reportProcessFailure() noexcept {
    diagnostics_.record(VELTO_DIAG_PROCESS_FAILED, VELTO_SEVERITY_ERROR, VELTO_PHASE_PROCESS);
}

// Returns the index of the first event not handed over, even when processing fails, so a failed
// chunk's events are not sent again with the next one. For the chunk from 128 to 256, an event at
// 130 is taken and one at 256 is left.
int32_t KernelCaller::wholeChunkBatched(int32_t offset, int32_t chunk, int32_t cursor,
                                        int32_t limit) noexcept {
    const int32_t end =
        pushBatched(offset, cursor, limit, offset + chunk, kNoRepublish, false, false);
    if (processed(chunk)) collectBatched(offset, chunk);
    return end;
}

int32_t KernelCaller::wholeChunkOneByOne(int32_t offset, int32_t chunk, int32_t cursor,
                                         int32_t limit) noexcept {
    const int32_t chunkEnd = offset + chunk;
    // Done even for a chunk without events, because collecting asks the matcher for channels
    // whatever was pushed.
    if (!channelled_) matcher_.start();
    // A chunk without events (most of them) pushes nothing: the push's
    // set-up would cost more than this check.
    const int32_t end =
        cursor < limit && queue_[cursor].frame < chunkEnd
            ? pushOneByOne(offset, cursor, limit, chunkEnd, kNoRepublish, false, false)
            : cursor;
    if (processed(chunk)) collectOneByOne(offset, chunk);
    return end;
}

// Unlike the batched push, this makes its kernel call even with no events, as the same entry also
// renders the chunk. Nothing is republished here, so every parameter in the batch settles as
// coming from the queue.
int32_t KernelCaller::wholeChunkInOneEntry(int32_t offset, int32_t chunk, int32_t cursor,
                                           int32_t limit) noexcept {
    bool parameters = false;
    uint32_t count = 0;
    const int32_t end =
        fillBatch(offset, cursor, limit, offset + chunk, kNoRepublish, false, count, parameters);
    double read = 0;
    const double status =
        api_->run_call(handle_, events_, count, statuses_, static_cast<uint32_t>(chunk), outputs_,
                       kOutputEventLimit, &read);
    // As after a push of its own: the statuses settle before the process
    // result is looked at.
    if (parameters || anyRefused(statuses_, count)) settleBatch(count, 0);
    // The outputs of a failed call are not appended, but the events count as handed over and the
    // cursor still moves past them.
    if (status != 0.0) {
        reportProcessFailure();
        return end;
    }
    output_.append(outputs_, outputsToRead(read), offset, chunk);
    return end;
}

// ---------------------------------------------------------------- planned calls

int32_t KernelCaller::runPlanned(const KernelCallPlan& call, int32_t chunkEnd, int32_t blockFrames,
                                 int32_t cursor, const Republish& republish) noexcept {
    if (trace_ != nullptr)
        std::fprintf(trace_, "B this=%p blk=%llu off=%d chunk=%d frames=%d events=%d\n",
                     traceOwner_, traceBlock_, call.start, call.frames, blockFrames,
                     queue_.count());
    if (!channelled_) matcher_.start();
    // When all remaining events fit the budget, the plan's `end` is simply the queue's count, so
    // it is `chunkEnd` that stops the push at the right event. The forms push planned calls with
    // `late` set: if a call was cut within frame 100 and the next starts at 101, the events left
    // over go at that call's frame 0.
    cursor =
        form_->push(*this, call.start, cursor, call.end, chunkEnd, republish, trace_ != nullptr);
    if (trace_ != nullptr) std::fflush(trace_); // before the kernel runs: a trap ends the process
    if (processed(call.frames)) form_->collect(*this, call.start, call.frames);
    return cursor;
}

// Sends one parameter outside the queue, at a frame counted from the start of the coming kernel
// call, and settles it at once. True means that the kernel accepted it; after a refusal the
// republish has already been requested.
bool KernelCaller::pushParameter(uint32_t index, uint32_t frame, double value,
                                 const char* source) noexcept {
    const double status =
        api_->push_event(handle_, VELTO_KERNEL_EVENT_PARAMETER, frame, index, value);
    settleParameter(index, frame, value, source, status);
    return status == 0.0;
}

// Pushes at frame 0, ahead of the next process call. A value refused here requests another
// republish through settleParameter, so it is not lost. The arrays hold one entry per possible
// parameter, which avoids allocating.
void KernelCaller::publishDirty(const ParamFlags& skip) noexcept {
    uint32_t indices[kMaxParams];
    double values[kMaxParams];
    const int32_t count = parameters_.takeRepublish(skip, indices, values);
    for (int32_t i = 0; i < count; ++i)
        pushParameter(indices[i], 0, values[i], "republish");
}

// ---------------------------------------------------------------- pushes

// Inline, with the next ones: the common chunk runs them with nothing to
// republish and tracing off, which leaves little of them.
[[gnu::always_inline]] inline int32_t KernelCaller::pushOneByOne(int32_t start, int32_t cursor,
                                                                 int32_t limit, int32_t chunkEnd,
                                                                 const Republish& republish,
                                                                 bool traced, bool late) noexcept {
    // Locals: the kernel call in the loop could, for all the compiler knows,
    // change any member or the table.
    const auto push = api_->push_event;
    // A null pointer here stands for a kernel without channels, so the loop tests a local instead
    // of the member.
    const auto pushChannel = channelled_ ? api_->push_channel_event : nullptr;
    const uint32_t handle = handle_;
    const QueuedEvent* const events = queue_.events();
    // Republished values go before the queued events, so a queued change of the same parameter at
    // frame 0 reaches the kernel after the older value.
    for (int32_t r = 0; r < republish.count; ++r)
        settleParameter(republish.indices[r], 0, republish.values[r], "republish",
                        push(handle, VELTO_KERNEL_EVENT_PARAMETER, 0, republish.indices[r],
                             republish.values[r]));
    int32_t i = cursor;
    // Stops at the first event at or past the chunk's end, which finds all the chunk's events only
    // if the queue is in frame order.
    for (; i < limit && events[i].frame < chunkEnd; ++i) {
        const QueuedEvent& event = events[i];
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
                // Only accepted notes are noted: a refused one did not reach the kernel, so it
                // must not lend its channel to an output.
                if (status == 0.0) matcher_.noted(kind, frame, event.pitch, event.channel);
            }
            // Untraced, an accepted note leaves nothing to settle.
            if (status != 0.0 || traced) settleQueued(event, frame, status);
        } else if (reachesKernel(event)) {
            // Stored before the kernel answers, so the host's value is kept even if the push is
            // refused and a republish has to follow.
            parameters_.store(event.index, event.value);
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

// Pushes a single note at a given kernel frame. For a controller nothing is sent and the status
// stays -1, which settleQueued only traces. A parameter event does not belong here: it would be
// settled as refused without having been pushed.
void KernelCaller::pushNote(const QueuedEvent& event, uint32_t kernelFrame) noexcept {
    double status = -1.0;
    if (isNoteEvent(event.type)) {
        const uint32_t kind = noteKind(event.type);
        const uint32_t pitch = static_cast<uint32_t>(event.pitch);
        if (channelled_) {
            status = api_->push_channel_event(handle_, kind, kernelFrame, pitch, event.channel,
                                              event.value);
        } else {
            status = api_->push_event(handle_, kind, kernelFrame, pitch, event.value);
            if (status == 0.0) matcher_.noted(kind, kernelFrame, event.pitch, event.channel);
        }
    }
    settleQueued(event, kernelFrame, status);
}

// Writes the republished parameters and then the queued events into `events_` in kernel form.
// Nothing here checks the array's size, so the caller's `limit` must keep the total within it. The
// returned queue index and `count` can differ, because controllers take no record: a note, a
// controller and a note move the index by 3 but give a count of 2.
[[gnu::always_inline]] inline int32_t KernelCaller::fillBatch(int32_t start, int32_t cursor,
                                                              int32_t limit, int32_t chunkEnd,
                                                              const Republish& republish, bool late,
                                                              uint32_t& count,
                                                              bool& parameters) noexcept {
    velto_kernel_event* next = events_;
    for (int32_t r = 0; r < republish.count; ++r)
        setKernelEvent(*next++, VELTO_KERNEL_EVENT_PARAMETER, 0, republish.indices[r], 0,
                       republish.values[r]);
    // Tells the caller that the batch must be settled even if the kernel accepts all of it, since
    // accepted parameters are recorded too.
    parameters = republish.count != 0;
    const QueuedEvent* const events = queue_.events();
    int32_t end = cursor;
    for (; end < limit && events[end].frame < chunkEnd; ++end) {
        const QueuedEvent& event = events[end];
        const uint32_t type = event.type;
        const uint32_t frame = callFrame(event, start, late);
        if (isNoteEvent(type)) [[likely]] {
            setKernelEvent(*next++, noteKind(type), frame, static_cast<uint32_t>(event.pitch),
                           event.channel, event.value);
        } else if (reachesKernel(event)) {
            parameters_.store(event.index, event.value);
            setKernelEvent(*next++, VELTO_KERNEL_EVENT_PARAMETER, frame, event.index, 0,
                           event.value);
            parameters = true;
        }
    }
    count = static_cast<uint32_t>(next - events_);
    return end;
}

[[gnu::always_inline]] inline int32_t KernelCaller::pushBatched(int32_t start, int32_t cursor,
                                                                int32_t limit, int32_t chunkEnd,
                                                                const Republish& republish,
                                                                bool traced, bool late) noexcept {
    bool parameters = false;
    uint32_t count = 0;
    const int32_t end =
        fillBatch(start, cursor, limit, chunkEnd, republish, late, count, parameters);
    // With no records there is no kernel call, and the statuses, still those of an earlier batch,
    // are not looked at.
    if (count == 0) return end;
    api_->push_events(handle_, events_, count, statuses_);
    // Tracing walks the queue rather than the batch, because controllers have a trace line but no
    // record.
    if (traced) {
        settleTracedBatch(start, cursor, end, republish, late);
    } else if (parameters || anyRefused(statuses_, count)) {
        // Untraced, only parameters and refused notes leave something to
        // settle, and everything needed is in the batch itself.
        settleBatch(count, republish.count);
    }
    return end;
}

// ---------------------------------------------------------------- settling

void KernelCaller::settleTracedBatch(int32_t start, int32_t cursor, int32_t end,
                                     const Republish& republish, bool late) noexcept {
    // `k` walks the statuses in the order fillBatch wrote the records. With one republished value
    // followed by a note, a controller and a note, the statuses used are 0, 1, none and 2. The
    // test for taking a status must agree with the one in fillBatch, or every later event would
    // get its neighbour's status.
    uint32_t k = 0;
    for (int32_t r = 0; r < republish.count; ++r)
        settleParameter(republish.indices[r], 0, republish.values[r], "republish", statuses_[k++]);
    for (int32_t i = cursor; i < end; ++i) {
        const QueuedEvent& event = queue_[i];
        const double status = reachesKernel(event) ? statuses_[k++] : -1.0;
        settleQueued(event, callFrame(event, start, late), status);
    }
}

// Works from the records alone, so `events_` and `statuses_` must still be those of the call just
// made. The first `republished` records are the republished ones: with 3 records and 1
// republished, record 0 is traced as "republish" and the others as "queue". Accepted notes need
// nothing.
void KernelCaller::settleBatch(uint32_t count, int32_t republished) noexcept {
    for (uint32_t k = 0; k < count; ++k) {
        const velto_kernel_event& e = events_[k];
        const double status = statuses_[k];
        if (e.kind == VELTO_KERNEL_EVENT_PARAMETER)
            settleParameter(e.a, e.frame, e.value,
                            k < uint32_t(republished) ? "republish" : "queue", status);
        else if (status != 0.0)
            reportRefusedEvent();
    }
}

void KernelCaller::settleParameter(uint32_t index, uint32_t frame, double value, const char* source,
                                   double status) noexcept {
    if (trace_ != nullptr)
        std::fprintf(trace_,
                     "E this=%p blk=%llu frame=%u kind=1 a=%u value=%.17g src=%s status=%g\n",
                     traceOwner_, traceBlock_, frame, index, value, source, status);
    // Anything but 0, a NaN included, is a refusal. A refused parameter is not reported as a
    // diagnostic, unlike a refused note, because its value can be sent again.
    if (status == 0.0) {
        parameters_.accepted(index, value);
        return;
    }
    parameters_.requestRepublish();
}

void KernelCaller::settleQueued(const QueuedEvent& event, uint32_t frame, double status) noexcept {
    if (event.type == kQueuedParameter) {
        // A parameter the product does not have was not sent to the kernel, so it has no status to
        // settle and leaves no trace line.
        if (event.index < paramCount())
            settleParameter(event.index, frame, event.value, "queue", status);
        return;
    }
    // A controller's trace line says kind 0.
    const int kind = isNoteEvent(event.type) ? static_cast<int>(noteKind(event.type)) : 0;
    const uint32_t a = static_cast<uint32_t>(event.pitch);
    if (trace_ != nullptr)
        std::fprintf(trace_,
                     "E this=%p blk=%llu frame=%u kind=%d a=%u value=%.17g src=queue status=%g\n",
                     traceOwner_, traceBlock_, frame, kind, a, event.value, status);
    // The test of `kind` matters for controllers: they arrive with status -1 because they were not
    // sent, and would otherwise be reported as refused.
    if (kind != 0 && status != 0.0) reportRefusedEvent();
}

void KernelCaller::reportRefusedEvent() noexcept {
    diagnostics_.record(VELTO_DIAG_EVENT_REJECTED, VELTO_SEVERITY_ERROR, VELTO_PHASE_PROCESS);
}

// ---------------------------------------------------------------- collecting

[[gnu::always_inline]] inline void KernelCaller::collectOneByOne(int32_t start,
                                                                 int32_t frames) noexcept {
    using namespace midi_output;
    // Locals: each kernel call could, for all the compiler knows, change any
    // member or the table.
    const uint32_t handle = handle_;
    const uint32_t count = outputsToRead(api_->event_output_count(handle));
    if (count == 0) return; // most calls
    if (!channelled_) {
        // The channels come from matching, which looks at all outputs.
        readOneByOne(count);
        // Matching is given the whole array for every output, so readOneByOne must have filled all
        // of it before the first channel is asked for.
        for (uint32_t i = 0; i < count; ++i)
            outputs_[i].channel = matcher_.channelOf(outputs_, i, count);
        output_.append(outputs_, count, start, frames);
        return;
    }
    const velto_kernel_api& api = *api_;
    const auto kindOf = api.event_output_kind;
    const auto frameOf = api.event_output_frame;
    const auto aOf = api.event_output_a;
    const auto bOf = api.event_output_b;
    const auto channelOf = api.event_output_channel;
    // Records are written straight into the output's own storage, without passing through
    // `outputs_`. Once `room` is used up the loop ends and the kernel's remaining outputs are not
    // read.
    const uint32_t room = output_.room();
    MidiOutputEvent* out = output_.next();
    const double lastFrame = double(frames - 1);
    uint32_t written = 0;
    for (uint32_t i = 0; i < count && written < room; ++i) {
        const double kind = kindOf(handle, i);
        const double frame = frameOf(handle, i);
        const double a = aOf(handle, i);
        const double b = bOf(handle, i);
        const double channel = channelOf(handle, i);
        // `written` grows by what midiRecordOf returns, so an output that gives 0 leaves its slot
        // to the next one. Frames are moved from the call to the block: chunk frame 5 in a call
        // from 128 becomes 133.
        written += midiRecordOf(kind, start + chunkFrame(frame, lastFrame), outputValues(a, b),
                                channelNibble(channel), out[written]);
    }
    // The output learns of the new records only here, so this must follow the loop.
    output_.add(written);
}

uint32_t KernelCaller::readOneByOne(uint32_t count) noexcept {
    const velto_kernel_api& api = *api_;
    for (uint32_t i = 0; i < count; ++i) {
        velto_kernel_output& o = outputs_[i];
        o.kind = api.event_output_kind(handle_, i);
        o.frame = api.event_output_frame(handle_, i);
        o.a = api.event_output_a(handle_, i);
        o.b = api.event_output_b(handle_, i);
        // A placeholder, so that no channel of an earlier call remains. Both callers overwrite it
        // once all outputs are read.
        o.channel = 0;
    }
    return count;
}

[[gnu::always_inline]] inline void KernelCaller::collectBatched(int32_t start,
                                                                int32_t frames) noexcept {
    // The kernel fills the array and returns its count in one call, channels included, so the
    // matcher is not needed.
    const uint32_t count = outputsToRead(api_->read_outputs(handle_, outputs_, kOutputEventLimit));
    output_.append(outputs_, count, start, frames);
}

// Gives the last call's outputs to the caller without adding them to the block's MIDI output. The
// pointer is to this object's own array, so its contents hold only until the next call or read.
// Without channel entries the channels depend on the notes the matcher was given while pushing.
const velto_kernel_output* KernelCaller::readOutputs(uint32_t& count) noexcept {
    count = outputsToRead(api_->event_output_count(handle_));
    readOneByOne(count);
    for (uint32_t i = 0; i < count; ++i)
        outputs_[i].channel = channelled_ ? api_->event_output_channel(handle_, i)
                                          : double(matcher_.channelOf(outputs_, i, count));
    return outputs_;
}

// ---------------------------------------------------------------- the forms

constexpr KernelCaller::Form KernelCaller::kOneByOne = {
    [](KernelCaller& c, int32_t offset, int32_t chunk, int32_t cursor, int32_t limit) noexcept {
        // The lambdas capture nothing and get the caller as an argument, so one constant table
        // serves all callers.
        return c.wholeChunkOneByOne(offset, chunk, cursor, limit);
    },
    [](KernelCaller& c, int32_t start, int32_t cursor, int32_t limit, int32_t chunkEnd,
       const Republish& republish, bool traced) noexcept {
        // The last argument is `late`: a planned call can begin with events left over from a cut,
        // while whole chunks pass false.
        return c.pushOneByOne(start, cursor, limit, chunkEnd, republish, traced, true);
    },
    [](KernelCaller& c, int32_t start, int32_t frames) noexcept {
        c.collectOneByOne(start, frames);
    },
};

// Must be defined before the one-entry form, whose constant initialiser copies two of its
// functions.
constexpr KernelCaller::Form KernelCaller::kBatched = {
    [](KernelCaller& c, int32_t offset, int32_t chunk, int32_t cursor, int32_t limit) noexcept {
        return c.wholeChunkBatched(offset, chunk, cursor, limit);
    },
    [](KernelCaller& c, int32_t start, int32_t cursor, int32_t limit, int32_t chunkEnd,
       const Republish& republish, bool traced) noexcept {
        return c.pushBatched(start, cursor, limit, chunkEnd, republish, traced, true);
    },
    [](KernelCaller& c, int32_t start, int32_t frames) noexcept {
        c.collectBatched(start, frames);
    },
};

// A planned call goes as a batched one: only the common chunk runs in one
// entry.
constexpr KernelCaller::Form KernelCaller::kOneEntry = {
    [](KernelCaller& c, int32_t offset, int32_t chunk, int32_t cursor, int32_t limit) noexcept {
        return c.wholeChunkInOneEntry(offset, chunk, cursor, limit);
    },
    kBatched.push,
    kBatched.collect,
};

const KernelCaller::Form& KernelCaller::formFor(const velto_kernel_api* api) noexcept {
    // Tested before `run_call`: the one-entry form still uses the batched push and collect for
    // planned calls, so a kernel with `run_call` but without the batched entries has to go one by
    // one. A null table ends here too.
    if (!hasBatchedEntries(api)) return kOneByOne;
    return api->run_call != nullptr ? kOneEntry : kBatched;
}

} // namespace velto
