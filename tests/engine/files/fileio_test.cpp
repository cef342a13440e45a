// The engine's file layer: line ends, long lines, errors from the system.

#include "engine/fileio.h"

#include "support/filesizelimit.h"

#include <gtest/gtest.h>

#include <ostream>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

class FileIoTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        char tmpl[] = "/tmp/tq7xx-fileio-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = tmpl;
    }
    void TearDown() override
    {
        std::error_code ec;
        fs::permissions(dir, fs::perms::owner_all, ec);
        fs::remove_all(dir, ec);
    }
    std::string path(const std::string &name) const { return (dir / name).string(); }
    std::string slurp(const std::string &name) const
    {
        std::ifstream in(path(name), std::ios::binary);
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }
    void put(const std::string &name, const std::string &bytes) const
    {
        std::ofstream(path(name), std::ios::binary) << bytes;
    }
    std::vector<std::string> readAll(const std::string &name, int maxBytes, int type = VAL_ASCII)
    {
        std::vector<std::string> lines;
        int h = CVI_OpenFile(path(name).c_str(), VAL_READ_ONLY, VAL_OPEN_AS_IS, type);
        EXPECT_GT(h, 0);
        std::vector<char> line(maxBytes + 1, 'x');
        int n;
        while ((n = ReadLine(h, line.data(), maxBytes)) >= 0) {
            EXPECT_EQ(line[n], '\0');
            lines.emplace_back(line.data(), n);
        }
        EXPECT_EQ(n, -1);
        EXPECT_EQ(CVI_CloseFile(h), 0);
        return lines;
    }
    fs::path dir;
};

TEST_F(FileIoTest, TextModeWritesCrLfAndBinaryModeWritesBytes)
{
    int h = CVI_OpenFile(path("t.txt").c_str(), VAL_WRITE_ONLY, VAL_TRUNCATE, VAL_ASCII);
    ASSERT_GT(h, 0);
    EXPECT_EQ(WriteLine(h, "one", -1), 3);
    EXPECT_EQ(WriteLine(h, "two\nthree", -1), 9);  // an embedded line feed is a line end too
    EXPECT_EQ(WriteLine(h, "abcdef", 2), 2);
    EXPECT_EQ(CVI_WriteFile(h, "x\ny", 3), 3);
    EXPECT_EQ(CVI_CloseFile(h), 0);
    EXPECT_EQ(slurp("t.txt"), "one\r\ntwo\r\nthree\r\nab\r\nx\r\ny");

    h = CVI_OpenFile(path("b.bin").c_str(), VAL_WRITE_ONLY, VAL_TRUNCATE, VAL_BINARY);
    ASSERT_GT(h, 0);
    EXPECT_EQ(CVI_WriteFile(h, "a\nb\0c", 5), 5);
    EXPECT_EQ(CVI_CloseFile(h), 0);
    EXPECT_EQ(slurp("b.bin"), std::string("a\nb\0c", 5));
}

TEST_F(FileIoTest, EachWriteIsInTheFileBeforeTheCallReturns)
{
    // Read through descriptors of their own, as after a crash of the writer.
    for (int readWrite : {VAL_WRITE_ONLY, VAL_READ_WRITE}) {
        SCOPED_TRACE(readWrite == VAL_WRITE_ONLY ? "write only" : "read and write");
        int h = CVI_OpenFile(path("live.txt").c_str(), readWrite, VAL_TRUNCATE, VAL_ASCII);
        ASSERT_GT(h, 0);
        EXPECT_EQ(WriteLine(h, "first", -1), 5);
        EXPECT_EQ(slurp("live.txt"), "first\r\n");
        EXPECT_EQ(CVI_WriteFile(h, "more", 4), 4);
        EXPECT_EQ(slurp("live.txt"), "first\r\nmore");
        EXPECT_EQ(SyncFileToDisk(h), 0);
        EXPECT_EQ(CVI_CloseFile(h), 0);
    }
    EXPECT_EQ(SyncFileToDisk(12345), FMTIO_BAD_HANDLE);
}

TEST_F(FileIoTest, ReadLineAcceptsCrLfAndLfAndKeepsEmptyLines)
{
    put("mixed.txt", "one\r\ntwo\n\n\r\nlone\rcr\nlast");
    EXPECT_EQ(readAll("mixed.txt", 100),
              (std::vector<std::string>{"one", "two", "", "", "lone\rcr", "last"}));
    put("empty.txt", "");
    EXPECT_TRUE(readAll("empty.txt", 100).empty());
}

TEST_F(FileIoTest, ReadLineKeepsMaxBytesAndSkipsTheRestOfTheLine)
{
    std::string longLine(150, 'L');
    longLine[99] = 'E';  // last kept character
    put("long.txt", longLine + "\r\nshort\r\n" + std::string(100, 'x') + "\r\n");
    auto lines = readAll("long.txt", 100);
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0], longLine.substr(0, 100));
    EXPECT_EQ(lines[1], "short");
    EXPECT_EQ(lines[2], std::string(100, 'x'));
    // The cut must not leave a CR of the line end in the buffer either.
    put("edge.txt", std::string(100, 'y') + "\r\nnext\r\n");
    EXPECT_EQ(readAll("edge.txt", 100), (std::vector<std::string>{std::string(100, 'y'), "next"}));
}

TEST_F(FileIoTest, OpenActionsTruncateAppendOrKeep)
{
    put("f.txt", "old\r\n");
    int h = CVI_OpenFile(path("f.txt").c_str(), VAL_READ_WRITE, VAL_APPEND, VAL_ASCII);
    ASSERT_GT(h, 0);
    WriteLine(h, "added", -1);
    CVI_CloseFile(h);
    EXPECT_EQ(slurp("f.txt"), "old\r\nadded\r\n");

    // As is: nothing lost on open, reading starts at the beginning.
    h = CVI_OpenFile(path("f.txt").c_str(), VAL_READ_WRITE, VAL_OPEN_AS_IS, VAL_ASCII);
    ASSERT_GT(h, 0);
    char line[16];
    EXPECT_EQ(ReadLine(h, line, 15), 3);
    EXPECT_STREQ(line, "old");
    // Switching from reading to writing in one stream.
    EXPECT_EQ(SetFilePtr(h, 0, SEEK_FROM_END), 12);
    EXPECT_EQ(WriteLine(h, "end", -1), 3);
    EXPECT_EQ(SetFilePtr(h, 5, SEEK_FROM_START), 5);
    EXPECT_EQ(ReadLine(h, line, 15), 5);
    EXPECT_STREQ(line, "added");
    CVI_CloseFile(h);
    EXPECT_EQ(slurp("f.txt"), "old\r\nadded\r\nend\r\n");

    h = CVI_OpenFile(path("f.txt").c_str(), VAL_WRITE_ONLY, VAL_TRUNCATE, VAL_ASCII);
    ASSERT_GT(h, 0);
    CVI_CloseFile(h);
    EXPECT_EQ(slurp("f.txt"), "");

    // A missing file is created unless the file is opened to read only.
    h = CVI_OpenFile(path("new.txt").c_str(), VAL_READ_WRITE, VAL_OPEN_AS_IS, VAL_ASCII);
    ASSERT_GT(h, 0);
    EXPECT_EQ(ReadLine(h, line, 15), -1);
    CVI_CloseFile(h);
    EXPECT_TRUE(fs::exists(path("new.txt")));
}

TEST_F(FileIoTest, CVI_ReadFileFoldsCrLfInTextMode)
{
    put("r.txt", "ab\r\ncd\re");
    char data[16] = {};
    int h = CVI_OpenFile(path("r.txt").c_str(), VAL_READ_ONLY, VAL_OPEN_AS_IS, VAL_ASCII);
    EXPECT_EQ(CVI_ReadFile(h, data, 16), 7);
    EXPECT_EQ(std::string(data, 7), "ab\ncd\re");
    CVI_CloseFile(h);
    h = CVI_OpenFile(path("r.txt").c_str(), VAL_READ_ONLY, VAL_OPEN_AS_IS, VAL_BINARY);
    EXPECT_EQ(CVI_ReadFile(h, data, 16), 8);
    CVI_CloseFile(h);
}

TEST_F(FileIoTest, FailuresGiveTheSystemsReasonWithAClearText)
{
    EXPECT_EQ(CVI_OpenFile(path("missing.txt").c_str(), VAL_READ_ONLY, VAL_OPEN_AS_IS, VAL_ASCII), -1);
    EXPECT_EQ(GetFmtIOError(), FMTIO_NOT_FOUND);
    EXPECT_STREQ(GetFmtIOErrorString(GetFmtIOError()), "File not found.");

    EXPECT_EQ(CVI_OpenFile(dir.c_str(), VAL_READ_WRITE, VAL_OPEN_AS_IS, VAL_ASCII), -1);
    EXPECT_EQ(GetFmtIOError(), FMTIO_ACCESS_DENIED);

    char line[8];
    EXPECT_EQ(ReadLine(12345, line, 7), -2);
    EXPECT_EQ(GetFmtIOError(), FMTIO_BAD_HANDLE);
    EXPECT_EQ(CVI_CloseFile(12345), FMTIO_BAD_HANDLE);
    EXPECT_LT(WriteLine(12345, "x", -1), 0);

    // A full disk shows at the write itself: the line goes to the kernel at once.
    if (fs::exists("/dev/full")) {
        int h = CVI_OpenFile("/dev/full", VAL_WRITE_ONLY, VAL_OPEN_AS_IS, VAL_ASCII);
        ASSERT_GT(h, 0);
        EXPECT_EQ(WriteLine(h, "data", -1), FMTIO_DISK_FULL);
        EXPECT_EQ(GetFmtIOError(), FMTIO_DISK_FULL);
        CVI_CloseFile(h);
        EXPECT_STREQ(GetFmtIOErrorString(FMTIO_DISK_FULL), "The disk is full.");
    }

    if (geteuid() != 0) {
        fs::create_directory(dir / "ro");
        fs::permissions(dir / "ro", fs::perms::owner_read | fs::perms::owner_exec);
        EXPECT_EQ(CVI_OpenFile(path("ro/x.txt").c_str(), VAL_WRITE_ONLY, VAL_TRUNCATE, VAL_ASCII), -1);
        EXPECT_EQ(GetFmtIOError(), FMTIO_ACCESS_DENIED);
        EXPECT_STREQ(GetFmtIOErrorString(FMTIO_ACCESS_DENIED), "Access denied.");
    }

    int h = CVI_OpenFile(path("w.txt").c_str(), VAL_WRITE_ONLY, VAL_TRUNCATE, VAL_ASCII);
    EXPECT_EQ(ReadLine(h, line, 7), -2);
    EXPECT_EQ(GetFmtIOError(), FMTIO_ACCESS_DENIED);
    CVI_CloseFile(h);
}

// A full disk in the middle of a line: the file keeps the whole lines before
// it, and the next line, once there is room again, starts on a line of its
// own (not after the half that fitted).
TEST_F(FileIoTest, AFullDiskLeavesOnlyWholeLinesInAFileAppendedTo)
{
    const std::string line(40, 'r');
    for (int type : {VAL_ASCII, VAL_BINARY}) {
        for (bool lineCall : {true, false}) {
            SCOPED_TRACE(std::string(type == VAL_ASCII ? "text " : "binary ") + (lineCall ? "WriteLine" : "WriteFile"));
            const std::string eol = type == VAL_ASCII ? "\r\n" : "\n";
            fs::remove(path("log.txt"));
            int h = CVI_OpenFile(path("log.txt").c_str(), VAL_WRITE_ONLY, VAL_APPEND, type);
            ASSERT_GT(h, 0);
            auto write = [&] {
                return lineCall ? WriteLine(h, line.c_str(), -1)
                                : CVI_WriteFile(h, (line + "\n").c_str(), static_cast<int>(line.size()) + 1);
            };
            std::string expected;
            {
                testsupport::FileSizeLimit full(100);  // two lines and a part of the third
                ASSERT_GE(write(), 0);
                ASSERT_GE(write(), 0);
                expected = line + eol + line + eol;
                EXPECT_LT(write(), 0);
                EXPECT_EQ(GetFmtIOError(), FMTIO_DISK_FULL);
                EXPECT_EQ(slurp("log.txt"), expected);
                EXPECT_LT(write(), 0);
            }
            ASSERT_GE(write(), 0);
            expected += line + eol;
            EXPECT_EQ(CVI_CloseFile(h), 0);
            EXPECT_EQ(slurp("log.txt"), expected);
        }
    }
}

// A user's file is read only when it is a regular file: a device would be
// read for ever, a FIFO would block the open or the first read. Writing to a
// device stays possible.
TEST_F(FileIoTest, OnlyARegularFileIsOpenedForReading)
{
    ASSERT_EQ(::mkfifo(path("fifo").c_str(), 0644), 0);
    fs::create_symlink("/dev/zero", path("zero"));
    for (const char *name : {"fifo", "zero"}) {
        for (int access : {VAL_READ_ONLY, VAL_READ_WRITE}) {
            SCOPED_TRACE(std::string(name) + (access == VAL_READ_ONLY ? " read-only" : " read-write"));
            ::alarm(30);  // a blocked open is a failure, not a stuck test run
            EXPECT_EQ(CVI_OpenFile(path(name).c_str(), access, VAL_OPEN_AS_IS, VAL_ASCII), -1);
            ::alarm(0);
            EXPECT_EQ(GetFmtIOError(), FMTIO_ACCESS_DENIED);
        }
    }
    ::alarm(30);
    EXPECT_EQ(CVI_OpenFile(path("fifo").c_str(), VAL_WRITE_ONLY, VAL_OPEN_AS_IS, VAL_ASCII), -1)
        << "a FIFO nobody reads";
    ::alarm(0);
    int h = CVI_OpenFile("/dev/null", VAL_WRITE_ONLY, VAL_OPEN_AS_IS, VAL_BINARY);
    EXPECT_GT(h, 0);
    EXPECT_EQ(CVI_WriteFile(h, "x", 1), 1);
    EXPECT_EQ(CVI_CloseFile(h), 0);
}

TEST_F(FileIoTest, AReplacingHandleSwapsTheFileAtCloseOrLeavesItAlone)
{
    put("target", "old");
    int h = OpenFileForReplace(path("target").c_str(), VAL_ASCII);
    ASSERT_GT(h, 0);
    EXPECT_EQ(WriteLine(h, "fresh", -1), 5);
    EXPECT_EQ(slurp("target"), "old") << "nothing reaches the file before the close";
    EXPECT_EQ(CVI_CloseFile(h), 0);
    EXPECT_EQ(slurp("target"), "fresh\r\n");
    EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1);

    // A folder in the way: the close fails and the folder is left alone.
    fs::create_directory(path("folder"));
    put("folder/inside", "x");
    h = OpenFileForReplace(path("folder").c_str(), VAL_ASCII);
    ASSERT_GT(h, 0);
    WriteLine(h, "fresh", -1);
    EXPECT_EQ(CVI_CloseFile(h), FMTIO_ACCESS_DENIED);
    EXPECT_EQ(GetFmtIOError(), FMTIO_ACCESS_DENIED);
    EXPECT_EQ(slurp("folder/inside"), "x");
    char line[8];
    h = OpenFileForReplace(path("target").c_str(), VAL_ASCII);
    EXPECT_EQ(ReadLine(h, line, 7), -2) << "a replacing handle only writes";
    CVI_CloseFile(h);
}

// A write that fails on a replacing handle (here: no memory for it) must keep
// the close from putting a shortened content in place.
TEST_F(FileIoTest, AFailedWriteKeepsAReplacingHandleFromReplacing)
{
    put("target", "old");
    const std::string big(128 << 20, 'x');
    int h = OpenFileForReplace(path("target").c_str(), VAL_BINARY);
    ASSERT_GT(h, 0);
    ASSERT_EQ(CVI_WriteFile(h, "head", 4), 4);
    long pages = 0;
    std::ifstream("/proc/self/statm") >> pages;
    rlimit saved{};
    getrlimit(RLIMIT_AS, &saved);
    rlimit small = saved;
    small.rlim_cur = static_cast<rlim_t>(pages) * ::sysconf(_SC_PAGESIZE) + (16 << 20);
    ASSERT_EQ(setrlimit(RLIMIT_AS, &small), 0);
    const int written = CVI_WriteFile(h, big.data(), static_cast<int>(big.size()));
    setrlimit(RLIMIT_AS, &saved);
    EXPECT_LT(written, 0);
    EXPECT_LT(CVI_CloseFile(h), 0);
    const std::string after = slurp("target");
    EXPECT_TRUE(after == "old") << after.size() << " bytes, starting " << after.substr(0, 16);
}

struct PatternCase {
    const char *name;
    const char *buffer;
    int start;
    int count;
    const char *pattern;
    int caseSensitive;
    int fromRight;
    int expected;
};

void PrintTo(const PatternCase &c, std::ostream *os) { *os << c.name; }

class FindPatternTest : public ::testing::TestWithParam<PatternCase> {};

TEST_P(FindPatternTest, FindsTheIndexInTheBuffer)
{
    const PatternCase &c = GetParam();
    EXPECT_EQ(FindPattern(c.buffer, c.start, c.count, c.pattern, c.caseSensitive, c.fromRight),
              c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FindPatternTest,
    ::testing::Values(PatternCase{"any_case", "3/7 09:05 WARN: Fan", 0, -1, "warn", 0, 0, 10},
                      PatternCase{"exact_case_misses", "3/7 09:05 WARN: Fan", 0, -1, "warn", 1, 0, -1},
                      PatternCase{"from_the_right", "abcabc", 0, -1, "abc", 1, 1, 3},
                      PatternCase{"from_a_start", "abcabc", 1, -1, "abc", 1, 0, 3},
                      PatternCase{"window_ends_before_the_second", "abcabc", 0, 5, "abc", 1, 1, 0},
                      PatternCase{"empty_pattern", "abc", 0, -1, "", 1, 0, -1},
                      PatternCase{"start_past_the_end", "abc", 4, -1, "a", 1, 0, -1},
                      PatternCase{"pattern_longer_than_buffer", "ab", 0, -1, "abc", 1, 0, -1}),
    [](const auto &info) { return std::string(info.param.name); });

}  // namespace
