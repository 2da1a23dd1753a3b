// The editor view through a copy of the built bundle whose helper program is
// the fake one (fake_editor_helper.cpp): what the view answers the host, how it
// starts, talks to and ends its helper, and what it leaves behind. No X server
// is involved: the fake helper takes any window id.

#include "editor_bundle_support.h"

#include "editor/editor_api.h"
#include "tests/banks/fetch_helpers.h"

#include "pluginterfaces/gui/iplugview.h"
#include "pluginterfaces/gui/iplugviewcontentscalesupport.h"
#include "pluginterfaces/vst/ivsteditcontroller.h"

#include <fcntl.h>
#include <signal.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <limits>
#include <regex>

using namespace Steinberg;
using namespace std::chrono_literals;

namespace velto::testing {
namespace {

constexpr auto kPatience = 20s; // a loaded machine may be slow, a healthy run is not

// Any X window id will do for the fake helper.
void* const kParent = reinterpret_cast<void*>(std::uintptr_t(0x2a00007));

struct Rect {
    int32 left, top, right, bottom;
    friend bool operator==(const Rect&, const Rect&) = default;
    friend std::ostream& operator<<(std::ostream& os, const Rect& r) {
        return os << r.left << ',' << r.top << ' ' << r.right << ',' << r.bottom;
    }
};
Rect rectOf(const ViewRect& r) {
    return {r.left, r.top, r.right, r.bottom};
}

// A signal set of /proc/<pid>/status without the C library's own two
// signals (32 and 33), which it sets up in every process itself.
unsigned long long ordinarySignals(const std::string& hex) {
    return std::strtoull(hex.c_str(), nullptr, 16) & ~(3ull << 31);
}

double semitonesNormalized(double plain) {
    return (plain + 36.0) / 72.0;
}

// What this process (the host, with its plug-in and the helper it started)
// writes to its standard error stream while the capture lasts, in a file.
class StderrCapture {
public:
    StderrCapture() {
        std::fflush(stderr);
        path_ = fs::temp_directory_path() / ("velto-stderr-" + std::to_string(::getpid()));
        const int file = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        saved_ = ::fcntl(2, F_DUPFD_CLOEXEC, 10);
        if (file >= 0) ::dup2(file, 2);
        if (file >= 0) ::close(file);
    }
    ~StderrCapture() { finish(); }

    // Restores the stream; what was written meanwhile.
    std::string finish() {
        if (saved_ >= 0) {
            std::fflush(stderr);
            ::dup2(saved_, 2);
            ::close(saved_);
            saved_ = -1;
            std::ifstream in(path_, std::ios::binary);
            text_.assign(std::istreambuf_iterator<char>(in), {});
            std::error_code ignored;
            fs::remove(path_, ignored);
        }
        return text_;
    }

private:
    fs::path path_;
    int saved_ = -1;
    std::string text_;
};

std::size_t countOf(const std::string& text, const std::string& part) {
    std::size_t count = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++count;
    return count;
}

// A call that waits for a peer that does not read would hold the host's
// thread for seconds (a blocking write waited 5 s); the work itself takes
// milliseconds. Generous, so that only waiting exceeds it.
constexpr auto kBlockingCall = 2s;

class EditorViewTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        copy_ = new BundleCopy(VELTO_TEST_BUNDLE);
        copy_->installHelper(VELTO_FAKE_EDITOR_HELPER);
        std::string error;
        module_ = host::Module::load(copy_->bundle().string(), error);
        ASSERT_TRUE(module_) << error;
    }
    static void TearDownTestSuite() {
        module_.reset();
        delete copy_;
        copy_ = nullptr;
    }

    void SetUp() override {
        ASSERT_TRUE(module_);
        std::string error;
        plugin_ = host::PluginInstance::create(module_, error);
        ASSERT_TRUE(plugin_) << error;
        copy_->writeFile(copy_->binaryFolder() / "helper-mode", "");
        std::filesystem::remove(runFile());
    }
    void TearDown() override {
        view_ = nullptr;
        plugin_.reset();
    }

    Vst::IEditController* controller() const { return plugin_->controller(); }
    host::RunLoop& loop() { return plugin_->runLoop(); }
    static std::filesystem::path runFile() { return copy_->binaryFolder() / "helper-run.txt"; }
    void setMode(const char* mode) {
        copy_->writeFile(copy_->binaryFolder() / "helper-mode", mode);
    }

    IPtr<IPlugView> createEditor() {
        view_ = owned(controller()->createView(Vst::ViewType::kEditor));
        return view_;
    }

    // Runs the host's loop until the page has edited semitones to `plain`.
    bool pageEdited(double plain) {
        return loop().runUntil(
            [&] {
                for (const auto& e : plugin_->handler().performedEdits())
                    if (e.id == 1 && e.value == semitonesNormalized(plain)) return true;
                return false;
            },
            kPatience);
    }

    // The pid the current helper recorded, once it has.
    pid_t helperPid() {
        loop().runUntil([&] { return readRecord(runFile()).count("pid") > 0; }, kPatience);
        return pid_t(std::atoi(readRecord(runFile())["pid"].c_str()));
    }

    static inline BundleCopy* copy_ = nullptr;
    static inline std::shared_ptr<host::Module> module_;
    std::unique_ptr<host::PluginInstance> plugin_;
    IPtr<IPlugView> view_;
};

TEST_F(EditorViewTest, CreateViewGivesAnEditorForTheEditorNameOnly) {
    EXPECT_FALSE(owned(controller()->createView(nullptr)));
    EXPECT_FALSE(owned(controller()->createView("other")));
    EXPECT_FALSE(owned(controller()->createView("editor2")));
    const IPtr<IPlugView> first = createEditor();
    const IPtr<IPlugView> second = owned(controller()->createView("editor"));
    ASSERT_TRUE(first);
    ASSERT_TRUE(second);
    EXPECT_NE(first.get(), second.get());

    EXPECT_EQ(first->isPlatformTypeSupported(kPlatformTypeX11EmbedWindowID), kResultTrue);
    for (const char* type : {kPlatformTypeHWND, kPlatformTypeNSView,
                             kPlatformTypeX11EmbedWindowID + 1, static_cast<const char*>(nullptr)})
        EXPECT_EQ(first->isPlatformTypeSupported(type), kResultFalse) << (type ? type : "null");
    EXPECT_EQ(first->canResize(), kResultTrue);
}

TEST_F(EditorViewTest, SizesAreClampedInPlace) {
    const IPtr<IPlugView> view = createEditor();
    ASSERT_TRUE(view);
    ViewRect size;
    ASSERT_EQ(view->getSize(&size), kResultTrue);
    EXPECT_EQ(rectOf(size), (Rect{0, 0, 640, 420}));

    struct Case {
        Rect in;
        Rect out;
    };
    const Case cases[] = {
        {{0, 0, 200, 100}, {0, 0, 320, 240}},   {{0, 0, 5000, 5000}, {0, 0, 1100, 800}},
        {{0, 0, 320, 800}, {0, 0, 320, 800}},   {{0, 0, 1101, 239}, {0, 0, 1100, 240}},
        {{10, 20, 30, 40}, {10, 20, 330, 260}}, // the origin stays, the far edges move
    };
    for (const Case& c : cases) {
        ViewRect checked(c.in.left, c.in.top, c.in.right, c.in.bottom);
        EXPECT_EQ(view->checkSizeConstraint(&checked), kResultTrue);
        EXPECT_EQ(rectOf(checked), c.out) << c.in;
        ViewRect sized(c.in.left, c.in.top, c.in.right, c.in.bottom);
        EXPECT_EQ(view->onSize(&sized), kResultOk);
        EXPECT_EQ(rectOf(sized), c.out) << c.in;
        ASSERT_EQ(view->getSize(&size), kResultTrue);
        EXPECT_EQ(rectOf(size), c.out) << c.in;
    }
    EXPECT_EQ(view->checkSizeConstraint(nullptr), kInvalidArgument);
    EXPECT_EQ(view->onSize(nullptr), kResultFalse);
}

TEST_F(EditorViewTest, AttachRefusesWhatItCannotShowIn) {
    const IPtr<IPlugView> view = createEditor();
    ASSERT_TRUE(view);
    EXPECT_EQ(view->attached(nullptr, kPlatformTypeX11EmbedWindowID), kResultFalse);
    EXPECT_EQ(view->attached(kParent, kPlatformTypeHWND), kResultFalse);
    EXPECT_EQ(view->attached(kParent, nullptr), kResultFalse);
    ToolBridge tool(*module_);
    EXPECT_TRUE(tool.editorErrors(controller()).empty()) << "nothing was tried";

    // A host that offers no run loop, neither on the frame nor on the context.
    plugin_->context().setOffersRunLoop(false);
    EXPECT_EQ(view->attached(kParent, kPlatformTypeX11EmbedWindowID), kResultFalse);
    plugin_->context().setOffersRunLoop(true);
    EXPECT_EQ(tool.editorErrors(controller()),
              std::vector<std::string>{"no run loop from the host"});
    EXPECT_FALSE(std::filesystem::exists(runFile())) << "no helper was started";
}

// A host's frame that offers its run loop, as hosts whose context has none do.
class FrameWithRunLoop : public IPlugFrame {
public:
    explicit FrameWithRunLoop(Linux::IRunLoop* loop) : loop_(loop) {}
    tresult PLUGIN_API resizeView(IPlugView*, ViewRect*) override { return kResultFalse; }
    tresult PLUGIN_API queryInterface(const TUID iid, void** obj) override {
        if (FUnknownPrivate::iidEqual(iid, Linux::IRunLoop::iid)) {
            loop_->addRef();
            *obj = loop_;
            return kResultOk;
        }
        QUERY_INTERFACE(iid, obj, FUnknown::iid, IPlugFrame)
        QUERY_INTERFACE(iid, obj, IPlugFrame::iid, IPlugFrame)
        *obj = nullptr;
        return kNoInterface;
    }
    uint32 PLUGIN_API addRef() override { return 1; }
    uint32 PLUGIN_API release() override { return 1; }

private:
    Linux::IRunLoop* loop_;
};

TEST_F(EditorViewTest, TheRunLoopMayComeFromTheViewsFrame) {
    const IPtr<IPlugView> view = createEditor();
    ASSERT_TRUE(view);
    FrameWithRunLoop frame(&loop());
    ASSERT_EQ(view->setFrame(&frame), kResultTrue);
    plugin_->context().setOffersRunLoop(false);
    const tresult attached = view->attached(kParent, kPlatformTypeX11EmbedWindowID);
    plugin_->context().setOffersRunLoop(true);
    ASSERT_EQ(attached, kResultOk);
    EXPECT_TRUE(pageEdited(5));
    EXPECT_EQ(view->removed(), kResultOk);
    EXPECT_EQ(view->setFrame(nullptr), kResultTrue);
}

// A host's frame that records what the view asks for and gives it, as a
// host resizes its window and then calls onSize.
class RecordingFrame : public FrameWithRunLoop {
public:
    using FrameWithRunLoop::FrameWithRunLoop;
    tresult PLUGIN_API resizeView(IPlugView* view, ViewRect* size) override {
        asked.push_back(*size);
        return view->onSize(size) == kResultOk ? kResultTrue : kResultFalse;
    }
    std::vector<ViewRect> asked;
};

TEST_F(EditorViewTest, AContentScaleScalesTheSizeItsLimitsAndThePage) {
    const IPtr<IPlugView> view = createEditor();
    ASSERT_TRUE(view);
    FUnknownPtr<IPlugViewContentScaleSupport> scaling(view);
    ASSERT_TRUE(scaling) << "the view takes the host's content scale";
    for (const float refused : {0.0f, -1.0f, 0.2f, 9.0f, std::numeric_limits<float>::quiet_NaN()})
        EXPECT_EQ(scaling->setContentScaleFactor(refused), kResultFalse) << refused;
    ViewRect size;
    ASSERT_EQ(view->getSize(&size), kResultTrue);
    EXPECT_EQ(rectOf(size), (Rect{0, 0, 640, 420})) << "a refused factor changes nothing";

    // Before attaching: the host reads the scaled size.
    ASSERT_EQ(scaling->setContentScaleFactor(2.0f), kResultTrue);
    ASSERT_EQ(view->getSize(&size), kResultTrue);
    EXPECT_EQ(rectOf(size), (Rect{0, 0, 1280, 840}));
    const std::pair<Rect, Rect> clamps[] = {
        {{0, 0, 5000, 5000}, {0, 0, 2200, 1600}},
        {{0, 0, 200, 100}, {0, 0, 640, 480}},
        {{0, 0, 1280, 840}, {0, 0, 1280, 840}},
    };
    for (const auto& [in, out] : clamps) {
        ViewRect rect(in.left, in.top, in.right, in.bottom);
        EXPECT_EQ(view->checkSizeConstraint(&rect), kResultTrue);
        EXPECT_EQ(rectOf(rect), out) << in;
    }

    // The helper is started at the scale; a later factor asks the host's
    // frame for the size it needs.
    RecordingFrame frame(&loop());
    ASSERT_EQ(view->setFrame(&frame), kResultTrue);
    ASSERT_EQ(view->attached(kParent, kPlatformTypeX11EmbedWindowID), kResultOk);
    ASSERT_TRUE(pageEdited(5));
    const std::string args = readRecord(runFile())["args"];
    EXPECT_NE(args.find(" --width 1280 --height 840 "), std::string::npos) << args;
    EXPECT_NE(args.find(" --scale 2000"), std::string::npos) << args;
    ASSERT_EQ(scaling->setContentScaleFactor(1.5f), kResultTrue);
    ASSERT_EQ(frame.asked.size(), 1u);
    EXPECT_EQ(rectOf(frame.asked[0]), (Rect{0, 0, 960, 630}));
    ASSERT_EQ(view->getSize(&size), kResultTrue);
    EXPECT_EQ(rectOf(size), (Rect{0, 0, 960, 630}));
    EXPECT_EQ(scaling->setContentScaleFactor(1.5f), kResultTrue);
    EXPECT_EQ(frame.asked.size(), 1u) << "the same factor again asks for nothing";
    EXPECT_EQ(view->removed(), kResultOk);
    EXPECT_EQ(view->setFrame(nullptr), kResultTrue);
}

TEST_F(EditorViewTest, ThePageAndTheControllerTalkThroughTheHelper) {
    // Whatever the host leaves inheritable or blocked must not reach the helper.
    const int leaky = ::open("/dev/null", O_RDONLY);
    ASSERT_GE(leaky, 0);
    sigset_t blocked;
    sigemptyset(&blocked);
    sigaddset(&blocked, SIGUSR1);
    ASSERT_EQ(pthread_sigmask(SIG_BLOCK, &blocked, nullptr), 0);
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    struct sigaction previous {};
    ASSERT_EQ(sigaction(SIGUSR2, &ignore, &previous), 0);

    const IPtr<IPlugView> view = createEditor();
    ASSERT_TRUE(view);
    const std::size_t handlersBefore = loop().eventHandlerCount();
    const std::size_t timersBefore = loop().timerCount();
    ASSERT_EQ(view->attached(kParent, kPlatformTypeX11EmbedWindowID), kResultOk);
    ::close(leaky);
    pthread_sigmask(SIG_UNBLOCK, &blocked, nullptr);
    sigaction(SIGUSR2, &previous, nullptr);
    EXPECT_EQ(loop().eventHandlerCount(), handlersBefore + 1);
    EXPECT_EQ(loop().timerCount(), timersBefore + 1) << "the view's own cadence timer";

    // The page said "velto.ready", got the hello and answered it.
    ASSERT_TRUE(pageEdited(5));
    const pid_t pid = helperPid();
    auto run = readRecord(runFile());
    EXPECT_EQ(run["args"], "--parent " + std::to_string(std::uintptr_t(kParent)) +
                               " --width 640 --height 420 --root " + copy_->uiRoot().string() +
                               " --socket-fd 3");
    EXPECT_EQ(run["fds"], "0,1,2,3");
    EXPECT_EQ(ordinarySignals(run["sigblk"]), 0u) << run["sigblk"];
    EXPECT_EQ(ordinarySignals(run["sigign"]), 0u) << run["sigign"];

    // A change from the host reaches the page, which answers it.
    ASSERT_EQ(controller()->setParamNormalized(2, 5.0 / 6.0), kResultOk);
    ASSERT_TRUE(pageEdited(-7));

    // A new size reaches the page (it reports it as a CC map binding's range).
    ViewRect size(0, 0, 900, 600);
    ASSERT_EQ(view->onSize(&size), kResultOk);
    ASSERT_TRUE(loop().runUntil(
        [&] {
            const auto state = plugin_->controllerState();
            return state && state->find(R"("min":900,"max":600)") != std::string::npos;
        },
        kPatience));

    ASSERT_EQ(view->removed(), kResultOk);
    EXPECT_TRUE(processGone(pid)) << "the helper is reaped when the view is removed";
    EXPECT_EQ(loop().eventHandlerCount(), handlersBefore);
    EXPECT_EQ(loop().timerCount(), timersBefore);

    ToolBridge tool(*module_);
    std::vector<std::string> editorEvents;
    for (const auto& e : tool.lifecycle(controller()))
        if (e["kind"].get<std::string>().rfind("editor", 0) == 0) editorEvents.push_back(e["kind"]);
    EXPECT_EQ(editorEvents, (std::vector<std::string>{"editorOpened", "editorClosed"}));
}

TEST_F(EditorViewTest, OpeningAndClosingManyTimesLeavesNothingBehind) {
    const IPtr<IPlugView> view = createEditor();
    ASSERT_TRUE(view);
    const std::size_t fds = openDescriptorCount();
    const std::size_t handlers = loop().eventHandlerCount();
    const std::size_t timers = loop().timerCount();
    std::vector<pid_t> pids;
    for (int i = 0; i < 20; ++i) {
        std::filesystem::remove(runFile());
        // Cleared before the helper starts: waiting for its pid runs the loop,
        // and on a slow machine the whole exchange may happen meanwhile.
        plugin_->handler().clear();
        ASSERT_EQ(view->attached(kParent, kPlatformTypeX11EmbedWindowID), kResultOk) << i;
        pids.push_back(helperPid());
        // Every other time the view goes before the page has answered.
        if (i % 2 == 0) {
            ASSERT_TRUE(pageEdited(5)) << i;
        }
        ASSERT_EQ(view->removed(), kResultOk) << i;
    }
    for (pid_t pid : pids)
        EXPECT_TRUE(processGone(pid)) << pid;
    EXPECT_EQ(openDescriptorCount(), fds);
    EXPECT_EQ(loop().eventHandlerCount(), handlers);
    EXPECT_EQ(loop().timerCount(), timers);
}

TEST_F(EditorViewTest, AHelperThatDiesIsReportedAndTheNextAttachStartsAfresh) {
    const IPtr<IPlugView> view = createEditor();
    ASSERT_TRUE(view);
    const std::size_t handlers = loop().eventHandlerCount();
    ASSERT_EQ(view->attached(kParent, kPlatformTypeX11EmbedWindowID), kResultOk);
    ASSERT_TRUE(pageEdited(5));
    const pid_t pid = helperPid();
    ASSERT_EQ(::kill(pid, SIGKILL), 0);
    ASSERT_TRUE(loop().runUntil([&] { return processGone(pid); }, kPatience))
        << "the dead helper is reaped while the view is still attached";
    EXPECT_EQ(loop().eventHandlerCount(), handlers);
    ToolBridge tool(*module_);
    EXPECT_EQ(tool.editorErrors(controller()), std::vector<std::string>{"editor helper ended"});
    // The host goes on: its parameter changes are dropped, not sent to the dead.
    EXPECT_EQ(controller()->setParamNormalized(2, 0.5), kResultOk);

    ASSERT_EQ(view->removed(), kResultOk);
    std::filesystem::remove(runFile());
    plugin_->handler().clear();
    ASSERT_EQ(view->attached(kParent, kPlatformTypeX11EmbedWindowID), kResultOk);
    ASSERT_TRUE(pageEdited(5));
    EXPECT_NE(helperPid(), pid);
    ASSERT_EQ(view->removed(), kResultOk);
}

TEST_F(EditorViewTest, LargeMessagesBothWaysStopNeitherTheHostNorTheHelper) {
    // The page posts two requests of 4 MiB whose replies echo 4 MiB each,
    // while it reads nothing: the replies wait for it, the host runs on.
    setMode("echo");
    const IPtr<IPlugView> view = createEditor();
    ASSERT_TRUE(view);
    loop().resetLongestCallback();
    ASSERT_EQ(view->attached(kParent, kPlatformTypeX11EmbedWindowID), kResultOk);
    ASSERT_TRUE(pageEdited(2)) << "the page got both replies whole";
    const auto longest = loop().longestCallback();
    std::printf("[ measure ] 2 x 4 MiB echo: longest run-loop callback %.1f ms\n",
                std::chrono::duration<double, std::milli>(longest).count());
    EXPECT_LT(longest, kBlockingCall);
    ASSERT_EQ(controller()->setParamNormalized(2, 5.0 / 6.0), kResultOk);
    EXPECT_TRUE(pageEdited(-7)) << "the conversation goes on";
    ASSERT_EQ(view->removed(), kResultOk);
    ToolBridge tool(*module_);
    EXPECT_TRUE(tool.editorErrors(controller()).empty());
}

TEST_F(EditorViewTest, APageThatOutrunsWhatTheHelperTakesIsToldAndKeptWhole) {
    // Six such requests: more replies than may wait for the page.
    setMode("deaf");
    std::filesystem::remove(copy_->binaryFolder() / "helper-notice.txt");
    StderrCapture log;
    const IPtr<IPlugView> view = createEditor();
    ASSERT_TRUE(view);
    loop().resetLongestCallback();
    ASSERT_EQ(view->attached(kParent, kPlatformTypeX11EmbedWindowID), kResultOk);
    ASSERT_TRUE(pageEdited(11)) << "the page heard that a message was dropped";
    EXPECT_LT(loop().longestCallback(), kBlockingCall);
    std::ifstream file(copy_->binaryFolder() / "helper-notice.txt");
    const auto notice = nlohmann::json::parse(file, nullptr, false);
    ASSERT_TRUE(notice.is_object());
    EXPECT_EQ(notice["type"], "velto.error");
    EXPECT_EQ(notice["code"], "queue-full");
    EXPECT_EQ(notice["toward"], "page");
    EXPECT_GT(notice["droppedBytes"].get<double>(), double(4u << 20)) << "the 4 MiB reply";
    EXPECT_TRUE(notice["message"].is_string());
    // Frames stayed whole (the helper's reader would have failed, and the
    // conversation ended, on a cut one): the page still answers.
    ASSERT_EQ(controller()->setParamNormalized(2, 5.0 / 6.0), kResultOk);
    EXPECT_TRUE(pageEdited(-7));
    ASSERT_EQ(view->removed(), kResultOk);
    const std::string text = log.finish();
    EXPECT_EQ(countOf(text, "velto-plugin-shell: editor queue full: a message of "), 1u) << text;
}

TEST_F(EditorViewTest, AHelperThatFloodsErrorsLeavesAShortLog) {
    // 500 error frames of 60 KB: 30 MB if each were printed whole.
    setMode("flood");
    StderrCapture log;
    const IPtr<IPlugView> view = createEditor();
    ASSERT_TRUE(view);
    loop().resetLongestCallback();
    ASSERT_EQ(view->attached(kParent, kPlatformTypeX11EmbedWindowID), kResultOk);
    ASSERT_TRUE(pageEdited(5));
    EXPECT_LT(loop().longestCallback(), kBlockingCall);
    ASSERT_EQ(view->removed(), kResultOk);
    const std::string text = log.finish();
    std::printf("[ measure ] 500 x 60 KB error frames: %zu bytes on the standard error stream\n",
                text.size());
    EXPECT_LT(text.size(), 64u * 1024);
    EXPECT_EQ(text.find('\x1b'), std::string::npos) << "control bytes are not passed on";

    // Every frame is either a cut line or counted in a summary.
    const std::string cut = "velto-plugin-shell: editor helper: xxxxxxxxxx?x";
    const std::size_t lines = countOf(text, cut);
    EXPECT_EQ(lines, countOf(text, "... (61440 bytes)\n")) << text.substr(0, 2000);
    std::size_t suppressed = 0;
    const std::regex summary("velto-plugin-shell: ([0-9]+) lines? suppressed\n");
    for (std::sregex_iterator i(text.begin(), text.end(), summary), end; i != end; ++i)
        suppressed += std::stoul((*i)[1]);
    EXPECT_GT(suppressed, 0u);
    EXPECT_EQ(lines + suppressed, 500u);
    // The lifecycle log gets the lines that were written, no more.
    ToolBridge tool(*module_);
    EXPECT_EQ(tool.editorErrors(controller()).size(), lines);
}

TEST_F(EditorViewTest, AnErrorTheHelperReportsReachesTheLifecycleLog) {
    setMode("error");
    const IPtr<IPlugView> view = createEditor();
    ASSERT_TRUE(view);
    ASSERT_EQ(view->attached(kParent, kPlatformTypeX11EmbedWindowID), kResultOk);
    ASSERT_TRUE(pageEdited(5)) << "an error frame does not end the conversation";
    ASSERT_EQ(view->removed(), kResultOk);
    ToolBridge tool(*module_);
    EXPECT_EQ(tool.editorErrors(controller()), std::vector<std::string>{"page failed to load"});
}

TEST_F(EditorViewTest, AHelperThatWillNotCloseIsEndedWithWhatItStarted) {
    setMode("stubborn");
    const IPtr<IPlugView> view = createEditor();
    ASSERT_TRUE(view);
    ASSERT_EQ(view->attached(kParent, kPlatformTypeX11EmbedWindowID), kResultOk);
    ASSERT_TRUE(pageEdited(5));
    const pid_t pid = helperPid();
    const pid_t child = pid_t(std::atoi(readRecord(runFile())["child"].c_str()));
    ASSERT_GT(child, 0);
    ASSERT_EQ(view->removed(), kResultOk);
    EXPECT_TRUE(processGone(pid));
    // The child is not ours to reap: it is gone or a zombie waiting for init.
    const auto until = std::chrono::steady_clock::now() + kPatience;
    while (!processEnded(child) && std::chrono::steady_clock::now() < until)
        loop().runOnce(10ms);
    EXPECT_TRUE(processEnded(child));
}

TEST_F(EditorViewTest, AMissingHelperIsAnEditorErrorAndNoAttachment) {
    copy_->installHelper(nullptr);
    const IPtr<IPlugView> view = createEditor();
    ASSERT_TRUE(view);
    const std::size_t fds = openDescriptorCount();
    EXPECT_EQ(view->attached(kParent, kPlatformTypeX11EmbedWindowID), kResultFalse);
    copy_->installHelper(VELTO_FAKE_EDITOR_HELPER);
    EXPECT_EQ(openDescriptorCount(), fds);
    ToolBridge tool(*module_);
    EXPECT_EQ(tool.editorErrors(controller()),
              std::vector<std::string>{"webview allocation failed"});
}

// Nobody is left to see a hosted download once the editor closes: it ends
// with the view, helper and staged files included.
TEST_F(EditorViewTest, ClosingTheEditorCancelsAHostedDownload) {
    char data[] = "/tmp/velto_editor_fetch_XXXXXX";
    ASSERT_NE(mkdtemp(data), nullptr);
    setenv("XDG_DATA_HOME", data, 1);
    const IPtr<IPlugView> view = createEditor();
    ASSERT_TRUE(view);
    ASSERT_EQ(view->attached(kParent, kPlatformTypeX11EmbedWindowID), kResultOk);
    const SilentListener silent;
    ToolBridge tool(*module_);
    const auto answers =
        tool.ask(controller(), R"({"type":"velto.loadBank","source":"hosted","url":")" +
                                   silent.url() + R"(","sha256":")" + std::string(64, 'b') + "\"}");
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_TRUE(answers[0].contains("loading")) << answers[0];
    EXPECT_EQ(fetchHelperPids().size(), 1u);
    ASSERT_EQ(view->removed(), kResultOk);
    EXPECT_TRUE(fetchHelperPids().empty());
    EXPECT_TRUE(std::filesystem::is_empty(std::filesystem::path(data) / "Velto/banks"));
    unsetenv("XDG_DATA_HOME");
    std::filesystem::remove_all(data);
}

TEST_F(EditorViewTest, NeitherTheBundleNorItsViewMapsAToolkit) {
    const IPtr<IPlugView> view = createEditor();
    ASSERT_TRUE(view);
    ASSERT_EQ(view->attached(kParent, kPlatformTypeX11EmbedWindowID), kResultOk);
    ASSERT_TRUE(pageEdited(5));
    std::ifstream maps("/proc/self/maps");
    std::string line;
    bool sawBundle = false;
    while (std::getline(maps, line)) {
        sawBundle = sawBundle || line.find("Tonara.so") != std::string::npos;
        for (const char* library : {"libgtk", "libgdk", "libwebkit", "libjavascriptcore"})
            EXPECT_EQ(line.find(library), std::string::npos) << line;
    }
    EXPECT_TRUE(sawBundle) << "the check must look at a process that holds the bundle";
    ASSERT_EQ(view->removed(), kResultOk);
}

} // namespace
} // namespace velto::testing
