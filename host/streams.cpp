#include "host/streams.h"

#include <algorithm>
#include <cstring>

namespace velto::host {

using namespace Steinberg;

IPtr<MemoryStream> memoryStream(std::string_view bytes) {
    auto stream = owned(new MemoryStream);
    if (!bytes.empty()) {
        int32 written = 0;
        stream->write(const_cast<char*>(bytes.data()), static_cast<int32>(bytes.size()), &written);
        stream->seek(0, IBStream::kIBSeekSet, nullptr);
    }
    return stream;
}

std::string contents(MemoryStream& stream) {
    return std::string(stream.getData() ? stream.getData() : "",
                       static_cast<std::size_t>(stream.getSize()));
}

// The SDK's macro returns its int32 count as uint32: never negative while
// the object lives, so the conversion it warns about loses nothing.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wsign-conversion"
IMPLEMENT_FUNKNOWN_METHODS(ScriptedStream, IBStream, IBStream::iid)
#pragma GCC diagnostic pop

ScriptedStream::ScriptedStream(std::string_view bytes)
    : data_(bytes){FUNKNOWN_CTOR}

      IPtr<ScriptedStream> ScriptedStream::create(std::string_view bytes) {
    return owned(new ScriptedStream(bytes));
}

tresult PLUGIN_API ScriptedStream::read(void* buffer, int32 numBytes, int32* numBytesRead) {
    readRequests_.push_back(numBytes);
    const int call = readCalls();
    if (numBytesRead) *numBytesRead = 0;
    if (failReadsFrom_ > 0 && call >= failReadsFrom_) return kResultFalse;
    if (numBytes < 0 || (numBytes > 0 && !buffer)) return kInvalidArgument;
    if (call == emptyReadAt_) return kResultOk;
    std::size_t n =
        std::min<std::size_t>(static_cast<std::size_t>(numBytes), data_.size() - cursor_);
    if (readChunk_ > 0) n = std::min<std::size_t>(n, static_cast<std::size_t>(readChunk_));
    if (n > 0) std::memcpy(buffer, data_.data() + cursor_, n);
    cursor_ += n;
    if (numBytesRead) *numBytesRead = static_cast<int32>(n);
    return kResultOk;
}

tresult PLUGIN_API ScriptedStream::write(void* buffer, int32 numBytes, int32* numBytesWritten) {
    ++writeCalls_;
    if (numBytesWritten) *numBytesWritten = 0;
    if (failWrites_) return kResultFalse;
    if (numBytes < 0 || (numBytes > 0 && !buffer)) return kInvalidArgument;
    std::size_t n = static_cast<std::size_t>(numBytes);
    if (writeLimit_ >= 0) {
        const auto limit = static_cast<std::size_t>(writeLimit_);
        n = std::min(n, limit > data_.size() ? limit - data_.size() : 0);
    }
    // Writing at the cursor overwrites, past the end appends.
    if (cursor_ + n > data_.size()) data_.resize(cursor_ + n);
    if (n > 0) std::memcpy(data_.data() + cursor_, buffer, n);
    cursor_ += n;
    if (numBytesWritten) *numBytesWritten = static_cast<int32>(n);
    return kResultOk;
}

tresult PLUGIN_API ScriptedStream::seek(int64 pos, int32 mode, int64* result) {
    int64 base = 0;
    switch (mode) {
    case kIBSeekSet:
        base = 0;
        break;
    case kIBSeekCur:
        base = static_cast<int64>(cursor_);
        break;
    case kIBSeekEnd:
        base = static_cast<int64>(data_.size());
        break;
    default:
        return kInvalidArgument;
    }
    const int64 target = base + pos;
    if (target < 0 || target > static_cast<int64>(data_.size())) return kResultFalse;
    cursor_ = static_cast<std::size_t>(target);
    if (result) *result = target;
    return kResultOk;
}

tresult PLUGIN_API ScriptedStream::tell(int64* pos) {
    if (!pos) return kInvalidArgument;
    *pos = static_cast<int64>(cursor_);
    return kResultOk;
}

} // namespace velto::host
