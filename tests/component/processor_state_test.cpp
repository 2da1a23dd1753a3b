// The processor's component state through the built bundle: the document it
// saves, partial and refused restores, and how it reads the host's stream.

#include "tests/component/processor_support.h"

#include "host/streams.h"

#include <nlohmann/json.hpp>

#include <string>

namespace velto::testing {
namespace {

using namespace Steinberg;
using namespace Steinberg::Vst;
using ::testing::ElementsAre;

// Documents go in through setState and come back through getState, and the saved text is compared
// character for character, so member order and number spelling are part of what these tests pin
// down. A restore is read in pieces, accepted or refused as a whole, and then merged into the
// values already held. That is why several tests first restore a known base and then judge the
// next document by the save that follows it. Saving also has a side effect, covered last: failures
// queued while processing go to the controller with the next save.
constexpr const char* kFreshState =
    R"({"params":{"tonara.on":1,"tonara.semitones":0,"tonara.octave":0},"variation":16})";
// Spelled exactly as the processor saves a map, so the same text serves as restore input and as
// the tail of an expected save.
constexpr const char* kMapText =
    R"({"version":1,"bindings":[{"cc":74,"path":"tonara.semitones"}]})";

// `json` after `before` spaces, followed by spaces up to `size` bytes in all.
std::string padded(const std::string& json, std::size_t size, std::size_t before = 0) {
    // The text is never cut: a size smaller than the spaces plus the document has no effect. With
    // the 33-byte document used below, padded(doc, 10000, 8180) puts it at bytes 8180 to 8212 and
    // fills up to 10000 with spaces.
    std::string text(before, ' ');
    text += json;
    if (text.size() < size) text.resize(size, ' ');
    return text;
}

using ProcessorStateTest = RunningProcessorTest;

TEST_F(ProcessorStateTest, SavingRightAfterConstructionWritesTheDefaults) {
    auto plugin = makeInstance(processorOnly());
    ASSERT_TRUE(plugin);
    auto stream = host::ScriptedStream::create();
    ASSERT_EQ(plugin->component()->getState(stream), kResultOk);
    // With no map and no pads held, the save has neither a "ccMap" nor a "sampler" member.
    EXPECT_EQ(stream->data(), kFreshState);
    EXPECT_EQ(stream->writeCalls(), 1) << "the document goes out in one write";
}

struct RestoreCase {
    const char* name;
    const char* document;
    // Stops before the closing brace. The test appends the map and the brace, because no case
    // touches the map.
    const char* saved;
};

// Each restore starts from semitones 5, octave -1, variation 2 and a CC map,
// and changes only what the document holds.
TEST_F(ProcessorStateTest, PartialRestoresChangeOnlyWhatTheDocumentHolds) {
    // "tonara.on" is left out here, so the 1 in the expected saves is the default from
    // construction.
    const std::string base =
        std::string(
            R"({"params":{"tonara.semitones":5,"tonara.octave":-1},"variation":2,"ccMap":)") +
        kMapText + "}";
    const std::string map = std::string(",\"ccMap\":") + kMapText;
    // Range handling differs by member: octave 9 is saved as 9, while variation 40 comes back as
    // 19. A value that is not finite, spelled nan or inf or too large for a double like 1e999, is
    // skipped on its own. The restore still succeeds, and the octave 2 and variation 4 beside it
    // are applied.
    const RestoreCase cases[] = {
        {"semitones only", R"({"params":{"tonara.semitones":7}})",
         R"({"params":{"tonara.on":1,"tonara.semitones":7,"tonara.octave":-1},"variation":2)"},
        {"octave beyond its range is stored as read", R"({"params":{"tonara.octave":9}})",
         R"({"params":{"tonara.on":1,"tonara.semitones":5,"tonara.octave":9},"variation":2)"},
        {"variation only", R"({"variation":3})",
         R"({"params":{"tonara.on":1,"tonara.semitones":5,"tonara.octave":-1},"variation":3)"},
        {"variation clamped to 19", R"({"variation":40})",
         R"({"params":{"tonara.on":1,"tonara.semitones":5,"tonara.octave":-1},"variation":19)"},
        {"empty document", "{}",
         R"({"params":{"tonara.on":1,"tonara.semitones":5,"tonara.octave":-1},"variation":2)"},
        {"unknown members", R"({"future":{"x":[1,2]},"params":{"tonara.gain":3,"tonara.on":0}})",
         R"({"params":{"tonara.on":0,"tonara.semitones":5,"tonara.octave":-1},"variation":2)"},
        {"values that cannot be played keep their parameters",
         R"({"params":{"tonara.on":nan,"tonara.semitones":inf,"tonara.octave":-1e999}})",
         R"({"params":{"tonara.on":1,"tonara.semitones":5,"tonara.octave":-1},"variation":2)"},
        {"beside an unplayable value the rest applies",
         R"({"params":{"tonara.semitones":1e999,"tonara.octave":2},"variation":4})",
         R"({"params":{"tonara.on":1,"tonara.semitones":5,"tonara.octave":2},"variation":4)"},
    };
    for (const RestoreCase& c : cases) {
        SCOPED_TRACE(c.name);
        // A new instance per case keeps the values of one case out of the next.
        auto plugin = makeInstance(processorOnly());
        ASSERT_TRUE(plugin);
        ASSERT_EQ(plugin->setComponentState(base), kResultOk);
        ASSERT_EQ(plugin->setComponentState(c.document), kResultOk);
        const auto saved = plugin->componentState();
        ASSERT_TRUE(saved);
        EXPECT_EQ(*saved, std::string(c.saved) + map + "}");
        // The nlohmann parser rejects nan and inf, so a non-finite value that leaked into the save
        // would be caught here too.
        EXPECT_TRUE(nlohmann::json::accept(*saved)) << "a strict reader refuses " << *saved;
    }
}

TEST_F(ProcessorStateTest, ARestoredMapReplacesTheOldOne) {
    auto plugin = makeInstance(processorOnly());
    ASSERT_TRUE(plugin);
    ASSERT_EQ(plugin->setComponentState(std::string(R"({"ccMap":)") + kMapText + "}"), kResultOk);
    // This map is a bare array, yet it is saved in the object form with version 1. The replacement
    // is complete: the binding for cc 74 is gone, not joined by the one for cc 1.
    ASSERT_EQ(
        plugin->setComponentState(R"({"ccMap":[{"cc":1,"path":"tonara.octave","channel":2}]})"),
        kResultOk);
    EXPECT_EQ(plugin->componentState(),
              R"({"params":{"tonara.on":1,"tonara.semitones":0,"tonara.octave":0},"variation":16,)"
              R"("ccMap":{"version":1,"bindings":[{"cc":1,"path":"tonara.octave","channel":2}]}})");
}

// The restored values reach the kernel with the next block, which applies
// them within its ranges.
TEST_F(ProcessorStateTest, RestoredValuesReachTheKernel) {
    auto plugin = started();
    ASSERT_TRUE(plugin);
    ASSERT_EQ(plugin->setComponentState(R"({"params":{"tonara.semitones":2,"tonara.octave":9}})"),
              kResultOk);
    host::ProcessBlock block;
    block.inputEvents.add(host::noteOn(0, 60, 1.0f));
    ASSERT_EQ(plugin->process(block, 64), kResultOk);
    // The save would keep octave 9, but the kernel limits it to 3, so the pitch is 60 + 2 + 36 =
    // 98. Unlimited, it would be 60 + 2 + 108 = 170, past the highest MIDI pitch of 127.
    EXPECT_THAT(notesOut(block.outputEvents), ElementsAre(on(0, 98, 1.0f))) << "60 + 2 + 3 octaves";
}

TEST_F(ProcessorStateTest, RefusedDocumentsChangeNothing) {
    auto plugin = makeInstance(processorOnly());
    ASSERT_TRUE(plugin);
    const std::string base =
        std::string(R"({"params":{"tonara.semitones":5},"ccMap":)") + kMapText + "}";
    ASSERT_EQ(plugin->setComponentState(base), kResultOk);
    const auto before = plugin->componentState();
    ASSERT_TRUE(before);
    // Where a document carries semitones 7, that value would show in the next save if anything
    // were applied before the whole text had been accepted. The second one breaks off late, with
    // the outer brace missing after a complete map. The last has a UTF-8 byte order mark before an
    // otherwise acceptable empty document.
    const char* refused[] = {
        R"({"params":{"tonara.semitones":7}} x)",
        R"({"params":{"tonara.semitones":7},"ccMap":{"bindings":[{"cc":3,"path":"tonara.on"}]})",
        R"({"params":{"tonara.semitones":7}}{})",
        R"([{"params":{"tonara.semitones":7}}])",
        R"({"params":{"tonara.semitones":7},})",
        "",
        "null",
        "\xEF\xBB\xBF{}",
    };
    for (const char* document : refused) {
        SCOPED_TRACE(document);
        EXPECT_EQ(plugin->setComponentState(document), kResultFalse);
        EXPECT_EQ(plugin->componentState(), before);
    }
    // A null stream is answered with kResultFalse in both directions and leaves the held state
    // alone.
    EXPECT_EQ(plugin->component()->setState(nullptr), kResultFalse);
    EXPECT_EQ(plugin->component()->getState(nullptr), kResultFalse);
    EXPECT_EQ(plugin->componentState(), before);
}

// The stream is read in 4096-byte pieces until a read fails, delivers nothing
// or delivers less than asked; what came before that counts.
TEST_F(ProcessorStateTest, StreamIsReadInPiecesOf4096Bytes) {
    const std::string doc = R"({"params":{"tonara.semitones":7}})";
    const std::string semitones7 =
        R"({"params":{"tonara.on":1,"tonara.semitones":7,"tonara.octave":0},"variation":16})";
    struct Case {
        const char* name;
        std::string bytes;
        // Reads are counted from 1. A 0 here or in the next two fields leaves that stream setting
        // untouched.
        int failReadsFrom;
        int nothingAt;
        int readChunk;
        tresult result;
        int reads;
    };
    // A full 4096-byte piece does not show whether more follows, so it costs a second read; 10000
    // bytes take 4096 + 4096 + 1808, and the short third piece ends the loop. A failing read is
    // not an error in itself: the result depends on whether the bytes gathered so far form a
    // document. With 4080 spaces in front, the first piece holds only 16 bytes of it, and with
    // chunks of 100 only spaces arrive, so both are refused.
    const Case cases[] = {
        {"exactly 4096 bytes, then a failing read", padded(doc, 4096), 2, 0, 0, kResultOk, 2},
        {"exactly 4096 bytes, then an empty read", padded(doc, 4096), 0, 2, 0, kResultOk, 2},
        {"exactly 4096 bytes, then the end", padded(doc, 4096), 0, 0, 0, kResultOk, 2},
        {"10000 bytes in three pieces", padded(doc, 10000, 8180), 0, 0, 0, kResultOk, 3},
        {"the second piece fails", padded(doc, 5000, 4080), 2, 0, 0, kResultFalse, 2},
        {"a short first read ends the stream", padded(doc, 5000, 200), 0, 0, 100, kResultFalse, 1},
        {"a short read of the whole document", doc, 0, 0, 0, kResultOk, 1},
        {"the first read fails", doc, 1, 0, 0, kResultFalse, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto plugin = makeInstance(processorOnly());
        ASSERT_TRUE(plugin);
        auto stream = host::ScriptedStream::create(c.bytes);
        if (c.failReadsFrom) stream->failReadsFrom(c.failReadsFrom);
        if (c.nothingAt) stream->deliverNothingAt(c.nothingAt);
        if (c.readChunk) stream->setReadChunk(c.readChunk);
        EXPECT_EQ(plugin->component()->setState(stream), c.result);
        EXPECT_EQ(stream->readCalls(), c.reads);
        for (int32 request : stream->readRequests())
            EXPECT_EQ(request, 4096);
        // A refused restore must leave the defaults in place, not a partly applied document.
        EXPECT_EQ(plugin->componentState(), c.result == kResultOk ? semitones7 : kFreshState);
    }
}

// A stream that took only part of the document has not saved the state.
TEST_F(ProcessorStateTest, AShortOrFailedWriteIsNotASave) {
    auto plugin = makeInstance(processorOnly());
    ASSERT_TRUE(plugin);
    auto shortStream = host::ScriptedStream::create();
    // The document is longer than 20 bytes, so the write is cut short, and getState has to notice
    // that from the count of bytes written.
    shortStream->setWriteLimit(20);
    EXPECT_EQ(plugin->component()->getState(shortStream), kResultFalse);
    auto failing = host::ScriptedStream::create();
    failing->failWrites(true);
    EXPECT_EQ(plugin->component()->getState(failing), kResultFalse);
}

// Diagnostics the audio thread queued are reported at the next save; a save
// with nothing new to report sends nothing.
TEST_F(ProcessorStateTest, SaveReportsQueuedAudioThreadDiagnosticsFirst) {
    auto plugin = makeInstance();
    ASSERT_TRUE(plugin);
    // The first save shows that construction alone queues nothing to report.
    ASSERT_TRUE(plugin->componentState());
    EXPECT_EQ(plugin->toController().count("velto.runtimeDiagnostics"), 0u);

    host::ProcessBlock block;
    // The call answers kResultOk although the block failed inside, so the queued diagnostic is
    // what tells of the failure.
    ASSERT_EQ(plugin->process(block, 64), kResultOk) << "processing before any setup";
    ASSERT_TRUE(plugin->componentState());
    ASSERT_EQ(plugin->toController().count("velto.runtimeDiagnostics"), 1u);
    const auto report = plugin->toController().last("velto.runtimeDiagnostics")->json();
    ASSERT_TRUE(report);
    // These searches match raw text, so they also depend on the order in which the report writes
    // its members.
    EXPECT_NE(report->find(R"("lifecycle":"configured","status":"failed")"), std::string::npos)
        << *report;
    EXPECT_NE(
        report->find(R"("code":"runtime.process-failed","severity":"fatal","phase":"process")"),
        std::string::npos)
        << *report;
    EXPECT_NE(report->find(R"("message":"audio process callback failed; output was cleared")"),
              std::string::npos);

    // Reporting empties the queue: a second save without new failures leaves the message count at
    // 1.
    ASSERT_TRUE(plugin->componentState());
    EXPECT_EQ(plugin->toController().count("velto.runtimeDiagnostics"), 1u) << "nothing new since";
}

} // namespace
} // namespace velto::testing
