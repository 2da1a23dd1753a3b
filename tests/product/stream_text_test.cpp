// readWholeStream: the pieces it keeps and where it stops, for both choices
// of what a failing read's bytes are worth.

#include "product/stream_text.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace velto {
namespace {

using namespace Steinberg;

// One scripted read: its result and the count it reports; it fills what it
// reports (within the buffer) with `fill`.
struct ScriptedRead {
    tresult result;
    // May be negative or larger than the buffer, to script a stream that misreports its count.
    int32 count;
    char fill;
};

// A stream that plays a script of reads; after the script every read fails.
class ReadScript : public IBStream {
public:
    explicit ReadScript(std::vector<ScriptedRead> reads) : reads_(std::move(reads)) {}
    virtual ~ReadScript() = default;

    tresult PLUGIN_API read(void* buffer, int32 numBytes, int32* numBytesRead) override {
        // Counted before the script is checked, so a read past its end shows up in the total too.
        ++calls;
        // Leaves *numBytesRead unwritten, so the caller keeps whatever count it had stored there.
        if (next_ == reads_.size()) return kResultFalse;
        const ScriptedRead r = reads_[next_++];
        // The fill is capped at the buffer size even when the script reports 100000 bytes. The
        // sign test matters because a negative count cast to size_t would become a huge length.
        // The caller still gets the uncapped count.
        if (r.count > 0) std::memset(buffer, r.fill, std::size_t(std::min(r.count, numBytes)));
        *numBytesRead = r.count;
        return r.result;
    }
    tresult PLUGIN_API write(void*, int32, int32*) override { return kResultFalse; }
    tresult PLUGIN_API seek(int64, int32, int64*) override { return kResultFalse; }
    tresult PLUGIN_API tell(int64*) override { return kResultFalse; }
    tresult PLUGIN_API queryInterface(const TUID, void**) override { return kNoInterface; }
    // The test owns the stream as a local variable, so the reference count is a fixed 1 and
    // release deletes nothing.
    uint32 PLUGIN_API addRef() override { return 1; }
    uint32 PLUGIN_API release() override { return 1; }

    int calls = 0;

private:
    std::vector<ScriptedRead> reads_;
    std::size_t next_ = 0;
};

std::string text(std::size_t n, char c) {
    return std::string(n, c);
}

// A piece is 4096 bytes. A full one leads to another read, and a shorter or empty one ends the
// loop. Each read fills with its own letter, so the result shows which reads contributed.
TEST(ReadWholeStream, StopsAtAShortPieceOrAFailureAndKeepsOrDropsTheFailedBytes) {
    struct Case {
        const char* name;
        std::vector<ScriptedRead> reads;
        // The expected text when a failing read's bytes are kept; it differs from dropped only in
        // the case where a failing read delivers 5 bytes.
        std::string kept;
        std::string dropped;
        // The same for both choices. In the negative-count case a second, good read is waiting in
        // the script, so a total of 1 proves that the loop stopped.
        int calls;
    };
    const Case cases[] = {
        {"full piece, then a short one",
         {{kResultOk, 4096, 'a'}, {kResultOk, 10, 'b'}},
         text(4096, 'a') + text(10, 'b'),
         text(4096, 'a') + text(10, 'b'),
         2},
        {"full piece, then an empty one",
         {{kResultOk, 4096, 'a'}, {kResultOk, 0, 'b'}},
         text(4096, 'a'),
         text(4096, 'a'),
         2},
        {"a failing read that delivers bytes",
         {{kResultOk, 4096, 'a'}, {kResultFalse, 5, 'b'}},
         text(4096, 'a') + text(5, 'b'),
         text(4096, 'a'),
         2},
        {"a count beyond the buffer is the whole piece",
         {{kResultOk, 100000, 'a'}, {kResultOk, 3, 'b'}},
         text(4096, 'a') + text(3, 'b'),
         text(4096, 'a') + text(3, 'b'),
         2},
        {"a negative count is nothing and stops",
         {{kResultOk, -7, 'a'}, {kResultOk, 3, 'b'}},
         "",
         "",
         1},
    };
    for (const Case& c : cases) {
        for (const FailedReadBytes choice : {FailedReadBytes::kept, FailedReadBytes::dropped}) {
            // Built anew for each choice, because a run uses up the script and its call count.
            ReadScript stream(c.reads);
            const std::string got = readWholeStream(stream, choice);
            EXPECT_EQ(got, choice == FailedReadBytes::kept ? c.kept : c.dropped)
                << c.name << (choice == FailedReadBytes::kept ? " (kept)" : " (dropped)");
            EXPECT_EQ(stream.calls, c.calls) << c.name;
        }
    }
}

} // namespace
} // namespace velto
