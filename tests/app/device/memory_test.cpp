// Downloading and erasing the unit's memory against the simulated unit: the
// file's blocks, the record count, the questions, and a transfer that the
// receive path must leave alone.
#include <gtest/gtest.h>

#include <QFile>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "unit/comms.h"
#include "device/device.h"
#include "device/memory_internal.h"
#include "shell/messages.h"
#include "shell/shell.h"
#include "unit/tq7xx.h"
#include "engine/rs232.h"
#include "engine/ui.h"
#include "support/folders.h"
#include "support/program.h"
#include "support/sim.h"
#include "support/wait.h"
#include "testing/testing.h"
#include "tq7xx_uir.h"

using namespace testsupport;
using engine::testing::PopupAnswer;
using engine::testing::PopupKind;
using engine::testing::PopupRequest;

namespace {

// The port number the simulated unit is opened on; TearDown closes it.
constexpr int kPort = 11;




class Memory : public ::testing::Test {
protected:
    // Each test starts with no target file and an empty wire log, so Sent sees only this test's
    // commands. memFile is cleared and View is dimmed, so that a successful download has to set
    // the first and undim the second. The default answer is yes.
    void SetUp() override
    {
        startProgram();
        target = scratchFolder() + "/memory.txt";
        ::unlink(target.c_str());
        wireLog = QString::fromStdString(scratchFolder() + "/wire-memory.log");
        QFile::remove(wireLog);
        comMgr.comPort = kPort;
        comMgr.memFile[0] = '\0';
        SetCtrlAttribute(settingsPanel, SETTINGS_VIEW, ATTR_DIMMED, 1);
        Answer(true);
        clearPopups();
        clearLog();
    }
    void TearDown() override
    {
        // The download limit goes back to 16 MiB because one test lowers it. The port is closed
        // before the simulator is destroyed.
        memory_testing::SetDownloadLimit(16LL * 1024 * 1024);
        setPopupAnswerer({});
        CloseCom(kPort);
        sim.reset();
    }
    void StartSim(const std::string &memory, QStringList extra = {})
    {
        // The memory text is written to a file and handed to the simulator with --memory-file. The
        // port is then opened at 9600 baud only after the simulator reports ready.
        const std::string file = scratchFolder() + "/unit-memory.bin";
        std::ofstream(file, std::ios::binary) << memory;
        extra << "--memory-file" << QString::fromStdString(file);
        sim = std::make_unique<Sim>(kPort, extra, wireLog);
        ASSERT_TRUE(sim->ready());
        ASSERT_EQ(OpenTheComport(kPort, 9600), 0);
    }
    // The file dialog chooses `target`; the question is answered yes or no.
    void Answer(bool yes)
    {
        const std::string path = target;
        // File selection gets `path`, and a confirmation gets button 1 for yes or 0 for no. Any
        // other kind of popup gets a default-constructed answer.
        setPopupAnswerer([path, yes](const PopupRequest &r) {
            PopupAnswer a;
            if (r.kind == PopupKind::FileSelect)
                a.path = path;
            if (r.kind == PopupKind::Confirm)
                a.button = yes ? 1 : 0;
            return a;
        });
    }
    static void Download()
    {
        ::Download(settingsPanel, SETTINGS_MEMORY_A, EVENT_COMMIT, nullptr, 0, 0);
    }
    // The commands the simulator received, as recovered from its wire log.
    std::vector<std::string> Sent() const { return commandsReceived(readWireLog(wireLog)); }
    std::string LastPopup() const { return popups().empty() ? "" : popups().back().text; }

    std::string target;
    QString wireLog;
    std::unique_ptr<Sim> sim;
};

// Blocks are 400 bytes: the 1000 bytes of memory fill three of them, 1200 bytes in all, with the
// last 200 bytes being zeros. A single "D0\r" must be the only command sent.
TEST_F(Memory, ThousandBytesArriveAsThreeZeroFilledBlocks)
{
    std::string memory;
    // Lines are added until there are at least 1000 bytes, then the text is cut to exactly 1000,
    // so the last line is incomplete.
    for (int i = 0; memory.size() < 1000; ++i)
        memory += "0" + std::to_string(i % 10) + ",03/14/2024,10:00:01,IR,75,F,E,0.95\r\n";
    memory.resize(1000);
    StartSim(memory);
    Download();
    const std::string file = fileBytes(target);
    ASSERT_EQ(file.size(), 1200u);
    EXPECT_EQ(file.substr(0, 1000), memory);
    EXPECT_EQ(file.substr(1000), std::string(200, '\0'));
    EXPECT_EQ(Sent(), std::vector<std::string>{"D0\r"});
    EXPECT_STREQ(comMgr.memFile, target.c_str());
}

TEST_F(Memory, TenLinesAreTenRecordsAndTheFileCanBeViewed)
{
    std::string memory;
    for (int i = 1; i <= 10; ++i)
        memory += std::to_string(i) + ",03/14/2024,10:00:01,IR,75,F\r\n";
    StartSim(memory);
    Download();
    ASSERT_FALSE(popups().empty());
    EXPECT_EQ(popups().back().title, "Success");
    // Ten CR LF-ended lines count as ten records. The same text must appear once in the log and as
    // a Success popup.
    EXPECT_EQ(LastPopup(), "Memory download complete with 10 records.");
    EXPECT_EQ(countLog("INFO: Memory download complete with 10 records."), 1);
    int dimmed = 1;
    GetCtrlAttribute(settingsPanel, SETTINGS_VIEW, ATTR_DIMMED, &dimmed);
    EXPECT_EQ(dimmed, 0);
    int visible = 1;
    GetPanelAttribute(magicmsg__, ATTR_VISIBLE, &visible);
    EXPECT_EQ(visible, 0) << "the busy message is gone";
}

// A file name is the file system's, not a text of the program: the name the
// user chose (here UTF-8, the locale's encoding) is the one written on disk,
// kept in the settings and handed to the viewer, byte for byte.
struct ChosenName {
    // `name` labels the test, and `file` is the UTF-8 file name that is created under the scratch
    // folder.
    const char *name;
    const char *file;
};

void PrintTo(const ChosenName &c, std::ostream *os) { *os << c.name; }

class ChosenNames : public Memory, public ::testing::WithParamInterface<ChosenName> {
protected:
    // PATH is restored only if the test got as far as saving it. The registry file written by
    // SaveStartUpParms is removed so that it does not reach later tests.
    void TearDown() override
    {
        if (!savedPath.isNull())
            qputenv("PATH", savedPath);
        ::unlink((configFolder() + "/tq7xx-access/registry.reg").c_str());
        Memory::TearDown();
    }
    QByteArray savedPath;
};

TEST_P(ChosenNames, ReachTheDiskTheSettingsAndTheViewerUnchanged)
{
    target = scratchFolder() + "/" + GetParam().file;
    ::unlink(target.c_str());
    Answer(true);
    StartSim("1,03/14/2024,10:00:01,IR,75,F\r\n");
    Download();
    EXPECT_EQ(LastPopup(), "Memory download complete with 1 records.");
    // One short line still makes one full 400-byte block.
    EXPECT_EQ(fileBytes(target).size(), 400u) << "written under the chosen name";
    EXPECT_STREQ(comMgr.memFile, target.c_str());

    SaveStartUpParms();
    const std::string registry = fileBytes(configFolder() + "/tq7xx-access/registry.reg");
    // The setting is stored as "MEMFILE"="path" followed by CR LF. memFile is then cleared and
    // loaded back to prove the name survives the round trip byte for byte.
    EXPECT_NE(registry.find("\"MEMFILE\"=\"" + target + "\"\r\n"), std::string::npos) << registry;
    comMgr.memFile[0] = '\0';
    GetStartUpParms();
    EXPECT_STREQ(comMgr.memFile, target.c_str());

    // The desktop's opener, stood in for by one that notes its argument.
    const std::string bin = scratchFolder() + "/opener-" + GetParam().name;
    ::mkdir(bin.c_str(), 0700);
    const std::string opener = bin + "/xdg-open";
    // The script writes its first argument to a temporary file and renames it to .arg, so
    // waitUntil never sees a half-written file.
    std::ofstream(opener) << "#!/bin/sh\nprintf '%s' \"$1\" > \"$0.tmp\" && mv \"$0.tmp\" \"$0.arg\"\n";
    ASSERT_EQ(::chmod(opener.c_str(), 0700), 0);
    ::unlink((opener + ".arg").c_str());
    savedPath = qgetenv("PATH");
    qputenv("PATH", QByteArray::fromStdString(bin) + ":" + savedPath);
    ViewCB(settingsPanel, SETTINGS_VIEW, EVENT_COMMIT, nullptr, 0, 0);
    ASSERT_TRUE(waitUntil([&] { return pathExists(opener + ".arg"); }, 5000));
    EXPECT_EQ(fileBytes(opener + ".arg"), target);

    // No opener at all: View says so and where the file is, instead of nothing.
    qputenv("PATH", QByteArray::fromStdString(scratchFolder() + "/no-programs-here"));
    const size_t before = popups().size();
    ViewCB(settingsPanel, SETTINGS_VIEW, EVENT_COMMIT, nullptr, 0, 0);
    qputenv("PATH", savedPath);
    ASSERT_EQ(popups().size(), before + 1);
    EXPECT_EQ(popups().back().text.rfind("No text viewer could be started. The memory file is ", 0), 0u)
        << popups().back().text;
}

INSTANTIATE_TEST_SUITE_P(
    Names, ChosenNames,
    ::testing::Values(ChosenName{"accented", "\xC3\xA9" "1.txt"},
                      ChosenName{"cyrillic", "\xD0\x9F\xD0\xB0\xD0\xBC\xD1\x8F\xD1\x82\xD1\x8C.txt"},
                      ChosenName{"cjk", "\xE8\xA8\x98\xE6\x86\xB6.txt"},
                      ChosenName{"space", "unit memory.txt"}),
    [](const ::testing::TestParamInfo<ChosenName> &info) { return std::string(info.param.name); });

TEST_F(Memory, ASilentUnitGivesAnEmptyFileAndNoNegativeCount)
{
    // A silent unit still leaves a file, empty, and a count of 0.
    StartSim("", {"--fault", "silent"});
    Download();
    EXPECT_TRUE(pathExists(target));
    EXPECT_EQ(fileBytes(target), "");
    EXPECT_EQ(LastPopup(), "Memory download complete with 0 records.");
}

TEST_F(Memory, NoToTheQuestionKeepsAnExistingFileAndSendsNothing)
{
    // The existing file's content must stay as it is, no command may reach the line, and memFile
    // stays empty.
    std::ofstream(target, std::ios::binary) << "last week's download";
    StartSim("1,2,3\r\n");
    Answer(false);
    Download();
    EXPECT_EQ(fileBytes(target), "last week's download");
    EXPECT_TRUE(Sent().empty());
    EXPECT_STREQ(comMgr.memFile, "");
}

TEST_F(Memory, MemoryTextFullOfTheEventCharacterArrivesIntact)
{
    // Every "d" would fire the receive callback, which must not take bytes
    // out of the transfer while it runs.
    std::string memory;
    // 30 lines of 26 bytes each, 780 bytes in all. The file must start with them exactly and
    // contain only zeros after them.
    for (int i = 0; i < 30; ++i)
        memory += "dddd,dated,ddd,odd,added\r\n";
    StartSim(memory);
    // The callback fires on every 'd' that arrives while the transfer runs.
    InstallComCallback(kPort, LWRS_RXFLAG, 0, 'd', Event_Char_Detect_Func, nullptr);
    Download();
    const std::string file = fileBytes(target);
    ASSERT_GE(file.size(), memory.size());
    EXPECT_EQ(file.substr(0, memory.size()), memory);
    EXPECT_EQ(file.find_first_not_of('\0', memory.size()), std::string::npos);
    EXPECT_EQ(LastPopup(), "Memory download complete with 30 records.");
}

TEST_F(Memory, ALineThatNeverFallsQuietIsGivenUpAtTheLimit)
{
    // A 6000-byte line against a limit of 2000 is given up as incomplete, the file stays at most
    // 2400 bytes, and memFile is not set.
    memory_testing::SetDownloadLimit(2000);
    StartSim(std::string(6000, 'x') + "\r\n");
    Download();
    ASSERT_FALSE(popups().empty());
    EXPECT_EQ(popups().back().title, "Warning");
    EXPECT_EQ(LastPopup(), "Memory download incomplete!");
    EXPECT_EQ(countLog("WARN: Memory download incomplete!"), 1);
    EXPECT_STREQ(comMgr.memFile, "") << "an incomplete file is not the memory file";
    EXPECT_LE(fileBytes(target).size(), 2400u);
}

TEST_F(Memory, AUnitGoneMidDownloadTakesTheIncompletePath)
{
    // Far more than the port's queue holds, so the unit is still sending when
    // it goes.
    StartSim(std::string(200000, 'x'));
    // The kill runs from the event loop, so it happens only while Download is processing events,
    // 1.5 s into the transfer.
    QTimer::singleShot(1500, [this] { sim->process().kill(); });
    Download();
    ASSERT_FALSE(popups().empty());
    EXPECT_EQ(LastPopup(), "Memory download incomplete!");
    EXPECT_STREQ(comMgr.memFile, "");
}

TEST_F(Memory, EraseReportsSuccessThreeSecondsAfterTheCommand)
{
    StartSim("1,2,3\r\n");
    // The erase sends "De\r", asks the question, then reports success, and the whole call takes at
    // least 3 seconds.
    const double start = now();
    ::Erase(settingsPanel, SETTINGS_MEMORY_B, EVENT_COMMIT, nullptr, 0, 0);
    const double took = now() - start;
    EXPECT_EQ(Sent(), std::vector<std::string>{"De\r"});
    ASSERT_EQ(popups().size(), 2u);
    EXPECT_EQ(popups()[0].title, "Memory Erase");
    EXPECT_EQ(popups()[0].text, "Device memory content will be erased, continue?");
    EXPECT_EQ(popups()[1].title, "Success");
    EXPECT_EQ(popups()[1].text, "Memory erase complete.");
    EXPECT_GE(took, 3.0);
}

TEST_F(Memory, EraseDeclinedSendsNothing)
{
    StartSim("1,2,3\r\n");
    Answer(false);
    ::Erase(settingsPanel, SETTINGS_MEMORY_B, EVENT_COMMIT, nullptr, 0, 0);
    EXPECT_TRUE(Sent().empty());
    // Declining leaves only the question popup and sends no command.
    EXPECT_EQ(popups().size(), 1u);
}

}  // namespace
