/*
 * Runs one set of path cases against two ways of opening a file relative to a folder handle, so
 * both must give the same contents and the same errno. The fixture builds a fresh tree under /tmp
 * for each test and keeps its root open as folder_, which its open() passes to the function under
 * test. Links and a file outside the root give an escape something real to find, and one test
 * swaps a folder for a link while opens are running. The plain tests at the end need no tree.
 */
#include "platform/open_beneath.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include <fcntl.h>
#include <stdio.h>

namespace velto::platform {
namespace {

namespace fs = std::filesystem;

using OpenFunction = FileHandle (*)(const FileHandle&, std::string_view);

// Reads on from the handle's current position. A read error ends the loop just as the end of the
// file does, so it shows up as a text that is too short.
std::string contentOf(const FileHandle& file) {
    std::string text;
    char piece[256];
    for (long n; (n = readSome(file, piece, sizeof piece)) > 0;)
        text.append(piece, static_cast<std::size_t>(n));
    return text;
}

// root/ holds in.txt, sub/deep.txt, links of every kind; outside/ beside it
// holds the file no open beneath root may ever reach.
class OpenBeneathTest : public ::testing::TestWithParam<OpenFunction> {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/velto_open_beneath_XXXXXX";
        // mkdtemp writes the final name into the array itself, so pattern must be writable and is
        // copied only after the call.
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        base_ = pattern;
        root_ = base_ / "root";
        fs::create_directories(root_ / "sub");
        fs::create_directories(base_ / "outside");
        // Each temporary stream is closed at the end of its statement, so the bytes are in the
        // file before a test opens it.
        std::ofstream(root_ / "in.txt") << "inside";
        std::ofstream(root_ / "sub" / "deep.txt") << "deep";
        std::ofstream(base_ / "outside" / "secret.txt") << "secret";
        // Two links lead out of root and two stay inside, with an absolute and a relative target
        // of each sort.
        fs::create_symlink(base_ / "outside", root_ / "outdir");
        fs::create_symlink("../outside/secret.txt", root_ / "outfile");
        fs::create_symlink("in.txt", root_ / "samedir");
        fs::create_symlink(root_ / "sub", root_ / "subabs");
        folder_ = openFolder(root_.string());
        ASSERT_TRUE(folder_);
    }
    void TearDown() override { fs::remove_all(base_); }

    FileHandle open(std::string_view relative) const { return GetParam()(folder_, relative); }

    fs::path base_, root_;
    FileHandle folder_;
};

TEST_P(OpenBeneathTest, OpensFilesBeneathTheFolder) {
    const struct {
        const char* relative;
        const char* content;
    } cases[] = {{"in.txt", "inside"},
                 {"./in.txt", "inside"},
                 {"sub/deep.txt", "deep"},
                 {"sub//deep.txt", "deep"},
                 {"./sub/./deep.txt", "deep"}};
    for (const auto& c : cases) {
        const FileHandle file = open(c.relative);
        ASSERT_TRUE(file) << c.relative << ": " << std::strerror(errno);
        EXPECT_EQ(contentOf(file), c.content) << c.relative;
    }
}

TEST_P(OpenBeneathTest, RefusesEveryWayOut) {
    const struct {
        const char* relative;
        int error;
    } cases[] = {
        {"", ENOENT},
        {"/etc/passwd", EXDEV},
        {"..", EXDEV},
        {"../outside/secret.txt", EXDEV},
        {"sub/../in.txt", EXDEV}, // even a ".." that stays inside
        {"outdir/secret.txt", ELOOP},
        {"outfile", ELOOP},
        {"samedir", ELOOP}, // a link is refused even when it stays inside
        {"subabs/deep.txt", ELOOP},
        {"in.txt/x", ENOTDIR},
        {"missing.txt", ENOENT},
    };
    for (const auto& c : cases) {
        // Cleared so that an errno left by the previous case cannot pass for this one's.
        errno = 0;
        const FileHandle file = open(c.relative);
        EXPECT_FALSE(file) << c.relative;
        EXPECT_EQ(errno, c.error) << c.relative << ": " << std::strerror(errno);
    }
}

TEST_P(OpenBeneathTest, ReportsFactsOfTheOpenedFile) {
    FileFacts facts;
    ASSERT_TRUE(fileFacts(open("sub/deep.txt"), facts));
    EXPECT_TRUE(facts.regular);
    EXPECT_EQ(facts.size, 4u);
    // A folder opens successfully too, so only facts.regular tells it from a file.
    for (const char* folder : {"sub", ".", "./"}) {
        ASSERT_TRUE(fileFacts(open(folder), facts)) << folder;
        EXPECT_FALSE(facts.regular) << folder;
    }
    char piece[3] = {};
    // Offset 2 of "inside" skips "in", and the three bytes from there are "sid".
    EXPECT_EQ(readSomeAt(open("in.txt"), 2, piece, sizeof piece), 3);
    EXPECT_EQ(std::string(piece, 3), "sid");
}

// A second thread keeps exchanging "sub" (a real folder) with "other" (a link
// to the outside folder, which holds a file of the same name) while this
// thread opens sub/deep.txt: every open either fails or reads the inside
// file. The loop is bounded; both states must have been met, or the race was
// not run.
TEST_P(OpenBeneathTest, ASwapOfAFolderForALinkNeverLeadsOut) {
    // Without this file an open that followed the link would fail with ENOENT and be counted as a
    // refusal; with it, an escape reads "secret".
    std::ofstream(base_ / "outside" / "deep.txt") << "secret";
    fs::create_symlink(base_ / "outside", root_ / "other");
    const std::string sub = (root_ / "sub").string();
    const std::string other = (root_ / "other").string();
    std::atomic<bool> stop{false};
    std::atomic<long> swaps{0};
    std::thread swapper([&] {
        while (!stop.load()) {
            // The exchange is atomic, so the name "sub" exists at each moment and a refused open
            // is not due to a gap between two renames.
            if (::renameat2(AT_FDCWD, sub.c_str(), AT_FDCWD, other.c_str(), RENAME_EXCHANGE) != 0)
                break;
            swaps.fetch_add(1);
        }
    });
    while (swaps.load() == 0)
        std::this_thread::yield();
    int inside = 0, refused = 0;
    // Stops once both outcomes have been seen 50 times, or after 20000 opens.
    for (int i = 0; i < 20000 && (inside < 50 || refused < 50); ++i) {
        const FileHandle file = open("sub/deep.txt");
        if (!file) {
            ++refused;
            continue;
        }
        ++inside;
        ASSERT_EQ(contentOf(file), "deep") << "open " << i << " read the outside file";
    }
    stop = true;
    swapper.join();
    EXPECT_GT(inside, 0);
    EXPECT_GT(refused, 0);
}

INSTANTIATE_TEST_SUITE_P(Both, OpenBeneathTest, ::testing::Values(&openBeneath, &openBeneathByWalk),
                         [](const auto& param) {
                             // The name goes by position, so it must follow the order of the
                             // functions in Values.
                             return param.index == 0 ? std::string("Openat2") : "Walk";
                         });

TEST(OpenBeneath, RefusesWithoutAFolder) {
    errno = 0;
    EXPECT_FALSE(openBeneath(FileHandle(), "in.txt"));
    EXPECT_EQ(errno, EBADF);
    EXPECT_FALSE(openFolder("/nonexistent/velto"));
}

// The text rule, on its own for paths a document names.
TEST(OpenBeneath, TellsWhichPathsStayBeneath) {
    // Two dots matter only as a whole component, so "..a" and "a.." are ordinary names.
    for (const char* ok : {"a", "./a", "a//b", ".", "..a", "a.."})
        EXPECT_TRUE(staysBeneath(ok)) << ok;
    // The explicit length 3 keeps the NUL inside the string; without it the text would end at "a",
    // which is a good path.
    const std::string bad[] = {"", "/a", "..", "a/../b", "a/..", std::string("a\0b", 3)};
    for (const std::string& path : bad)
        EXPECT_FALSE(staysBeneath(path)) << path;
}

} // namespace
} // namespace velto::platform
