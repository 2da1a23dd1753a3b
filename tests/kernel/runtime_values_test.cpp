// The runtime's values: strings, number formatting, errors, typed arrays,
// rounding, and the library's handed-out buffers and reset hooks.

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "kernel/runtime/lmr.h"

namespace {

std::string text(const lmr_str* s) {
    return std::string(s->bytes, s->length);
}

lmr_str* makeString(const std::string& s) {
    return lmr_str_new(s.data(), s.size());
}

LMR_STR_LITERAL(kLiteral, "tonara.on");

TEST(RuntimeStrings, ImmortalLiteralIgnoresRetainAndRelease) {
    for (int i = 0; i < 3; ++i)
        lmr_str_retain_v(kLiteral);
    for (int i = 0; i < 5; ++i)
        lmr_str_release(kLiteral);
    EXPECT_EQ(kLiteral->count, LMR_IMMORTAL);
    EXPECT_EQ(text(kLiteral), "tonara.on");
}

TEST(RuntimeStrings, NewCopiesBytesAndTerminates) {
    const char source[] = {'a', '\0', 'b'};
    lmr_str* s = lmr_str_new(source, 3);
    EXPECT_EQ(s->count, 1u);
    EXPECT_EQ(s->length, 3u);
    EXPECT_EQ(s->capacity, 3u);
    EXPECT_EQ(std::memcmp(s->bytes, source, 3), 0);
    EXPECT_EQ(s->bytes[3], '\0');
    EXPECT_NE((const void*)s->bytes, (const void*)source);
    lmr_str_release(s);
}

TEST(RuntimeStrings, EqualityComparesBytes) {
    lmr_str* a = makeString("tonara.on");
    lmr_str* b = makeString("tonara.of");
    lmr_str* c = makeString("tonara.o");
    EXPECT_TRUE(lmr_str_eq(a, a));
    EXPECT_TRUE(lmr_str_eq(a, kLiteral));
    EXPECT_FALSE(lmr_str_eq(a, b));
    EXPECT_FALSE(lmr_str_eq(a, c));
    EXPECT_FALSE(lmr_str_eq(a, nullptr));
    for (lmr_str* s : {a, b, c})
        lmr_str_release(s);
}

TEST(RuntimeStrings, LongStringBecomesTheSpareAndIsReused) {
    lmr_str* first = makeString(std::string(600, 'a'));
    lmr_str* second = makeString(std::string(600, 'b'));
    lmr_str* small = makeString(std::string(LMR_STR_SPARE_MIN - 1, 'c'));
    lmr_str_retain_v(first);
    lmr_str_release(first); // still alive: not the spare yet
    EXPECT_NE(lmr_str_spare(), first);
    lmr_str_release(first);
    EXPECT_EQ(lmr_str_spare(), first);
    lmr_str_release(second); // frees the first spare (a double free would show under ASan)
    EXPECT_EQ(lmr_str_spare(), second);
    lmr_str_release(small);
    EXPECT_EQ(lmr_str_spare(), second);

    lmr_str* reused = makeString(std::string(550, 'd'));
    EXPECT_EQ(reused, second);
    EXPECT_EQ(lmr_str_spare(), nullptr);
    EXPECT_EQ(text(reused), std::string(550, 'd'));
    EXPECT_EQ(reused->count, 1u);
    lmr_str_release(reused);
}

struct FormatCase {
    double value;
    const char* expected;
};

TEST(RuntimeNumbers, FormatsAsEcmaScriptNumberToString) {
    const FormatCase cases[] = {
        {0.0, "0"},
        {-0.0, "0"},
        {std::numeric_limits<double>::quiet_NaN(), "NaN"},
        {std::numeric_limits<double>::infinity(), "Infinity"},
        {-std::numeric_limits<double>::infinity(), "-Infinity"},
        {1, "1"},
        {-1, "-1"},
        {100, "100"},
        {0.1, "0.1"},
        {-2.5, "-2.5"},
        {123.456, "123.456"},
        {1e20, "100000000000000000000"},
        {123456789012345680000.0, "123456789012345680000"},
        {1e21, "1e+21"},
        {1.5e21, "1.5e+21"},
        {0.000001, "0.000001"},
        {0.000001234, "0.000001234"},
        {1e-7, "1e-7"},
        {1.5e-7, "1.5e-7"},
        {9007199254740992.0, "9007199254740992"},
        {9007199254740994.0, "9007199254740994"},
        {4294967295.0, "4294967295"},
        {5e-324, "5e-324"},
        {1.7976931348623157e308, "1.7976931348623157e+308"},
        {0.30000000000000004, "0.30000000000000004"},
        {(double)0.3f, "0.30000001192092896"},
    };
    for (const FormatCase& c : cases) {
        char buffer[LMR_F64_STR_MAX];
        size_t n = lmr_f64_to_str(buffer, c.value);
        EXPECT_EQ(std::string(buffer, n), c.expected) << "value " << c.value;
        EXPECT_EQ(buffer[n], '\0');
    }
}

TEST(RuntimeNumbers, DigitsAreShortestWithTheirDecimalPoint) {
    struct Case {
        double value;
        const char* digits;
        int point;
    };
    const Case cases[] = {
        {1200, "12", 4}, {-0.05, "5", -1}, {1e21, "1", 22}, {0.1, "1", 0}, {1.5e300, "15", 301},
    };
    for (const Case& c : cases) {
        char digits[LMR_F64_DIGITS_MAX];
        int point = 0;
        int k = lmr_f64_digits(c.value, digits, &point);
        EXPECT_EQ(std::string(digits, std::size_t(k)), c.digits) << c.value;
        EXPECT_EQ(point, c.point) << c.value;
    }
}

TEST(RuntimeNumbers, MathRoundTakesHalvesUpAndKeepsNegativeZero) {
    struct Case {
        double x;
        double expected;
    };
    const Case cases[] = {
        {2.5, 3},
        {-2.5, -2},
        {1.5, 2},
        {-1.5, -1},
        {2.4, 2},
        {-2.6, -3},
        {0.49999999999999994, 0},                 // floor(x + 0.5) would give 1
        {4503599627370497.0, 4503599627370497.0}, // x + 0.5 would round up
        {-4503599627370497.0, -4503599627370497.0},
        {1e300, 1e300},
    };
    for (const Case& c : cases)
        EXPECT_EQ(lmr_math_round(c.x), c.expected) << c.x;

    for (double x : {-0.4, -0.5, -0.0}) {
        double r = lmr_math_round(x);
        EXPECT_EQ(r, 0.0) << x;
        EXPECT_TRUE(std::signbit(r)) << x;
    }
    EXPECT_FALSE(std::signbit(lmr_math_round(0.4)));
    EXPECT_TRUE(std::isnan(lmr_math_round(std::nan(""))));
    EXPECT_EQ(lmr_math_round(-INFINITY), -INFINITY);
}

std::string errorText(int errorClass, const char* message, const char* code = nullptr) {
    lmr_str* m = message ? makeString(message) : nullptr;
    lmr_error* error = lmr_error_new(errorClass, m);
    lmr_str_release(m);
    if (code) {
        lmr_str* c = makeString(code);
        lmr_error_set_code(error, c);
        lmr_str_release(c);
    }
    lmr_str* s = lmr_error_to_string(error);
    std::string out = text(s);
    EXPECT_EQ(s->bytes[s->length], '\0');
    lmr_str_release(s);
    lmr_error_release_v(error);
    return out;
}

TEST(RuntimeErrors, ToStringRules) {
    EXPECT_EQ(errorText(LMR_RANGE_ERROR, "bad length"), "RangeError: bad length");
    EXPECT_EQ(errorText(LMR_TYPE_ERROR, ""), "TypeError");
    EXPECT_EQ(errorText(LMR_SYNTAX_ERROR, nullptr), "SyntaxError");
    EXPECT_EQ(errorText(LMR_ERROR, "plain"), "Error: plain");
    EXPECT_EQ(errorText(LMR_DOM_EXCEPTION, "aborted", "ERR_ABORTED"),
              "Error [ERR_ABORTED]: aborted");
    EXPECT_EQ(errorText(LMR_DOM_EXCEPTION, "aborted", "ABORT_ERR"), "Error: aborted");
    EXPECT_EQ(errorText(LMR_DOM_EXCEPTION, "", "ERR_ABORTED"), "Error");
}

TEST(RuntimeErrors, ErrorIsTellsErrorsFromOtherValues) {
    lmr_error* error = lmr_error_new(LMR_TYPE_ERROR, nullptr);
    lmr_str* s = makeString("not an error");
    lmr_bytes* array = lmr_bytes_new(LMR_BYTES_U8, 4);
    EXPECT_TRUE(lmr_error_is(error));
    EXPECT_FALSE(lmr_error_is(s));
    EXPECT_FALSE(lmr_error_is(array));
    EXPECT_FALSE(lmr_error_is(nullptr));
    lmr_error_release_v(error);
    lmr_str_release(s);
    lmr_bytes_release(array);
}

TEST(RuntimeErrors, ThrownErrorIsPendingUntilCleared) {
    lmr_exc_reset();
    lmr_throw_error_msg(LMR_RANGE_ERROR, "too long", 8);
    ASSERT_TRUE(lmr_exc_pending());
    EXPECT_EQ(lmr_cur->kind, LMR_EXC_OBJECT_OPS);
    ASSERT_TRUE(lmr_error_is(lmr_cur->value));
    const lmr_error* error = (const lmr_error*)lmr_cur->value;
    EXPECT_EQ(error->error_class, LMR_RANGE_ERROR);
    EXPECT_EQ(text(error->message), "too long");
    lmr_throw_num(3); // replaces (and releases) the pending error
    EXPECT_EQ(lmr_cur->kind, LMR_EXC_NUMBER);
    lmr_exc_clear();
    EXPECT_FALSE(lmr_exc_pending());
}

TEST(RuntimeTypedArrays, NewIsZeroFilledWithTruncatedLength) {
    struct Case {
        double length;
        size_t expected;
    };
    for (Case c : {Case{4, 4}, Case{2.9, 2}, Case{std::nan(""), 0}, Case{0, 0}, Case{-0.5, 0}}) {
        lmr_bytes* array = lmr_bytes_new(LMR_BYTES_F64, c.length);
        ASSERT_NE(array, nullptr) << c.length;
        EXPECT_FALSE(lmr_exc_pending());
        EXPECT_EQ(array->length, c.expected);
        EXPECT_NE(array->data, nullptr);
        for (size_t i = 0; i < array->length; ++i)
            EXPECT_EQ(lmr_bytes_get(array, (double)i), 0.0);
        lmr_bytes_release(array);
    }
}

TEST(RuntimeTypedArrays, InvalidLengthThrowsRangeError) {
    for (double length : {-1.0, 9007199254740992.0, -(double)INFINITY, (double)INFINITY}) {
        lmr_exc_reset();
        EXPECT_EQ(lmr_bytes_new(LMR_BYTES_U8, length), nullptr) << length;
        ASSERT_TRUE(lmr_exc_pending());
        ASSERT_TRUE(lmr_error_is(lmr_cur->value));
        const lmr_error* error = (const lmr_error*)lmr_cur->value;
        EXPECT_EQ(error->error_class, LMR_RANGE_ERROR);
        EXPECT_EQ(text(error->message).rfind("Invalid typed array length: ", 0), 0u);
    }
    lmr_exc_reset();
    EXPECT_EQ(lmr_bytes_new(LMR_BYTES_U8, -1), nullptr);
    EXPECT_EQ(text(((const lmr_error*)lmr_cur->value)->message), "Invalid typed array length: -1");
    lmr_exc_reset();
}

TEST(RuntimeTypedArrays, StoresConvertByElementType) {
    struct Case {
        int kind;
        double stored;
        double read;
    };
    const double two32 = 4294967296.0;
    const Case cases[] = {
        {LMR_BYTES_U32, 3.9, 3},
        {LMR_BYTES_U32, -1, 4294967295.0},
        {LMR_BYTES_U32, -3.9, 4294967293.0},
        {LMR_BYTES_U32, two32 + 5, 5},
        {LMR_BYTES_U32, 1e20, 1661992960.0}, // 1e20 mod 2^32, beyond 2^53
        {LMR_BYTES_U32, -1e20, two32 - 1661992960.0},
        {LMR_BYTES_U32, std::nan(""), 0},
        {LMR_BYTES_U32, INFINITY, 0},
        {LMR_BYTES_I32, -3.9, -3},
        {LMR_BYTES_I32, 2147483648.0, -2147483648.0},
        {LMR_BYTES_I32, 4294967295.0, -1},
        {LMR_BYTES_I32, -INFINITY, 0},
        {LMR_BYTES_U8, 263, 7},
        {LMR_BYTES_U8, -1, 255},
        {LMR_BYTES_F32, 0.1, (double)0.1f},
        {LMR_BYTES_F32, 1e40, INFINITY},
        {LMR_BYTES_F64, 0.1, 0.1},
    };
    for (const Case& c : cases) {
        lmr_bytes* array = lmr_bytes_new(c.kind, 2);
        lmr_bytes_set(array, 1, c.stored);
        EXPECT_EQ(lmr_bytes_get(array, 1), c.read) << "kind " << c.kind << " value " << c.stored;
        EXPECT_EQ(lmr_bytes_get(array, 0), 0.0);
        lmr_bytes_release(array);
    }
}

TEST(RuntimeTypedArrays, SubarrayFollowsEcmaScriptRules) {
    struct Case {
        double begin;
        double end;
        size_t offset;
        size_t length;
    };
    const Case cases[] = {
        {2, 5, 2, 3},       {-3, 10, 7, 3},   {std::nan(""), 2, 0, 2},      {5, 2, 5, 0},
        {-100, 100, 0, 10}, {1.9, 3.9, 1, 2}, {-INFINITY, INFINITY, 0, 10}, {0, -1, 0, 9},
        {10, 10, 10, 0},
    };
    lmr_bytes* base = lmr_bytes_new(LMR_BYTES_I32, 10);
    for (double i = 0; i < 10; ++i)
        lmr_bytes_set(base, i, i * 10);
    for (const Case& c : cases) {
        lmr_bytes* view = lmr_bytes_subarray(base, c.begin, c.end);
        EXPECT_EQ(view->length, c.length) << c.begin << ".." << c.end;
        EXPECT_EQ(view->owner, base);
        if (c.length > 0) {
            EXPECT_EQ(lmr_bytes_get(view, 0), (double)c.offset * 10);
        }
        lmr_bytes_release(view);
    }
    EXPECT_EQ(base->count, 1u);
    lmr_bytes_release(base);
}

TEST(RuntimeTypedArrays, ViewOfViewSharesStorageAndKeepsTheOwnerAlive) {
    lmr_bytes* base = lmr_bytes_new(LMR_BYTES_F32, 8);
    lmr_bytes* outer = lmr_bytes_subarray(base, 2, 8);
    lmr_bytes* inner = lmr_bytes_subarray(outer, 1, 3);
    EXPECT_EQ(inner->owner, base); // never a view of a view
    EXPECT_EQ(base->count, 3u);
    lmr_bytes_set(inner, 0, 1.5);
    EXPECT_EQ(lmr_bytes_get(base, 3), 1.5);
    lmr_bytes_release(base);
    lmr_bytes_release(outer);
    EXPECT_EQ(lmr_bytes_get(inner, 0), 1.5); // storage still alive (ASan checks it)
    lmr_bytes_release(inner);
}

TEST(RuntimeLibrary, HandedOutBufferLivesUntilTheNextFlaggedEntry) {
    lmr_bytes* array = lmr_bytes_new(LMR_BYTES_F32, 3);
    float* data = nullptr;
    size_t count = 99;
    lmr_bytes_retain_v(array); // the reference the list takes over
    lmr_library_f32_out(array, &data, &count);
    EXPECT_EQ(data, (float*)array->data);
    EXPECT_EQ(count, 3u);
    EXPECT_EQ(array->count, 2u);
    lmr_library_entry(0, "lmp_test_unflagged");
    EXPECT_EQ(array->count, 2u);
    lmr_library_entry(1, "lmp_test_flagged");
    EXPECT_EQ(array->count, 1u);

    lmr_bytes_retain_v(array);
    lmr_library_f32_out(array, &data, &count);
    lmr_library_collect();
    EXPECT_EQ(array->count, 1u);
    lmr_bytes_retain_v(array);
    lmr_library_f32_out(array, &data, &count);
    lmr_library_reset();
    EXPECT_EQ(array->count, 1u);
    lmr_bytes_release(array);
}

TEST(RuntimeLibrary, ManyHandedOutBuffersGrowTheList) {
    std::vector<lmr_bytes*> arrays;
    for (int i = 0; i < 40; ++i) {
        lmr_bytes* array = lmr_bytes_new(LMR_BYTES_F32, 1);
        float* data = nullptr;
        size_t count = 0;
        lmr_bytes_retain_v(array);
        lmr_library_f32_out(array, &data, &count);
        arrays.push_back(array);
    }
    lmr_library_collect();
    for (lmr_bytes* array : arrays) {
        EXPECT_EQ(array->count, 1u);
        lmr_bytes_release(array);
    }
}

std::vector<int> hookCalls;
template <int N> void recordHook() {
    hookCalls.push_back(N);
}

TEST(RuntimeLibrary, ResetRunsHooksOnceInRegistrationOrderAndClearsTheException) {
    lmr_library_register_reset(recordHook<102>);
    lmr_library_register_reset(recordHook<100>);
    lmr_library_register_reset(recordHook<102>);
    lmr_library_register_reset(recordHook<101>);
    lmr_throw_str(makeString("pending"));
    hookCalls.clear();
    lmr_library_reset();
    EXPECT_EQ(hookCalls, (std::vector<int>{102, 100, 101}));
    EXPECT_FALSE(lmr_exc_pending());
}

void countDepth(void* out) {
    *(int*)out = lmr_library_callback_depth;
}

TEST(RuntimeLibrary, HostCallbackRunsWithTheDepthRaised) {
    int inside = -1;
    lmr_library_call_host(countDepth, &inside);
    EXPECT_EQ(inside, 1);
    EXPECT_EQ(lmr_library_callback_depth, 0);
}

} // namespace
