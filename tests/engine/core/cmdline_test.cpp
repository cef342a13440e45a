// The program's command line: which arguments end the program with which
// status, and the working folder that -C and --data-home choose.
#include "engine/cmdline.h"

#include "support/folders.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <cstdlib>
#include <string>
#include <vector>
#include <unistd.h>

namespace {

int read(std::vector<std::string> args)
{
    // argv[0] is the program name, as main receives it.
    args.insert(args.begin(), "tq7xx-access");
    std::vector<char *> argv;
    // data() of a non-const string gives the char* that argv needs; the strings live in args for
    // the whole call.
    for (std::string &a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    // The statuses the cases expect: -1 means go on, 0 means ended after help or version, 2 means
    // a bad argument or folder.
    return ReadCommandLine(int(args.size()), argv.data(), "tq7xx-access", "1.11", "A test.");
}

// Puts the working folder back after a case that moves it.
class CommandLine : public ::testing::Test {
protected:
    void TearDown() override { ASSERT_TRUE(QDir::setCurrent(m_start)); }
    // Captured when the fixture is built, before the test body can move the working folder.
    const QString m_start = QDir::currentPath();
};

struct Case {
    const char *name;
    std::vector<std::string> args;
    int status;
};

void PrintTo(const Case &c, std::ostream *os) { *os << c.name; }

class CommandLineStatus : public CommandLine, public ::testing::WithParamInterface<Case> {};

TEST_P(CommandLineStatus, EndsOrGoesOn)
{
    EXPECT_EQ(read(GetParam().args), GetParam().status);
    // Checked in every case, failing ones included: no status may leave the working folder moved.
    EXPECT_EQ(QDir::currentPath(), m_start);
}

INSTANTIATE_TEST_SUITE_P(
    Arguments, CommandLineStatus,
    ::testing::Values(
        Case{"none", {}, -1},
        Case{"help", {"--help"}, 0},
        Case{"h", {"-h"}, 0},
        Case{"version", {"--version"}, 0},
        // Qt's own, single-dash words and the = form, left for the application object.
        Case{"qt_options", {"-platform", "offscreen", "-style=fusion", "-reverse", "--display", ":9"}, -1},
        Case{"unknown", {"--no-such-option"}, 2},
        Case{"unknown_short", {"-x"}, 2},
        Case{"a_run_to_open", {"run.csv"}, -1},
        Case{"an_empty_file_name", {""}, 2},
        Case{"directory_without_value", {"-C"}, 2},
        Case{"empty_directory", {"-C", ""}, 2},
        Case{"two_folders", {"-C", "/tmp", "--data-home"}, 2}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(CommandLine, DirectoryIsMadeWithItsParentsAndEntered)
{
    QTemporaryDir scratch(QString::fromStdString(testsupport::scratchFolder()) + "/cmdline-XXXXXX");
    ASSERT_TRUE(scratch.isValid());
    // Every part of the path is missing and one part has a blank, so -C must make each parent and
    // keep the blank.
    const QString dir = scratch.filePath("a/b c/d");
    for (const std::vector<std::string> &args :
         {std::vector<std::string>{"-C", dir.toStdString()},
          std::vector<std::string>{"--directory=" + dir.toStdString()}}) {
        // Each form starts from the original folder; the second form finds the folders made by the
        // first already there, so entering an existing folder is covered too.
        ASSERT_TRUE(QDir::setCurrent(m_start));
        EXPECT_EQ(read(args), -1) << args[0];
        EXPECT_EQ(QDir::currentPath(), dir) << args[0];
    }
}

// A run named on the line is the file the user meant where they typed it,
// whatever folder -C then moves into.
TEST_F(CommandLine, FilesAreKeptAsAbsolutePathsMadeBeforeMovingIn)
{
    QTemporaryDir scratch(QString::fromStdString(testsupport::scratchFolder()) + "/cmdline-XXXXXX");
    ASSERT_TRUE(scratch.isValid());
    ASSERT_TRUE(QDir::setCurrent(scratch.path()));
    // The relative run is resolved against the folder current before -C, although -C comes before
    // the absolute run on the line; the absolute run is kept as given.
    EXPECT_EQ(read({"runs/a b.csv", "-C", "work", "/elsewhere/c.csv"}), -1);
    ASSERT_EQ(CommandLineFileCount(), 2);
    EXPECT_EQ(std::string(CommandLineFile(0)), scratch.filePath("runs/a b.csv").toStdString());
    EXPECT_EQ(std::string(CommandLineFile(1)), "/elsewhere/c.csv");
    // An index past the last file gives nullptr.
    EXPECT_EQ(CommandLineFile(2), nullptr);
    EXPECT_EQ(QDir::currentPath(), scratch.filePath("work"));
    // A new read replaces the file list rather than adding to it.
    EXPECT_EQ(read({}), -1);
    EXPECT_EQ(CommandLineFileCount(), 0);
}

TEST_F(CommandLine, AFolderThatCannotBeMadeIsStatus2)
{
    QTemporaryDir scratch(QString::fromStdString(testsupport::scratchFolder()) + "/cmdline-XXXXXX");
    ASSERT_TRUE(scratch.isValid());
    // A plain file stands where a folder would have to be made.
    QFile file(scratch.filePath("plain"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();
    EXPECT_EQ(read({"-C", scratch.filePath("plain/sub").toStdString()}), 2);
    // A file that already exists is not taken as a folder to enter.
    EXPECT_EQ(read({"-C", file.fileName().toStdString()}), 2);
    EXPECT_EQ(QDir::currentPath(), m_start);
}

TEST_F(CommandLine, DataHomeIsTheProgramsFolderInXdgDataHome)
{
    QTemporaryDir scratch(QString::fromStdString(testsupport::scratchFolder()) + "/cmdline-XXXXXX");
    ASSERT_TRUE(scratch.isValid());
    // isNull tells an unset variable from an empty one, so the variable can be restored exactly.
    const QByteArray previous = qgetenv("XDG_DATA_HOME");
    qputenv("XDG_DATA_HOME", scratch.filePath("data").toLocal8Bit());
    EXPECT_EQ(read({"--data-home"}), -1);
    // --data-home makes and enters the program's own folder below XDG_DATA_HOME; scratch/data did
    // not exist before.
    EXPECT_EQ(QDir::currentPath(), scratch.filePath("data/tq7xx-access"));
    if (previous.isNull())
        qunsetenv("XDG_DATA_HOME");
    else
        qputenv("XDG_DATA_HOME", previous);
}

}  // namespace
