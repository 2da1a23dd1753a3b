// The fetch helper's answers as the plug-in reads them: any bytes, split at
// any point, end in at most one result, and a "done" is believed only for the
// folder the fetch was for.
#include "banks/fetch_protocol.h"
#include "banks/hosted_bank.h"
#include "fuzz/fuzz_check.h"

#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // The first byte picks where the bytes are split into two reads.
    const std::size_t split = size == 0 ? 0 : std::size_t(data[0]) % size;
    const char* bytes = reinterpret_cast<const char*>(data);
    velto::HostedBankFetch fetch;
    // A folder that does not exist: no "done" may ever be taken as success.
    fetch.expectFolder("/nonexistent/velto-fuzz/" + std::string(64, 'a'));
    velto::HostedBankFetch::Status status;
    fetch.take(bytes, split, status);
    const bool finishedEarly = status.finished;
    fetch.take(bytes + split, size - split, status);
    velto::fuzz::check(!finishedEarly || status.finished, "a result stays");
    fetch.hangUp(status);
    velto::fuzz::check(status.finished, "a hang-up ends the fetch");
    velto::fuzz::check(!status.ok && status.dir.empty(), "no folder but the expected one");
    velto::fuzz::check(!status.error.empty(), "a failure says why");
    velto::fuzz::check(status.error.size() <= velto::kMaxFetchText, "a text is bounded");

    // The reader alone: whole answers only, each within its bounds.
    velto::FetchAnswerReader reader;
    reader.feed(bytes, size);
    velto::FetchAnswer answer;
    std::size_t consumed = 0;
    while (reader.next(answer)) {
        consumed += velto::kFetchFrameHeaderBytes + (answer.kind == velto::FetchFrameKind::progress
                                                         ? velto::kFetchProgressBytes
                                                         : answer.text.size());
        velto::fuzz::check(answer.text.size() <= velto::kMaxFetchText, "text bounded");
    }
    velto::fuzz::check(consumed <= size, "no answer from bytes that were not sent");
    return 0;
}
