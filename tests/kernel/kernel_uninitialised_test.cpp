// Before module initialisation the kernel refuses everything cleanly. This
// runs in its own executable: once any test initialises the module, the
// process can never see it uninitialised again.

#include <gtest/gtest.h>

#include "kernel/kernel_api.h"
#include "products/tonara/kernel/transpose_kernel.h"

namespace {

TEST(KernelUninitialisedTest, RefusesEverythingBeforeRuntimeInit) {
    const velto_kernel_api& k = *velto_transpose_kernel();
    EXPECT_EQ(k.create(128, 0, 0, 48000), 0);
    EXPECT_EQ(k.push_event(1, VELTO_KERNEL_EVENT_NOTE_ON, 0, 60, 0.5), 1);
    EXPECT_EQ(k.process(1, 128), 1);
    EXPECT_EQ(k.event_output_count(1), 0);
    EXPECT_EQ(k.event_output_a(1, 0), 0);
    EXPECT_EQ(k.reset(1), 1);
    EXPECT_EQ(k.destroy(1), 1);
    static float stale = 1;
    float* data = &stale;
    size_t count = 5;
    k.input_view(1, &data, &count);
    EXPECT_EQ(data, nullptr);
    EXPECT_EQ(count, 0u);

    k.runtime_init();
    EXPECT_EQ(k.create(128, 0, 0, 48000), 1);
}

} // namespace
