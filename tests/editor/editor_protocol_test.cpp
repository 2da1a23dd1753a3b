#include "editor/editor_protocol.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <sys/socket.h>
#include <unistd.h>

#include <climits>
#include <limits>
#include <set>

namespace velto::editor {
namespace {

TEST(EditorProtocol, FramesSurviveAnySplitOfTheStream) {
    std::string stream;
    appendFrame(stream, FrameKind::deliver, std::string(R"({"type":"velto.hello"})"));
    appendResizeFrame(stream, 800, 600);
    appendFrame(stream, FrameKind::post, std::string());
    appendFrame(stream, FrameKind::error, std::string("bad\0byte", 8));

    for (std::size_t piece : {std::size_t{1}, std::size_t{3}, std::size_t{8}, stream.size()}) {
        FrameReader reader;
        std::vector<Frame> frames;
        for (std::size_t at = 0; at < stream.size(); at += piece) {
            reader.feed(stream.data() + at, std::min(piece, stream.size() - at));
            Frame frame;
            while (reader.next(frame))
                frames.push_back(frame);
        }
        ASSERT_EQ(frames.size(), 4u) << "piece " << piece;
        EXPECT_EQ(frames[0].kind, FrameKind::deliver);
        EXPECT_EQ(frames[0].payload, R"({"type":"velto.hello"})");
        std::uint32_t w = 0, h = 0;
        EXPECT_EQ(frames[1].kind, FrameKind::resize);
        ASSERT_TRUE(readResizePayload(frames[1].payload, w, h));
        EXPECT_EQ(w, 800u);
        EXPECT_EQ(h, 600u);
        EXPECT_EQ(frames[2].kind, FrameKind::post);
        EXPECT_TRUE(frames[2].payload.empty());
        EXPECT_EQ(frames[3].payload, std::string("bad\0byte", 8));
        EXPECT_EQ(reader.buffered(), 0u);
    }
}

TEST(EditorProtocol, AnUnknownKindOrAnOversizedFrameEndsTheConversation) {
    struct Case {
        std::uint32_t kind;
        std::uint32_t length;
    };
    for (const Case c : {Case{7, 0}, Case{0, 0}, Case{102, kMaxFramePayload + 1}}) {
        std::string header;
        for (std::uint32_t v : {c.kind, c.length})
            for (int i = 0; i < 4; ++i)
                header.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
        FrameReader reader;
        reader.feed(header.data(), header.size());
        Frame frame;
        EXPECT_FALSE(reader.next(frame));
        EXPECT_TRUE(reader.failed());
        // Later good frames are not read either: the stream has lost its place.
        std::string good;
        appendFrame(good, FrameKind::post, std::string("{}"));
        reader.feed(good.data(), good.size());
        EXPECT_FALSE(reader.next(frame));
    }
    std::uint32_t w, h;
    EXPECT_FALSE(readResizePayload("1234567", w, h));
}

TEST(EditorProtocol, ScaleFactorsTravelAsThousandthsWithinTheirRange) {
    const std::pair<double, std::uint32_t> cases[] = {
        {1.0, 1000},
        {1.5, 1500},
        {2.0, 2000},
        {1.25, 1250},
        {1.0004, 1000},
        {1.0005, 1001},
        {0.1, 250},
        {100.0, 8000},
        {0.0, 1000},
        {-2.0, 1000},
        {std::numeric_limits<double>::quiet_NaN(), 1000},
    };
    for (const auto& [factor, thousandths] : cases)
        EXPECT_EQ(scaleThousandths(factor), thousandths) << factor;

    std::string stream;
    appendScaleFrame(stream, 1500);
    FrameReader reader;
    reader.feed(stream.data(), stream.size());
    Frame frame;
    ASSERT_TRUE(reader.next(frame)) << "a scale frame is a known kind";
    EXPECT_EQ(frame.kind, FrameKind::scale);
    std::uint32_t read = 0;
    ASSERT_TRUE(readScalePayload(frame.payload, read));
    EXPECT_EQ(read, 1500u);
    EXPECT_FALSE(readScalePayload("12345", read));
    EXPECT_EQ(useOfHelperFrame(frame).kind, HelperFrameUse::Kind::ignore) << "it is the helper's";
}

TEST(EditorProtocol, SendingToAClosedPeerFailsWithoutSignal) {
    int pair[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
    EXPECT_TRUE(sendAll(pair[0], std::string("hello")));
    char got[5];
    ASSERT_EQ(::read(pair[1], got, 5), 5);
    ::close(pair[1]);
    // Without MSG_NOSIGNAL this would end the test process with SIGPIPE.
    EXPECT_FALSE(sendAll(pair[0], std::string(1 << 20, 'x')));
    ::close(pair[0]);
}

TEST(EditorProtocol, ThePlugInTakesFramesForItselfAndReadsTheWindowIdStrictly) {
    using Kind = HelperFrameUse::Kind;
    struct Case {
        FrameKind kind;
        const char* payload;
        Kind use;
        unsigned long windowId;
    };
    const Case cases[] = {
        {FrameKind::ready, "4194311", Kind::ready, 4194311},
        {FrameKind::ready, "18446744073709551615", Kind::ready, ULONG_MAX},
        {FrameKind::ready, "18446744073709551616", Kind::ready, 0}, // one past the largest
        {FrameKind::ready, "12x", Kind::ready, 0},
        {FrameKind::ready, "-1", Kind::ready, 0},
        {FrameKind::ready, " 12", Kind::ready, 0},
        {FrameKind::ready, "", Kind::ready, 0},
        {FrameKind::post, "{}", Kind::post, 0},
        {FrameKind::error, "page failed", Kind::error, 0},
        {FrameKind::deliver, "{}", Kind::ignore, 0},
        {FrameKind::resize, "12345678", Kind::ignore, 0},
        {FrameKind::close, "", Kind::ignore, 0},
    };
    for (const Case& c : cases) {
        const HelperFrameUse use = useOfHelperFrame(Frame{c.kind, c.payload});
        EXPECT_EQ(use.kind, c.use) << c.payload;
        EXPECT_EQ(use.windowId, c.windowId) << c.payload;
    }
}

std::string frameOf(std::size_t bytes) {
    std::string frame;
    appendFrame(frame, FrameKind::deliver, std::string(bytes - kFrameHeaderBytes, 'x'));
    return frame;
}

TEST(SendQueue, RefusesWhatWouldPassTheBoundAndKeepsNothingOfIt) {
    struct Case {
        const char* what;
        std::size_t queued; // bytes already waiting (one frame), 0: none
        std::size_t frame;
        std::size_t extra;
        bool accepted;
    };
    const Case cases[] = {
        {"fills the bound exactly", 60, 40, 0, true},
        {"one byte past it", 60, 41, 0, false},
        {"larger than the bound on its own", 0, 101, 0, false},
        {"a notice in the room beyond it", 95, 40, 4096, true},
        {"past the room as well", 95, 4102, 4096, false},
    };
    for (const Case& c : cases) {
        SendQueue queue(100);
        if (c.queued > 0) {
            ASSERT_TRUE(queue.pushFrame(frameOf(c.queued), 0)) << c.what;
        }
        EXPECT_EQ(queue.pushFrame(frameOf(c.frame), c.extra), c.accepted) << c.what;
        EXPECT_EQ(queue.bytes(), c.queued + (c.accepted ? c.frame : 0)) << c.what;
    }
    SendQueue queue(100);
    EXPECT_FALSE(queue.push(FrameKind::post, std::string(93, 'x'))) << "93 + the header";
    EXPECT_TRUE(queue.push(FrameKind::post, std::string(92, 'x')));
}

TEST(SendQueue, FramesLeaveWholeAndInOrderThroughASocketThatTakesLittle) {
    int pair[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
    const int small = 4096;
    ::setsockopt(pair[0], SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
    SendQueue queue;
    std::vector<std::string> sent;
    for (int n = 0; n < 5; ++n) {
        sent.push_back(std::string(100000 + std::size_t(n), char('a' + n)));
        ASSERT_TRUE(queue.push(FrameKind::deliver, sent.back()));
    }
    EXPECT_EQ(queue.flush(pair[0]), SendQueue::Flush::pending) << "never waits";
    EXPECT_TRUE(queue.midFrame());

    FrameReader reader;
    std::vector<std::string> got;
    for (int round = 0; round < 100000 && got.size() < sent.size(); ++round) {
        char piece[1500]; // less than the socket holds: the sender goes on in pieces
        const ssize_t n = ::recv(pair[1], piece, sizeof piece, MSG_DONTWAIT);
        if (n > 0) reader.feed(piece, std::size_t(n));
        Frame frame;
        while (reader.next(frame))
            got.push_back(frame.payload);
        if (!queue.empty()) {
            EXPECT_NE(queue.flush(pair[0]), SendQueue::Flush::failed);
        }
    }
    EXPECT_TRUE(queue.empty());
    EXPECT_EQ(queue.bytes(), 0u);
    EXPECT_FALSE(reader.failed());
    EXPECT_EQ(got, sent);
    ::close(pair[0]);
    ::close(pair[1]);
}

TEST(SendQueue, APeerThatIsGoneOrDoesNotReadEndsTheWaitWithoutSignal) {
    int pair[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
    SendQueue queue;
    ASSERT_TRUE(queue.push(FrameKind::deliver, std::string(8u << 20, 'x')));
    // Nobody reads: drain gives up after its time, with the rest still queued.
    EXPECT_EQ(queue.drain(pair[0], 50), SendQueue::Flush::pending);
    EXPECT_FALSE(queue.empty());
    ::close(pair[1]);
    // Without MSG_NOSIGNAL this would end the test process with SIGPIPE.
    EXPECT_EQ(queue.flush(pair[0]), SendQueue::Flush::failed);
    ::close(pair[0]);
}

TEST(SendQueue, TheNoticeTellsThePageWhatWasDropped) {
    std::set<std::string> messages;
    for (const char* toward : {"page", "plugin"}) {
        const auto notice = nlohmann::json::parse(queueFullNotice(toward, 4194400));
        EXPECT_EQ(notice["type"], "velto.error");
        EXPECT_EQ(notice["code"], "queue-full");
        EXPECT_EQ(notice["toward"], toward);
        EXPECT_EQ(notice["droppedBytes"], 4194400);
        messages.insert(notice["message"].get<std::string>());
        EXPECT_LT(queueFullNotice(toward, SIZE_MAX).size(), kNoticeRoom);
    }
    EXPECT_EQ(messages.size(), 2u) << "each direction says which one it was";
}

} // namespace
} // namespace velto::editor
