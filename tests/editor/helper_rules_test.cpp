#include "editor/helper/helper_options.h"
#include "editor/helper/helper_rules.h"
#include "editor/page_rules.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace velto::editor {
namespace {

namespace fs = std::filesystem;

bool parse(std::vector<const char*> args, HelperOptions& options, std::string& error) {
    args.insert(args.begin(), "tonara-editor");
    return parseHelperOptions(static_cast<int>(args.size()), args.data(), options, error);
}

TEST(HelperOptions, ReadsTheCommandLineThePlugInWrites) {
    HelperOptions options;
    std::string error;
    ASSERT_TRUE(parse({"--parent", "4194305", "--width", "640", "--height", "420", "--root",
                       "/b/ui", "--socket-fd", "3"},
                      options, error))
        << error;
    EXPECT_EQ(options.parentWindow, 4194305ul);
    EXPECT_EQ(options.width, 640);
    EXPECT_EQ(options.height, 420);
    EXPECT_EQ(options.root, "/b/ui");
    EXPECT_EQ(options.socketFd, 3);
    EXPECT_FALSE(options.inspector);

    ASSERT_TRUE(parse({"--inspector", "--socket-fd", "7", "--root", "r", "--height", "1", "--width",
                       "32767", "--parent", "1"},
                      options, error))
        << error;
    EXPECT_TRUE(options.inspector);
    EXPECT_EQ(options.socketFd, 7);
    EXPECT_EQ(options.width, 32767);
}

TEST(HelperOptions, RefusesBadOrMissingArgumentsWithOneLine) {
    const std::vector<const char*> good = {"--parent",    "9",   "--width", "640",
                                           "--height",    "420", "--root",  "/b/ui",
                                           "--socket-fd", "3"};
    auto with = [&](std::size_t at, const char* value) {
        std::vector<const char*> args = good;
        args[at] = value;
        return args;
    };
    auto without = [&](std::size_t at, std::size_t count) {
        std::vector<const char*> args = good;
        args.erase(args.begin() + static_cast<long>(at),
                   args.begin() + static_cast<long>(at + count));
        return args;
    };
    std::vector<const char*> repeated = good;
    repeated.insert(repeated.end(), {"--width", "10"});
    std::vector<const char*> unknown = good;
    unknown.push_back("--verbose");
    const std::pair<std::vector<const char*>, std::string> cases[] = {
        {without(8, 2), "missing --socket-fd"},
        {without(0, 2), "missing --parent"},
        {without(9, 1), "--socket-fd needs a value"},
        {with(1, "0"), "--parent needs a number from 1 to"},
        {with(1, "0x400001"), "--parent needs a number"},
        {with(3, "-640"), "--width needs a number from 1 to 32767, got '-640'"},
        {with(3, " 640"), "--width needs a number"},
        {with(5, "32768"), "--height needs a number from 1 to 32767"},
        {with(5, "420px"), "--height needs a number"},
        {with(9, "2"), "--socket-fd needs a number from 3 to"},
        {with(9, "99999999999"), "--socket-fd needs a number"},
        {with(7, ""), "--root needs a folder"},
        {repeated, "--width given twice"},
        {unknown, "unknown option '--verbose'"},
    };
    for (const auto& [args, message] : cases) {
        HelperOptions options;
        std::string error;
        EXPECT_FALSE(parse(args, options, error)) << message;
        EXPECT_EQ(error.rfind(message, 0), 0u) << "got: " << error;
        EXPECT_EQ(error.find('\n'), std::string::npos) << error;
    }
}

TEST(HelperRules, FramesFromThePlugInBecomeActions) {
    std::string resize;
    appendResizeFrame(resize, 900, 700);
    std::string tooWide;
    appendResizeFrame(tooWide, 40000, 700);
    std::string zero;
    appendResizeFrame(zero, 0, 700);
    auto payloadOf = [](const std::string& frame) { return frame.substr(kFrameHeaderBytes); };

    const FrameAction deliver = actionForFrame({FrameKind::deliver, R"({"type":"x"})"});
    EXPECT_EQ(deliver.kind, FrameAction::Kind::evaluate);
    EXPECT_EQ(deliver.script, deliverScript(R"({"type":"x"})"));
    const FrameAction grow = actionForFrame({FrameKind::resize, payloadOf(resize)});
    EXPECT_EQ(grow.kind, FrameAction::Kind::resize);
    EXPECT_EQ(grow.width, 900);
    EXPECT_EQ(grow.height, 700);
    EXPECT_EQ(actionForFrame({FrameKind::close, ""}).kind, FrameAction::Kind::quit);

    const std::pair<Frame, const char*> ignored[] = {
        {{FrameKind::deliver, ""}, "empty message"},
        {{FrameKind::deliver, "{\"t\":\"\xff\"}"}, "not UTF-8"},
        {{FrameKind::resize, "1234567"}, "short resize"},
        {{FrameKind::resize, payloadOf(tooWide)}, "wider than X allows"},
        {{FrameKind::resize, payloadOf(zero)}, "no width"},
        {{FrameKind::post, "{}"}, "a frame meant for the plug-in"},
    };
    for (const auto& [frame, what] : ignored)
        EXPECT_EQ(actionForFrame(frame).kind, FrameAction::Kind::nothing) << what;
}

TEST(HelperRules, ThePageStaysOnItsOwnSchemeAndHost) {
    const std::string page = pageAddress("/b/ui");
    const std::string host = page.substr(0, page.find("/index.html"));
    const std::pair<std::string, bool> cases[] = {
        {page, true},
        {host + "/second.html?x=1#top", true},
        {host, true},
        {host + "?q", true},
        {host + "/sub/page.HTM", true},
        {host + "/data.bin", false},
        {host + "/app.js?x.html", false},
        {host + "/", true},
        {"velto-ui://bundle-0000000000000000/index.html", false},
        {host + "0/index.html", false},
        {host + ":80/index.html", false},
        {host + "@evil/index.html", false},
        {"data:text/html,<p>", false},
        {"file:///b/ui/index.html", false},
        {"https://example.com/", false},
        {"about:blank", false},
        {"javascript:alert(1)", false},
        {"", false},
    };
    for (const auto& [uri, allowed] : cases)
        EXPECT_EQ(mayNavigate(uri, page), allowed) << uri;
}

TEST(HelperRules, OnlyThePagesOwnUtf8MessagesArePosted) {
    const std::string page = pageAddress("/b/ui");
    std::string out;
    ASSERT_TRUE(appendPostFrame(out, page, page, R"({"type":"velto.ready"})"));
    FrameReader reader;
    reader.feed(out.data(), out.size());
    Frame frame;
    ASSERT_TRUE(reader.next(frame));
    EXPECT_EQ(frame.kind, FrameKind::post);
    EXPECT_EQ(frame.payload, R"({"type":"velto.ready"})");

    out.clear();
    EXPECT_FALSE(appendPostFrame(out, page, page, "\xc0\xaf"));
    EXPECT_FALSE(appendPostFrame(out, "data:text/html,x", page, "{}"));
    EXPECT_FALSE(appendPostFrame(out, "velto-ui://bundle-0000000000000000/", page, "{}"));
    EXPECT_TRUE(out.empty());
}

TEST(HelperRules, PageRequestsAreServedFromTheRootOnly) {
    char pattern[] = "/tmp/velto-helper-rules-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    const fs::path base = pattern;
    fs::create_directories(base / "ui" / "css");
    std::ofstream(base / "ui" / "index.html") << "<p>page</p>";
    std::ofstream(base / "ui" / "css" / "app.CSS") << "p{}";
    std::ofstream(base / "secret.txt") << "secret";
    fs::create_symlink(base / "secret.txt", base / "ui" / "link.txt");
    const std::string root = (base / "ui").string();

    for (const char* path : {"", "/", "/index.html"}) {
        const PageAnswer answer = answerPageRequest(root, path);
        EXPECT_TRUE(answer.found) << path;
        EXPECT_EQ(answer.bytes, "<p>page</p>") << path;
        EXPECT_STREQ(answer.mimeType, "text/html") << path;
    }
    EXPECT_STREQ(answerPageRequest(root, "/css/app.CSS").mimeType, "text/css");
    for (const char* path : {"/link.txt", "/../secret.txt", "/missing.js", "/css"})
        EXPECT_FALSE(answerPageRequest(root, path).found) << path;
    fs::remove_all(base);
}

TEST(HelperRules, InheritedDescriptorsAreClosedButTheSocket) {
    // In a child, so that the test's own descriptors stay open.
    int keep[2];
    ASSERT_EQ(::pipe(keep), 0);
    const int stray = ::open("/dev/null", O_RDONLY);
    ASSERT_GE(stray, 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        closeInheritedDescriptors(keep[1]);
        const bool strayClosed = ::fcntl(stray, F_GETFD) < 0;
        const bool otherClosed = ::fcntl(keep[0], F_GETFD) < 0;
        const int flags = ::fcntl(keep[1], F_GETFD);
        const bool kept = flags >= 0 && (flags & FD_CLOEXEC) != 0;
        const bool stdioOpen = ::fcntl(2, F_GETFD) >= 0;
        ::_exit(strayClosed && otherClosed && kept && stdioOpen ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    ::close(stray);
    ::close(keep[0]);
    ::close(keep[1]);
}

} // namespace
} // namespace velto::editor
