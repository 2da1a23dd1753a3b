// Reference arrays (storage, references taken and given, range traps) and the
// cycle threshold read from the environment.

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "kernel/runtime/lmr.h"
#include "tests/kernel/cycle_graph.h"
#include "tests/kernel/trap_capture.h"

namespace {

using velto::test::hexSink;
using velto::test::link;
using velto::test::newNode;
using velto::test::Node;
using velto::test::packetPattern;

// Plain reference-counted elements whose retains and releases are counted.
struct Counted {
    int count = 1;
};
int retains = 0;
int releases = 0;
void retainCounted(void* value) {
    ++retains;
    ++((Counted*)value)->count;
}
void releaseCounted(void* value) {
    ++releases;
    --((Counted*)value)->count;
}

TEST(RuntimeArrays, StorageIsAPowerOfTwoOfAtLeastFourAndDoublesOnAppend) {
    const std::pair<size_t, size_t> cases[] = {{0, 0}, {1, 4}, {4, 4}, {5, 8}, {100, 128}};
    for (const auto& [initial, capacity] : cases) {
        lmr_arr* array = lmr_arr_new_ref(retainCounted, releaseCounted, false, initial);
        EXPECT_EQ(array->capacity, capacity) << initial;
        EXPECT_EQ(array->length, 0u);
        EXPECT_EQ(array->kind, LMR_ARR_REFS);
        lmr_arr_release(array);
    }
    lmr_arr* array = lmr_arr_new_ref(retainCounted, releaseCounted, false, 0);
    std::vector<Counted> elements(9);
    std::vector<size_t> capacities;
    for (size_t i = 0; i < elements.size(); ++i) {
        lmr_arr_set_slot(array, &elements[i], (double)i);
        capacities.push_back(array->capacity);
    }
    EXPECT_EQ(capacities, (std::vector<size_t>{4, 4, 4, 4, 8, 8, 8, 8, 16}));
    EXPECT_EQ(array->length, 9u);
    lmr_arr_release(array);
    for (const Counted& c : elements)
        EXPECT_EQ(c.count, 0); // each released once
}

TEST(RuntimeArrays, GetGivesAReferenceAndSetTakesOneOver) {
    retains = releases = 0;
    Counted first, second;
    lmr_arr* array = lmr_arr_new_ref(retainCounted, releaseCounted, false, 4);
    lmr_arr_set_slot(array, &first, 0);
    EXPECT_EQ(retains, 0);
    EXPECT_EQ(lmr_arr_get_ref(array, 0), &first);
    EXPECT_EQ(first.count, 2);
    releaseCounted(&first);

    lmr_arr_set_ref(array, &second, 0); // replaces: the old element is released
    EXPECT_EQ(first.count, 0);
    EXPECT_EQ(second.count, 1);
    EXPECT_EQ(array->length, 1u);
    EXPECT_EQ(lmr_arr_get_ref(array, -0.0), &second);
    releaseCounted(&second);
    lmr_arr_release(array);
    EXPECT_EQ(second.count, 0);
}

TEST(RuntimeArrays, CollectableArrayRetainColoursBlack) {
    lmr_arr* array = lmr_arr_new_ref(lmr_cyc_retain, lmr_cyc_release, true, 0);
    size_t live = lmr_cyc_live;
    lmr_arr_retain_v(array);
    lmr_arr_release(array);
    EXPECT_EQ(lmr_cyc_header_of(array)->colour, LMR_CYC_PURPLE);
    lmr_arr_retain_v(array);
    EXPECT_EQ(lmr_cyc_header_of(array)->colour, LMR_CYC_BLACK);
    EXPECT_EQ(array->count, 2u);
    lmr_arr_release(array);
    lmr_arr_release(array);
    EXPECT_EQ(lmr_cyc_live, live - 1);
}

constexpr const char* kEntry = "lmp_test_module_0000_arrays";

TEST(RuntimeArraysDeathTest, IndexOutsideTheArrayIsTheRangeTrap) {
    struct Case {
        bool set;
        double index;
        const char* shown;
    };
    const Case cases[] = {
        {false, 2.5, "2.5"},    {false, -1, "-1"}, {false, 3, "3"},  {false, NAN, "NaN"},
        {false, 1e21, "1e+21"}, {true, 4, "4"},    {true, -1, "-1"}, {true, 0.5, "0.5"},
    };
    for (const Case& c : cases) {
        EXPECT_DEATH(
            {
                lmr_library_set_sink(hexSink, nullptr);
                lmr_library_entry(1, kEntry);
                lmr_arr* array = lmr_arr_new_ref(retainCounted, releaseCounted, false, 0);
                static Counted elements[3];
                for (int i = 0; i < 3; ++i)
                    lmr_arr_set_slot(array, &elements[i], i);
                if (c.set) {
                    lmr_arr_set_slot(array, &elements[0], c.index);
                } else {
                    lmr_arr_get_ref(array, c.index);
                }
            },
            packetPattern(std::string("lumac: RangeError: array index ") + c.shown +
                              " out of bounds (length 3)\n",
                          "LM4014", kEntry))
            << (c.set ? "set " : "get ") << c.shown;
    }
}

TEST(RuntimeArraysDeathTest, OutOfMemoryIsItsOwnTrap) {
    EXPECT_DEATH(
        {
            lmr_library_set_sink(hexSink, nullptr);
            lmr_library_entry(1, kEntry);
            lmr_arr_oom();
        },
        packetPattern("lumac: out of memory\n", "LM4017", kEntry));
    EXPECT_DEATH(
        {
            lmr_library_set_sink(hexSink, nullptr);
            lmr_library_entry(1, kEntry);
            lmr_arr_new_ref(retainCounted, releaseCounted, false, SIZE_MAX / 4);
        },
        packetPattern("lumac: out of memory\n", "LM4017", kEntry));
}

// The threshold is read once per process, so each case runs in a fresh
// process that sets the environment before the first read.
TEST(CycleThresholdDeathTest, ReadOnceFromTheEnvironmentAndMalformedValuesIgnored) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    struct Case {
        const char* value; // null: unset
        const char* expected;
    };
    const Case cases[] = {
        {"1000", "1000"},
        {"1", "1"},
        {nullptr, "256"},
        {"0", "256"},
        {"-5", "256"},
        {"abc", "256"},
        {"12abc", "256"},
        {"", "256"},
        {" 7", "256"},
        {"1.5", "256"},
        {"99999999999999999999999", "256"},
    };
    for (const Case& c : cases) {
        EXPECT_EXIT(
            {
                if (c.value) {
                    setenv("LMR_CYCLE_THRESHOLD", c.value, 1);
                } else {
                    unsetenv("LMR_CYCLE_THRESHOLD");
                }
                size_t first = lmr_cyc_threshold();
                setenv("LMR_CYCLE_THRESHOLD", "7", 1);
                std::fprintf(stderr, "threshold=%zu then=%zu\n", first, lmr_cyc_threshold());
                std::exit(0);
            },
            testing::ExitedWithCode(0),
            std::string("threshold=") + c.expected + " then=" + c.expected + "\n")
            << (c.value ? c.value : "(unset)");
    }
}

TEST(CycleThresholdDeathTest, ThresholdFromTheEnvironmentSetsTheTrigger) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            setenv("LMR_CYCLE_THRESHOLD", "4", 1);
            size_t start = lmr_cyc_live;
            size_t seen[4];
            for (size_t i = 0; i < 4; ++i) {
                Node* n = newNode();
                link(n, n);
                lmr_cyc_release(n);
                seen[i] = lmr_cyc_live - start;
            }
            std::fprintf(stderr, "live %zu %zu %zu %zu trigger %zu\n", seen[0], seen[1], seen[2],
                         seen[3], lmr_cyc_trigger);
            std::exit(0);
        },
        testing::ExitedWithCode(0), "live 1 2 3 0 trigger 4\n");
}

} // namespace
