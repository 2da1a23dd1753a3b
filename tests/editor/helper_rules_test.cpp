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
    EXPECT_EQ(options.scaleThousandths, 1000) << "no --scale: the page is not scaled";

    ASSERT_TRUE(parse({"--inspector", "--socket-fd", "7", "--root", "r", "--height", "1", "--width",
                       "32767", "--parent", "1"},
                      options, error))
        << error;
    EXPECT_TRUE(options.inspector);
    EXPECT_EQ(options.socketFd, 7);
    EXPECT_EQ(options.width, 32767);

    ASSERT_TRUE(parse({"--parent", "1", "--width", "1280", "--height", "840", "--root", "r",
                       "--socket-fd", "3", "--scale", "2000"},
                      options, error))
        << error;
    EXPECT_EQ(options.scaleThousandths, 2000);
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
    auto withScale = [&](const char* value) {
        std::vector<const char*> args = good;
        args.insert(args.end(), {"--scale", value});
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
        {withScale("249"), "--scale needs a number from 250 to 8000"},
        {withScale("8001"), "--scale needs a number from 250 to 8000"},
        {withScale("1.5"), "--scale needs a number"},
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
    std::string scale;
    appendScaleFrame(scale, 1500);
    const FrameAction scaled = actionForFrame({FrameKind::scale, payloadOf(scale)});
    EXPECT_EQ(scaled.kind, FrameAction::Kind::scale);
    EXPECT_EQ(scaled.scale, 1.5);
    std::string tiny, huge;
    appendScaleFrame(tiny, 249);
    appendScaleFrame(huge, 8001);

    const std::pair<Frame, const char*> ignored[] = {
        {{FrameKind::deliver, ""}, "empty message"},
        {{FrameKind::deliver, "{\"t\":\"\xff\"}"}, "not UTF-8"},
        {{FrameKind::resize, "1234567"}, "short resize"},
        {{FrameKind::resize, payloadOf(tooWide)}, "wider than X allows"},
        {{FrameKind::resize, payloadOf(zero)}, "no width"},
        {{FrameKind::scale, "123"}, "short scale"},
        {{FrameKind::scale, payloadOf(tiny)}, "scale below 0.25"},
        {{FrameKind::scale, payloadOf(huge)}, "scale above 8"},
        {{FrameKind::post, "{}"}, "a frame meant for the plug-in"},
    };
    for (const auto& [frame, what] : ignored)
        EXPECT_EQ(actionForFrame(frame).kind, FrameAction::Kind::nothing) << what;
}

TEST(HelperRules, ThePlugFillsTheHostsWindowAndFollowsIt) {
    struct Step {
        enum { view, parent } what;
        int width, height;
        int plugWidth, plugHeight;
        const char* why;
    };
    const Step steps[] = {
        {Step::parent, 640, 420, 640, 420, "the window as large as the view"},
        {Step::parent, 1920, 1080, 1920, 1080, "maximised: the plug fills it"},
        {Step::view, 1100, 800, 1920, 1080, "the view's clamped size leaves no strip"},
        {Step::parent, 900, 600, 900, 600, "resized without onSize: followed"},
        {Step::view, 1000, 700, 1000, 700, "onSize before the window grows"},
        {Step::parent, 1000, 700, 1000, 700, "and the window follows"},
        {Step::view, 700, 500, 1000, 700, "onSize before the window shrinks"},
        {Step::parent, 700, 500, 700, 500, "and the window shrinks"},
    };
    PlugPlacement placement(640, 420);
    EXPECT_EQ(placement.width(), 640);
    EXPECT_EQ(placement.height(), 420);
    for (const Step& step : steps) {
        if (step.what == Step::view)
            placement.setView(step.width, step.height);
        else
            placement.setParent(step.width, step.height);
        EXPECT_EQ(placement.width(), step.plugWidth) << step.why;
        EXPECT_EQ(placement.height(), step.plugHeight) << step.why;
    }

    PlugPlacement startedLarger(640, 420);
    startedLarger.setParent(1400, 300);
    EXPECT_EQ(startedLarger.width(), 1400) << "a wider window at the start is filled";
    EXPECT_EQ(startedLarger.height(), 420) << "a lower one waits for the host to follow";
}

TEST(HelperRules, TheZoomShowsThePageAtTheHostsScaleAndFillsLargeWindows) {
    const struct {
        double contentScale;
        int windowScale;
        int width, height;
        double zoom;
    } cases[] = {
        {1.0, 1, 640, 420, 1.0},  {1.5, 1, 960, 630, 1.5},   {2.0, 1, 1280, 840, 2.0},
        {2.0, 2, 1280, 840, 1.0}, {1.0, 2, 640, 420, 0.5},   {1.5, 2, 960, 630, 0.75},
        {1.0, 1, 1100, 800, 1.0}, {1.0, 1, 2200, 1600, 2.0}, {1.0, 1, 1920, 1080, 1.35},
        {1.0, 1, 1920, 600, 1.0}, {2.0, 2, 4400, 3200, 2.0}, {0.0, 1, 640, 420, 1.0},
    };
    for (const auto& c : cases)
        EXPECT_DOUBLE_EQ(pageZoom(c.contentScale, c.windowScale, c.width, c.height), c.zoom)
            << c.contentScale << " at GDK scale " << c.windowScale << " in " << c.width << "x"
            << c.height;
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
