#include "product/stream_text.h"

#include <algorithm>

namespace velto {

using namespace Steinberg;

std::string readWholeStream(IBStream& stream, FailedReadBytes failed) {
    constexpr int32 kPiece = 4096;
    std::string text;
    char piece[kPiece];
    for (;;) {
        int32 got = 0;
        const tresult result = stream.read(piece, kPiece, &got);
        if (result != kResultOk && failed == FailedReadBytes::dropped) break;
        got = std::clamp(got, 0, kPiece); // never trust a count beyond the buffer
        text.append(piece, static_cast<std::size_t>(got));
        if (result != kResultOk || got < kPiece) break;
    }
    return text;
}

} // namespace velto
