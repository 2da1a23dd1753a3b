// `velto-host preview` as a browser and a tool meet it: the printed address,
// the page with its shim and policy, the refusals (token, Host, Origin, paths
// that leave the page's folder), the bridge both ways over the event stream
// and POSTs, the host commands, the reload on edits and a clean end on signals.

#include "editor/page_rules.h"
#include "tests/host/preview_client.h"
#include "tests/support/bundle_under_test.h"

#include <gmock/gmock.h>

#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

namespace velto::testing {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::StartsWith;

bool isMessage(const ServerEvent& event, const std::string& type) {
    return event.name.empty() && event.data.rfind("{\"type\":\"" + type + "\"", 0) == 0;
}

// A page folder of our own beside a file it must not hand out:
//   <dir>/secret.txt, <dir>/ui/{index.html, app.css, sub/x.txt, link.txt -> ../secret.txt}
class PreviewTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = fs::path(::testing::TempDir()) /
               ("tonara-preview-" + std::to_string(::getpid()) + "-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir_);
        fs::create_directories(ui() / "sub");
        write(dir_ / "secret.txt", "secret\n");
        write(ui() / "index.html", "<!doctype html><html><HEAD lang=\"en\"><title>t</title></HEAD>"
                                   "<body><header>h</header></body></html>");
        write(ui() / "app.css", "body { color: red; }\n");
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

    PreviewProcess& startOnFolder() { return start({host::kTestBundle, "--ui", ui().string()}); }
    PreviewProcess& start(const std::vector<std::string>& args) {
        preview_ = std::make_unique<PreviewProcess>(args);
        EXPECT_NE(preview_->port(), 0) << "printed: " << preview_->address();
        return *preview_;
    }

    HttpReply get(const std::string& target, std::vector<std::string> headers = {}) {
        return send(preview_->port(), {"GET", target, "", std::move(headers)});
    }
    HttpReply post(const std::string& rest, const std::string& body) {
        return send(preview_->port(), {"POST", preview_->path(rest), body, {}});
    }

    fs::path dir_;
    std::unique_ptr<PreviewProcess> preview_;
};

TEST_F(PreviewTest, PrintsAnAddressThatServesTheBundlesPageWithTheShim) {
    PreviewProcess& preview = start({host::kTestBundle});
    const HttpReply page = get(preview.path());
    EXPECT_EQ(page.status, 200);
    EXPECT_EQ(page.header("content-security-policy"), editor::contentSecurityPolicy(true));
    EXPECT_EQ(page.header("cache-control"), "no-store");
    EXPECT_THAT(page.header("content-type"), StartsWith("text/html"));
    const std::string tag = "<script src=\"" + preview.path(".velto/shim.js") + "\"></script>";
    EXPECT_THAT(page.body, HasSubstr("<head>" + tag));
    EXPECT_EQ(get(preview.path("index.html")).body, page.body);

    const HttpReply shim = get(preview.path(".velto/shim.js"));
    EXPECT_EQ(shim.status, 200);
    EXPECT_THAT(shim.header("content-type"), StartsWith("text/javascript"));
    EXPECT_THAT(shim.body, HasSubstr(editor::kBridgeScript));
    EXPECT_THAT(shim.body, HasSubstr("\"" + preview.path(".velto/") + "\""));
    EXPECT_THAT(shim.body, HasSubstr("window.webkit.messageHandlers.velto"));
    EXPECT_THAT(shim.body, HasSubstr("EventSource(base + 'events')"));
}

TEST_F(PreviewTest, ServesTheFolderGivenWithTheShimOnlyInPages) {
    PreviewProcess& preview = startOnFolder();
    const HttpReply page = get(preview.path());
    EXPECT_EQ(page.status, 200);
    EXPECT_THAT(page.body, HasSubstr("<HEAD lang=\"en\"><script src=\"" +
                                     preview.path(".velto/shim.js") + "\"></script><title>"));
    EXPECT_THAT(page.body, HasSubstr("<header>h</header>"));

    const HttpReply css = get(preview.path("app.css"));
    EXPECT_EQ(css.status, 200);
    EXPECT_EQ(css.body, "body { color: red; }\n");
    EXPECT_THAT(css.header("content-type"), StartsWith("text/css"));
    EXPECT_EQ(css.header("content-security-policy"), editor::contentSecurityPolicy(true));
    EXPECT_EQ(get(preview.path("sub/x.txt")).body, "x\n");
}

TEST_F(PreviewTest, RefusesWhatDoesNotComeFromTheSessionsOwnPage) {
    PreviewProcess& preview = startOnFolder();
    const std::string port = std::to_string(preview.port());
    std::string wrong = preview.token();
    wrong[5] = wrong[5] == '0' ? '1' : '0';
    struct Case {
        const char* what;
        HttpRequest request;
        int status;
    };
    const std::vector<Case> cases = {
        {"no token", {"GET", "/index.html", "", {}}, 404},
        {"no token, root", {"GET", "/", "", {}}, 404},
        {"a wrong token", {"GET", "/t/" + wrong + "/index.html", "", {}}, 404},
        {"the token cut short", {"GET", "/t/" + preview.token().substr(0, 31) + "/", "", {}}, 404},
        {"the token run on", {"GET", "/t/" + preview.token() + "0/index.html", "", {}}, 404},
        {"climbing out of the session", {"GET", preview.path("../index.html"), "", {}}, 404},
        {"climbing out, encoded", {"GET", preview.path("%2e%2e/secret.txt"), "", {}}, 404},
        {"climbing out, mixed", {"GET", preview.path("sub/.%2E/%2e./secret.txt"), "", {}}, 404},
        {"a link out of the folder", {"GET", preview.path("link.txt"), "", {}}, 404},
        {"a missing file", {"GET", preview.path("missing.html"), "", {}}, 404},
        {"a foreign Host", {"GET", preview.path(), "", {"Host: evil.example:" + port}}, 403},
        {"another port", {"GET", preview.path(), "", {"Host: 127.0.0.1:1"}}, 403},
        {"no Host", {"GET", preview.path(), "", {}, true}, 403},
        {"a foreign Origin", {"GET", preview.path(), "", {"Origin: http://evil.example"}}, 403},
        {"an opaque Origin", {"GET", preview.path(), "", {"Origin: null"}}, 403},
        {"https Origin", {"GET", preview.path(), "", {"Origin: https://127.0.0.1:" + port}}, 403},
        {"a cross-site POST",
         {"POST",
          preview.path(".velto/post"),
          "{\"type\":\"velto.ready\"}",
          {"Origin: http://evil.example"}},
         403},
        {"a rebinding POST",
         {"POST",
          preview.path(".velto/host"),
          "{\"op\":\"getState\"}",
          {"Host: evil.example:" + port, "Origin: http://evil.example:" + port}},
         403},
        {"localhost by name", {"GET", preview.path(), "", {"Host: localhost:" + port}}, 200},
        {"its own Origin", {"GET", preview.path(), "", {"Origin: http://localhost:" + port}}, 200},
    };
    for (const Case& c : cases) {
        const HttpReply reply = send(preview.port(), c.request);
        EXPECT_EQ(reply.status, c.status) << c.what << ": " << c.request.target;
        EXPECT_THAT(reply.body, ::testing::Not(HasSubstr("secret"))) << c.what;
    }
}

TEST_F(PreviewTest, ReadyBringsTheHelloOnTheEventStream) {
    PreviewProcess& preview = startOnFolder();
    EventStream stream(preview.port(), preview.path(".velto/events"));
    ASSERT_EQ(stream.reply().status, 200);
    EXPECT_THAT(stream.reply().header("content-type"), StartsWith("text/event-stream"));
    EXPECT_EQ(post(".velto/post", "{\"type\":\"velto.ready\"}").status, 204);
    const auto hello =
        stream.waitFor([](const ServerEvent& e) { return isMessage(e, "velto.hello"); });
    ASSERT_TRUE(hello);
    EXPECT_THAT(hello->data, HasSubstr("\"plugin\":{\"id\":\"music.velto.tonara\""));
    EXPECT_EQ(hello->data.find('\n'), std::string::npos);
}

TEST_F(PreviewTest, HostAutomationReachesThePageAndTheProcessor) {
    PreviewProcess& preview = startOnFolder();
    EventStream stream(preview.port(), preview.path(".velto/events"));
    ASSERT_EQ(stream.reply().status, 200);
    const HttpReply set = post(".velto/host", "{\"op\":\"setParam\",\"id\":2,\"value\":0}");
    EXPECT_EQ(set.status, 200);
    EXPECT_EQ(set.body, "{\"ok\":true}");
    const auto changed =
        stream.waitFor([](const ServerEvent& e) { return isMessage(e, "velto.paramChanged"); });
    ASSERT_TRUE(changed);
    EXPECT_EQ(changed->data, "{\"type\":\"velto.paramChanged\",\"path\":\"tonara.octave\","
                             "\"value\":-3,\"normalized\":0}");
    // Reopening the project gives the controller the processor's values: the
    // change survives only if the processor was given it too.
    EXPECT_EQ(post(".velto/host", "{\"op\":\"saveAndRestore\"}").body, "{\"ok\":true}");
    EXPECT_THAT(post(".velto/host", "{\"op\":\"getState\"}").body,
                HasSubstr("\"tonara.octave\":-3"));
}

TEST_F(PreviewTest, AControllerPlayedThroughTheHostIsSeenByThePageAndMovesItsBinding) {
    PreviewProcess& preview = startOnFolder();
    EventStream stream(preview.port(), preview.path(".velto/events"));
    ASSERT_EQ(stream.reply().status, 200);
    EXPECT_EQ(post(".velto/post", "{\"type\":\"velto.setCcMap\",\"map\":[{\"cc\":20,"
                                  "\"path\":\"tonara.semitones\",\"channel\":3}]}")
                  .status,
              204);
    const HttpReply played =
        post(".velto/host", "{\"op\":\"midiCc\",\"channel\":3,\"controller\":20,\"value\":127}");
    EXPECT_EQ(played.status, 200) << played.body;
    const auto seen =
        stream.waitFor([](const ServerEvent& e) { return isMessage(e, "velto.midiCc"); });
    ASSERT_TRUE(seen);
    EXPECT_EQ(seen->data, "{\"type\":\"velto.midiCc\",\"cc\":20,\"channel\":3,\"value\":127}");
    // The binding took the controller to the top of Semitones in the
    // processor, whose state the reopened controller reads.
    EXPECT_EQ(post(".velto/host", "{\"op\":\"saveAndRestore\"}").status, 200);
    EXPECT_THAT(post(".velto/host", "{\"op\":\"getState\"}").body,
                HasSubstr("\"tonara.semitones\":36"));
}

TEST_F(PreviewTest, APageEditIsInTheStateAndSurvivesReopening) {
    PreviewProcess& preview = startOnFolder();
    (void)preview;
    EXPECT_EQ(post(".velto/post",
                   "{\"type\":\"velto.setParam\",\"path\":\"tonara.semitones\",\"value\":5}")
                  .status,
              204);
    const HttpReply state = post(".velto/host", "{\"op\":\"getState\"}");
    EXPECT_EQ(state.status, 200);
    EXPECT_EQ(state.body, "{\"state\":{\"params\":{\"tonara.on\":1,\"tonara.semitones\":5,"
                          "\"tonara.octave\":0}}}");
    EXPECT_EQ(post(".velto/host", "{\"op\":\"saveAndRestore\"}").status, 200);
    EXPECT_EQ(post(".velto/host", "{\"op\":\"getState\"}").body, state.body);
}

TEST_F(PreviewTest, HostCommandsItDoesNotKnowAreRefusedWithAReason) {
    PreviewProcess& preview = startOnFolder();
    (void)preview;
    for (const char* body : {
             "{\"op\":\"fly\"}",
             "not json",
             "[]",
             "{\"id\":1}",
             "{\"op\":\"setParam\",\"id\":99,\"value\":0.5}",
             "{\"op\":\"setParam\",\"id\":-1,\"value\":0.5}",
             "{\"op\":\"setParam\",\"id\":1,\"value\":1.5}",
             "{\"op\":\"setParam\",\"id\":1}",
             "{\"op\":\"midiCc\",\"channel\":0,\"controller\":1,\"value\":1}",
             "{\"op\":\"midiCc\",\"channel\":17,\"controller\":1,\"value\":1}",
             "{\"op\":\"midiCc\",\"channel\":1,\"controller\":128,\"value\":1}",
             "{\"op\":\"midiCc\",\"channel\":1,\"controller\":1,\"value\":128}",
             "{\"op\":\"midiCc\",\"channel\":1,\"controller\":1,\"value\":1.5}",
             "{\"op\":\"midiCc\",\"channel\":1,\"controller\":1}",
         }) {
        const HttpReply reply = post(".velto/host", body);
        EXPECT_EQ(reply.status, 400) << body;
        EXPECT_THAT(reply.body, StartsWith("{\"error\":\"")) << body;
    }
    EXPECT_EQ(post(".velto/nothing", "{}").status, 404);
}

TEST_F(PreviewTest, AChangeInTheFolderReloadsThePage) {
    PreviewProcess& preview = startOnFolder();
    EventStream stream(preview.port(), preview.path(".velto/events"));
    ASSERT_EQ(stream.reply().status, 200);
    write(ui() / "app.css", "body { color: blue; }\n");
    fs::last_write_time(ui() / "app.css", fs::file_time_type::clock::now() + std::chrono::hours(1));
    EXPECT_TRUE(stream.waitFor([](const ServerEvent& e) { return e.name == "reload"; }));
}

// The page's sources as a product has them: the shared folder with the
// product's laid over it, the last folder given winning per file, and each
// folder contained on its own (a link out of one is refused, even into the
// other).
//   <dir>/product/{index.html, sub/x.txt, own.js, into-shared.css -> ../ui/app.css}
TEST_F(PreviewTest, LaysEachFolderGivenOverTheOnesBefore) {
    const fs::path product = dir_ / "product";
    fs::create_directories(product / "sub");
    write(product / "index.html", "<!doctype html><html><head></head><body>product</body></html>");
    write(product / "sub" / "x.txt", "product x\n");
    write(product / "own.js", "export {};\n");
    fs::create_symlink("../ui/app.css", product / "into-shared.css");

    struct Case {
        const char* path;
        int status;
        const char* bodyHas; // product over shared; null: refused
        const char* bodyHasReversed;
    };
    const Case cases[] = {
        {"", 200, "<body>product</body>", "<header>h</header>"},
        {"index.html", 200, "<body>product</body>", "<header>h</header>"},
        {"sub/x.txt", 200, "product x", "x\n"},
        {"app.css", 200, "color: red", "color: red"},
        {"own.js", 200, "export", "export"},
        {"into-shared.css", 404, nullptr, nullptr},
        {"link.txt", 404, nullptr, nullptr},
        {"%2e%2e/secret.txt", 404, nullptr, nullptr},
        {"missing.html", 404, nullptr, nullptr},
    };
    for (const bool reversed : {false, true}) {
        const std::vector<std::string> folders = {ui().string(), product.string()};
        PreviewProcess& preview = start({host::kTestBundle, "--ui", folders[reversed ? 1 : 0],
                                         "--ui", folders[reversed ? 0 : 1]});
        for (const Case& c : cases) {
            const HttpReply reply = get(preview.path(c.path));
            EXPECT_EQ(reply.status, c.status) << c.path << (reversed ? " (reversed)" : "");
            const char* has = reversed ? c.bodyHasReversed : c.bodyHas;
            if (has != nullptr)
                EXPECT_THAT(reply.body, HasSubstr(has)) << c.path;
            else
                EXPECT_THAT(reply.body, ::testing::Not(HasSubstr("red"))) << c.path;
            EXPECT_THAT(reply.body, ::testing::Not(HasSubstr("secret"))) << c.path;
        }
        EXPECT_THAT(get(preview.path()).body, HasSubstr(preview.path(".velto/shim.js")));
    }
}

TEST_F(PreviewTest, AChangeInAnyOfTheFoldersReloadsThePage) {
    const fs::path product = dir_ / "product";
    fs::create_directories(product);
    write(product / "index.html", "<!doctype html><html><head></head><body>p</body></html>");
    PreviewProcess& preview =
        start({host::kTestBundle, "--ui", ui().string(), "--ui", product.string()});
    for (const fs::path& edited : {product / "new.js", ui() / "sub" / "x.txt"}) {
        EventStream stream(preview.port(), preview.path(".velto/events"));
        ASSERT_EQ(stream.reply().status, 200);
        write(edited, "changed\n");
        fs::last_write_time(edited, fs::file_time_type::clock::now() + std::chrono::hours(1));
        EXPECT_TRUE(stream.waitFor([](const ServerEvent& e) { return e.name == "reload"; }))
            << edited;
    }
}

TEST_F(PreviewTest, EndsCleanlyOnSigtermAndSigint) {
    for (const int signal : {SIGTERM, SIGINT}) {
        PreviewProcess& preview = startOnFolder();
        EventStream stream(preview.port(), preview.path(".velto/events")); // an open stream too
        ASSERT_EQ(stream.reply().status, 200);
        EXPECT_EQ(preview.stop(signal), 0) << "signal " << signal;
    }
}

} // namespace
} // namespace velto::testing
