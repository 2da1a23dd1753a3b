#include "banks/fetch_protocol.h"

namespace velto {

namespace {

void appendLittleEndian(std::string& out, std::uint64_t value, int bytes) {
    for (int i = 0; i < bytes; ++i)
        out.push_back(static_cast<char>((value >> (8 * i)) & 0xffu));
}

std::uint64_t readLittleEndian(const char* at, int bytes) {
    std::uint64_t value = 0;
    for (int i = 0; i < bytes; ++i)
        value |= std::uint64_t(static_cast<unsigned char>(at[i])) << (8 * i);
    return value;
}

void appendHeader(std::string& out, FetchFrameKind kind, std::uint32_t length) {
    appendLittleEndian(out, std::uint32_t(kind), 4);
    appendLittleEndian(out, length, 4);
}

// The payload length a frame of this kind may have; false for an unknown kind.
bool lengthFits(std::uint32_t kind, std::uint32_t length) {
    switch (static_cast<FetchFrameKind>(kind)) {
    case FetchFrameKind::progress:
        return length == kFetchProgressBytes;
    case FetchFrameKind::done:
    case FetchFrameKind::failed:
        return length <= kMaxFetchText;
    }
    return false;
}

} // namespace

void appendFetchProgressFrame(std::string& out, FetchPhase phase, std::uint64_t done,
                              std::uint64_t total) {
    appendHeader(out, FetchFrameKind::progress, kFetchProgressBytes);
    appendLittleEndian(out, std::uint32_t(phase), 4);
    appendLittleEndian(out, done, 8);
    appendLittleEndian(out, total, 8);
}

void appendFetchTextFrame(std::string& out, FetchFrameKind kind, const std::string& text) {
    const std::string cut = text.substr(0, kMaxFetchText);
    appendHeader(out, kind, std::uint32_t(cut.size()));
    out += cut;
}

void FetchAnswerReader::feed(const char* data, std::size_t length) {
    if (failed_ || length == 0) return;
    if (start_ > 0) {
        buffer_.erase(0, start_);
        start_ = 0;
    }
    // More than one frame's worth waiting unread cannot be an honest helper.
    if (buffer_.size() + length > 4 * (kFetchFrameHeaderBytes + kMaxFetchText)) {
        fail();
        return;
    }
    buffer_.append(data, length);
}

bool FetchAnswerReader::fail() {
    failed_ = true;
    buffer_.clear();
    start_ = 0;
    return false;
}

bool FetchAnswerReader::next(FetchAnswer& answer) {
    if (failed_ || buffer_.size() - start_ < kFetchFrameHeaderBytes) return false;
    const char* head = buffer_.data() + start_;
    const auto kind = std::uint32_t(readLittleEndian(head, 4));
    const auto length = std::uint32_t(readLittleEndian(head + 4, 4));
    if (!lengthFits(kind, length)) return fail();
    if (buffer_.size() - start_ - kFetchFrameHeaderBytes < length) return false;
    const char* payload = head + kFetchFrameHeaderBytes;
    answer = FetchAnswer{};
    answer.kind = static_cast<FetchFrameKind>(kind);
    if (answer.kind == FetchFrameKind::progress) {
        const auto phase = std::uint32_t(readLittleEndian(payload, 4));
        if (phase != std::uint32_t(FetchPhase::download) &&
            phase != std::uint32_t(FetchPhase::unpack))
            return fail();
        answer.phase = static_cast<FetchPhase>(phase);
        answer.done = readLittleEndian(payload + 4, 8);
        answer.total = readLittleEndian(payload + 12, 8);
    } else {
        answer.text.assign(payload, length);
    }
    start_ += kFetchFrameHeaderBytes + length;
    return true;
}

} // namespace velto
