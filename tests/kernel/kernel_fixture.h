#pragma once
// A kernel test fixture: a freshly initialised module per test, driven only
// through the transpose kernel's C entry table.

#include <cstdint>
#include <ostream>
#include <vector>

#include <gtest/gtest.h>

#include "kernel/kernel_api.h"
#include "products/tonara/kernel/transpose_kernel.h"
#include "products/tonara/params.h"
#ifdef VELTO_TEST_REFERENCE_KERNEL
#include "products/tonara/kernel/reference_kernel.h"
#endif

namespace velto::test {

// The kernel under test: the built-in one, or the script-style reference.
inline const velto_kernel_api& kernelUnderTest() {
#ifdef VELTO_TEST_REFERENCE_KERNEL
    return *velto_transpose_reference_kernel();
#else
    return *velto_transpose_kernel();
#endif
}

enum : uint32_t {
    kParam = VELTO_KERNEL_EVENT_PARAMETER,
    kOn = VELTO_KERNEL_EVENT_NOTE_ON,
    kOff = VELTO_KERNEL_EVENT_NOTE_OFF,
    kCc = VELTO_KERNEL_EVENT_CONTROL_CHANGE,
    kPressure = VELTO_KERNEL_EVENT_POLY_PRESSURE,
};
enum : uint32_t { kParamOn = 0, kParamSemitones = 1, kParamOctave = 2 };

struct OutEvent {
    double kind;
    double frame;
    double note;
    double velocity;
    bool operator==(const OutEvent&) const = default;
};

inline std::ostream& operator<<(std::ostream& os, const OutEvent& e) {
    return os << "{kind " << e.kind << ", frame " << e.frame << ", note " << e.note << ", velocity "
              << e.velocity << "}";
}

inline OutEvent noteOn(double frame, double note, double velocity = (double)0.5f) {
    return {kOn, frame, note, velocity};
}
inline OutEvent noteOff(double frame, double note) {
    return {kOff, frame, note, 0};
}

class KernelTest : public testing::Test {
protected:
    const velto_kernel_api& k = kernelUnderTest();

    void SetUp() override { k.runtime_init(); }

    uint32_t create(uint32_t maxBlock = 128) {
        double handle = k.create(maxBlock, 0, 0, 48000);
        EXPECT_GT(handle, 0);
        return (uint32_t)handle;
    }

    double push(uint32_t h, uint32_t kind, uint32_t frame, uint32_t a, double value) {
        return k.push_event(h, kind, frame, a, value);
    }
    void param(uint32_t h, uint32_t frame, uint32_t index, double value) {
        EXPECT_EQ(push(h, kParam, frame, index, value), 0) << "parameter " << index;
    }
    void on(uint32_t h, uint32_t frame, uint32_t note, double velocity = 0.5) {
        EXPECT_EQ(push(h, kOn, frame, note, velocity), 0) << "note-on " << note;
    }
    void off(uint32_t h, uint32_t frame, uint32_t note) {
        EXPECT_EQ(push(h, kOff, frame, note, 0), 0) << "note-off " << note;
    }

    std::vector<OutEvent> outputs(uint32_t h) {
        std::vector<OutEvent> events;
        double count = k.event_output_count(h);
        for (uint32_t i = 0; i < count; ++i) {
            events.push_back({k.event_output_kind(h, i), k.event_output_frame(h, i),
                              k.event_output_a(h, i), k.event_output_b(h, i)});
        }
        return events;
    }

    // Processes a successful block and returns its output.
    std::vector<OutEvent> run(uint32_t h, uint32_t frames = 128) {
        EXPECT_EQ(k.process(h, frames), 0);
        return outputs(h);
    }
};

} // namespace velto::test
