// Output files put in place whole: the name shows the old version until the
// new one is closed, a failed write is reported with its reason and leaves
// the old version, and appending adds to what was there.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "runtime/OutputFile.h"

namespace {

namespace fs = std::filesystem;

std::string read_all(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

class OutputFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/vantrel_output_XXXXXX";
        folder = mkdtemp(pattern);
    }
    void TearDown() override { fs::remove_all(folder); }
    /// The folder's entries other than `name`.
    int others(const std::string& name) const {
        int n = 0;
        for (const auto& e : fs::directory_iterator(folder))
            if (e.path().filename() != name) ++n;
        return n;
    }
    fs::path folder;
};

TEST_F(OutputFileTest, TheNameKeepsTheOldVersionUntilTheNewOneIsClosed) {
    const fs::path path = folder / "a.txt";
    std::ofstream(path) << "old\n";
    std::FILE* f = OutputFile::open(path.c_str(), false);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(OutputFile::name_of(f), path.string());
    std::fputs(std::string(100000, 'x').c_str(), f);
    std::fflush(f);
    EXPECT_EQ(read_all(path), "old\n");  // a reader (or a kill) sees the old file
    EXPECT_EQ(OutputFile::close(f), 0);
    EXPECT_EQ(read_all(path), std::string(100000, 'x'));
    EXPECT_EQ(others("a.txt"), 0);  // no temporary file is left
    // A plain close of the stream puts it in place as well.
    std::FILE* g = OutputFile::open(path.c_str(), false);
    ASSERT_NE(g, nullptr);
    std::fputs("plain\n", g);
    EXPECT_EQ(std::fclose(g), 0);
    EXPECT_EQ(read_all(path), "plain\n");
    EXPECT_EQ(others("a.txt"), 0);
}

TEST_F(OutputFileTest, AppendingAddsToTheOldVersionAndKeepsItsPermissions) {
    const fs::path path = folder / "b.txt";
    std::ofstream(path) << "one\n";
    ::chmod(path.c_str(), 0640);
    std::FILE* f = OutputFile::open(path.c_str(), true);
    ASSERT_NE(f, nullptr);
    std::fputs("two\n", f);
    EXPECT_EQ(OutputFile::close(f), 0);
    EXPECT_EQ(read_all(path), "one\ntwo\n");
    struct stat info {};
    ASSERT_EQ(::stat(path.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0640u);
    // Appending to a file not yet there makes it.
    std::FILE* g = OutputFile::open((folder / "new.txt").c_str(), true);
    ASSERT_NE(g, nullptr);
    std::fputs("first\n", g);
    EXPECT_EQ(OutputFile::close(g), 0);
    EXPECT_EQ(read_all(folder / "new.txt"), "first\n");
}

TEST_F(OutputFileTest, ADroppedFileLeavesTheOldVersion) {
    const fs::path path = folder / "c.txt";
    std::ofstream(path) << "kept\n";
    std::FILE* f = OutputFile::open(path.c_str(), false);
    ASSERT_NE(f, nullptr);
    std::fputs("half", f);
    OutputFile::discard(f);
    EXPECT_EQ(read_all(path), "kept\n");
    EXPECT_EQ(others("c.txt"), 0);
}

// A device is written in place, and one that takes nothing reports the
// system's reason at the close.
TEST(OutputFileErrors, AFailedWriteIsReportedWithItsReason) {
    std::FILE* f = OutputFile::open("/dev/full", false);
    ASSERT_NE(f, nullptr);
    std::fputs(std::string(20000, 'y').c_str(), f);
    EXPECT_EQ(OutputFile::close(f), ENOSPC);
    EXPECT_EQ(OutputFile::failure_text("/dev/full", ENOSPC), "/dev/full: No space left on device");
    // A failure inside the stream's buffer is seen at the close too.
    std::FILE* g = OutputFile::open("/dev/full", false);
    ASSERT_NE(g, nullptr);
    std::fputs("z", g);
    EXPECT_EQ(OutputFile::close(g), ENOSPC);
}

TEST_F(OutputFileTest, NamesThatCannotBeMadeAreRefusedAtTheOpen) {
    struct Case {
        fs::path path;
        int error;
    } cases[] = {
        {folder / std::string(256, 'n'), ENAMETOOLONG},
        {folder / "missing" / "d.txt", ENOENT},
        {folder, EISDIR},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path.string().substr(0, 60));
        errno = 0;
        EXPECT_EQ(OutputFile::open(c.path.c_str(), false), nullptr);
        EXPECT_EQ(errno, c.error);
    }
    // The longest name a file may have still fits beside its temporary file.
    const fs::path longest = folder / std::string(255, 'l');
    std::FILE* f = OutputFile::open(longest.c_str(), false);
    ASSERT_NE(f, nullptr);
    std::fputs("ok\n", f);
    EXPECT_EQ(OutputFile::close(f), 0);
    EXPECT_EQ(read_all(longest), "ok\n");
}

}  // namespace
