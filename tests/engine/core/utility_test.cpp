// The utility functions: the clock, file copies, launching, help, the
// program's directory, and the error texts.
#include "engine_fixture.h"

#include "engine/fileio.h"
#include "engine/utility.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <cstring>
#include <set>

using namespace engine::testing;

TEST(Clock, DateAndTimeFollowTheTestClock)
{
    // Arguments go year, month, day, hour, minute, second; GetSystemDate gives them back as month,
    // day, year.
    SetFixedClock(2026, 3, 7, 9, 5, 30);
    int m, d, y, h, mi, s;
    EXPECT_EQ(GetSystemDate(&m, &d, &y), 0);
    EXPECT_EQ(CVI_GetSystemTime(&h, &mi, &s), 0);
    EXPECT_EQ((std::vector<int>{m, d, y, h, mi, s}), (std::vector<int>{3, 7, 2026, 9, 5, 30}));
    const time_t t = CVI_Time();
    struct tm local;
    // The fixed clock also drives CVI_Time, and converting that time back to local time gives the
    // same hour and day.
    localtime_r(&t, &local);
    EXPECT_EQ(local.tm_hour, 9);
    EXPECT_EQ(local.tm_mday, 7);
    SetClockFailure(true);
    // With the injected failure, both getters return a negative code.
    EXPECT_LT(GetSystemDate(&m, &d, &y), 0);
    EXPECT_LT(CVI_GetSystemTime(&h, &mi, &s), 0);
    SetClockFailure(false);
    ClearFixedClock();
    GetSystemDate(&m, &d, &y);
    // Back on the real clock, the year must be plausible.
    EXPECT_GT(y, 2020);
}

TEST(Clock, TimerDelayAndSyncWait)
{
    const double t0 = Timer();
    Delay(0.02);
    const double t1 = Timer();
    EXPECT_GE(t1 - t0, 0.02);
    // Waits until 0.03 s after t1, a moment taken before the call.
    SyncWait(t1, 0.03);
    EXPECT_GE(Timer() - t1, 0.03);
    const double t2 = Timer();
    // The mark lies 1 s back and the interval is 0.5 s, so the end is already past.
    SyncWait(t2 - 1.0, 0.5);   // already past: returns at once
    EXPECT_LT(Timer() - t2, 0.02);
}

TEST(Files, CopyDeleteAndReadOnly)
{
    QTemporaryDir dir;
    const QByteArray src = dir.filePath(QStringLiteral("a.txt")).toLocal8Bit();
    const QByteArray dst = dir.filePath(QStringLiteral("b.txt")).toLocal8Bit();
    QFile f(QString::fromLocal8Bit(src));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    // The CR LF must come through byte for byte.
    f.write("line\r\n");
    f.close();
    QFile old(QString::fromLocal8Bit(dst));
    ASSERT_TRUE(old.open(QIODevice::WriteOnly));
    // The old target is longer than the source, so the copy must replace it and not only overwrite
    // its start.
    old.write("a longer old content that must go");
    old.close();
    EXPECT_EQ(CVI_CopyFile(src, dst), 0);
    QFile b(QString::fromLocal8Bit(dst));
    ASSERT_TRUE(b.open(QIODevice::ReadOnly));
    EXPECT_EQ(b.readAll(), QByteArray("line\r\n"));
    EXPECT_LT(CVI_CopyFile(dir.filePath(QStringLiteral("none")).toLocal8Bit(), dst), 0);
    // The first flag set takes away the owner's write permission; all flags 0 gives it back.
    EXPECT_EQ(SetFileAttrs(dst, 1, 0, 1, 0), 0);
    // Permission bits, not isWritable(): root may write anything.
    EXPECT_FALSE(QFile::permissions(QString::fromLocal8Bit(dst)) & QFile::WriteOwner);
    EXPECT_EQ(SetFileAttrs(dst, 0, 0, 0, 0), 0);
    EXPECT_TRUE(QFile::permissions(QString::fromLocal8Bit(dst)) & QFile::WriteOwner);
    EXPECT_EQ(CVI_DeleteFile(dst), 0);
    EXPECT_FALSE(QFile::exists(QString::fromLocal8Bit(dst)));
    // A second delete of the same file fails, and so does changing attributes of a file that is
    // gone.
    EXPECT_LT(CVI_DeleteFile(dst), 0);
    EXPECT_LT(SetFileAttrs(dst, 1, 0, 0, 0), 0);
}

TEST(Launch, ArgumentsReachTheProgramWithoutAShell)
{
    const QString touch = QStandardPaths::findExecutable(QStringLiteral("touch"));
    if (touch.isEmpty())
        GTEST_SKIP() << "no touch program";
    QTemporaryDir dir;
    // A shell would split this at the blank and run the part after ';'.
    const QByteArray name = dir.filePath(QStringLiteral("a b;touch c")).toLocal8Bit();
    const char *args[] = {name.constData(), nullptr};
    int handle = 0;
    // Returns 0 and a positive handle; the program runs on its own, so its result is polled below.
    EXPECT_EQ(LaunchExecutableEx(touch.toLocal8Bit().constData(), args, LE_SHOWNORMAL, &handle), 0);
    EXPECT_GT(handle, 0);
    EXPECT_TRUE(RunEventLoopUntil([&] { return QFile::exists(QString::fromLocal8Bit(name)); }, 5000));
    // No file "a" appeared, so the name was neither split at the blank nor run as a command.
    EXPECT_FALSE(QFile::exists(dir.filePath(QStringLiteral("a"))));
    EXPECT_LT(LaunchExecutableEx("/no/such/program", args, LE_SHOWNORMAL, &handle), 0);
}

// File names cross the engine as the file system spells them (UTF-8), not as
// the program's CP1252 texts: each function must reach the very file whose
// name the user chose, and a program launched on it must get that name.
struct LocalName {
    const char *name;
    const char *file;   // UTF-8
};

void PrintTo(const LocalName &n, std::ostream *os) { *os << n.name; }

class LocalNames : public ::testing::TestWithParam<LocalName> {};

TEST_P(LocalNames, ReachTheFileOfThatName)
{
    QTemporaryDir dir;
    const QString name = QString::fromUtf8(GetParam().file);
    const QString source = dir.filePath(name);
    const QString copy = dir.filePath(QStringLiteral("copy of ") + name);
    const QByteArray sourceBytes = source.toUtf8();
    const QByteArray copyBytes = copy.toUtf8();

    // The UTF-8 bytes of the name are passed unchanged to open, write and close the file.
    const int file = CVI_OpenFile(sourceBytes.constData(), VAL_READ_WRITE, VAL_TRUNCATE, VAL_BINARY);
    ASSERT_GT(file, 0);
    EXPECT_EQ(CVI_WriteFile(file, "bytes", 5), 5);
    EXPECT_EQ(CVI_CloseFile(file), 0);
    EXPECT_TRUE(QFile::exists(source));

    EXPECT_EQ(CVI_CopyFile(sourceBytes.constData(), copyBytes.constData()), 0);
    QFile copied(copy);
    ASSERT_TRUE(copied.open(QIODevice::ReadOnly));
    EXPECT_EQ(copied.readAll(), QByteArray("bytes"));
    copied.close();

    // The same flag set as above takes away the write permission on the copy with the non-ASCII
    // name.
    EXPECT_EQ(SetFileAttrs(copyBytes.constData(), 1, 0, 0, 0), 0);
    EXPECT_FALSE(QFile::permissions(copy) & QFile::WriteOwner);
    EXPECT_EQ(SetFileAttrs(copyBytes.constData(), 0, 0, 0, 0), 0);
    EXPECT_EQ(CVI_DeleteFile(copyBytes.constData()), 0);
    EXPECT_FALSE(QFile::exists(copy));

    const QString touch = QStandardPaths::findExecutable(QStringLiteral("touch"));
    if (touch.isEmpty())
        GTEST_SKIP() << "no touch program";
    const char *args[] = {copyBytes.constData(), nullptr};
    // The copy was deleted just before, so touch recreates it only if it receives the exact name.
    ASSERT_EQ(LaunchExecutableEx(touch.toUtf8().constData(), args, LE_SHOWNORMAL, nullptr), 0);
    EXPECT_TRUE(RunEventLoopUntil([&] { return QFile::exists(copy); }, 5000));
    // Only the source and the recreated copy exist: 2 files.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files).size(), 2) << "no file under another name";
}

INSTANTIATE_TEST_SUITE_P(Names, LocalNames,
                         ::testing::Values(LocalName{"accented", "\xC3\xA9" "1.txt"},
                                           LocalName{"cyrillic", "\xD0\x9E\xD1\x82\xD1\x87\xD1\x91\xD1\x82.txt"},
                                           LocalName{"cjk", "\xE5\xA0\xB1\xE5\x91\x8A.txt"},
                                           LocalName{"space", "unit memory 2.txt"}),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(Help, AMissingFileOrTheQuitCommandDoNothing)
{
    // The quit command returns 0 for a help file that need not exist.
    EXPECT_EQ(SystemHelp("tq7xx_prgmr.hlp", HELP_QUIT, 0, nullptr), 0);
    // A help file that does not exist gives a negative result.
    EXPECT_LT(SystemHelp("/no/such/help.hlp", HELP_CONTENTS, 0, nullptr), 0);
}

TEST(ProjectDir, IsTheProgramsDirectory)
{
    char dir[260];
    EXPECT_EQ(GetProjectDir(dir), 0);
    // The project directory is the folder that holds the running executable.
    EXPECT_EQ(QString::fromLocal8Bit(dir), QCoreApplication::applicationDirPath());
}

// The sound module is built beside the tests as beside the program.
TEST(ModuleFunction, ComesOnlyFromTheProgramsOwnModules)
{
    char reason[64];
    const struct {
        const char *module;
        const char *function;
        bool found;
    } cases[] = {
        {"libtq7xx_sound.so", "tq7xx_audio_output_count", true},
        {"libtq7xx_sound.so", "no_such_function", false},
        {"libno_such_module.so", "tq7xx_audio_output_count", false},
        // The same module by a path: refused, wherever the path leads.
        {"./libtq7xx_sound.so", "tq7xx_audio_output_count", false},
        {"", "tq7xx_audio_output_count", false},
    };
    for (const auto &c : cases) {
        // Reset before each case, so a changed reason proves the failure wrote one.
        std::strcpy(reason, "unchanged");
        void *fn = GetModuleFunction(c.module, c.function, reason, int(sizeof reason));
        EXPECT_EQ(fn != nullptr, c.found) << c.module << " " << c.function;
        if (!c.found) {
            EXPECT_STRNE(reason, "unchanged") << c.module << " " << c.function;
        }
    }
    // A short reason buffer is cut, never overrun.
    char shortReason[8];
    std::memset(shortReason, 'x', sizeof shortReason);
    // A size of 6 allows 5 characters and the terminator; the message fills all of them, and byte
    // 6 keeps its 'x'.
    EXPECT_EQ(GetModuleFunction("libno_such_module.so", "f", shortReason, 6), nullptr);
    EXPECT_EQ(std::strlen(shortReason), 5u);
    EXPECT_EQ(shortReason[6], 'x');
}

TEST(ErrorTexts, EveryCodeHasItsOwnText)
{
    std::set<std::string> texts;
    // Error codes are negative and go down from UIE_NOT_INITIALIZED to UIE_BAD_MENU.
    for (int code = UIE_NOT_INITIALIZED; code >= UIE_BAD_MENU; --code) {
        const std::string t = GetUILErrorString(code);
        EXPECT_NE(t, "Unknown error") << code;
        // Only the part before ':' is compared, so each code needs its own leading text.
        texts.insert(t.substr(0, t.find(':')));
    }
    // -UIE_BAD_MENU is the number of codes the loop walks when UIE_NOT_INITIALIZED is -1.
    EXPECT_EQ(texts.size(), size_t(-UIE_BAD_MENU));
    // Red, green and blue are packed as 0xRRGGBB: 204 is 0xCC and 153 is 0x99.
    EXPECT_EQ(MakeColor(204, 204, 153), 0xCCCC99);
}
