// The inline fast path of the library entry behaves as the full path: it
// records the entry's name and releases handed-out buffers on a flagged entry.
// (Re-entry, poisoning and pending exceptions through the inline paths are
// covered through the kernel's entries in kernel_trap_test.cpp.)

#include <gtest/gtest.h>

#include "kernel/runtime/lmr.h"

namespace {

TEST(RuntimeEntryInline, ReleasesHandedOutBuffersOnlyOnAFlaggedEntry) {
    lmr_bytes* array = lmr_bytes_new(LMR_BYTES_F32, 2);
    float* data = nullptr;
    size_t count = 0;
    lmr_bytes_retain_v(array); // the reference the list takes over
    lmr_library_f32_out(array, &data, &count);
    lmr_library_entry_inline(0, "lmp_test_unflagged");
    EXPECT_STREQ(lmr_library_entry_symbol, "lmp_test_unflagged");
    EXPECT_EQ(array->count, 2u);
    lmr_library_entry_inline(1, "lmp_test_flagged");
    EXPECT_STREQ(lmr_library_entry_symbol, "lmp_test_flagged");
    EXPECT_EQ(array->count, 1u);
    EXPECT_EQ(lmr_library_arena_n, 0u);
    lmr_library_entry_inline(1, "lmp_test_nothing_handed_out");
    EXPECT_STREQ(lmr_library_entry_symbol, "lmp_test_nothing_handed_out");
    lmr_bytes_release(array);
}

} // namespace
