// `velto-host preview` against clients that try to exhaust it: endless or
// too many header lines, slow heads, bodies beyond the limit (chunked too),
// event streams left behind by reloads, a second preview on the same port,
// and the page folders (relative ones, ones that are none) and page errors a
// user meets.

#include "tests/host/host_process.h"
#include "tests/host/preview_client.h"
#include "tests/support/bundle_under_test.h"

#include <gmock/gmock.h>

#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <thread>

namespace velto::testing {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::Not;

// The peak resident memory of a process, in MiB (0 when unknown).
std::size_t peakMiB(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmHWM:", 0) == 0) return std::stoul(line.substr(6)) / 1024;
    return 0;
}

// <dir>/secret.txt, <dir>/ui/{index.html, sub/x.txt, link.txt -> ../secret.txt}
class PreviewLimitsTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = fs::path(::testing::TempDir()) /
               ("tonara-preview-limits-" + std::to_string(::getpid()) + "-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir_);
        fs::create_directories(ui() / "sub");
        write(dir_ / "secret.txt", "secret\n");
        write(ui() / "index.html", "<!doctype html><html><head><title>t</title></head></html>");
        write(ui() / "sub" / "x.txt", "x\n");
        fs::create_symlink("../secret.txt", ui() / "link.txt");
    }
    void TearDown() override {
        preview_.reset();
        fs::remove_all(dir_);
    }

    fs::path ui() const { return dir_ / "ui"; }
    static void write(const fs::path& path, const std::string& text) {
        std::ofstream(path, std::ios::binary) << text;
    }
    PreviewProcess& start(const PreviewLaunch& launch = {}, std::vector<std::string> args = {}) {
        if (args.empty()) args = {host::kTestBundle, "--ui", ui().string()};
        preview_ = std::make_unique<PreviewProcess>(args, launch);
        EXPECT_NE(preview_->port(), 0) << "printed: " << preview_->address();
        return *preview_;
    }
    HttpReply getPage() { return send(preview_->port(), {"GET", preview_->path(), "", {}}); }
    std::string hostHeader() const { return "Host: 127.0.0.1:" + std::to_string(preview_->port()); }

    fs::path dir_;
    std::unique_ptr<PreviewProcess> preview_;
};

// What the floods of a test may add to the preview's peak memory: a few
// buffers of a limit's size, far below the floods themselves. Sanitizers
// keep freed memory a while and shadow what is used.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr std::size_t kGrowthMiB = 160;
#else
constexpr std::size_t kGrowthMiB = 64;
#endif

TEST_F(PreviewLimitsTest, HeadsBeyondTheirLimitsAreRefusedWithoutGrowing) {
    PreviewProcess& preview = start();
    ASSERT_EQ(getPage().status, 200);
    const std::size_t before = peakMiB(preview.pid());
    const std::string page = preview.path();
    struct Case {
        const char* what;
        std::string head;
        std::string filler; // repeated without end
        int status;
    };
    const std::vector<Case> cases = {
        {"an endless request line", "GET /" + std::string(100, 'a'), "a", 414},
        {"an endless header line",
         "GET " + page + " HTTP/1.1\r\n" + hostHeader() + "\r\nX-A: ", "a", 431},
        {"endless headers", "GET " + page + " HTTP/1.1\r\n" + hostHeader() + "\r\n", "X-A: b\r\n",
         431},
        {"a header block of long lines", "GET " + page + " HTTP/1.1\r\n",
         "X-A: " + std::string(4000, 'b') + "\r\n", 431},
        // No token, so the server gives away nothing; the limits come first.
        {"an endless line from a stranger", "GET /index.html HTTP/1.1\r\nCookie: ", "c", 431},
    };
    for (const Case& c : cases) {
        // Far more than any limit, far less than a test may take.
        const HttpReply reply = flood(preview.port(), c.head, c.filler, 64u << 20);
        EXPECT_EQ(reply.status, c.status) << c.what;
        EXPECT_EQ(reply.header("connection"), "close") << c.what;
    }
    // A head just within the limits is served.
    const std::string fine = std::string(60, 'a');
    HttpRequest many{"GET", page, "", {}};
    for (int i = 0; i < 60; ++i)
        many.headers.push_back("X-" + std::to_string(i) + ": " + fine);
    EXPECT_EQ(send(preview.port(), many).status, 200);
    EXPECT_EQ(getPage().status, 200);
    // The floods above are 320 MiB between them; kept, even one would show.
    EXPECT_LT(peakMiB(preview.pid()) - before, kGrowthMiB)
        << "peak resident memory in MiB, " << before << " before";
}

TEST_F(PreviewLimitsTest, SlowHeadsAreTimedOutAndDoNotStarveThePage) {
    PreviewProcess& preview = start({{"VELTO_TEST_PREVIEW_HEAD_TIMEOUT_MS=3000"}, {}, {}});
    // Far more slow clients than the server has threads: some send part of
    // a head and then nothing, one trickles a byte at a time (each read has
    // its byte, only the head as a whole is late).
    std::vector<std::unique_ptr<RawConnection>> idle;
    for (int i = 0; i < 48; ++i) {
        idle.push_back(std::make_unique<RawConnection>(preview.port()));
        ASSERT_TRUE(idle.back()->write("GET " + preview.path() + " HTTP/1.1\r\n")) << i;
    }
    RawConnection trickle(preview.port());
    std::atomic<bool> stop{false};
    std::thread trickler([&] {
        const std::string head = "GET " + preview.path() + " HTTP/1.1\r\n" + hostHeader() +
                                 "\r\nX-Slow: " + std::string(400, 's') + "\r\n\r\n";
        for (const char c : head) {
            if (stop || !trickle.write(std::string(1, c))) return;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    });
    // A browser's requests are served while every slow client is still held.
    for (int i = 0; i < 5; ++i) {
        const HttpReply page = getPage();
        EXPECT_EQ(page.status, 200);
        EXPECT_THAT(page.body, HasSubstr("shim.js"));
    }
    std::size_t stillWaiting = 0;
    for (auto& connection : idle)
        if (!connection->answeredOrClosed()) ++stillWaiting;
    EXPECT_EQ(stillWaiting, idle.size()) << "the page had to wait for slow clients to go";

    const HttpReply late = trickle.answer();
    stop = true;
    trickler.join();
    EXPECT_EQ(late.status, 408);
    for (auto& connection : idle)
        EXPECT_EQ(connection->answer().status, 408);
    EXPECT_EQ(getPage().status, 200);
}

TEST_F(PreviewLimitsTest, MoreIdleClientsThanItHoldsPushOutTheOldestNotThePage) {
    // The gate holds 256 connections whose head is not in; these stay
    // silent far beyond that, and well within the head's time.
    PreviewProcess& preview = start({{"VELTO_TEST_PREVIEW_HEAD_TIMEOUT_MS=60000"}, {}, {}});
    std::vector<std::unique_ptr<RawConnection>> idle;
    for (int i = 0; i < 320; ++i) {
        idle.push_back(std::make_unique<RawConnection>(preview.port()));
        ASSERT_TRUE(idle.back()->write("GET / HTTP/1.1\r\n")) << i;
    }
    EXPECT_EQ(getPage().status, 200);
    EXPECT_TRUE(idle.front()->answeredOrClosed());
    EXPECT_EQ(idle.front()->answer().status, 0) << "closed, not answered";
    EXPECT_FALSE(idle.back()->answeredOrClosed()) << "the newest still wait";
}

TEST_F(PreviewLimitsTest, BodiesBeyondTheLimitAreRefusedChunkedOrNot) {
    PreviewProcess& preview = start();
    ASSERT_EQ(getPage().status, 200);
    const std::size_t before = peakMiB(preview.pid());
    const std::string post =
        "POST " + preview.path(".velto/post") + " HTTP/1.1\r\n" + hostHeader() + "\r\n";
    const std::string chunked = post + "Transfer-Encoding: chunked\r\n\r\n";
    const std::string block = "10000\r\n" + std::string(0x10000, ' ') + "\r\n"; // 64 KiB
    struct Case {
        const char* what;
        std::string head;
        std::string filler;
        int status;
    };
    const std::vector<Case> cases = {
        {"a chunked body without end", chunked, block, 413},
        {"an endless chunk size", chunked, "1", 400},
        {"a length beyond the limit", post + "Content-Length: 4194305\r\n\r\n", " ", 413},
        {"a length of a gigabyte", post + "Content-Length: 1073741824\r\n\r\n", " ", 413},
    };
    for (const Case& c : cases) {
        const HttpReply reply = flood(preview.port(), c.head, c.filler, 64u << 20);
        EXPECT_EQ(reply.status, c.status) << c.what;
    }
    // Within the limit, chunked works as a length does.
    EventStream stream(preview.port(), preview.path(".velto/events"));
    ASSERT_EQ(stream.reply().status, 200);
    RawConnection ready(preview.port());
    ASSERT_TRUE(ready.write(chunked + "b\r\n{\"type\":\"ve\r\nb\r\nlto.ready\"}\r\n0\r\n\r\n"));
    EXPECT_EQ(ready.answer().status, 204);
    EXPECT_TRUE(stream.waitFor(
        [](const ServerEvent& e) { return e.data.rfind("{\"type\":\"velto.hello\"", 0) == 0; }));
    EXPECT_LT(peakMiB(preview.pid()) - before, kGrowthMiB)
        << "peak resident memory in MiB, " << before << " before";
}

TEST_F(PreviewLimitsTest, ReloadsGiveTheirEventStreamSlotsBack) {
    PreviewProcess& preview = start();
    // The server keeps eight streams; each round is a reload of eight tabs:
    // the old streams go, the new ones come at once.
    for (int round = 0; round < 3; ++round) {
        std::vector<std::unique_ptr<EventStream>> tabs;
        for (int tab = 0; tab < 8; ++tab) {
            tabs.push_back(
                std::make_unique<EventStream>(preview.port(), preview.path(".velto/events")));
            EXPECT_EQ(tabs.back()->reply().status, 200) << "round " << round << " tab " << tab;
        }
        if (round == 0) {
            EventStream ninth(preview.port(), preview.path(".velto/events"));
            EXPECT_EQ(ninth.reply().status, 503) << "beyond the stream limit";
        }
    }
}

TEST_F(PreviewLimitsTest, APortAnotherPreviewHoldsIsRefused) {
    PreviewProcess& first = start();
    const fs::path out = dir_ / "second";
    fs::create_directories(out);
    HostProcess second({"preview", host::kTestBundle, "--ui", ui().string(), "--port",
                        std::to_string(first.port())},
                       out);
    const std::optional<int> code = second.waitForExit(kPatience);
    ASSERT_TRUE(code.has_value()) << "the second preview did not end";
    EXPECT_NE(*code, 0);
    EXPECT_THAT(second.err(), HasSubstr("in use"));
    EXPECT_EQ(second.out(), "");
    // Every request still reaches the first one.
    for (int i = 0; i < 20; ++i)
        EXPECT_EQ(getPage().status, 200) << i;
}

TEST_F(PreviewLimitsTest, ServesARelativePageFolderLikeItsAbsolutePath) {
    struct Case {
        fs::path directory;
        const char* ui;
    };
    const Case cases[] = {{ui(), "."}, {dir_, "ui"}, {dir_, "./ui/"}, {ui() / "sub", ".."}};
    for (const Case& c : cases) {
        PreviewProcess& preview =
            start({{}, c.directory.string(), {}}, {host::kTestBundle, "--ui", c.ui});
        const HttpReply page = getPage();
        EXPECT_EQ(page.status, 200) << c.ui;
        EXPECT_THAT(page.body, HasSubstr(preview.path(".velto/shim.js"))) << c.ui;
        EXPECT_EQ(send(preview.port(), {"GET", preview.path("sub/x.txt"), "", {}}).body, "x\n")
            << c.ui;
        const HttpReply link = send(preview.port(), {"GET", preview.path("link.txt"), "", {}});
        EXPECT_EQ(link.status, 404) << c.ui;
        EXPECT_THAT(link.body, Not(HasSubstr("secret"))) << c.ui;
    }
}

TEST_F(PreviewLimitsTest, APageFolderThatIsNoneEndsThePreviewNamingIt) {
    const std::string file = (ui() / "sub" / "x.txt").string();
    const std::string missing = (dir_ / "missing").string();
    const std::vector<std::vector<std::string>> cases = {
        {missing, ui().string()}, {ui().string(), missing}, {ui().string(), file}};
    for (const std::vector<std::string>& folders : cases) {
        const fs::path out = dir_ / "refused";
        fs::remove_all(out);
        fs::create_directories(out);
        HostProcess preview({"preview", host::kTestBundle, "--ui", folders[0], "--ui", folders[1]},
                            out);
        const std::optional<int> code = preview.waitForExit(kPatience);
        ASSERT_TRUE(code.has_value()) << "the preview did not end";
        EXPECT_NE(*code, 0);
        const std::string named = folders[0] == ui().string() ? folders[1] : folders[0];
        EXPECT_THAT(preview.err(), HasSubstr("no editor page folder at " + named));
        EXPECT_EQ(preview.out(), "") << "no address for a page it cannot serve";
    }
}

TEST_F(PreviewLimitsTest, PageErrorsAreToldInTheTerminalCleanedAndLimited) {
    const fs::path err = dir_ / "stderr.txt";
    PreviewProcess& preview = start({{}, {}, err.string()});
    const auto report = [&](const std::string& body) {
        return send(preview.port(), {"POST", preview.path(".velto/error"), body, {}}).status;
    };
    EXPECT_EQ(report("{\"kind\":\"error\",\"message\":\"SyntaxError: Unexpected token '}'\","
                     "\"source\":\"" +
                     preview.address() + "app.js\",\"line\":3,\"column\":7}"),
              204);
    EXPECT_EQ(report("{\"kind\":\"rejection\",\"message\":\"Error: no\\u001b[2Jway\","
                     "\"source\":\"\",\"line\":0,\"column\":0}"),
              204);
    EXPECT_EQ(report("not a report"), 204);
    // Without the token nothing reaches the terminal.
    EXPECT_EQ(send(preview.port(),
                   {"POST", "/.velto/error", "{\"kind\":\"error\",\"message\":\"stranger\"}", {}})
                  .status,
              404);
    // A page failing in a loop is cut down to a few lines.
    for (int i = 0; i < 200; ++i)
        report("{\"kind\":\"error\",\"message\":\"loop " + std::to_string(i) + "\"}");
    EXPECT_EQ(preview.stop(SIGTERM), 0);

    const std::string said = slurp(err);
    EXPECT_THAT(said, HasSubstr("velto-host: page error: app.js:3:7: SyntaxError: Unexpected "
                                "token '}'\n"));
    EXPECT_THAT(said,
                HasSubstr("velto-host: page error (unhandled rejection): Error: no?[2Jway\n"));
    EXPECT_THAT(said, Not(HasSubstr("\x1b")));
    EXPECT_THAT(said, Not(HasSubstr("stranger")));
    EXPECT_THAT(said, Not(HasSubstr("not a report")));
    EXPECT_THAT(said, Not(HasSubstr(preview.token())));
    std::size_t loops = 0;
    std::istringstream lines(said);
    for (std::string line; std::getline(lines, line);)
        if (line.find("page error: loop ") != std::string::npos) ++loops;
    EXPECT_GT(loops, 0u);
    EXPECT_LT(loops, 100u) << said;
}

} // namespace
} // namespace velto::testing
