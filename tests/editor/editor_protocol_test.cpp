#include "editor/editor_protocol.h"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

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

} // namespace
} // namespace velto::editor
