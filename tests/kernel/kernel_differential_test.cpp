// The built-in transpose kernel against the script-style reference: random
// call sequences give bit-identical results and statuses, and the batched
// entries behave as the one-by-one calls.

#include <cstdio>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "products/tonara/kernel/reference_kernel.h"
#include "products/tonara/kernel/transpose_kernel.h"
#include "tests/kernel/kernel_differential.h"

namespace velto::test {
namespace {

const velto_kernel_api& direct() {
    return *velto_transpose_kernel();
}
const velto_kernel_api& reference() {
    return *velto_transpose_reference_kernel();
}

TEST(KernelDifferentialTest, RandomSequencesGiveIdenticalResults) {
    std::mt19937 random(20261218);
    std::uniform_int_distribution<int> byte(0, 255);
    KernelDifferential both(direct(), reference());
    std::vector<uint8_t> bytes(16000);
    for (int sequence = 0; sequence < 400; ++sequence) {
        for (uint8_t& b : bytes)
            b = (uint8_t)byte(random);
        ByteSource in(bytes.data(), bytes.size());
        ASSERT_TRUE(both.run(in)) << "sequence " << sequence << ": " << both.failure();
    }
    // The sequences reach every status and fill the output buffer.
    for (int status = 0; status < 5; ++status)
        EXPECT_GT(both.pushStatuses[status], 0u) << "push status " << status;
    for (int status = 0; status < 3; ++status)
        EXPECT_GT(both.processStatuses[status], 0u) << "process status " << status;
    EXPECT_GT(both.fullOutputs, 0u);
    EXPECT_GT(both.pressureOutputs, 0u);
    EXPECT_GT(both.channelOneOutputs, 0u);
    std::printf("%llu calls compared\n", (unsigned long long)both.calls());
}

// Every slot taken (the reference's arrays grown to their largest on the
// way): creations refused alike, destructions freeing the same slots, and the
// instances in the high slots processing alike.
TEST(KernelDifferentialTest, SequencesOnFullTablesGiveIdenticalResults) {
    std::mt19937 random(20270104);
    std::uniform_int_distribution<int> byte(0, 255);
    KernelDifferential both(direct(), reference());
    std::vector<uint8_t> bytes(16000);
    for (int sequence = 0; sequence < 3; ++sequence) {
        for (uint8_t& b : bytes)
            b = (uint8_t)byte(random);
        ByteSource in(bytes.data(), bytes.size());
        ASSERT_TRUE(both.runOnFullTables(in)) << "sequence " << sequence << ": " << both.failure();
    }
    // Creations met a full table after the fill too, not only at its end.
    EXPECT_GT(both.fullTables, 3u);
    for (int status = 0; status < 3; ++status)
        EXPECT_GT(both.processStatuses[status], 0u) << "process status " << status;
}

TEST(KernelDifferentialTest, ReferenceHasNoBatchedEntries) {
    EXPECT_EQ(reference().push_events, nullptr);
    EXPECT_EQ(reference().read_outputs, nullptr);
    EXPECT_EQ(reference().run_call, nullptr);
    ASSERT_NE(direct().push_events, nullptr);
    ASSERT_NE(direct().read_outputs, nullptr);
    ASSERT_NE(direct().run_call, nullptr);
    // Both carry channels one by one, so the sequences compare them.
    for (const velto_kernel_api* k : {&direct(), &reference()}) {
        ASSERT_NE(k->push_channel_event, nullptr);
        ASSERT_NE(k->event_output_channel, nullptr);
    }
}

TEST(KernelDifferentialTest, BatchedEntriesIgnoreMissingBuffers) {
    const velto_kernel_api& k = direct();
    k.runtime_init();
    uint32_t h = (uint32_t)k.create(128, 0, 0, 48000);
    velto_kernel_event on{VELTO_KERNEL_EVENT_NOTE_ON, 3, 60, 0, 0.5};
    double status = -1;
    k.push_events(h, nullptr, 1, &status);
    k.push_events(h, &on, 1, nullptr);
    EXPECT_EQ(status, -1);
    ASSERT_EQ(k.process(h, 128), 0);
    EXPECT_EQ(k.event_output_count(h), 0); // nothing was queued

    k.push_events(h, &on, 1, &status);
    EXPECT_EQ(status, 0);
    ASSERT_EQ(k.process(h, 128), 0);
    EXPECT_EQ(k.read_outputs(h, nullptr, 64), 1); // the count, nothing written
    velto_kernel_output out{};
    EXPECT_EQ(k.read_outputs(h, &out, 1), 1);
    EXPECT_EQ(out.frame, 3);
    EXPECT_EQ(out.a, 60);

    // The one-entry call: no events, no statuses, no outputs and no count
    // are each fine; the outputs are still handed out for a later read.
    EXPECT_EQ(k.run_call(h, nullptr, 0, nullptr, 128, nullptr, 0, nullptr), 0);
    EXPECT_EQ(k.run_call(h, &on, 1, &status, 128, nullptr, 64, nullptr), 0);
    EXPECT_EQ(k.read_outputs(h, &out, 1), 1);
    double read = -1;
    EXPECT_EQ(k.run_call(h, nullptr, 1, &status, 128, &out, 1, &read), 0);
    EXPECT_EQ(read, 0);
}

} // namespace
} // namespace velto::test
