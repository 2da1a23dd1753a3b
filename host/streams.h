#pragma once
// Streams for state transfer: the SDK's MemoryStream with helpers, and
// ScriptedStream, a stream that can be told to fail or to deliver short reads,
// for testing how the plug-in reads and writes state.

#include "pluginterfaces/base/ibstream.h"
#include "pluginterfaces/base/smartpointer.h"
#include "public.sdk/source/common/memorystream.h"

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace velto::host {

// A MemoryStream holding `bytes`, positioned at the start.
Steinberg::IPtr<Steinberg::MemoryStream> memoryStream(std::string_view bytes = {});
// Everything a MemoryStream holds, whatever its position.
std::string contents(Steinberg::MemoryStream& stream);

class ScriptedStream : public Steinberg::IBStream {
public:
    // A stream to read from holding `bytes`, or an empty one to write into.
    static Steinberg::IPtr<ScriptedStream> create(std::string_view bytes = {});

    //--- the script (set before handing the stream over) ---
    // Each read delivers at most this many bytes (0: no limit).
    void setReadChunk(Steinberg::int32 bytes) { readChunk_ = bytes; }
    // Read call number `call` (counted from 1) and every later one return
    // kResultFalse, delivering nothing.
    void failReadsFrom(int call) { failReadsFrom_ = call; }
    // Read call number `call` returns kResultOk but delivers nothing, as at the end.
    void deliverNothingAt(int call) { emptyReadAt_ = call; }
    // Every write returns kResultFalse and stores nothing.
    void failWrites(bool fail) { failWrites_ = fail; }
    // Writes store at most this many bytes in all, reporting what they stored
    // (a short write); -1 means no limit.
    void setWriteLimit(Steinberg::int64 bytes) { writeLimit_ = bytes; }

    //--- what happened ---
    const std::string& data() const { return data_; }
    int readCalls() const { return static_cast<int>(readRequests_.size()); }
    // The size asked for by each read call, in order.
    const std::vector<Steinberg::int32>& readRequests() const { return readRequests_; }
    int writeCalls() const { return writeCalls_; }

    //--- IBStream ---
    Steinberg::tresult PLUGIN_API read(void* buffer, Steinberg::int32 numBytes,
                                       Steinberg::int32* numBytesRead) override;
    Steinberg::tresult PLUGIN_API write(void* buffer, Steinberg::int32 numBytes,
                                        Steinberg::int32* numBytesWritten) override;
    Steinberg::tresult PLUGIN_API seek(Steinberg::int64 pos, Steinberg::int32 mode,
                                       Steinberg::int64* result) override;
    Steinberg::tresult PLUGIN_API tell(Steinberg::int64* pos) override;

    DECLARE_FUNKNOWN_METHODS

private:
    explicit ScriptedStream(std::string_view bytes);
    virtual ~ScriptedStream() = default;

    std::string data_;
    std::size_t cursor_ = 0;
    Steinberg::int32 readChunk_ = 0;
    int failReadsFrom_ = 0;
    int emptyReadAt_ = 0;
    bool failWrites_ = false;
    Steinberg::int64 writeLimit_ = -1;
    std::vector<Steinberg::int32> readRequests_;
    int writeCalls_ = 0;
};

} // namespace velto::host
