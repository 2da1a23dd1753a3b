#pragma once
// The product kernel's C calling interface, as a table of entry points.
//
// The kernel module exports its entries under a build-specific prefix
// (lmp_<module id>_<build hash>_...). The kernel engine never names those
// symbols: it calls whatever table it is given, so tests can hand it a
// scripted kernel. Results are doubles, as the kernel computes them.
//
// A kernel produced by the script compiler keeps process-wide state and is
// not re-entrant: calls through its table must never overlap (the engine
// serialises them). A kernel that keeps each instance's state apart says so
// in `properties` (VELTO_KERNEL_INSTANCE_STATE), and the engine then lets
// different instances' calls run at once.

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Receives the packet of a kernel trap just before the process ends:
// the context given at registration, the packet bytes, their length and the
// address of the code that raised the trap.
typedef void (*velto_kernel_panic_sink)(void* context, const uint8_t* packet, size_t length,
                                        uint64_t site);

// One input event for push_events: the arguments of one push_channel_event
// call (one push_event call when `channel` is 0).
typedef struct velto_kernel_event {
    uint32_t kind;
    uint32_t frame;
    uint32_t a;
    uint32_t channel; // MIDI channel 0..15 of a note event; ignored for a parameter
    double value;
} velto_kernel_event;

// One output event as read_outputs hands it over: the five accessors' results.
typedef struct velto_kernel_output {
    double frame;
    double kind;
    double a;
    double b;
    double channel; // as event_output_channel: the channel of the note it belongs to
} velto_kernel_output;

typedef struct velto_kernel_api {
    void (*runtime_init)(void);
    void (*set_panic_sink)(velto_kernel_panic_sink sink, void* context);
    void (*collect)(void);
    double (*abi_version)(void);
    double (*create)(uint32_t max_block_size, uint32_t input_channels, uint32_t output_channels,
                     double sample_rate);
    void (*input_view)(uint32_t handle, float** data, size_t* count);
    void (*output_view)(uint32_t handle, float** data, size_t* count);
    double (*push_event)(uint32_t handle, uint32_t kind, uint32_t frame, uint32_t a, double value);
    double (*process)(uint32_t handle, uint32_t frames);
    double (*event_output_count)(uint32_t handle);
    double (*event_output_frame)(uint32_t handle, uint32_t index);
    double (*event_output_kind)(uint32_t handle, uint32_t index);
    double (*event_output_a)(uint32_t handle, uint32_t index);
    double (*event_output_b)(uint32_t handle, uint32_t index);
    double (*reset)(uint32_t handle);
    double (*destroy)(uint32_t handle);
    // Optional batched entries. A kernel produced by the script compiler has
    // none (both null); the engine then uses the one-by-one calls above.
    //
    // push_events: exactly as `count` calls of push_channel_event in order;
    // statuses[i] receives the i-th call's result.
    void (*push_events)(uint32_t handle, const velto_kernel_event* events, uint32_t count,
                        double* statuses);
    // read_outputs: exactly as event_output_count followed, for each index
    // below the smaller of that count and `capacity`, by event_output_frame,
    // _kind, _a, _b and _channel; writes those into outputs[index] and returns the
    // count entry's own value (it may exceed capacity, be negative or NaN).
    double (*read_outputs)(uint32_t handle, velto_kernel_output* outputs, uint32_t capacity);
    // Optional, and only with the two above: one kernel call in one entry.
    // Exactly as push_events(handle, events, count, statuses), then
    // process(handle, frames), whose result it returns, then, when that result
    // is 0, read_outputs(handle, outputs, capacity), whose result it stores in
    // *output_count (0 when process failed and nothing was read).
    double (*run_call)(uint32_t handle, const velto_kernel_event* events, uint32_t count,
                       double* statuses, uint32_t frames, velto_kernel_output* outputs,
                       uint32_t capacity, double* output_count);
    // Optional one-by-one entries that carry a note's MIDI channel (a kernel
    // has both or neither; one with the batched entries has both). Without
    // them a kernel knows no channels: push_event is push_channel_event on
    // channel 0, and the engine itself gives each output the channel of the
    // note event it came from.
    //
    // push_channel_event: push_event with the channel of a note, poly
    // pressure or control change event (refused with status 2 above 15).
    // push_event(h, kind, frame, a, value) is push_channel_event(h, kind,
    // frame, a, 0, value).
    double (*push_channel_event)(uint32_t handle, uint32_t kind, uint32_t frame, uint32_t a,
                                 uint32_t channel, double value);
    // event_output_channel: the channel of output event `index` (0 for an
    // unknown handle or an index at or past the count).
    double (*event_output_channel)(uint32_t handle, uint32_t index);
    // What the kernel declares about itself (VELTO_KERNEL_INSTANCE_STATE);
    // 0, as in a table that lists the entries alone, declares nothing.
    uint32_t properties;
} velto_kernel_api;

// properties: the kernel keeps no shared state that an instance's calls
// change. Every entry that names an instance, except create and destroy,
// touches that instance's own state alone, so calls naming different
// instances may run at the same time on different threads with no lock.
// Calls naming one instance still never overlap. create, destroy and the
// module's entries (runtime_init, set_panic_sink, collect, abi_version)
// change what the handles name: those never overlap each other, but may run
// while other instances' calls do.
enum { VELTO_KERNEL_INSTANCE_STATE = 1u };

// Input event kinds.
enum {
    VELTO_KERNEL_EVENT_PARAMETER = 1,
    VELTO_KERNEL_EVENT_NOTE_ON = 2,
    // value: the release velocity 0..1, which comes back as the output's b.
    VELTO_KERNEL_EVENT_NOTE_OFF = 3,
    VELTO_KERNEL_EVENT_CONTROL_CHANGE = 4,
    // Polyphonic key pressure on a sounding note: a = the pushed key, value
    // 0..1. It comes out, on its note's channel, as output kind 5 with a =
    // the note its note-on produced and b = the pressure, or not at all when
    // that note-on was dropped or the key is not sounding on that channel.
    VELTO_KERNEL_EVENT_POLY_PRESSURE = 5,
};

// Limits of a kernel module and of one instance. MAX_INSTANCES, a power of
// two, is also the N of the handles: handle = slot + N x (generation - 1) + 1.
enum {
    VELTO_KERNEL_MAX_INSTANCES = 4096,
    VELTO_KERNEL_MAX_FRAMES = 128,
    VELTO_KERNEL_MAX_EVENTS = 64,
    VELTO_KERNEL_MAX_EVENT_OUTPUTS = 64,
};

#ifdef __cplusplus
}
#endif
