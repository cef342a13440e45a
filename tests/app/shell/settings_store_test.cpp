// The settings store: the nine values read at start and written at quit, in
// the registry file a user may also edit by hand.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <ostream>
#include <string>

#include "monitor/monitor.h"
#include "shell/shell.h"
#include "unit/tq7xx.h"
#include "support/filesizelimit.h"
#include "support/folders.h"
#include "support/program.h"
#include "engine/toolbox.h"

using namespace testsupport;

namespace {

// Both the fixtures and the checks of what SaveStartUpParms wrote use this path; its ".bad"
// sibling is where a file that could not be parsed is set aside.
std::string RegistryFile()
{
    return configFolder() + "/tq7xx-access/registry.reg";
}


// A registry file holding the key with these value lines.
void WriteKey(const std::string &values)
{
    ::mkdir((configFolder() + "/tq7xx-access").c_str(), 0700);
    // Binary mode keeps the \r\n endings byte for byte. The stream is a temporary, so the file is
    // flushed and closed at the end of the statement, before the next GetStartUpParms reads it.
    std::ofstream(RegistryFile(), std::ios::binary)
        << "Windows Registry Editor Version 5.00\r\n\r\n"
           "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Korvu\\TQ7xx Access]\r\n"
        << values;
}

// Every value here differs from the one Defaults() sets, so a field left at its default shows up
// in a check. For example, CHRTT 0x3c reads as 60 against a default of 1, and HALEN 1 against 0.
// HALEN comes last, which lets eight_values drop just that line.
const std::string kNine = "\"COM\"=dword:00000003\r\n"
                          "\"LOGTF\"=dword:00000000\r\n"
                          "\"CHRTT\"=dword:0000003c\r\n"
                          "\"HIST\"=dword:00000000\r\n"
                          "\"SOUND\"=dword:00000000\r\n"
                          "\"MAXIMIZE\"=dword:00000001\r\n"
                          "\"MEMFILE\"=\"/home/tech/unit memory.txt\"\r\n"
                          "\"LALEN\"=dword:00000001\r\n"
                          "\"HALEN\"=dword:00000001\r\n";

// The warning text appears both as the popup text and, with a "WARN: " prefix, as the only log
// line.
const char kWarning[] = "Some program information could not be retrieved. Defaults will be used.";

class SettingsStore : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The registry file and its ".bad" copy are removed so every test begins as a first start.
        // comMgr is then reset because an earlier test may have loaded other values. Popups and
        // log are cleared so that ExpectWarning's count of exactly one sees only this test's
        // output.
        startProgram();
        ::unlink(RegistryFile().c_str());
        ::unlink((RegistryFile() + ".bad").c_str());
        Defaults();
        clearPopups();
        clearLog();
    }
    // Only the registry file is removed here; a ".bad" copy stays until the next SetUp deletes it.
    void TearDown() override { ::unlink(RegistryFile().c_str()); }
    // What the settings panel's defaults give.
    static void Defaults()
    {
        // These values mirror ExpectDefaults field for field, so a change to one must be made in
        // the other too.
        comMgr.comPort = 1;
        comMgr.logEnabled = 1;
        comMgr.timeBase = 1;
        comMgr.showHistory = 1;
        comMgr.soundEnabled = 1;
        comMgr.maximize = 0;
        // The whole buffer is zeroed, not only the first byte, so no tail of an earlier path
        // remains past the terminator.
        std::memset(comMgr.memFile, 0, sizeof comMgr.memFile);
        comMgr.loAlarmEnabled = 0;
        comMgr.hiAlarmEnabled = 0;
    }
    static void ExpectDefaults()
    {
        EXPECT_EQ(comMgr.comPort, 1);
        EXPECT_EQ(comMgr.logEnabled, 1);
        EXPECT_EQ(comMgr.timeBase, 1);
        EXPECT_EQ(comMgr.showHistory, 1);
        EXPECT_EQ(comMgr.soundEnabled, 1);
        EXPECT_EQ(comMgr.maximize, 0);
        EXPECT_STREQ(comMgr.memFile, "");
        EXPECT_EQ(comMgr.loAlarmEnabled, 0);
        EXPECT_EQ(comMgr.hiAlarmEnabled, 0);
    }
    static void ExpectWarning()
    {
        // ASSERT ends the test before popups()[0] is read when the count is wrong.
        ASSERT_EQ(popups().size(), 1u);
        EXPECT_EQ(popups()[0].title, "Warning");
        EXPECT_EQ(popups()[0].text, kWarning);
        // The log must hold this one line and nothing else, so GetStartUpParms may log only the
        // warning.
        EXPECT_EQ(logLines(), std::vector<std::string>{std::string("WARN: ") + kWarning});
    }
};

TEST_F(SettingsStore, AllNineValuesAreRead)
{
    WriteKey(kNine);
    GetStartUpParms();
    EXPECT_TRUE(popups().empty());
    EXPECT_EQ(comMgr.comPort, 3);
    EXPECT_EQ(comMgr.logEnabled, 0);
    // 0x3c is 60.
    EXPECT_EQ(comMgr.timeBase, 60);
    EXPECT_EQ(comMgr.showHistory, 0);
    EXPECT_EQ(comMgr.soundEnabled, 0);
    EXPECT_EQ(comMgr.maximize, 1);
    EXPECT_STREQ(comMgr.memFile, "/home/tech/unit memory.txt");
    // LALEN lands in loAlarmEnabled and HALEN in hiAlarmEnabled.
    EXPECT_EQ(comMgr.loAlarmEnabled, 1);
    EXPECT_EQ(comMgr.hiAlarmEnabled, 1);
}

struct KeyCase {
    const char *name;
    std::string values;   // the key's value lines; empty: no registry file
};

// GoogleTest calls this to name a case in failure messages instead of dumping the struct's bytes.
void PrintTo(const KeyCase &c, std::ostream *os) { *os << c.name; }

class KeyNotUsable : public SettingsStore, public ::testing::WithParamInterface<KeyCase> {};

TEST_P(KeyNotUsable, WarnsAndKeepsEveryDefault)
{
    // With empty values no file is written, and SetUp has already removed any old one, so this is
    // the first-start case.
    if (!GetParam().values.empty())
        WriteKey(GetParam().values);
    GetStartUpParms();
    ExpectWarning();
    ExpectDefaults();
}

// In every case the whole key is refused: one warning, and all nine defaults are kept, even when
// nine good values are present beside an extra one. eight_values cuts kNine at the start of the
// HALEN line, keeping LALEN's \r\n.
INSTANTIATE_TEST_SUITE_P(
    Keys, KeyNotUsable,
    ::testing::Values(KeyCase{"first_start", ""},
                      KeyCase{"ten_values", kNine + "\"EXTRA\"=dword:00000001\r\n"},
                      KeyCase{"eight_values", kNine.substr(0, kNine.rfind("\"HALEN\""))},
                      KeyCase{"not_a_registry_file", "this line is not a value\r\n"}),
    [](const ::testing::TestParamInfo<KeyCase> &info) { return std::string(info.param.name); });

TEST_F(SettingsStore, AValueOfTheWrongShapeKeepsItsDefaultSilently)
{
    std::string values = kNine;
    auto replace = [&](const std::string &from, const std::string &to) {
        values.replace(values.find(from), from.size(), to);
    };
    // A quoted string where a dword belongs.
    replace("\"COM\"=dword:00000003", "\"COM\"=\"3\"");
    // 0x0001000a keeps only its low 16 bits, 0x000a, so timeBase becomes 10 rather than being
    // refused.
    replace("\"CHRTT\"=dword:0000003c", "\"CHRTT\"=dword:0001000a");   // 65546
    // 300 characters cannot fit the memFile field, so the path is dropped and memFile stays empty.
    replace("\"/home/tech/unit memory.txt\"", "\"" + std::string(300, 'm') + "\"");
    WriteKey(values);
    GetStartUpParms();
    // None of these three values raises the warning that a refused key does.
    EXPECT_TRUE(popups().empty());
    EXPECT_EQ(comMgr.comPort, 1) << "a text where a number belongs";
    EXPECT_EQ(comMgr.timeBase, 10) << "the low 16 bits";
    EXPECT_STREQ(comMgr.memFile, "") << "a path longer than the field";
    EXPECT_EQ(comMgr.hiAlarmEnabled, 1) << "the values after them are still read";
}

struct SoundLine {
    const char *name;
    std::string line;   // stands in the key for the stored "SOUND"=dword:00000000
    int sound;          // what the start-up makes of it (the default is 1)
};

void PrintTo(const SoundLine &c, std::ostream *os) { *os << c.name; }

class OneHandEditedValue : public SettingsStore, public ::testing::WithParamInterface<SoundLine> {};

// A value written by hand, rightly or wrongly, costs at most itself: the eight
// others are read, nothing is reported and the file stays where it is.
TEST_P(OneHandEditedValue, CostsAtMostItsOwnValue)
{
    std::string values = kNine;
    const std::string from = "\"SOUND\"=dword:00000000\r\n";
    values.replace(values.find(from), from.size(), GetParam().line);
    // A comment line and a blank line between the key line and the values must be skipped without
    // any report.
    WriteKey("; edited by the technician\r\n\r\n" + values);
    GetStartUpParms();
    EXPECT_TRUE(popups().empty());
    // Neither a popup nor a log line may result.
    EXPECT_TRUE(logLines().empty());
    EXPECT_EQ(comMgr.soundEnabled, GetParam().sound);
    EXPECT_EQ(comMgr.comPort, 3);
    EXPECT_EQ(comMgr.timeBase, 60);
    EXPECT_EQ(comMgr.maximize, 1);
    EXPECT_STREQ(comMgr.memFile, "/home/tech/unit memory.txt");
    EXPECT_EQ(comMgr.hiAlarmEnabled, 1);

    // Saving after reading a hand-edited file must not move that file aside to ".bad".
    SaveStartUpParms();
    EXPECT_TRUE(popups().empty());
    EXPECT_NE(::access((RegistryFile() + ".bad").c_str(), F_OK), 0) << "nothing is set aside";
    // Resetting to the defaults first means the values checked next can only come from the file
    // just written.
    Defaults();
    GetStartUpParms();
    EXPECT_TRUE(popups().empty());
    // Whatever sound value was read, including the default 1 kept for a bad line, comes back
    // unchanged after a save and a read.
    EXPECT_EQ(comMgr.soundEnabled, GetParam().sound);
    EXPECT_EQ(comMgr.comPort, 3);
}

INSTANTIATE_TEST_SUITE_P(
    Lines, OneHandEditedValue,
    ::testing::Values(SoundLine{"one_digit", "\"SOUND\"=dword:0\r\n", 0},
                      SoundLine{"upper_case_and_blanks", "\r\n  \"SOUND\"=dword:0000000A \r\n\r\n", 10},
                      SoundLine{"no_digits", "\"SOUND\"=dword:\r\n", 1},
                      SoundLine{"not_a_number", "\"SOUND\"=dword:off\r\n", 1},
                      SoundLine{"unterminated_text", "\"SOUND\"=\"0\r\n", 1}),
    [](const ::testing::TestParamInfo<SoundLine> &info) { return std::string(info.param.name); });

TEST_F(SettingsStore, SavedValuesComeBackAtTheNextStartAndHandEditsAreRead)
{
    comMgr.comPort = 12;
    comMgr.logEnabled = 0;
    comMgr.timeBase = 24;
    comMgr.showHistory = 0;
    comMgr.soundEnabled = 0;
    comMgr.maximize = 1;
    // Backslashes and embedded quotes must survive the writer's escaping and the reader's
    // unescaping unchanged.
    std::strcpy(comMgr.memFile, "C:\\Data\\\"quoted\" memory.txt");
    comMgr.loAlarmEnabled = 1;
    comMgr.hiAlarmEnabled = 1;
    SaveStartUpParms();
    EXPECT_TRUE(popups().empty());

    // Edited by hand between two runs.
    std::string text = fileBytes(RegistryFile());
    const std::string from = "\"HIST\"=dword:00000000";
    // The save must write HIST in exactly this form; if it does not, the message shows the whole
    // file.
    ASSERT_NE(text.find(from), std::string::npos) << text;
    text.replace(text.find(from), from.size(), "\"HIST\"=dword:00000001");
    // This rewrites the edited bytes in binary mode, just as a hand edit would leave them.
    std::ofstream(RegistryFile(), std::ios::binary) << text;

    Defaults();
    GetStartUpParms();
    EXPECT_TRUE(popups().empty());
    EXPECT_EQ(comMgr.comPort, 12);
    EXPECT_EQ(comMgr.logEnabled, 0);
    EXPECT_EQ(comMgr.timeBase, 24);
    EXPECT_EQ(comMgr.showHistory, 1);
    EXPECT_EQ(comMgr.soundEnabled, 0);
    EXPECT_EQ(comMgr.maximize, 1);
    EXPECT_STREQ(comMgr.memFile, "C:\\Data\\\"quoted\" memory.txt");
    EXPECT_EQ(comMgr.loAlarmEnabled, 1);
    EXPECT_EQ(comMgr.hiAlarmEnabled, 1);
}

// A port number that names no port is read as stored (its start says why it
// failed), but the quit writes back the port the program uses, so the failure
// does not come back at every start.
TEST_F(SettingsStore, APortNumberThatNamesNoPortIsNotWrittenBack)
{
    // The stored values are ffffffff, 0 and 0x3e9 (1001).
    for (const char *stored : {"ffffffff", "00000000", "000003e9"}) {
        SCOPED_TRACE(stored);
        // Reset on each pass so that one pass's values do not carry into the next.
        Defaults();
        std::string values = kNine;
        const std::string from = "\"COM\"=dword:00000003";
        values.replace(values.find(from), from.size(), std::string("\"COM\"=dword:") + stored);
        WriteKey(values);
        GetStartUpParms();
        // The cast makes ffffffff compare as 4294967295, the same number stoul gives, even though
        // comPort is signed.
        EXPECT_EQ(static_cast<unsigned int>(comMgr.comPort), std::stoul(stored, nullptr, 16));
        SaveStartUpParms();
        // The save writes COM as 1, not the stored number, while the other values are written as
        // they were read.
        EXPECT_NE(fileBytes(RegistryFile()).find("\"COM\"=dword:00000001"), std::string::npos)
            << fileBytes(RegistryFile());
        EXPECT_NE(fileBytes(RegistryFile()).find("\"LOGTF\"=dword:00000000"), std::string::npos)
            << "the other values as they were";
    }
}

TEST_F(SettingsStore, TheRunFileSettingsAreKeptBesideTheNineValues)
{
    // A first start: the panel file's defaults, and the nine's warning alone.
    runFileSettings = RunFileSettings{0, "elsewhere", 0};
    // First start: run-file settings that were set to non-default values are replaced by keepCsv
    // 1, folder "runs" and resume 1. The only popup is the nine-value warning.
    GetStartUpParms();
    ExpectWarning();
    EXPECT_EQ(runFileSettings.keepCsv, 1);
    EXPECT_STREQ(runFileSettings.folder, "runs");
    EXPECT_EQ(runFileSettings.resume, 1);

    runFileSettings = RunFileSettings{0, "/data/TQ runs", 0};
    clearPopups();
    SaveStartUpParms();
    EXPECT_TRUE(popups().empty());
    int values = 0;
    // The key must still hold exactly nine values after the save, so the run-file settings are
    // stored elsewhere. A tenth value would make the next start refuse the key, as the ten_values
    // case shows.
    ASSERT_EQ(RegQueryInfoOnKey(REGKEY_HKLM, "SOFTWARE\\Korvu\\TQ7xx Access", nullptr, &values,
                                nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(values, 9) << fileBytes(RegistryFile());

    // The settings are value-initialised, so every field checked next must come from the save.
    runFileSettings = RunFileSettings{};
    clearLog();
    GetStartUpParms();
    EXPECT_TRUE(popups().empty()) << popups().front().text;
    EXPECT_EQ(runFileSettings.keepCsv, 0);
    EXPECT_STREQ(runFileSettings.folder, "/data/TQ runs");
    EXPECT_EQ(runFileSettings.resume, 0);
    // Reset so later tests do not inherit these settings.
    runFileSettings = RunFileSettings{};
}

TEST_F(SettingsStore, AFileThatCannotBeParsedIsKeptBesideTheNewOne)
{
    const std::string garbage = "not a registry file at all\r\n";
    ::mkdir((configFolder() + "/tq7xx-access").c_str(), 0700);
    // Raw bytes with no header or key line.
    std::ofstream(RegistryFile(), std::ios::binary) << garbage;
    GetStartUpParms();
    ExpectWarning();
    SaveStartUpParms();
    // The count is still the single warning from the read; the save adds no popup of its own.
    EXPECT_EQ(popups().size(), 1u) << "the save succeeds";
    // The unparsable bytes are kept unchanged beside the new file.
    EXPECT_EQ(fileBytes(RegistryFile() + ".bad"), garbage);
    Defaults();
    clearPopups();
    // The file written by the save is read at the next start without a warning.
    GetStartUpParms();
    EXPECT_TRUE(popups().empty());
}

TEST_F(SettingsStore, AWriteThatFailsPartWayIsReportedOnceAndKeepsWhatWasWritten)
{
    {
        // The limit is scoped to the save, so the file can be read afterwards. The values saved
        // are the ones Defaults() set in SetUp.
        FileSizeLimit limit(150);   // the header, the key and the first values
        SaveStartUpParms();
    }

    // A failure part way through the save still gives exactly one popup and one log line.
    ASSERT_EQ(popups().size(), 1u);
    EXPECT_EQ(popups()[0].title, "Error");
    EXPECT_EQ(popups()[0].text, "Some program information could not be saved.");
    EXPECT_EQ(countLog("ERR : Some program information could not be saved."), 1);
    const std::string text = fileBytes(RegistryFile());
    // The partial file is kept: the first value written is there, and HALEN, the last, is not.
    EXPECT_NE(text.find("\"COM\"=dword:00000001"), std::string::npos) << text;
    EXPECT_EQ(text.find("\"HALEN\""), std::string::npos) << text;
}

}  // namespace
