#pragma once
// A private X server for one test: starts Xvfb on a free display number
// (-displayfd), points DISPLAY at it for the test process and the processes
// it starts, and at the end kills and reaps the server and puts DISPLAY back.
// Tests that use it carry LABELS x11. Xvfb must be installed (the xvfb
// package); when it cannot start, ok() is false and error() says why.
//
//   class MyTest : public ::testing::Test {
//   protected:
//       void SetUp() override { ASSERT_TRUE(xvfb_.ok()) << xvfb_.error(); }
//       velto::testing::XvfbDisplay xvfb_;
//   };

#include <string>

#include <sys/types.h>

namespace velto::testing {

class XvfbDisplay {
public:
    XvfbDisplay();
    ~XvfbDisplay();
    XvfbDisplay(const XvfbDisplay&) = delete;
    XvfbDisplay& operator=(const XvfbDisplay&) = delete;

    bool ok() const { return pid_ > 0 && !name_.empty(); }
    const std::string& error() const { return error_; }
    // ":N", also in DISPLAY while the server runs.
    const std::string& name() const { return name_; }
    // The server's process, a child of the test's.
    pid_t pid() const { return pid_; }

private:
    bool start();
    std::string readLog() const;
    void stop();

    pid_t pid_ = -1;
    std::string name_;
    std::string error_;
    std::string log_;
    std::string previousDisplay_;
    bool hadDisplay_ = false;
};

} // namespace velto::testing
