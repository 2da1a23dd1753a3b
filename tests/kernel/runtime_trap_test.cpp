// Traps end the process, so every case runs as a death test: the child
// installs a sink that prints the packet in hexadecimal, and the expected
// pattern spells out every byte of the packet.

#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <string>
#include <utility>

#include <gtest/gtest.h>

#include "kernel/runtime/lmr.h"
#include "tests/kernel/trap_capture.h"

#if defined(__SANITIZE_ADDRESS__)
// The out-of-memory case asks for more memory than exists; let the allocator
// answer null instead of reporting the request.
extern "C" __attribute__((visibility("default"), used)) const char* __asan_default_options() {
    return "allocator_may_return_null=1";
}
#endif

namespace {

using velto::test::hexSink;
using velto::test::packet;
using velto::test::packetPattern;
using velto::test::sinkLine;

constexpr const char* kEntry = "lmp_test_module_0000_entry";

void enter() {
    lmr_library_set_sink(hexSink, nullptr);
    lmr_library_entry(1, kEntry);
}

TEST(RuntimeTrapDeathTest, PacketCarriesMessageCodeAndEntry) {
    EXPECT_DEATH(
        {
            enter();
            lmr_trap("lumac: out of memory\n");
        },
        packetPattern("lumac: out of memory\n", "LM4017", kEntry));
}

TEST(RuntimeTrapDeathTest, FramingBytesInTheMessageBecomeSpaces) {
    EXPECT_DEATH(
        {
            enter();
            lmr_trap_len("a\x01"
                         "b\x1f"
                         "c\x01",
                         6);
        },
        packetPattern("a b c ", "LM4019", kEntry));
}

TEST(RuntimeTrapDeathTest, LongMessageIsCutToFillExactly2048Bytes) {
    std::string message = "lumac: internal error: " + std::string(5000 - 23, 'x');
    std::string kept = message.substr(0, 2048 - 9 - std::string(kEntry).size());
    std::string expected = packetPattern(kept, "LM4018", kEntry);
    ASSERT_EQ(packet(kept, "LM4018", kEntry).size(), 2048u);
    EXPECT_DEATH(
        {
            enter();
            lmr_trap_len(message.data(), message.size());
        },
        expected);
}

TEST(RuntimeTrapDeathTest, CodeComesFromTheFirstMatchingPrefix) {
    const std::pair<const char*, const char*> cases[] = {
        {"Uncaught 3\n", "LM4013"},
        {"lumac: RangeError: x\n", "LM4014"},
        {"lumac: TypeError: x\n", "LM4015"},
        {"lumac: SyntaxError: x\n", "LM4016"},
        {"lumac: out of memory\n", "LM4017"},
        {"lumac: internal error: x\n", "LM4018"},
        {"lumac: library callback failed\n", "LM4025"},
        {"lumac: library entry 'x' invoked from a host callback\n", "LM4026"},
        {"lumac: something else\n", "LM4019"},
        {"uncaught 3\n", "LM4019"},
        {"", "LM4019"},
    };
    for (const auto& [message, code] : cases) {
        EXPECT_DEATH(
            {
                enter();
                lmr_trap(message);
            },
            packetPattern(message, code, kEntry))
            << message;
    }
}

TEST(RuntimeTrapDeathTest, FormattedTrapIsCutTo511Bytes) {
    std::string longText(600, 'y');
    EXPECT_DEATH(
        {
            enter();
            lmr_trap_fmt("lumac: TypeError: %s", longText.c_str());
        },
        packetPattern("lumac: TypeError: " + std::string(511 - 18, 'y'), "LM4015", kEntry));
}

TEST(RuntimeTrapDeathTest, TextThatIsAlreadyAPacketPassesUnchanged) {
    std::string raw = std::string("\x01"
                                  "inner\x01"
                                  "\x1f"
                                  "LM4014\x1f"
                                  "lmp_inner",
                                  24);
    EXPECT_DEATH(
        {
            enter();
            lmr_trap_len(raw.data(), raw.size());
        },
        sinkLine(raw) + "\n");
}

TEST(RuntimeTrapDeathTest, ModuleDiagnosticReplacesTheMessageAndAddsAHint) {
    static const lmr_diagnostic table[] = {
        {"LM4017", "kernel ran out of memory", "lower the block size"},
        {"LM4014", nullptr, "check the index"},
    };
    EXPECT_DEATH(
        {
            enter();
            lmr_library_set_diagnostics(table, 2);
            lmr_trap("lumac: out of memory\n");
        },
        sinkLine(packet("kernel ran out of memory", "LM4017", kEntry) + "\x1f"
                                                                        "lower the block size") +
            "\n");
    EXPECT_DEATH(
        {
            enter();
            lmr_library_set_diagnostics(table, 2);
            lmr_trap("lumac: RangeError: r\n");
        },
        sinkLine(packet("lumac: RangeError: r\n", "LM4014", kEntry) + "\x1f"
                                                                      "check the index") +
            "\n");
    // A full packet has no room for the hint, which is then left out.
    std::string full = "lumac: RangeError: " + std::string(3000, 'z');
    std::string kept = full.substr(0, 2048 - 9 - std::string(kEntry).size());
    EXPECT_DEATH(
        {
            enter();
            lmr_library_set_diagnostics(table, 2);
            lmr_trap(full.c_str());
        },
        packetPattern(kept, "LM4014", kEntry));
}

void throwError(int errorClass, const char* message, const char* code) {
    lmr_str* m = lmr_str_new(message, std::char_traits<char>::length(message));
    lmr_error* error = lmr_error_new(errorClass, m);
    lmr_str_release(m);
    if (code) {
        lmr_str* c = lmr_str_new(code, std::char_traits<char>::length(code));
        lmr_error_set_code(error, c);
        lmr_str_release(c);
    }
    lmr_throw_obj(error, lmr_error_retain_v, lmr_error_release_v, lmr_error_trace_v);
}

void throwString(const std::string& s) {
    lmr_throw_str(lmr_str_new(s.data(), s.size()));
}

int plainObject = 7;
void ignore(void*) {}

struct UncaughtCase {
    const char* name;
    void (*raise)();
    std::string message;
};

TEST(RuntimeTrapDeathTest, PendingExceptionBecomesAnUncaughtTrap) {
    const UncaughtCase cases[] = {
        {"typed array length", [] { lmr_bytes_new(LMR_BYTES_F32, -1); },
         "Uncaught RangeError: Invalid typed array length: -1\n"},
        {"number", [] { lmr_throw_num(1.5); }, "Uncaught 1.5\n"},
        {"large number", [] { lmr_throw_num(1e21); }, "Uncaught 1e+21\n"},
        {"boolean", [] { lmr_throw_bool(false); }, "Uncaught false\n"},
        {"string", [] { throwString("boom"); }, "Uncaught boom\n"},
        {"long string", [] { throwString(std::string(2000, 's')); },
         "Uncaught " + std::string(1013, 's') + "\n"},
        {"error without message", [] { throwError(LMR_TYPE_ERROR, "", nullptr); },
         "Uncaught TypeError\n"},
        {"error with code", [] { throwError(LMR_DOM_EXCEPTION, "gone", "ERR_GONE"); },
         "Uncaught Error [ERR_GONE]: gone\n"},
        {"other object", [] { lmr_throw_obj(&plainObject, ignore, ignore, nullptr); },
         "Uncaught [object]\n"},
    };
    for (const UncaughtCase& c : cases) {
        EXPECT_DEATH(
            {
                enter();
                c.raise();
                lmr_library_check_exc();
            },
            packetPattern(c.message, "LM4013", kEntry))
            << c.name;
    }
}

TEST(RuntimeTrapDeathTest, PacketRaisedInsideACallbackPassesThroughTheCheck) {
    std::string raw = packet("lumac: out of memory\n", "LM4017", "lmp_callback_entry");
    EXPECT_DEATH(
        {
            enter();
            throwString(raw);
            lmr_library_check_exc();
        },
        sinkLine(raw) + "\n");
    EXPECT_DEATH(
        {
            enter();
            lmr_throw_error_msg(LMR_ERROR, raw.data(), raw.size());
            lmr_library_check_exc();
        },
        sinkLine(raw) + "\n");
}

TEST(RuntimeTrapDeathTest, TypedArrayIndexOutOfBoundsIsARangeTrap) {
    const std::pair<double, const char*> cases[] = {{2.5, "2.5"}, {-1, "-1"}, {4, "4"}};
    for (const auto& [index, shown] : cases) {
        EXPECT_DEATH(
            {
                enter();
                lmr_bytes* array = lmr_bytes_new(LMR_BYTES_I32, 4);
                lmr_bytes_get(array, index);
            },
            packetPattern(std::string("lumac: RangeError: typed array index ") + shown +
                              " out of bounds (length 4)\n",
                          "LM4014", kEntry))
            << shown;
    }
    EXPECT_DEATH(
        {
            enter();
            lmr_bytes* array = lmr_bytes_new(LMR_BYTES_U8, 4);
            lmr_bytes_set(array, std::nan(""), 1);
        },
        packetPattern("lumac: RangeError: typed array index NaN out of bounds (length 4)\n",
                      "LM4014", kEntry));
}

TEST(RuntimeTrapDeathTest, AllocationFailureIsTheOutOfMemoryTrap) {
    EXPECT_DEATH(
        {
            enter();
            lmr_bytes_new(LMR_BYTES_F64, 1125899906842624.0); // 2^50 doubles
        },
        packetPattern("lumac: out of memory\n", "LM4017", kEntry));
}

void enterFromCallback(void*) {
    lmr_library_entry(1, "lmp_test_inner_entry");
}
void guardFromCallback(void*) {
    lmr_library_callback_entry_guard("lmp_test_guarded");
}

TEST(RuntimeTrapDeathTest, EntryFromInsideAHostCallbackIsTheReentryTrap) {
    EXPECT_DEATH(
        {
            enter();
            lmr_library_call_host(enterFromCallback, nullptr);
        },
        packetPattern("lumac: library entry 'lmp_test_inner_entry' invoked from a host callback\n",
                      "LM4026", "lmp_test_inner_entry"));
    EXPECT_DEATH(
        {
            enter();
            lmr_library_call_host(guardFromCallback, nullptr);
        },
        packetPattern("lumac: library entry 'lmp_test_guarded' invoked from a host callback\n",
                      "LM4026", "lmp_test_guarded"));
}

std::jmp_buf escape;
void escapingSink(void* context, const uint8_t* bytes, size_t length, uint64_t site) {
    hexSink(context, bytes, length, site);
    std::longjmp(escape, 1);
}

TEST(RuntimeTrapDeathTest, PoisonedLibraryEndsTheNextEntryAtOnce) {
    // The sink escapes instead of returning, which is the only way code runs
    // after a trap; the next entry must then end the process without another
    // packet.
    EXPECT_DEATH(
        {
            lmr_library_set_sink(escapingSink, nullptr);
            lmr_library_entry(1, kEntry);
            if (setjmp(escape) == 0) lmr_trap("lumac: internal error: first\n");
            std::fputs("after trap\n", stderr);
            lmr_library_entry(1, "lmp_test_second_entry");
            std::fputs("second entry ran\n", stderr);
        },
        packetPattern("lumac: internal error: first\n", "LM4018", kEntry) + "after trap\n$");
}

template <int N> void distinctHook() {}
template <int... N> void registerHooks(std::integer_sequence<int, N...>) {
    (lmr_library_register_reset(distinctHook<N>), ...);
}

TEST(RuntimeTrapDeathTest, ThirtyThirdResetHookOverflowsTheRegistry) {
    EXPECT_EXIT(
        {
            enter();
            registerHooks(std::make_integer_sequence<int, 32>{});
            std::exit(0);
        },
        testing::ExitedWithCode(0), "");
    EXPECT_DEATH(
        {
            enter();
            registerHooks(std::make_integer_sequence<int, 33>{});
        },
        packetPattern("lumac: internal error: library reset registry overflow\n", "LM4018",
                      kEntry));
}

} // namespace
