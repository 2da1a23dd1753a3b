#include "platform/whole_file.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

namespace velto::platform {
namespace {

namespace fs = std::filesystem;

// root/ holds files of 0, 5 and 6 bytes, a folder, a FIFO and a link to a
// file inside; every case reads with a limit of 5 bytes.
class WholeFileTest : public ::testing::Test {
protected:
    static constexpr uint64_t kLimit = 5;

    void SetUp() override {
        char pattern[] = "/tmp/velto_whole_file_XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        root_ = pattern;
        std::ofstream(root_ / "empty.txt").flush();
        std::ofstream(root_ / "five.txt") << "12345";
        std::ofstream(root_ / "six.txt") << "123456";
        fs::create_directory(root_ / "folder");
        ASSERT_EQ(::mkfifo((root_ / "fifo").c_str(), 0600), 0);
        fs::create_symlink("five.txt", root_ / "link.txt");
        folder_ = openFolder(root_.string());
        ASSERT_TRUE(folder_);
    }
    void TearDown() override { fs::remove_all(root_); }

    fs::path root_;
    FileHandle folder_;
};

TEST_F(WholeFileTest, ReadsRegularFilesUpToTheLimitAndRefusesTheRest) {
    const struct {
        const char* name;
        WholeFileStatus status;
        const char* bytes;
        const char* reason;
    } cases[] = {
        {"empty.txt", WholeFileStatus::ok, "", ""},
        {"five.txt", WholeFileStatus::ok, "12345", ""},
        {"six.txt", WholeFileStatus::tooLarge, "", "is 6 bytes, more than the 5 allowed"},
        {"folder", WholeFileStatus::notRegular, "", "is not a regular file"},
        {"fifo", WholeFileStatus::notRegular, "",
         "is not a regular file"}, // and the open did not wait for a writer
        {"link.txt", WholeFileStatus::notOpen, "",
         "cannot be opened: Too many levels of symbolic links"},
        {"missing.txt", WholeFileStatus::notOpen, "",
         "cannot be opened: No such file or directory"},
    };
    for (const auto& c : cases) {
        std::string text = "left over";
        std::vector<uint8_t> bytes(3, 7);
        const WholeFile asText = readWholeFile(openBeneath(folder_, c.name), kLimit, text);
        const WholeFile asBytes = readWholeFile(openBeneath(folder_, c.name), kLimit, bytes);
        EXPECT_EQ(asText.status, c.status) << c.name;
        EXPECT_EQ(asBytes.status, c.status) << c.name;
        EXPECT_EQ(text, c.bytes) << c.name;
        EXPECT_EQ(std::string(bytes.begin(), bytes.end()), c.bytes) << c.name;
        EXPECT_EQ(asText.reason(kLimit), c.reason) << c.name;
    }
}

TEST_F(WholeFileTest, ReadsFromTheStartWhateverTheDescriptorsPosition) {
    const FileHandle file = openForReading((root_ / "five.txt").string());
    char skipped[2];
    ASSERT_EQ(readSome(file, skipped, sizeof skipped), 2);
    std::string text;
    ASSERT_TRUE(readWholeFile(file, kLimit, text).ok());
    EXPECT_EQ(text, "12345");
}

TEST_F(WholeFileTest, OpenForReadingFollowsLinksTheUserNamed) {
    std::string text;
    EXPECT_TRUE(readWholeFile(openForReading((root_ / "link.txt").string()), kLimit, text).ok());
    EXPECT_EQ(text, "12345");
    const WholeFile fifo = readWholeFile(openForReading((root_ / "fifo").string()), kLimit, text);
    EXPECT_EQ(fifo.status, WholeFileStatus::notRegular);
}

// Files such as those in /proc say they are empty and hold bytes all the
// same: the read goes to the end, not to the size fstat gave, and the limit
// still holds when the bytes turn out to be more than it.
TEST(WholeFile, ReadsPastAZeroSizeAndStopsAtTheLimit) {
    FileFacts facts;
    ASSERT_TRUE(fileFacts(openForReading("/proc/self/status"), facts));
    ASSERT_EQ(facts.size, 0u) << "the case needs a file whose size reads as 0";
    std::string text;
    ASSERT_TRUE(readWholeFile(openForReading("/proc/self/status"), 1 << 20, text).ok());
    EXPECT_EQ(text.rfind("Name:", 0), 0u) << text.substr(0, 40);
    EXPECT_NE(text.find("\nPid:"), std::string::npos);
    // Many pieces: every mapping of this process, to the last line.
    ASSERT_TRUE(readWholeFile(openForReading("/proc/self/smaps"), 1 << 24, text).ok());
    EXPECT_GT(text.size(), 16384u);
    EXPECT_EQ(text.back(), '\n');

    const WholeFile cut = readWholeFile(openForReading("/proc/self/status"), 16, text);
    EXPECT_EQ(cut.status, WholeFileStatus::tooLarge);
    EXPECT_TRUE(cut.grew);
    EXPECT_TRUE(text.empty());
    EXPECT_EQ(cut.reason(16), "grew beyond the 16 bytes allowed while it was read");
}

TEST(WholeFile, RefusesAnEmptyHandle) {
    std::string text = "x";
    const WholeFile read = readWholeFile(FileHandle(), 10, text);
    EXPECT_EQ(read.status, WholeFileStatus::notOpen);
    EXPECT_TRUE(text.empty());
}

} // namespace
} // namespace velto::platform
