#pragma once
// A kernel with two input and two output channels that passes its audio
// through, for the engine's audio-path tests and benchmark.
//
// It runs only at 48 000 Hz (creation at any other rate is refused), so an
// engine on it converts every other host rate. Its views are planar, 128
// frames per channel. It logs every event it is handed with its absolute
// kernel frame (frames processed before the call plus the event's frame) and
// echoes each note-on as an output note-on at the frame it was delivered.
// One per process (a C table has no context); reset it before each use.

#include "kernel/kernel_api.h"

#include <cstddef>
#include <cstdint>

namespace velto::test {

struct PassthroughEvent {
    uint32_t kind;
    uint64_t kernelFrame;
    uint32_t a;
    double value;
};

struct PassthroughKernel {
    static constexpr std::size_t kLogCapacity = 4096;

    // Main thread, no engine running: no instance, an empty log, and process
    // call failCall (counted from 0; -1 for none) failing with status 2.
    static void reset(int failCall = -1);
    static const velto_kernel_api* api();

    static std::size_t eventCount();
    static const PassthroughEvent& event(std::size_t i);
    static uint64_t processedFrames();
};

} // namespace velto::test
