// The editor view in a real X11 window of a private X server, through a copy
// of the built bundle whose page is the tests' own (page/): the helper embeds
// its window in ours, the page and the controller talk both ways, the view's
// size reaches the page, and opening, closing and killing the helper leave no
// process, descriptor or window behind. Prints (does not check) how long the
// page takes to answer and one round trip.

#include "editor_bundle_support.h"
#include "tests/support/xvfb_display.h"

#include "pluginterfaces/gui/iplugview.h"
#include "pluginterfaces/vst/ivsteditcontroller.h"

#include <X11/Xlib.h>

#include <chrono>
#include <cstdio>

using namespace Steinberg;
using namespace std::chrono_literals;

namespace velto::testing {
namespace {

constexpr auto kPatience = 30s; // a web view's first start on a loaded machine

double semitonesNormalized(double plain) {
    return (plain + 36.0) / 72.0;
}

double msSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
        .count();
}

// The processes whose parent is this test program and whose name is the helper's.
std::vector<pid_t> helperChildren() {
    std::vector<pid_t> pids;
    for (const auto& entry : fs::directory_iterator("/proc")) {
        const std::string name = entry.path().filename();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::ifstream stat(entry.path() / "stat");
        std::string text;
        if (!std::getline(stat, text)) continue;
        const std::size_t open = text.find('(');
        const std::size_t close = text.rfind(')');
        if (open == std::string::npos || close == std::string::npos) continue;
        std::istringstream rest(text.substr(close + 2));
        char state = 0;
        pid_t parent = 0;
        rest >> state >> parent;
        if (parent == ::getpid() && text.substr(open + 1, close - open - 1) == "tonara-editor")
            pids.push_back(pid_t(std::stol(name)));
    }
    return pids;
}

// Processes still running in the process group the helper `group` led (a
// killed one may take a moment to go, and then waits for init as a zombie).
std::size_t groupMembers(pid_t group) {
    std::size_t count = 0;
    for (const auto& entry : fs::directory_iterator("/proc")) {
        const std::string name = entry.path().filename();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        const pid_t pid = pid_t(std::stol(name));
        if (::getpgid(pid) == group && !processEnded(pid)) ++count;
    }
    return count;
}

class EditorX11Test : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        xvfb_ = new velto::testing::XvfbDisplay;
        ASSERT_TRUE(xvfb_->ok()) << xvfb_->error(); // DISPLAY, for the helper, is set too
        // Under AddressSanitizer the helper's GTK, fontconfig and D-Bus keep
        // their caches until exit, which the leak check would report on every
        // close; this process read its options at start and keeps them.
        const char* asan = std::getenv("ASAN_OPTIONS");
        ::setenv("ASAN_OPTIONS", (std::string(asan ? asan : "") + ":detect_leaks=0").c_str(), 1);
        display_ = XOpenDisplay(xvfb_->name().c_str());
        ASSERT_TRUE(display_) << "cannot open " << xvfb_->name();
        copy_ = new BundleCopy(VELTO_TEST_BUNDLE); // with the bundle's own helper program
        fs::remove_all(copy_->uiRoot());
        fs::copy(VELTO_TEST_PAGE, copy_->uiRoot(), fs::copy_options::recursive);
        std::string error;
        module_ = host::Module::load(copy_->bundle().string(), error);
        ASSERT_TRUE(module_) << error;
    }
    static void TearDownTestSuite() {
        module_.reset();
        delete copy_;
        if (display_) XCloseDisplay(display_);
        delete xvfb_;
        copy_ = nullptr;
        display_ = nullptr;
        xvfb_ = nullptr;
    }

    void SetUp() override {
        ASSERT_TRUE(module_ && display_);
        std::string error;
        plugin_ = host::PluginInstance::create(module_, error);
        ASSERT_TRUE(plugin_) << error;
        parent_ =
            XCreateSimpleWindow(display_, DefaultRootWindow(display_), 0, 0, 1200, 900, 0, 0, 0);
        XMapWindow(display_, parent_);
        XSync(display_, False);
        view_ = owned(plugin_->controller()->createView(Vst::ViewType::kEditor));
        ASSERT_TRUE(view_);
    }
    void TearDown() override {
        view_ = nullptr;
        plugin_.reset();
        if (parent_) XDestroyWindow(display_, parent_);
        XSync(display_, False);
    }

    host::RunLoop& loop() { return plugin_->runLoop(); }
    tresult attach() {
        return view_->attached(reinterpret_cast<void*>(std::uintptr_t(parent_)),
                               kPlatformTypeX11EmbedWindowID);
    }

    std::vector<Window> children() {
        XSync(display_, False);
        Window root = 0;
        Window parent = 0;
        Window* list = nullptr;
        unsigned count = 0;
        std::vector<Window> out;
        if (XQueryTree(display_, parent_, &root, &parent, &list, &count)) {
            out.assign(list, list + count);
            if (list) XFree(list);
        }
        return out;
    }
    bool childSized(unsigned width, unsigned height) {
        const auto list = children();
        if (list.size() != 1) return false;
        Window root = 0;
        int x = 0;
        int y = 0;
        unsigned w = 0;
        unsigned h = 0;
        unsigned border = 0;
        unsigned depth = 0;
        return XGetGeometry(display_, list[0], &root, &x, &y, &w, &h, &border, &depth) &&
               w == width && h == height;
    }
    bool waitFor(const std::function<bool()>& done) { return loop().runUntil(done, kPatience); }
    bool pageEdited(double plain) {
        return waitFor([&] {
            for (const auto& e : plugin_->handler().performedEdits())
                if (e.id == 1 && e.value == semitonesNormalized(plain)) return true;
            return false;
        });
    }
    // The page's report (page/page.js), or null before the first.
    nlohmann::json report() {
        const auto state = plugin_->controllerState();
        if (!state) return nullptr;
        const auto json = nlohmann::json::parse(*state, nullptr, false);
        if (!json.is_object() || !json.contains("ccMap")) return nullptr;
        const auto& bindings = json["ccMap"]["bindings"];
        return bindings.size() == 2 ? bindings : nlohmann::json(nullptr);
    }

    static inline velto::testing::XvfbDisplay* xvfb_ = nullptr;
    static inline Display* display_ = nullptr;
    static inline BundleCopy* copy_ = nullptr;
    static inline std::shared_ptr<host::Module> module_;
    std::unique_ptr<host::PluginInstance> plugin_;
    Window parent_ = 0;
    IPtr<IPlugView> view_;
};

TEST_F(EditorX11Test, ThePageTalksWithTheControllerAndFollowsTheViewsSize) {
    const auto attachedAt = std::chrono::steady_clock::now();
    ASSERT_EQ(attach(), kResultOk);
    ASSERT_TRUE(pageEdited(5)) << "the page got the hello and answered it";
    std::printf("[measure] attached -> the page's answer to its hello: %.1f ms\n",
                msSince(attachedAt));
    ASSERT_TRUE(waitFor([&] { return children().size() == 1; })) << "the helper's window is ours";
    const std::vector<pid_t> helpers = helperChildren();
    ASSERT_EQ(helpers.size(), 1u);

    ASSERT_TRUE(waitFor([&] { return !report().is_null(); }));
    std::printf("[measure] page -> controller -> page round trip: %.2f ms\n",
                report()[1]["min"].get<double>());

    const auto changedAt = std::chrono::steady_clock::now();
    ASSERT_EQ(plugin_->controller()->setParamNormalized(2, 5.0 / 6.0), kResultOk);
    ASSERT_TRUE(pageEdited(-7)) << "a host change reached the page";
    std::printf("[measure] host change -> page -> controller: %.2f ms\n", msSince(changedAt));

    // As a host does: its window takes the new size, and the view hears it.
    XResizeWindow(display_, parent_, 900, 600);
    XSync(display_, False);
    ViewRect size(0, 0, 900, 600);
    ASSERT_EQ(view_->onSize(&size), kResultOk);
    ASSERT_TRUE(waitFor([&] {
        const auto r = report();
        return !r.is_null() && r[0]["min"] == 900 && r[0]["max"] == 600;
    })) << "the page's window has the view's size";
    EXPECT_TRUE(childSized(900, 600));

    ASSERT_EQ(view_->removed(), kResultOk);
    EXPECT_TRUE(processGone(helpers[0]));
    EXPECT_TRUE(waitFor([&] { return groupMembers(helpers[0]) == 0; }))
        << "nothing the helper started is left";
    EXPECT_TRUE(waitFor([&] { return children().empty(); }));
}

TEST_F(EditorX11Test, TwoLargeRequestsAnsweredInKindStopNeitherSide) {
    // The page posts two requests of 4 MiB at once; each reply names the
    // 4 MiB again. Both sides write more than the socket holds while the
    // other writes too.
    ASSERT_EQ(attach(), kResultOk);
    ASSERT_TRUE(pageEdited(5));
    loop().resetLongestCallback();
    const auto at = std::chrono::steady_clock::now();
    ASSERT_EQ(plugin_->controller()->setParamNormalized(0, 0.0), kResultOk);
    ASSERT_TRUE(pageEdited(2)) << "the page got both replies whole";
    const double longest =
        std::chrono::duration<double, std::milli>(loop().longestCallback()).count();
    std::printf("[measure] 2 x 4 MiB echo through the helper: %.0f ms, longest run-loop "
                "callback %.1f ms\n",
                msSince(at), longest);
    // Only a call that waited for the helper would take this long.
    EXPECT_LT(longest, 2000.0);
    ASSERT_EQ(plugin_->controller()->setParamNormalized(2, 5.0 / 6.0), kResultOk);
    EXPECT_TRUE(pageEdited(-7)) << "the conversation goes on";
    ASSERT_EQ(view_->removed(), kResultOk);
    ToolBridge tool(*module_);
    EXPECT_TRUE(tool.editorErrors(plugin_->controller()).empty());
}

TEST_F(EditorX11Test, OpeningAndClosingTwentyTimesLeavesNothingBehind) {
    const std::size_t fds = openDescriptorCount();
    std::vector<pid_t> helpers;
    for (int i = 0; i < 20; ++i) {
        ASSERT_EQ(attach(), kResultOk) << i;
        ASSERT_TRUE(waitFor([&] { return children().size() == 1; })) << i;
        const auto now = helperChildren();
        ASSERT_EQ(now.size(), 1u) << i;
        helpers.push_back(now[0]);
        ASSERT_EQ(view_->removed(), kResultOk) << i;
        ASSERT_TRUE(waitFor([&] { return children().empty(); })) << i;
    }
    EXPECT_TRUE(helperChildren().empty());
    for (pid_t pid : helpers) {
        EXPECT_TRUE(processGone(pid)) << pid;
        EXPECT_TRUE(waitFor([&] { return groupMembers(pid) == 0; })) << pid;
    }
    EXPECT_EQ(openDescriptorCount(), fds);
}

TEST_F(EditorX11Test, KillingTheHelperLeavesTheHostRunningAndALaterAttachWorks) {
    ASSERT_EQ(attach(), kResultOk);
    ASSERT_TRUE(pageEdited(5));
    const auto helpers = helperChildren();
    ASSERT_EQ(helpers.size(), 1u);
    ASSERT_EQ(::kill(helpers[0], SIGKILL), 0);
    ASSERT_TRUE(waitFor([&] { return processGone(helpers[0]); }));
    EXPECT_TRUE(waitFor([&] { return children().empty(); }));
    ToolBridge tool(*module_);
    EXPECT_EQ(tool.editorErrors(plugin_->controller()),
              std::vector<std::string>{"editor helper ended"});
    EXPECT_EQ(plugin_->controller()->setParamNormalized(2, 0.5), kResultOk);

    ASSERT_EQ(view_->removed(), kResultOk);
    plugin_->handler().clear();
    ASSERT_EQ(attach(), kResultOk);
    ASSERT_TRUE(pageEdited(5));
    ASSERT_EQ(view_->removed(), kResultOk);
    EXPECT_TRUE(helperChildren().empty());
}

} // namespace
} // namespace velto::testing
