// `velto-host editor` without an X display: the clear error, no server needed
// (the editor itself on a private Xvfb: editor_command_x11_test.cpp).

#include "tests/host/host_process.h"
#include "tests/support/bundle_under_test.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace velto::testing {
namespace {

namespace fs = std::filesystem;
using std::chrono::seconds;

class EditorCommandTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = fs::path(::testing::TempDir()) / ("tonara-editor-" + std::to_string(::getpid()));
        fs::create_directories(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }

    fs::path dir_;
    const std::string bundle_ = host::kTestBundle;
};

TEST_F(EditorCommandTest, WithoutAnXDisplayItSaysSoAndFails) {
    const char* saved = std::getenv("DISPLAY");
    const std::string previous = saved ? saved : "";
    ::unsetenv("DISPLAY");
    HostProcess host({"editor", bundle_}, dir_);
    if (saved) ::setenv("DISPLAY", previous.c_str(), 1);
    ASSERT_GT(host.pid(), 0);
    EXPECT_EQ(host.waitForExit(seconds(60)), 1);
    EXPECT_EQ(host.err(), "velto-host editor: cannot open the X display (DISPLAY is not set), "
                          "the editor needs X11 (on Wayland run it under XWayland)\n");
}

} // namespace
} // namespace velto::testing
