#pragma once
// Drives the built-in transpose kernel and the script-style reference through
// the same call sequence, decoded from bytes, and reports the first call whose
// results differ in any bit. Batched entries of the built-in kernel (and its
// one-entry call) are played against the reference's one-by-one calls, and its
// read_outputs also against its own accessors. Notes and pressure go on a few
// channels, so that one key held on two channels is two notes. Shared by the
// differential test and the fuzz target, so it uses no test framework.
//
// The two kernels share the runtime library; calls alternate, never overlap.

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <map>
#include <string>
#include <vector>

#include "kernel/kernel_api.h"

namespace velto::test {

// Bytes in, numbers out; past the end every read gives 0.
class ByteSource {
public:
    ByteSource(const uint8_t* data, size_t size) : data_(data), size_(size) {}
    bool done() const { return at_ >= size_; }
    uint8_t byte() { return at_ < size_ ? data_[at_++] : 0; }
    uint32_t u32() {
        uint32_t v = 0;
        for (int i = 0; i < 4; ++i)
            v = v << 8 | byte();
        return v;
    }
    double f64() {
        uint64_t bits = (uint64_t)u32() << 32 | u32();
        double v;
        std::memcpy(&v, &bits, sizeof v);
        return v;
    }

private:
    const uint8_t* data_;
    size_t size_;
    size_t at_ = 0;
};

class KernelDifferential {
public:
    KernelDifferential(const velto_kernel_api& direct, const velto_kernel_api& reference)
        : d_(direct), r_(reference) {}

    // Initialises both modules and forgets every handle.
    void init() {
        d_.runtime_init();
        r_.runtime_init();
        // Every earlier handle is invalid now: keep a few to try.
        for (uint32_t h : handles_) {
            if (stale_.size() < 64) stale_.push_back(h);
        }
        handles_.clear();
        frame_ = 0;
    }

    // Plays the whole byte sequence; false at the first difference (see failure()).
    bool run(ByteSource& in) { return play(in, false); }

    // The same, on tables that the sequence finds full: every slot holds an
    // instance, so creations are refused until a destruction frees a slot.
    bool runOnFullTables(ByteSource& in) { return play(in, true); }

    const std::string& failure() const { return failure_; }
    uint64_t calls() const { return calls_; }
    // How often each status came back (push_event and push_events together),
    // so that a test can show the sequences reach every branch.
    uint64_t pushStatuses[5] = {};
    uint64_t processStatuses[4] = {};
    uint64_t fullOutputs = 0;       // outputs read while 64 events were held
    uint64_t pressureOutputs = 0;   // poly pressure outputs read
    uint64_t channelOneOutputs = 0; // outputs read on channel 1
    uint64_t fullTables = 0;        // creations tried with every slot live

private:
    static void countStatus(uint64_t* counts, int n, double status) {
        if (status >= 0 && status < n && status == (int)status) ++counts[(int)status];
    }

    static bool same(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

    bool expectSame(const char* what, double direct, double reference) {
        ++calls_;
        if (same(direct, reference)) return true;
        failure_ = std::string(what) + ": direct " + std::to_string(direct) + ", reference " +
                   std::to_string(reference) + " (call " + std::to_string(calls_) + ")";
        return false;
    }

    uint32_t handle(ByteSource& in) {
        uint8_t b = in.byte();
        // Mostly the newest live instance, so that one instance sees long
        // runs; now and then a handle destroyed or given out before init.
        if (!handles_.empty() && b < 120) return handles_.back();
        if (!handles_.empty() && b < 190) return handles_[b % handles_.size()];
        if (!stale_.empty() && b < 200) return stale_[b % stale_.size()];
        switch (b % 4) {
        case 0:
            return 0;
        case 1:
            return in.u32();
        case 2: // the same slot one generation on
            return handles_.empty() ? VELTO_KERNEL_MAX_INSTANCES + 1
                                    : handles_[b % handles_.size()] + VELTO_KERNEL_MAX_INSTANCES;
        default:
            return handles_.empty() ? 1 : handles_[b % handles_.size()] - 1;
        }
    }

    // Mostly what the kind accepts, else anything from the list or the input.
    static double value(ByteSource& in, uint32_t kind) {
        static const double kVelocities[] = {0.5, 0.75, (double)0.3f, 0, 1, 2.5};
        static const double kLevels[] = {0, 0.5, 0.3, 1, 0.2, 0};
        uint8_t b = in.byte();
        if (b < 160 && kind == VELTO_KERNEL_EVENT_NOTE_ON) return kVelocities[b % 6];
        if (b < 160 &&
            (kind == VELTO_KERNEL_EVENT_NOTE_OFF || kind == VELTO_KERNEL_EVENT_POLY_PRESSURE))
            return kLevels[b % 6];
        return value(in);
    }

    static double value(ByteSource& in) {
        static const double kValues[] = {
            0,
            -0.0,
            0.25,
            0.5,
            0.49,
            1,
            1.5,
            2,
            2.5,
            3,
            3.5,
            -0.1,
            -2.5,
            2.4999999,
            7,
            -7,
            12,
            40,
            -40,
            1e300,
            -1e300,
            1e-50,
            0.300001,
            std::numeric_limits<double>::quiet_NaN(),
            -std::numeric_limits<double>::quiet_NaN(),
            std::numeric_limits<double>::infinity(),
            -std::numeric_limits<double>::infinity(),
        };
        constexpr size_t n = sizeof kValues / sizeof kValues[0];
        uint8_t b = in.byte();
        if (b < 224) return kValues[b % n];
        if (b < 240) return (b - 224) / 8.0 - 1; // -1 to 0.875 in eighths
        return in.f64();
    }

    // Phases of mostly note-ons and of mostly note-offs, so that strikes of
    // one pitch pile up past what the kernel remembers and then drain.
    uint32_t kind(ByteSource& in) {
        // A control change keeps every later call of its instance refused
        // until a reset, so it comes rarely.
        static const uint32_t kOns[] = {2, 2, 2, 3, 5, 1, 1};
        static const uint32_t kOffs[] = {3, 3, 3, 2, 5, 1, 1};
        static const uint32_t kOthers[] = {4, 0, 6};
        uint8_t b = in.byte();
        if (b >= 252) return in.u32();
        if (b >= 240) return kOthers[b % 3];
        return onsPhase_ ? kOns[b % 7] : kOffs[b % 7];
    }

    // Mostly a few pitches (so that strikes overlap) and valid parameter
    // indices; now and then anything.
    static uint32_t a(ByteSource& in, uint32_t kind) {
        uint8_t b = in.byte();
        if (b >= 248) return in.u32();
        if (kind == VELTO_KERNEL_EVENT_PARAMETER) return b % 4;
        return b < 200 ? 58u + b % 6u : b % 132u;
    }

    // Mostly non-decreasing within a call; sometimes earlier or anywhere.
    uint32_t frame(ByteSource& in) {
        uint8_t b = in.byte();
        if (b < 180) return frame_ += b % 4 == 0 ? b % 3u + 1u : 0u;
        if (b < 220) return frame_ > 0 ? frame_ - 1 : 0;
        if (b < 250) { // anywhere; the calls go on from there unless it is late
            uint32_t f = b % 140;
            if (f < 64) frame_ = f;
            return f;
        }
        return in.u32();
    }

    // Mostly channels 0 and 1, so that one key sounds on both; now and then
    // any channel, 16 and above included.
    static uint32_t channel(ByteSource& in) {
        uint8_t b = in.byte();
        if (b < 200) return b % 2;
        if (b < 250) return b % 18;
        return in.u32();
    }

    velto_kernel_event event(ByteSource& in) {
        velto_kernel_event e{};
        e.kind = kind(in);
        e.frame = frame(in);
        e.a = a(in, e.kind);
        e.channel = channel(in);
        e.value = value(in, e.kind);
        return e;
    }

    bool create(ByteSource& in) {
        static const uint32_t kBlocks[] = {128, 128, 128, 128, 64, 100, 1, 0, 129};
        static const double kRates[] = {48000,
                                        44100,
                                        0,
                                        -1,
                                        1e-50,
                                        1e300,
                                        1e-30,
                                        std::numeric_limits<double>::quiet_NaN(),
                                        std::numeric_limits<double>::infinity()};
        uint8_t b = in.byte();
        uint32_t maxBlock = b < 240 ? kBlocks[b % 9] : in.u32();
        b = in.byte();
        uint32_t inChannels = b < 245 ? 0u : b % 3u;
        uint32_t outChannels = b < 250 ? 0u : b % 2u;
        b = in.byte();
        double rate = b < 200 ? kRates[b % 2] : (b < 250 ? kRates[b % 9] : in.f64());
        if (handles_.size() == VELTO_KERNEL_MAX_INSTANCES) ++fullTables;
        double hd = d_.create(maxBlock, inChannels, outChannels, rate);
        double hr = r_.create(maxBlock, inChannels, outChannels, rate);
        if (!expectSame("create", hd, hr)) return false;
        if (hd > 0) {
            handles_.push_back((uint32_t)hd);
            blocks_[(uint32_t)hd] = maxBlock;
        }
        return true;
    }

    // Creates instances in both kernels until every slot holds one, then
    // tries one more, which both must refuse.
    bool fill() {
        while (handles_.size() < VELTO_KERNEL_MAX_INSTANCES) {
            const double hd = d_.create(128, 0, 0, 48000);
            if (!expectSame("create", hd, r_.create(128, 0, 0, 48000))) return false;
            if (!expectSame("create refused before the table was full", hd > 0, 1)) return false;
            handles_.push_back((uint32_t)hd);
            blocks_[(uint32_t)hd] = 128;
        }
        ++fullTables;
        const double hd = d_.create(128, 0, 0, 48000);
        return expectSame("create", hd, r_.create(128, 0, 0, 48000)) &&
               expectSame("create on a full table", hd, 0);
    }

    bool play(ByteSource& in, bool full) {
        init();
        stale_.clear();
        blocks_.clear();
        if (full && !fill()) return false;
        while (!in.done()) {
            if (!step(in)) return false;
        }
        return true;
    }

    bool destroy(ByteSource& in) {
        uint32_t h = handle(in);
        double status = d_.destroy(h);
        if (!expectSame("destroy", status, r_.destroy(h))) return false;
        if (status == 0) forget(h);
        return true;
    }

    void forget(uint32_t h) {
        for (size_t i = 0; i < handles_.size(); ++i) {
            if (handles_[i] != h) continue;
            handles_.erase(handles_.begin() + (long)i);
            stale_.push_back(h);
            return;
        }
    }

    // Mostly with a channel; now and then the plain entry (channel 0).
    bool push(ByteSource& in) {
        uint32_t h = handle(in);
        velto_kernel_event e = event(in);
        if (in.byte() < 32) {
            double status = d_.push_event(h, e.kind, e.frame, e.a, e.value);
            countStatus(pushStatuses, 5, status);
            return expectSame("push_event", status,
                              r_.push_event(h, e.kind, e.frame, e.a, e.value));
        }
        double status = d_.push_channel_event(h, e.kind, e.frame, e.a, e.channel, e.value);
        countStatus(pushStatuses, 5, status);
        return expectSame("push_channel_event", status,
                          r_.push_channel_event(h, e.kind, e.frame, e.a, e.channel, e.value));
    }

    // Up to 70 events in one batch, so that a batch can run past the queue.
    std::vector<velto_kernel_event> batch(ByteSource& in) {
        uint32_t count = in.byte() % 71;
        // A burst is only well-formed notes, so that calls fill the output
        // buffer and, when a refused call keeps its queue, the output queue.
        bool burst = in.byte() < 96;
        std::vector<velto_kernel_event> events(count);
        for (uint32_t i = 0; i < count; ++i) {
            velto_kernel_event& e = events[i];
            e = event(in);
            if (!burst) continue;
            e.frame = 2 * i;
            if (e.kind != VELTO_KERNEL_EVENT_NOTE_OFF && e.kind != VELTO_KERNEL_EVENT_POLY_PRESSURE)
                e.kind = VELTO_KERNEL_EVENT_NOTE_ON;
            e.a = 60 + count % 3; // strikes of one pitch pile up or drain
            e.channel = (i / 3) % 2;
            e.value = e.kind == VELTO_KERNEL_EVENT_NOTE_ON ? 0.75 : 0.5;
        }
        return events;
    }

    // The reference's one-by-one pushes against statuses the direct kernel
    // gave for the same batch.
    bool sameStatuses(const char* what, uint32_t h, const std::vector<velto_kernel_event>& events,
                      const std::vector<double>& statuses) {
        const uint32_t count = (uint32_t)events.size();
        if (!expectSame("batch wrote past its count", statuses[count], -99)) return false;
        for (uint32_t i = 0; i < count; ++i) {
            const velto_kernel_event& e = events[i];
            countStatus(pushStatuses, 5, statuses[i]);
            if (!expectSame(what, statuses[i],
                            r_.push_channel_event(h, e.kind, e.frame, e.a, e.channel, e.value)))
                return false;
        }
        return true;
    }

    bool pushBatch(ByteSource& in) {
        uint32_t h = handle(in);
        const std::vector<velto_kernel_event> events = batch(in);
        std::vector<double> statuses(events.size() + 1, -99);
        d_.push_events(h, events.data(), (uint32_t)events.size(), statuses.data());
        return sameStatuses("push_events", h, events, statuses);
    }

    uint32_t frames(ByteSource& in, uint32_t h) {
        uint8_t b = in.byte();
        // Mostly a whole block of the instance (128 for an unknown handle).
        auto block = blocks_.find(h);
        uint32_t whole = block == blocks_.end() ? 128 : block->second;
        frame_ = 0;
        if (b % 8 == 0) onsPhase_ = !onsPhase_;
        return b < 208 ? whole : (b < 250 ? b % 131 : in.u32());
    }

    bool process(ByteSource& in) {
        uint32_t h = handle(in);
        uint32_t n = frames(in, h);
        double status = d_.process(h, n);
        countStatus(processStatuses, 4, status);
        return expectSame("process", status, r_.process(h, n));
    }

    // run_call against the reference's pushes, process, output count and
    // accessors: the same statuses, the same status of the call, and after a
    // call that succeeded the count and the records read; after one that
    // failed a count of 0 and nothing written.
    bool runCall(ByteSource& in) {
        uint32_t h = handle(in);
        const std::vector<velto_kernel_event> events = batch(in);
        const uint32_t n = frames(in, h);
        uint8_t b = in.byte();
        uint32_t capacity = b < 160 ? 64u : b % 70u;
        constexpr uint32_t kRoom = 72;
        const velto_kernel_output sentinel{-7, -7, -7, -7, -7};
        std::vector<velto_kernel_output> out(kRoom, sentinel);
        std::vector<double> statuses(events.size() + 1, -99);
        double read = -99;
        const double status = d_.run_call(h, events.data(), (uint32_t)events.size(),
                                          statuses.data(), n, out.data(), capacity, &read);
        if (!sameStatuses("run_call push", h, events, statuses)) return false;
        countStatus(processStatuses, 4, status);
        if (!expectSame("run_call process", status, r_.process(h, n))) return false;
        const double count = status == 0 ? r_.event_output_count(h) : 0;
        if (!expectSame("run_call count", read, count)) return false;
        std::vector<double> want;
        for (uint32_t i = 0; i < count && i < capacity; ++i)
            for (double v :
                 {r_.event_output_frame(h, i), r_.event_output_kind(h, i), r_.event_output_a(h, i),
                  r_.event_output_b(h, i), r_.event_output_channel(h, i)})
                want.push_back(v);
        return sameRecords("run_call record", out, count, capacity, want);
    }

    bool outputs(ByteSource& in) {
        uint32_t h = handle(in);
        double count = d_.event_output_count(h);
        if (!expectSame("event_output_count", count, r_.event_output_count(h))) return false;
        if (count == (double)VELTO_KERNEL_MAX_EVENT_OUTPUTS) ++fullOutputs;
        // Every index below the count, two past it, and one chosen by the input.
        std::vector<uint32_t> indices;
        for (uint32_t i = 0; i < count + 2 && i < 70; ++i)
            indices.push_back(i);
        indices.push_back(in.byte() < 128 ? in.u32() : in.byte());
        std::vector<double> direct;
        for (uint32_t i : indices) {
            const double pairs[5][2] = {
                {d_.event_output_frame(h, i), r_.event_output_frame(h, i)},
                {d_.event_output_kind(h, i), r_.event_output_kind(h, i)},
                {d_.event_output_a(h, i), r_.event_output_a(h, i)},
                {d_.event_output_b(h, i), r_.event_output_b(h, i)},
                {d_.event_output_channel(h, i), r_.event_output_channel(h, i)},
            };
            for (const auto& p : pairs) {
                if (!expectSame("event_output accessor", p[0], p[1])) return false;
                direct.push_back(p[0]);
            }
            if (i < count && pairs[1][0] == (double)VELTO_KERNEL_EVENT_POLY_PRESSURE)
                ++pressureOutputs;
            if (i < count && pairs[4][0] == 1) ++channelOneOutputs;
        }
        return readOutputs(in, h, count, direct);
    }

    // read_outputs with a capacity chosen by the input: the count entry's own
    // value back, the accessors' results in the first min(count, capacity)
    // records, nothing written past them.
    bool readOutputs(ByteSource& in, uint32_t h, double count, const std::vector<double>& direct) {
        uint8_t b = in.byte();
        uint32_t capacity = b < 128 ? 64 : (b < 250 ? b % 70 : in.u32());
        constexpr uint32_t kRoom = 72;
        velto_kernel_output sentinel{-7, -7, -7, -7, -7};
        std::vector<velto_kernel_output> out(kRoom, sentinel);
        uint32_t passed = capacity < kRoom ? capacity : kRoom;
        if (!expectSame("read_outputs count", d_.read_outputs(h, out.data(), passed), count)) {
            return false;
        }
        return sameRecords("read_outputs record", out, count, passed, direct);
    }

    // The first min(count, capacity) records of `out` against `want` (five
    // values per record), and the sentinel (-7) in every one after them.
    bool sameRecords(const char* what, const std::vector<velto_kernel_output>& out, double count,
                     uint32_t capacity, const std::vector<double>& want) {
        for (uint32_t i = 0; i < out.size(); ++i) {
            const bool written = i < count && i < capacity;
            const velto_kernel_output& o = out[i];
            const double got[5] = {o.frame, o.kind, o.a, o.b, o.channel};
            for (uint32_t j = 0; j < 5; ++j)
                if (!expectSame(what, got[j], written ? want[i * 5 + j] : -7)) return false;
        }
        return true;
    }

    bool views(ByteSource& in) {
        uint32_t h = handle(in);
        float* dd = nullptr;
        float* rd = nullptr;
        size_t dc = 99, rc = 99;
        bool input = in.byte() & 1;
        (input ? d_.input_view : d_.output_view)(h, &dd, &dc);
        (input ? r_.input_view : r_.output_view)(h, &rd, &rc);
        return expectSame("view data", dd != nullptr, rd != nullptr) &&
               expectSame("view count", (double)dc, (double)rc);
    }

    bool step(ByteSource& in) {
        uint8_t op = in.byte();
        if (op < 2) {
            if (in.byte() < 16) init(); // rare: it forgets everything
            return true;
        }
        if (op < 24) return create(in);
        if (op < 30) return destroy(in);
        if (op < 38) {
            uint32_t h = handle(in);
            return expectSame("reset", d_.reset(h), r_.reset(h));
        }
        if (op < 130) return push(in);
        if (op < 150) return pushBatch(in);
        if (op < 160) return runCall(in);
        if (op < 210) return process(in);
        if (op < 245) return outputs(in);
        if (op < 252) return views(in);
        return expectSame("abi_version", d_.abi_version(), r_.abi_version());
    }

    const velto_kernel_api& d_;
    const velto_kernel_api& r_;
    std::vector<uint32_t> handles_;       // live instances, oldest first
    std::vector<uint32_t> stale_;         // destroyed, or given out before the last init
    std::map<uint32_t, uint32_t> blocks_; // block size of each handle given out
    uint32_t frame_ = 0;
    bool onsPhase_ = true;
    uint64_t calls_ = 0;
    std::string failure_;
};

} // namespace velto::test
