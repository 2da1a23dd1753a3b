#pragma once
// Shared helpers of the engine tests: an engine on the scripted kernel and
// readable views of what it produced.

#include "engine/kernel_engine.h"
#include "tests/engine/scripted_kernel.h"

#include <gtest/gtest.h>

#include <memory>
#include <ostream>
#include <string>
#include <tuple>
#include <vector>

namespace velto::test {

struct Record {
    int32_t frame;
    int status;
    int data1;
    int data2;
    bool operator==(const Record& o) const {
        return std::tie(frame, status, data1, data2) ==
               std::tie(o.frame, o.status, o.data1, o.data2);
    }
};

inline std::ostream& operator<<(std::ostream& os, const Record& r) {
    return os << "{frame " << r.frame << ", status 0x" << std::hex << r.status << std::dec << ", "
              << r.data1 << ", " << r.data2 << "}";
}

inline std::vector<Record> midiRecords(const KernelEngine& engine) {
    std::vector<Record> out;
    for (int32_t i = 0; i < engine.midiOutputCount(); ++i) {
        const MidiOutputEvent& e = engine.midiOutput()[i];
        EXPECT_EQ(e.bus, 0);
        out.push_back(Record{e.frame, e.status, e.data1, e.data2});
    }
    return out;
}

struct Diagnostic {
    uint32_t sequence;
    uint32_t code;
    int severity;
    int phase;
    std::string message;
    std::string detail;
};

inline std::vector<Diagnostic> ringRecords(const velto_runtime_diagnostic_ring& ring) {
    std::vector<Diagnostic> out;
    for (uint32_t i = 0; i < ring.count && i < VELTO_DIAGNOSTIC_RING_CAPACITY; ++i) {
        const velto_runtime_diagnostic& d = ring.records[i];
        out.push_back(Diagnostic{d.sequence, d.code, d.severity, d.phase, d.message, d.detail});
    }
    return out;
}

// An engine on a fresh scripted kernel (its own module, so its own
// once-per-module initialisation).
class ScriptedEngineTest : public ::testing::Test {
protected:
    void SetUp() override {
        kernel.reset();
        useTable(kernel.api());
    }

    // A fresh module and engine on this table of the scripted kernel.
    void useTable(const velto_kernel_api* table) {
        engine.reset();
        module = std::make_unique<KernelModule>(table);
        engine = std::make_unique<KernelEngine>(module.get());
    }
    void TearDown() override {
        engine.reset();
        module.reset();
    }

    // Sets the engine up and forgets the setup's kernel calls.
    void setUpEngine(double rate = 48000, int32_t maxFrames = 512) {
        ASSERT_TRUE(engine->setup(rate, maxFrames));
        kernel.clearCalls();
    }

    void run(int32_t frames) { engine->processBlock(nullptr, 0, nullptr, 0, frames); }

    std::vector<KernelCall> pushes() const { return kernel.callsOf(KernelEntry::PushEvent); }

    std::vector<Diagnostic> drained() {
        engine->drainRuntimeDiagnostics();
        return ringRecords(engine->diagnosticRing());
    }

    ScriptedKernel& kernel = ScriptedKernel::get();
    std::unique_ptr<KernelModule> module;
    std::unique_ptr<KernelEngine> engine;
};

} // namespace velto::test
