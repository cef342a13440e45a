/*
 * Tests the registry functions, which keep local-machine values in a text file in the registry
 * export format inside a folder under XDG_CONFIG_HOME. Each test starts and ends with no such
 * folder. Values go in through RegWriteULong and RegWriteString and come out through RegReadULong,
 * RegReadString, RegQueryInfoOnKey and RegEnumerateValue, while fileBytes and writeFile check or
 * plant the raw file bytes around those calls. The cases cover the exact saved bytes, tolerance of
 * hand edits, error codes that leave the caller's target untouched, failed writes that keep the
 * old file, refusal of files that are not regular, and a serial-port key answered from the port
 * map and closed to writes.
 */
#include "portmap/portmap.h"
#include "engine/toolbox.h"

#include "support/ptypeer.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const char *const kKey = "SOFTWARE\\Korvu\\TQ7xx Access";

// An unset XDG_CONFIG_HOME gives an empty string here, so the folder would then hang off the
// filesystem root.
QString configFolder()
{
    return qEnvironmentVariable("XDG_CONFIG_HOME") + "/tq7xx-access";
}

QString registryFile()
{
    return configFolder() + "/registry.reg";
}

// A missing or unopenable file yields an empty array, so no file and an empty file compare equal
// in the checks below.
QByteArray fileBytes()
{
    QFile f(registryFile());
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// mkpath is needed because SetUp deleted the folder. An ASSERT failure here returns only from this
// helper, and the calling test goes on.
void writeFile(const QByteArray &bytes)
{
    QDir().mkpath(configFolder());
    QFile f(registryFile());
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(bytes);
}

class RegistryTest : public ::testing::Test {
protected:
    // Deleting both before and after keeps a file left by one test from reaching the next.
    void SetUp() override { QDir(configFolder()).removeRecursively(); }
    void TearDown() override { QDir(configFolder()).removeRecursively(); }

    // The nine settings, in their order, as the program saves them.
    static void saveSettings(const char *memFile)
    {
        // 65546 is 0x0001000a, which is why the file shows dword:0001000a and its low 16 bits read
        // back as 10.
        const std::pair<const char *, unsigned> dwords[] = {
            {"COM", 3}, {"LOGTF", 1}, {"CHRTT", 65546}, {"HIST", 0}, {"SOUND", 1}, {"MAXIMIZE", 0}};
        for (auto [name, value] : dwords)
            ASSERT_EQ(RegWriteULong(REGKEY_HKLM, kKey, name, value, 0), 0) << name;
        ASSERT_EQ(RegWriteString(REGKEY_HKLM, kKey, "MEMFILE", memFile), 0);
        ASSERT_EQ(RegWriteULong(REGKEY_HKLM, kKey, "LALEN", 1, 0), 0);
        ASSERT_EQ(RegWriteULong(REGKEY_HKLM, kKey, "HALEN", 0, 0), 0);
    }
};

}  // namespace

// The expected bytes show the write format: a header line, a blank line, the key in brackets, the
// values in the order they were first written, and a closing blank line, all ended by CR LF.
// Backslashes and quotes inside a string are escaped with a backslash.
TEST_F(RegistryTest, SettingsRoundTripThroughTheExportFormat)
{
    saveSettings("C:\\data\\mem \"1\".txt");
    EXPECT_EQ(fileBytes(),
              QByteArray("Windows Registry Editor Version 5.00\r\n"
                         "\r\n"
                         "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Korvu\\TQ7xx Access]\r\n"
                         "\"COM\"=dword:00000003\r\n"
                         "\"LOGTF\"=dword:00000001\r\n"
                         "\"CHRTT\"=dword:0001000a\r\n"
                         "\"HIST\"=dword:00000000\r\n"
                         "\"SOUND\"=dword:00000001\r\n"
                         "\"MAXIMIZE\"=dword:00000000\r\n"
                         "\"MEMFILE\"=\"C:\\\\data\\\\mem \\\"1\\\".txt\"\r\n"
                         "\"LALEN\"=dword:00000001\r\n"
                         "\"HALEN\"=dword:00000000\r\n"
                         "\r\n"));

    int subKeys = -1, values = -1, maxSub = -1, maxName = -1, maxData = -1;
    ASSERT_EQ(RegQueryInfoOnKey(REGKEY_HKLM, kKey, &subKeys, &values, &maxSub, &maxName, &maxData), 0);
    EXPECT_EQ(subKeys, 0);
    EXPECT_EQ(values, 9);
    EXPECT_EQ(maxName, 8);    // "MAXIMIZE"
    // The path "C:\data\mem "1".txt" has 19 characters, so the 20 counts its terminating zero.
    EXPECT_EQ(maxData, 20);   // the path and its zero

    unsigned chrtt = 0;
    ASSERT_EQ(RegReadULong(REGKEY_HKLM, kKey, "CHRTT", &chrtt, 0), 0);
    EXPECT_EQ(chrtt, 65546u);
    // The cast keeps the low 16 bits, 0x000a, which is 10.
    EXPECT_EQ(static_cast<uint16_t>(chrtt), 10);
    unsigned char path[260];
    unsigned size = 0;
    ASSERT_EQ(RegReadString(REGKEY_HKLM, kKey, "MEMFILE", path, sizeof path, &size), 0);
    EXPECT_STREQ(reinterpret_cast<char *>(path), "C:\\data\\mem \"1\".txt");
    // The returned size counts the terminating zero, as maxData does.
    EXPECT_EQ(size, 20u);

    // Saving again over the key keeps the order and the count; a changed type
    // stays in its place.
    saveSettings("");
    // Rewriting HIST as a string keeps its fourth position and changes only its type, as the types
    // array below checks.
    ASSERT_EQ(RegWriteString(REGKEY_HKLM, kKey, "HIST", "yes"), 0);
    const char *order[] = {"COM", "LOGTF", "CHRTT", "HIST", "SOUND", "MAXIMIZE", "MEMFILE", "LALEN", "HALEN"};
    const int types[] = {_REG_DWORD, _REG_DWORD, _REG_DWORD, _REG_SZ, _REG_DWORD, _REG_DWORD, _REG_SZ, _REG_DWORD, _REG_DWORD};
    for (int i = 0; i < 9; ++i) {
        char name[260];
        int nameSize = sizeof name;
        unsigned char data[512];
        unsigned dataSize = sizeof data;
        int type = 0;
        // Index i enumerates values in file order. nameSize comes back as the name length without
        // its terminator.
        ASSERT_EQ(RegEnumerateValue(REGKEY_HKLM, kKey, i, name, &nameSize, data, &dataSize, &type), 0);
        EXPECT_STREQ(name, order[i]);
        EXPECT_EQ(nameSize, static_cast<int>(std::strlen(order[i])));
        EXPECT_EQ(type, types[i]) << order[i];
    }
    // Index 9 is one past the last of the nine values. Null data, size and type pointers are
    // accepted when only the end is probed.
    char name[260];
    int nameSize = sizeof name;
    EXPECT_EQ(RegEnumerateValue(REGKEY_HKLM, kKey, 9, name, &nameSize, nullptr, nullptr, nullptr),
              REG_ERR_NO_MORE_VALUES);
}

TEST_F(RegistryTest, ReadsAFileWrittenByHand)
{
    // The planted file has a byte-order mark, LF line ends, a comment line, a parent key with no
    // values, a lower-case value name, a default value, a hex value continued on a second line, a
    // hex(1) string, and a value that is set and then deleted by "=-". That leaves four values:
    // com, the default, BLOB and LINES.
    writeFile("\xEF\xBB\xBFWindows Registry Editor Version 5.00\n\n"
              "; settings of an older installation\n"
              "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Korvu]\n\n"
              "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Korvu\\TQ7xx Access]\n"
              "\"com\"=dword:0000000C\n"
              "@=\"default\"\n"
              "\"BLOB\"=hex:01,02,\\\n"
              "  03,ff\n"
              "\"LINES\"=hex(1):61,0a,62,00\n"
              "\"GONE\"=\"x\"\n"
              "\"GONE\"=-\n");
    int subKeys = 0, values = 0;
    // The parent key counts the key below it as its one subkey, even though its own section lists
    // no values.
    ASSERT_EQ(RegQueryInfoOnKey(REGKEY_HKLM, "SOFTWARE\\Korvu", &subKeys, &values, nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(subKeys, 1);
    EXPECT_EQ(values, 0);
    ASSERT_EQ(RegQueryInfoOnKey(REGKEY_HKLM, kKey, nullptr, &values, nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(values, 4);

    unsigned com = 0;
    // Key path and value name are both matched without regard to case.
    ASSERT_EQ(RegReadULong(REGKEY_HKLM, "software\\korvu\\tq7xx access", "COM", &com, 0), 0);
    EXPECT_EQ(com, 12u);
    unsigned char data[16] = {};
    unsigned size = sizeof data;
    int type = 0;
    char name[32];
    int nameSize = sizeof name;
    // Index 2 is BLOB, after com and the default value, following file order.
    ASSERT_EQ(RegEnumerateValue(REGKEY_HKLM, kKey, 2, name, &nameSize, data, &size, &type), 0);
    EXPECT_STREQ(name, "BLOB");
    EXPECT_EQ(type, _REG_BINARY);
    // The continuation line is joined, giving four bytes in all.
    EXPECT_EQ(QByteArray(reinterpret_cast<char *>(data), static_cast<int>(size)), QByteArray("\x01\x02\x03\xff"));
    unsigned char text[16];
    // The hex(1) bytes are a string, and its trailing 00 ends it.
    ASSERT_EQ(RegReadString(REGKEY_HKLM, kKey, "LINES", text, sizeof text, &size), 0);
    EXPECT_STREQ(reinterpret_cast<char *>(text), "a\nb");

    // A string with a line break survives a rewrite of the file.
    ASSERT_EQ(RegWriteULong(REGKEY_HKLM, kKey, "COM", 2, 0), 0);
    std::memset(text, 0, sizeof text);
    ASSERT_EQ(RegReadString(REGKEY_HKLM, kKey, "LINES", text, sizeof text, &size), 0);
    EXPECT_STREQ(reinterpret_cast<char *>(text), "a\nb");
}

// What a hand edit may hold: the editor's own format allows fewer dword
// digits, upper-case hex, blank lines, comments and indentation. A value that
// cannot be read still counts, its read fails, and the values around it are
// read; a rewrite gives the unreadable line back until the value is written.
struct HandEdit {
    const char *name;
    const char *line;      // the line that stands for "SOUND"
    int expected;          // RegReadULong of "SOUND"
    unsigned value;        // when read
};

void PrintTo(const HandEdit &c, std::ostream *os) { *os << c.name; }

// The parameter picks the line planted for SOUND. The fixture supplies the folder cleanup.
class RegistryHandEdit : public RegistryTest, public ::testing::WithParamInterface<HandEdit> {};

TEST_P(RegistryHandEdit, EachValueStandsOnItsOwn)
{
    const HandEdit &c = GetParam();
    // Around the case line sit a blank line of spaces, a tab-indented comment, a short COM dword,
    // and a HALEN line with leading and trailing spaces.
    writeFile(QByteArray("Windows Registry Editor Version 5.00\r\n"
                         "  \r\n"
                         "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Korvu\\TQ7xx Access]\r\n"
                         "\"COM\"=dword:3\r\n"
                         "\t; the unit on the bench\r\n"
                         "\r\n") +
              c.line + "\r\n"
              "  \"HALEN\"=dword:0000001F  \r\n");
    int values = 0;
    ASSERT_EQ(RegQueryInfoOnKey(REGKEY_HKLM, kKey, nullptr, &values, nullptr, nullptr, nullptr), 0);
    // SOUND counts as a value even when its line cannot be read.
    EXPECT_EQ(values, 3);
    unsigned com = 0, halen = 0, sound = 4242;
    EXPECT_EQ(RegReadULong(REGKEY_HKLM, kKey, "COM", &com, 0), 0);
    EXPECT_EQ(com, 3u);
    EXPECT_EQ(RegReadULong(REGKEY_HKLM, kKey, "HALEN", &halen, 0), 0);
    EXPECT_EQ(halen, 31u);
    EXPECT_EQ(RegReadULong(REGKEY_HKLM, kKey, "SOUND", &sound, 0), c.expected);
    // On a failed read the target keeps its 4242.
    EXPECT_EQ(sound, c.expected == 0 ? c.value : 4242u);

    // Writing another value rewrites the file. An unreadable SOUND line is carried over trimmed
    // until SOUND itself is written, which then replaces it.
    ASSERT_EQ(RegWriteULong(REGKEY_HKLM, kKey, "COM", 4, 0), 0);
    if (c.expected != 0) {
        EXPECT_TRUE(fileBytes().contains(QByteArray(c.line).trimmed() + "\r\n")) << fileBytes().constData();
        ASSERT_EQ(RegWriteULong(REGKEY_HKLM, kKey, "SOUND", 1, 0), 0);
        EXPECT_FALSE(fileBytes().contains(QByteArray(c.line).trimmed() + "\r\n")) << fileBytes().constData();
    }
    sound = 0;
    EXPECT_EQ(RegReadULong(REGKEY_HKLM, kKey, "SOUND", &sound, 0), 0);
    EXPECT_EQ(sound, c.expected == 0 ? c.value : 1u);
    ASSERT_EQ(RegQueryInfoOnKey(REGKEY_HKLM, kKey, nullptr, &values, nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(values, 3);
}

INSTANTIATE_TEST_SUITE_P(
    Lines, RegistryHandEdit,
    ::testing::Values(HandEdit{"oneDigit", "\"SOUND\"=dword:1", 0, 1},
                      HandEdit{"upperCase", "\"SOUND\"=DWORD:00ABCDEF", 0, 0xABCDEF},
                      HandEdit{"indentedWithSpaceAfter", "   \"SOUND\"=dword:0a \t", 0, 10},
                      HandEdit{"noDigits", "\"SOUND\"=dword:", REG_ERR_WRONG_TYPE, 0},
                      HandEdit{"nineDigits", "\"SOUND\"=dword:000000001", REG_ERR_WRONG_TYPE, 0},
                      HandEdit{"notHex", "\"SOUND\"=dword:yes", REG_ERR_WRONG_TYPE, 0},
                      HandEdit{"decimalSign", "\"SOUND\"=dword:-1", REG_ERR_WRONG_TYPE, 0},
                      HandEdit{"unterminatedText", "\"SOUND\"=\"on", REG_ERR_WRONG_TYPE, 0},
                      HandEdit{"badHexBytes", "\"SOUND\"=hex:0g,01", REG_ERR_WRONG_TYPE, 0},
                      HandEdit{"unknownType", "\"SOUND\"=qword:1", REG_ERR_WRONG_TYPE, 0}),
    [](const ::testing::TestParamInfo<HandEdit> &info) { return info.param.name; });

// Lines that are no value at all, and keys whose header cannot be read, are
// passed over; the rest of the file is read.
TEST_F(RegistryTest, LinesThatNameNoValueArePassedOver)
{
    // The REGEDIT4 header is accepted. The first key header lacks its closing bracket, so its COM
    // line belongs to no key and that key does not exist. The unquoted COM and the stray sentence
    // name no value, so only LOGTF counts.
    writeFile("REGEDIT4\n"
              "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Broken\n"
              "\"COM\"=dword:00000009\n"
              "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Korvu\\TQ7xx Access]\n"
              "COM=dword:00000007\n"
              "a line typed into the wrong window\n"
              "\"LOGTF\"=dword:00000001\n");
    int values = 0;
    ASSERT_EQ(RegQueryInfoOnKey(REGKEY_HKLM, kKey, nullptr, &values, nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(values, 1);
    unsigned value = 0;
    EXPECT_EQ(RegReadULong(REGKEY_HKLM, kKey, "LOGTF", &value, 0), 0);
    EXPECT_EQ(value, 1u);
    EXPECT_EQ(RegReadULong(REGKEY_HKLM, "SOFTWARE\\Broken", "COM", &value, 0), REG_ERR_NO_KEY);

    // What the user typed into the key is still there after a rewrite.
    ASSERT_EQ(RegWriteULong(REGKEY_HKLM, kKey, "HALEN", 1, 0), 0);
    // The stray line survives the rewrite, and HALEN makes two values.
    EXPECT_TRUE(fileBytes().contains("\r\na line typed into the wrong window\r\n")) << fileBytes().constData();
    ASSERT_EQ(RegQueryInfoOnKey(REGKEY_HKLM, kKey, nullptr, &values, nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(values, 2);
}

// asString chooses RegReadString, with bufferSize as its capacity, instead of RegReadULong.
// expected is the error code.
struct ReadFailure {
    const char *name;
    const char *subKey;
    const char *value;
    bool asString;
    unsigned bufferSize;
    int expected;
};

void PrintTo(const ReadFailure &c, std::ostream *os)
{
    *os << c.name;
}

class RegistryReadFailure : public RegistryTest, public ::testing::WithParamInterface<ReadFailure> {};

TEST_P(RegistryReadFailure, FailsAndLeavesTheTargetUnchanged)
{
    // A 300-character MEMFILE overflows a 260-byte buffer. COMTEXT gives a string to read as a
    // number.
    saveSettings(std::string(300, 'p').c_str());
    ASSERT_EQ(RegWriteString(REGKEY_HKLM, kKey, "COMTEXT", "COM5"), 0);
    const ReadFailure &c = GetParam();
    if (c.asString) {
        unsigned char buffer[400];
        // The 0xA5 fill shows any byte written into the buffer by a failing read.
        std::memset(buffer, 0xA5, sizeof buffer);
        unsigned realSize = 0;
        EXPECT_EQ(RegReadString(REGKEY_HKLM, c.subKey, c.value, buffer, c.bufferSize, &realSize), c.expected);
        for (unsigned char b : buffer) {
            ASSERT_EQ(b, 0xA5);
        }
        if (c.expected == REG_ERR_BUFFER_TOO_SMALL) {
            // 301 is the 300 characters plus the terminator, the size a caller would need.
            EXPECT_EQ(realSize, 301u);
        }
    } else {
        unsigned value = 4242;
        EXPECT_EQ(RegReadULong(REGKEY_HKLM, c.subKey, c.value, &value, 0), c.expected);
        EXPECT_EQ(value, 4242u);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RegistryReadFailure,
    ::testing::Values(ReadFailure{"longPathIn260", kKey, "MEMFILE", true, 260, REG_ERR_BUFFER_TOO_SMALL},
                      ReadFailure{"missingKey", "SOFTWARE\\Other", "COM", false, 0, REG_ERR_NO_KEY},
                      ReadFailure{"missingValue", kKey, "NOPE", false, 0, REG_ERR_NO_VALUE},
                      ReadFailure{"stringAsNumber", kKey, "COMTEXT", false, 0, REG_ERR_WRONG_TYPE},
                      ReadFailure{"numberAsString", kKey, "COM", true, 260, REG_ERR_WRONG_TYPE}),
    [](const ::testing::TestParamInfo<ReadFailure> &info) { return info.param.name; });

// The checks below show that a write goes to a new file that takes the old one's place. A failure
// leaves the old bytes and leaves no extra file in the folder.
TEST_F(RegistryTest, AFailedWriteLeavesTheOldFileWhole)
{
    saveSettings("short");
    const QByteArray before = fileBytes();
    struct stat st {};
    ASSERT_EQ(::stat(registryFile().toLocal8Bit().constData(), &st), 0);
    const ino_t oldInode = st.st_ino;

    // A file-size limit below the new file's size makes the write fail half-way,
    // as a full disk would; root is not exempt from it.
    rlimit saved{};
    getrlimit(RLIMIT_FSIZE, &saved);
    // With SIGXFSZ ignored, a write past the size limit returns an error instead of ending the
    // process by the signal's default action.
    auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit small = saved;
    // The limit equals the current file's size. The same file with a 250-character MEMFILE is
    // longer, so the write stops part way.
    small.rlim_cur = static_cast<rlim_t>(before.size());
    setrlimit(RLIMIT_FSIZE, &small);
    const int rc = RegWriteString(REGKEY_HKLM, kKey, "MEMFILE", std::string(250, 'x').c_str());
    setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, oldHandler);

    EXPECT_EQ(rc, REG_ERR_WRITE_FAILED);
    EXPECT_EQ(fileBytes(), before);
    // Hidden files are listed too, so a partly written temporary file left behind would show here.
    EXPECT_EQ(QDir(configFolder()).entryList(QDir::Files | QDir::Hidden), QStringList{"registry.reg"});

    // A good write replaces the file by a new one rather than rewriting it.
    ASSERT_EQ(RegWriteString(REGKEY_HKLM, kKey, "MEMFILE", "other"), 0);
    ASSERT_EQ(::stat(registryFile().toLocal8Bit().constData(), &st), 0);
    // A new inode shows that the file was replaced, not written over in place.
    EXPECT_NE(st.st_ino, oldInode);
}

TEST_F(RegistryTest, AFileInAnotherFormatIsNeitherReadNorOverwritten)
{
    writeFile("this is not a registry export\n");
    unsigned value = 7;
    // Reading and writing both refuse the file. The file bytes and the caller's value stay as they
    // were.
    EXPECT_EQ(RegReadULong(REGKEY_HKLM, kKey, "COM", &value, 0), REG_ERR_BAD_FILE);
    EXPECT_EQ(RegWriteULong(REGKEY_HKLM, kKey, "COM", 1, 0), REG_ERR_BAD_FILE);
    EXPECT_EQ(fileBytes(), QByteArray("this is not a registry export\n"));
    EXPECT_EQ(value, 7u);
}

// The registry file is read only when it is a regular file of a sane size:
// a FIFO would block the read, a device would be read for ever. Such a file
// is treated as one in another format: neither read nor replaced.
TEST_F(RegistryTest, OnlyARegularFileOfBoundedSizeIsRead)
{
    struct Case {
        const char *name;
        void (*make)(const QByteArray &path);
    };
    // The three entries are a FIFO, a symbolic link to an endless device, and a file whose valid
    // header is followed by a 2 MiB comment line, so only its size is wrong.
    const Case cases[] = {
        {"FIFO", [](const QByteArray &p) { ASSERT_EQ(::mkfifo(p.constData(), 0644), 0); }},
        {"link to /dev/zero", [](const QByteArray &p) { ASSERT_EQ(::symlink("/dev/zero", p.constData()), 0); }},
        {"two megabytes", [](const QByteArray &p) {
             QFile f(QString::fromLocal8Bit(p));
             ASSERT_TRUE(f.open(QIODevice::WriteOnly));
             f.write("Windows Registry Editor Version 5.00\r\n");
             f.write(QByteArray(2 << 20, ';'));
             f.write("\r\n");
         }},
    };
    const QByteArray path = registryFile().toLocal8Bit();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QDir(configFolder()).removeRecursively();
        QDir().mkpath(configFolder());
        c.make(path);
        unsigned value = 7;
        ::alarm(30);  // a hang is a failure, not a stuck test run
        EXPECT_EQ(RegReadULong(REGKEY_HKLM, kKey, "COM", &value, 0), REG_ERR_BAD_FILE);
        EXPECT_EQ(RegQueryInfoOnKey(REGKEY_HKLM, kKey, nullptr, nullptr, nullptr, nullptr, nullptr),
                  REG_ERR_BAD_FILE);
        EXPECT_EQ(RegWriteULong(REGKEY_HKLM, kKey, "COM", 1, 0), REG_ERR_BAD_FILE);
        ::alarm(0);
        // Restarting alarm before each step turns a blocked open into a failed test run instead of
        // a hang.
        EXPECT_EQ(value, 7u);
        // Only registry.reg exists afterwards, so the refused write left no file of its own.
        EXPECT_EQ(QDir(configFolder()).entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot | QDir::Hidden),
                  QStringList{"registry.reg"});
    }
}

// Values of the serial map key are named by device path, and each holds the COM name as a
// zero-terminated string. The key does not take writes.
TEST_F(RegistryTest, TheSerialMapIsAnsweredFromThePortMap)
{
    const char *map = "HARDWARE\\DEVICEMAP\\SERIALCOMM";
    testsupport::PtyPeer peer;
    // PublishComLink links COM12 to the pseudo-terminal's device, so that device must appear in
    // the map.
    ASSERT_EQ(portmap::PublishComLink(12, peer.device()), 0);
    int values = 0;
    ASSERT_EQ(RegQueryInfoOnKey(REGKEY_HKLM, map, nullptr, &values, nullptr, nullptr, nullptr), 0);
    // The count follows the port map's own list, whatever other ports the machine has.
    EXPECT_EQ(values, static_cast<int>(portmap::ListSerialPorts().size()));

    bool found = false;
    for (int i = 0; i < values; ++i) {
        char name[260];
        int nameSize = sizeof name;
        unsigned char data[512];
        // The 0xFF fill proves that the zero checked below was written by the call.
        std::memset(data, 0xFF, sizeof data);
        unsigned dataSize = sizeof data;
        int type = 0;
        ASSERT_EQ(RegEnumerateValue(REGKEY_HKLM, map, i, name, &nameSize, data, &dataSize, &type), 0);
        EXPECT_EQ(type, _REG_SZ);
        EXPECT_EQ(data[dataSize - 1], 0) << "zero-terminated";
        EXPECT_EQ(std::strncmp(reinterpret_cast<char *>(data), "COM", 3), 0);
        if (peer.device() == name) {
            found = true;
            EXPECT_STREQ(reinterpret_cast<char *>(data), "COM12");
            // "COM12" is five characters plus its zero.
            EXPECT_EQ(dataSize, 6u);
        }
    }
    EXPECT_TRUE(found);
    // The refused write leaves no registry file behind at all.
    EXPECT_EQ(RegWriteString(REGKEY_HKLM, map, "/dev/ttyS9", "COM10"), REG_ERR_READ_ONLY);
    EXPECT_FALSE(QFileInfo::exists(registryFile()));
    portmap::RemoveComLink(12);
}
