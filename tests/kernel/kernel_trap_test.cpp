// Traps raised through the kernel's entries: each entry's name reaches the
// packet, entries called from inside a host callback trap, a pending
// exception ends an entry in a trap, and a poisoned library ends the next
// entry at once.

#include <csetjmp>
#include <cstdio>
#include <functional>
#include <string>

#include "kernel/module_prefix.h"
#include "kernel/runtime/lmr.h"
#include "tests/kernel/kernel_fixture.h"
#include "tests/kernel/trap_capture.h"

namespace velto::test {
namespace {

std::string entryName(const char* suffix) {
    return std::string(VELTO_KERNEL_MODULE_PREFIX_STR) + suffix;
}

std::string reentryPattern(const std::string& entry) {
    return packetPattern("lumac: library entry '" + entry + "' invoked from a host callback\n",
                         "LM4026", entry);
}

void runCall(void* call) {
    (*(std::function<void()>*)call)();
}

class KernelTrapDeathTest : public KernelTest {
protected:
    void SetUp() override {
        k.set_panic_sink(hexSink, nullptr);
        KernelTest::SetUp();
    }
    // Runs `call` inside a host callback of the runtime.
    static void fromCallback(std::function<void()> call) { lmr_library_call_host(runCall, &call); }
};

TEST_F(KernelTrapDeathTest, EveryEntryRefusesACallFromInsideAHostCallback) {
    uint32_t h = create();
    float* data = nullptr;
    size_t count = 0;
    velto_kernel_event event{kOn, 0, 60, 0, 0.5};
    double status = 0;
    velto_kernel_output output{};
    const std::pair<const char*, std::function<void()>> entries[] = {
        {"_runtime_init", [&] { k.runtime_init(); }},
        {"_collect", [&] { k.collect(); }},
        {"_abi_version", [&] { k.abi_version(); }},
        {"_create", [&] { k.create(128, 0, 0, 48000); }},
        {"_input_view", [&] { k.input_view(h, &data, &count); }},
        {"_output_view", [&] { k.output_view(h, &data, &count); }},
        {"_push_event", [&] { k.push_event(h, kOn, 0, 60, 0.5); }},
        {"_process", [&] { k.process(h, 128); }},
        {"_event_output_count", [&] { k.event_output_count(h); }},
        {"_event_output_frame", [&] { k.event_output_frame(h, 0); }},
        {"_event_output_kind", [&] { k.event_output_kind(h, 0); }},
        {"_event_output_a", [&] { k.event_output_a(h, 0); }},
        {"_event_output_b", [&] { k.event_output_b(h, 0); }},
        {"_reset", [&] { k.reset(h); }},
        {"_destroy", [&] { k.destroy(h); }},
        {"_set_panic_sink", [&] { k.set_panic_sink(hexSink, nullptr); }},
    };
    for (const auto& [suffix, call] : entries) {
        EXPECT_DEATH(fromCallback(call), reentryPattern(entryName(suffix))) << suffix;
    }
    if (k.push_events) { // the script-style reference has no batched entries
        EXPECT_DEATH(fromCallback([&] { k.push_events(h, &event, 1, &status); }),
                     reentryPattern(entryName("_push_events")));
    }
    if (k.read_outputs) {
        EXPECT_DEATH(fromCallback([&] { k.read_outputs(h, &output, 1); }),
                     reentryPattern(entryName("_read_outputs")));
    }
    if (k.run_call) {
        double read = 0;
        EXPECT_DEATH(
            fromCallback([&] { k.run_call(h, &event, 1, &status, 128, &output, 1, &read); }),
            reentryPattern(entryName("_run_call")));
    }
}

TEST_F(KernelTrapDeathTest, SinkReceivesItsContext) {
    static char context[] = "engine";
    uint32_t h = create();
    EXPECT_DEATH(
        {
            k.set_panic_sink(hexSink, context);
            fromCallback([&] { k.process(h, 128); });
        },
        sinkLine(packet("lumac: library entry '" + entryName("_process") +
                            "' invoked from a host callback\n",
                        "LM4026", entryName("_process"))) +
            " ctx=engine\n");
}

TEST_F(KernelTrapDeathTest, PendingExceptionEndsTheEntryInATrap) {
    uint32_t h = create();
    EXPECT_DEATH(
        {
            lmr_throw_num(42);
            k.push_event(h, kOn, 0, 60, 0.5);
        },
        packetPattern("Uncaught 42\n", "LM4013", entryName("_push_event")));
}

TEST_F(KernelTrapDeathTest, CollectAndSetPanicSinkLeaveAPendingExceptionAlone) {
    EXPECT_EXIT(
        {
            lmr_throw_num(42);
            k.collect();
            k.set_panic_sink(hexSink, nullptr);
            std::fputs(lmr_exc_pending() ? "still pending\n" : "cleared\n", stderr);
            std::_Exit(0);
        },
        testing::ExitedWithCode(0), "^still pending\n$");
}

std::jmp_buf escape;
void escapingSink(void* context, const uint8_t* bytes, size_t length, uint64_t site) {
    hexSink(context, bytes, length, site);
    std::longjmp(escape, 1);
}

TEST_F(KernelTrapDeathTest, PoisonedLibraryEndsTheNextEntryAtOnce) {
    EXPECT_DEATH(
        {
            k.set_panic_sink(escapingSink, nullptr);
            if (setjmp(escape) == 0) fromCallback([&] { k.abi_version(); });
            std::fputs("after trap\n", stderr);
            k.create(128, 0, 0, 48000);
            std::fputs("second entry ran\n", stderr);
        },
        reentryPattern(entryName("_abi_version")) + "after trap\n$");
}

} // namespace
} // namespace velto::test
