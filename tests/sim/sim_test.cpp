// tq7xx-sim as the program meets it: through the port map and the engine's
// serial layer, with the simulator's wire log for bytes and timing.
#include "portmap/portmap.h"
#include "engine/rs232.h"

#include "support/folders.h"
#include "support/sim.h"
#include "support/wait.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QThread>

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

using testsupport::Sim;
using testsupport::WireChunk;

namespace {

// COM number that every SimTest uses. TearDown closes it and removes its port-map link, so tests
// sharing it can run one after another; the orphan probe uses kCom + 1 instead.
constexpr int kCom = 21;

// Sends a command as the program does: one byte every 0.15 s, CR last.
void sendPaced(int port, const QByteArray &command)
{
    // The CR is paced like the other bytes, and the sleep follows it too, so "T" takes two writes
    // and about 0.3 s before returning. A failed ASSERT here returns from sendPaced only; the test
    // goes on but is marked failed.
    const QByteArray bytes = command + '\r';
    for (char c : bytes) {
        ASSERT_EQ(ComWrt(port, &c, 1), 1);
        QThread::msleep(150);
    }
}

// Unlike sendPaced, the command and its CR go out in a single write, and that write must take
// every byte.
void send(int port, const QByteArray &command)
{
    const QByteArray bytes = command + '\r';
    ASSERT_EQ(ComWrt(port, bytes.constData(), static_cast<int>(bytes.size())), bytes.size());
}

// Everything that arrives within the time (or until `until` occurs in it).
QByteArray receive(int port, int milliseconds, const QByteArray &until = QByteArray())
{
    QByteArray data;
    QElapsedTimer timer;
    timer.start();
    // With a 0.05 s read timeout, each ComRd returns soon enough for the loop to check the clock
    // and `until` about every 50 ms.
    SetComTime(port, 0.05);
    // A read may bring bytes past `until`; they stay in the result, so callers that need one
    // record cut it themselves.
    while (timer.elapsed() < milliseconds && (until.isEmpty() || !data.contains(until))) {
        char buffer[512];
        int n = ComRd(port, buffer, sizeof buffer);
        // A negative count ends the wait early with whatever came so far.
        if (n < 0)
            break;
        data.append(buffer, n);
    }
    return data;
}

class SimTest : public ::testing::Test {
protected:
    // Starts a simulator and opens its port.
    bool start(const QStringList &arguments)
    {
        // The simulator must be up before the port is opened, since the port is reached through
        // the link it publishes. Opens 9600 baud, no parity, 8 data bits, 1 stop bit, with
        // 32000-byte queues. Calling start again replaces the previous simulator, so its port is
        // closed first, as the tests do.
        sim = std::make_unique<Sim>(kCom, arguments);
        return sim->ready() && OpenComConfig(kCom, "", 9600, NO_PARITY, 8, 1, 32000, 32000) == 0;
    }
    void TearDown() override
    {
        // Port first, then the simulator, then the link, so the next test finds COM 21 free even
        // when a simulator never started or left its link behind.
        CloseCom(kCom);
        sim.reset();
        portmap::RemoveComLink(kCom);
    }

    std::unique_ptr<Sim> sim;
};

}  // namespace

TEST_F(SimTest, PublishesItsPortAndLeavesCleanlyOnSigterm)
{
    sim = std::make_unique<Sim>(kCom, QStringList{});
    ASSERT_TRUE(sim->ready());
    // While the simulator runs, its device is a pseudo-terminal and the port map resolves COM 21
    // to it.
    EXPECT_TRUE(sim->device().rfind("/dev/pts/", 0) == 0) << sim->device();
    EXPECT_EQ(portmap::ResolveComPort(kCom), sim->device());
    sim->stop();
    // After stop the simulator must have exited normally with code 0, and its link must be gone,
    // so COM 21 resolves to /dev/ttyS20 again.
    EXPECT_EQ(sim->process().exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(sim->process().exitCode(), 0);
    EXPECT_EQ(portmap::ResolveComPort(kCom), "/dev/ttyS20");
}

TEST_F(SimTest, StartsPromptlyKeepsItsIntervalAndStops)
{
    ASSERT_TRUE(start({}));
    sendPaced(kCom, "T");
    // Reads through the end of the first record into the start of the second, then to the second's
    // end, so the wire log holds two whole records.
    QByteArray records = receive(kCom, 2500, "End\r\nTQ");
    records += receive(kCom, 1500, "End\r\n");
    sendPaced(kCom, "P");
    // Taken once the paced P, CR included, has gone out; no sent chunk may be stamped later than
    // 0.2 s after this.
    const double stopped = testsupport::now();
    // Drains what the simulator still sends, so any late byte shows up in the wire log.
    receive(kCom, 1500);

    // Command bytes arrive as the program paces them.
    double startCr = 0, previousRx = 0;
    std::vector<double> recordStarts, recordEnds;
    QByteArray rx;
    bool inRecord = false;
    // rx chunks are bytes the simulator received; all others are bytes it sent.
    for (const WireChunk &c : sim->wireLog()) {
        if (c.direction == "rx") {
            // While only "T" has arrived, the next rx chunk is its CR, which must come at least
            // 0.12 s later, showing the 0.15 s pacing reached the simulator byte by byte.
            if (previousRx > 0 && rx == "T") {
                EXPECT_GE(c.time - previousRx, 0.12);
            }
            rx += c.bytes;
            if (rx == "T\r")
                startCr = c.time;
            previousRx = c.time;
        } else {
            // A record starts at a chunk beginning "TQ:" and ends at the first chunk holding a
            // line feed; one chunk may do both.
            if (!inRecord && c.bytes.startsWith("TQ:"))
                recordStarts.push_back(c.time), inRecord = true;
            if (c.bytes.contains('\n'))
                recordEnds.push_back(c.time), inRecord = false;
            EXPECT_LT(c.time, stopped + 0.2) << "sent after P";
        }
    }
    EXPECT_EQ(rx, QByteArray("T\rP\r"));
    ASSERT_GE(recordStarts.size(), 2u);
    // The first record must begin within 0.25 s of the CR that completed "T", and the next one 1.0
    // ± 0.15 s after it.
    EXPECT_LT(recordStarts[0] - startCr, 0.25);
    EXPECT_NEAR(recordStarts[1] - recordStarts[0], 1.0, 0.15);
    // About 1 ms a byte: a record of ~100 bytes takes a visible time on the line.
    EXPECT_GT(recordEnds[0] - recordStarts[0], 0.06);
    // The default record begins with model 753 and E:95.
    EXPECT_TRUE(records.startsWith("TQ:753;E:95;MAX:")) << records.toStdString();
}

TEST_F(SimTest, SettingCommandsShowInTheNextRecord)
{
    ASSERT_TRUE(start({}));
    // Each row pairs a setting command with the field it must change; F0 shows as CF:1 and F1 as
    // CF:0, and L takes a negative value.
    const std::pair<const char *, const char *> rows[] = {
        {"E80", "E:80;"},  {"A68", "AMB:68;"}, {"L40", "LAL:40;"}, {"L-10", "LAL:-10;"},
        {"H250", "HAL:250;"}, {"t5", "PRN:5;"}, {"F0", "CF:1;"}, {"F1", "CF:0;"},
    };
    // Per row: set, start transmitting, take one record, stop. The short read and FlushInQ drop
    // anything sent around the stop, so the next row's record cannot be a leftover from this one.
    for (auto [command, field] : rows) {
        send(kCom, command);
        send(kCom, "T");
        const QByteArray record = receive(kCom, 1000, "End\r\n");
        send(kCom, "P");
        EXPECT_TRUE(record.contains(field)) << command << ": " << record.toStdString();
        receive(kCom, 100);
        FlushInQ(kCom);
    }
    // Defaults that no command touched stay.
    send(kCom, "T");
    const QByteArray last = receive(kCom, 1000, "End\r\n");
    send(kCom, "P");
    EXPECT_TRUE(last.contains("E:80;") && last.contains("HAL:250;") && last.contains("TQ:753;"));

    // "IR" and "S" are taken without an answer.
    receive(kCom, 200);
    const double before = testsupport::now();
    send(kCom, "IR");
    send(kCom, "S");
    EXPECT_EQ(receive(kCom, 500), QByteArray());
    // Checked on both sides: nothing reached the port, and the simulator's own log shows nothing
    // sent since the mark.
    EXPECT_EQ(sim->sent(before), QByteArray());
}

TEST_F(SimTest, DumpsItsMemoryUntilErased)
{
    const QString memoryFile = QString::fromStdString(testsupport::scratchFolder()) + "/memory.txt";
    QFile file(memoryFile);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // Two short lines and one of 900 sevens, each with CR LF: 8 + 8 + 902 = 918 bytes, expected
    // back exactly.
    const QByteArray memory = QByteArray("line 1\r\nline 2\r\n") + QByteArray(900, '7') + "\r\n";
    file.write(memory);
    file.close();

    ASSERT_TRUE(start({"--memory-file", memoryFile}));
    send(kCom, "D0");
    // Waits for the long last line, which occurs only once in the dump, so the result ends where
    // the memory does.
    EXPECT_EQ(receive(kCom, 3000, QByteArray(900, '7') + "\r\n"), memory);
    // Once De has erased the memory, D0 sends nothing.
    send(kCom, "De");
    send(kCom, "D0");
    EXPECT_EQ(receive(kCom, 1000), QByteArray());

    // Without a memory file: a dozen built-in lines.
    CloseCom(kCom);
    ASSERT_TRUE(start({}));
    send(kCom, "D0");
    const QByteArray builtIn = receive(kCom, 1500);
    EXPECT_EQ(builtIn.count("\r\n"), 12);
    EXPECT_FALSE(builtIn.contains('d')) << "would fire the program's receive callback";
}

// distance says whether DIS: appears in the model's record; thermocouple says whether both TC: and
// TEF: do.
struct ModelCase {
    int model;
    bool distance;
    bool thermocouple;
};

// Lets gtest print a case as its model number.
void PrintTo(const ModelCase &c, std::ostream *os)
{
    *os << c.model;
}

class SimModelTest : public SimTest, public ::testing::WithParamInterface<ModelCase> {};

TEST_P(SimModelTest, RecordsCarryTheModelsFields)
{
    const ModelCase &c = GetParam();
    // --transmitting makes records flow without a T command, and --celsius makes CF:1.
    ASSERT_TRUE(start({"--model", QString::number(c.model), "--transmitting", "--celsius"}));
    const QByteArray record = receive(kCom, 1000, "End\r\n");
    EXPECT_TRUE(record.startsWith("TQ:" + QByteArray::number(c.model) + ";")) << record.toStdString();
    EXPECT_EQ(record.contains("DIS:"), c.distance);
    EXPECT_EQ(record.contains("TC:"), c.thermocouple);
    EXPECT_EQ(record.contains("TEF:"), c.thermocouple);
    for (const char *tag : {"E:", "MAX:", "MIN:", "DIF:", "AVG:", "HAL:", "LAL:", "AMB:", "PRN:1;", "IR:", "CF:1;", "LF:"})
        EXPECT_TRUE(record.contains(tag)) << tag;
    EXPECT_TRUE(record.endsWith(";End\r\n"));
}

// Test names end in the model number, as in Models/SimModelTest.RecordsCarryTheModelsFields/733.
INSTANTIATE_TEST_SUITE_P(Models, SimModelTest,
                         ::testing::Values(ModelCase{723, true, false}, ModelCase{733, true, true},
                                           ModelCase{734, true, true}, ModelCase{753, false, false}),
                         [](const auto &info) { return std::to_string(info.param.model); });

// A unit set to Celsius has its alarms and ambient in Celsius from the start.
TEST_F(SimTest, DefaultsAreInTheUnitsOwnScale)
{
    // The Celsius defaults match the Fahrenheit ones converted and rounded: 100 °F is 37.8 °C,
    // shown as 38, and 72 °F is 22.2 °C, shown as 22.
    const struct {
        QStringList arguments;
        std::vector<QByteArray> fields;
    } rows[] = {
        {{"--transmitting"}, {"HAL:100;", "LAL:50;", "AMB:72;", "CF:0;"}},
        {{"--transmitting", "--celsius"}, {"HAL:38;", "LAL:10;", "AMB:22;", "CF:1;"}},
    };
    for (const auto &row : rows) {
        ASSERT_TRUE(start(row.arguments));
        const QByteArray record = receive(kCom, 1500, "End\r\n");
        for (const QByteArray &field : row.fields)
            EXPECT_TRUE(record.contains(field)) << field.toStdString() << " in " << record.toStdString();
        // Port closed and simulator ended, so the next row's start opens a fresh one.
        CloseCom(kCom);
        sim.reset();
    }
}

TEST_F(SimTest, StatisticsFollowTheScriptedTemperatures)
{
    ASSERT_TRUE(start({"--transmitting", "--temps", "70,80,75"}));
    QByteArray data;
    // Up to four reads, each ending at a record's End, until four records are in; one read can
    // hold more than one record.
    for (int i = 0; i < 4 && data.count("End") < 4; ++i)
        data += receive(kCom, 1300, "End\r\n");
    // Splitting on LF leaves each record ending in CR, with a possibly partial piece last.
    const QList<QByteArray> records = data.split('\n');
    ASSERT_GE(records.size(), 4) << data.toStdString();
    // Statistics run over every reading so far. After 70 and 80 the average is 150 / 2 = 75; after
    // 70, 80, 75 it is 225 / 3 = 75; with the last value repeated it is 300 / 4 = 75 again.
    const char *expected[][5] = {
        {"IR:70;", "MAX:70;", "MIN:70;", "DIF:0;", "AVG:70;"},
        {"IR:80;", "MAX:80;", "MIN:70;", "DIF:10;", "AVG:75;"},
        {"IR:75;", "MAX:80;", "MIN:70;", "DIF:10;", "AVG:75;"},
        {"IR:75;", "MAX:80;", "MIN:70;", "DIF:10;", "AVG:75;"},  // the last one repeats
    };
    for (int i = 0; i < 4; ++i)
        for (const char *field : expected[i])
            EXPECT_TRUE(records[i].contains(field)) << i << " " << field << ": " << records[i].toStdString();
}

// One case: its name for the test and its output, the simulator's arguments, how long to listen,
// and the checks on all bytes received.
struct FaultCase {
    const char *name;
    QStringList arguments;
    int listenMs;
    std::function<void(const QByteArray &)> check;
};

void PrintTo(const FaultCase &c, std::ostream *os)
{
    *os << c.name;
}

class SimFaultTest : public SimTest, public ::testing::WithParamInterface<FaultCase> {};

TEST_P(SimFaultTest, MisbehavesAsAsked)
{
    const FaultCase &c = GetParam();
    ASSERT_TRUE(start(c.arguments));
    // Listens the full time with no stop string, so the check sees everything the case produced.
    c.check(receive(kCom, c.listenMs));
}

INSTANTIATE_TEST_SUITE_P(
    Faults, SimFaultTest,
    ::testing::Values(
        FaultCase{"silent", {"--transmitting", "--fault", "silent"}, 1500,
                  [](const QByteArray &d) { EXPECT_TRUE(d.isEmpty()) << d.toStdString(); }},
        FaultCase{"lowercase", {"--transmitting", "--fault", "lowercase"}, 500,
                  [](const QByteArray &d) {
                      // lowercase lowers the fields but not the End marker.
                      EXPECT_TRUE(d.startsWith("tq:753;e:95;max:")) << d.toStdString();
                      EXPECT_TRUE(d.contains(";ir:") && d.endsWith("End\r\n"));
                  }},
        FaultCase{"bad", {"--transmitting", "--fault", "bad"}, 500,
                  [](const QByteArray &d) {
                      // bad keeps the record's frame and CF field but drops IR.
                      EXPECT_TRUE(d.contains("End") && d.contains("CF:"));
                      EXPECT_FALSE(d.contains("IR:"));
                  }},
        FaultCase{"partial", {"--transmitting", "--fault", "partial"}, 500,
                  [](const QByteArray &d) {
                      // partial cuts the record off before LAL, yet End still comes.
                      EXPECT_TRUE(d.contains("End") && d.contains("IR:"));
                      EXPECT_FALSE(d.contains("LAL:"));
                  }},
        FaultCase{"oversize", {"--transmitting", "--fault", "oversize"}, 800,
                  [](const QByteArray &d) {
                      // oversize pads the record so that End lies beyond byte 400. A missing End
                      // makes indexOf return -1, which fails here.
                      EXPECT_GT(d.indexOf("End"), 400);
                      EXPECT_LT(d.indexOf("LF:"), 400) << "the fields come before the padding";
                  }},
        FaultCase{"garbage", {"--transmitting", "--fault", "garbage"}, 700,
                  [](const QByteArray &d) {
                      const qsizetype record = d.indexOf("TQ:753;");
                      // Noise must come before the record.
                      ASSERT_GT(record, 0) << "no noise before the record";
                      const QByteArray noise = d.left(record);
                      // Noise holds no d, D or colon, so it can neither complete an End nor look
                      // like a field, and the record after it ends normally.
                      EXPECT_FALSE(noise.contains('d') || noise.contains('D') || noise.contains(':'));
                      EXPECT_TRUE(d.mid(record).contains("LF:0;End\r\n"));
                  }},
        FaultCase{"flood", {"--transmitting", "--fault", "flood"}, 1000,
                  [](const QByteArray &d) { EXPECT_GE(d.count("End\r\n"), 6); }},
        FaultCase{"noEnd", {"--transmitting", "--fault", "no-end"}, 1500,
                  [](const QByteArray &d) {
                      // no-end sends over 1000 bytes with no "end" in any case and no d.
                      EXPECT_GT(d.size(), 1000);
                      EXPECT_FALSE(d.toLower().contains("end"));
                      EXPECT_FALSE(d.contains('d'));
                  }}),
    [](const auto &info) { return info.param.name; });

TEST_F(SimTest, SplitRecordsPauseInTheMiddle)
{
    ASSERT_TRUE(start({"--transmitting", "--fault", "split"}));
    // A split record takes over a second, hence the 3 s wait.
    QByteArray record = receive(kCom, 3000, "End\r\n");
    // Cuts after the first End CR LF (5 bytes), since bytes of the next record may have come in
    // the same read.
    record.truncate(record.indexOf("End\r\n") + 5);
    EXPECT_TRUE(record.startsWith("TQ:") && record.endsWith("End\r\n")) << record.toStdString();
    double previous = 0, longestGap = 0;
    // Longest pause between sent chunks up to the first line feed; it must lie between 1.3 and 2.0
    // s.
    for (const WireChunk &c : sim->wireLog()) {
        if (c.direction != "tx")
            continue;
        if (previous > 0)
            longestGap = std::max(longestGap, c.time - previous);
        previous = c.time;
        if (c.bytes.contains('\n'))
            break;
    }
    EXPECT_GE(longestGap, 1.3);
    EXPECT_LT(longestGap, 2.0);
}

// The record log stamps each record as its last byte goes out: the write of
// the "d" of its "End" (what completes a record for the program; the CR LF
// may follow in a later write) begins after the write before it and before
// the wire log notes it. A stamp taken when the record is queued, or after
// its CR LF, falls outside.
TEST_F(SimTest, TheRecordLogStampsEachRecordsLastByte)
{
    const QString path = QString::fromStdString(testsupport::scratchFolder()) + "/records.log";
    // Temperatures 70, 80 and 90 give each record its own IR value to match the log lines against.
    ASSERT_TRUE(start({"--transmitting", "--temps", "70,80,90", "--record-log", path}));
    QByteArray data;
    for (int i = 0; i < 4 && data.count("End") < 3; ++i)
        data += receive(kCom, 1300, "End\r\n");
    // Stopped before the logs are read, so neither changes while it is checked.
    sim->stop();
    const QList<QByteArray> received = data.split('\n');
    ASSERT_GE(received.size(), 4) << data.toStdString();

    // Per record: when the write before its "d" ended, and when the one with it did.
    std::vector<std::pair<double, double>> endWrites;
    QByteArray record;
    double previous = 0;
    // `ended` tells whether End was already whole before this chunk. The chunk that completes it
    // stores the previous sent chunk's time and its own: chunks "…;LF:0;En" then "d\r\n" give the
    // first one's time and the second's.
    for (const WireChunk &c : sim->wireLog()) {
        if (c.direction != "tx")
            continue;
        const bool ended = record.contains("End");
        record += c.bytes;
        if (!ended && record.contains("End"))
            endWrites.emplace_back(previous, c.time);
        if (record.contains('\n'))
            record.clear();
        previous = c.time;
    }

    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QList<QByteArray> lines = file.readAll().split('\n');
    ASSERT_GE(lines.size(), 4);
    // The log must end with LF, which leaves an empty last piece after the split.
    EXPECT_TRUE(lines.last().isEmpty()) << "the last line is not whole";
    ASSERT_GE(endWrites.size(), 3u);
    for (int i = 0; i < 3; ++i) {
        // Each line is a stamp, a sequence number from 1, and the record without CR LF, which
        // equals the received piece once its CR is added back.
        const QList<QByteArray> words = lines[i].split(' ');
        ASSERT_EQ(words.size(), 3) << lines[i].toStdString();
        EXPECT_EQ(words[1], QByteArray::number(i + 1));
        EXPECT_EQ(words[2] + "\r", received[i]);
        EXPECT_TRUE(words[2].contains("IR:" + QByteArray::number(70 + 10 * i) + ";")) << words[2].toStdString();
        const double stamped = words[0].toDouble();
        EXPECT_GE(stamped, endWrites[i].first) << "record " << i + 1 << " stamped before its last byte's turn";
        EXPECT_LE(stamped, endWrites[i].second) << "record " << i + 1 << " stamped after its last byte";
    }
}

TEST_F(SimTest, AnUnwritableRecordLogEndsTheSimulatorAtOnce)
{
    // The folder "none" does not exist under the scratch folder, so the record log cannot be
    // opened.
    Sim unwritable(kCom, {"--record-log", QString::fromStdString(testsupport::scratchFolder()) + "/none/records.log"});
    EXPECT_FALSE(unwritable.ready());
    // The simulator is either already ended or ends within 5 s; exit code 2 and no link for COM 21
    // are expected.
    ASSERT_TRUE(unwritable.process().state() == QProcess::NotRunning || unwritable.process().waitForFinished(5000));
    EXPECT_EQ(unwritable.process().exitCode(), 2);
    EXPECT_EQ(portmap::LinkTarget(kCom), "");
}

TEST_F(SimTest, AVanishingUnitTakesItsPortAway)
{
    // vanish:2 lets two records go out, then the unit and its device disappear.
    ASSERT_TRUE(start({"--transmitting", "--fault", "vanish:2"}));
    // A 5 s timeout outlasts the gap between records, so reads end on data, a time-out or the
    // device going away.
    SetComTime(kCom, 5.0);
    QByteArray data;
    char buffer[512];
    int n;
    // Keeps reading across time-outs; any other error ends the loop with n holding it, which must
    // be RS232_DEVICE_GONE.
    while ((n = ComRd(kCom, buffer, sizeof buffer)) > 0 || ReturnRS232Err() == RS232_TIMEOUT)
        data.append(buffer, n);
    EXPECT_EQ(n, RS232_DEVICE_GONE);
    EXPECT_EQ(data.count("End\r\n"), 2);
    ASSERT_TRUE(sim->process().waitForFinished(3000));
    EXPECT_EQ(sim->process().exitCode(), 0);
    EXPECT_EQ(portmap::LinkTarget(kCom), "");
}

namespace {

// True once the process is gone, or has ended and waits for its new parent
// to collect it.
bool processEnded(long pid)
{
    // A missing stat file means the process is gone.
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line))
        return true;
    // The state letter follows the last ')', since the name in parentheses may itself hold ')' or
    // spaces: in "812 (tq7xx-sim) Z …" it sits two places past the ')'. Z and X mean ended, and a
    // line too short to hold a state counts as ended.
    const size_t close = line.rfind(')');
    return close == std::string::npos || close + 2 >= line.size() || line[close + 2] == 'Z'
        || line[close + 2] == 'X';
}

}  // namespace

// A test that crashes must take its simulator with it: an orphaned simulator
// keeps ctest's output pipe open, and the crash is reported as a time-out.
TEST(SimLifetime, TheSimulatorEndsWithATestThatCrashes)
{
    // Set only in the child run below, which is this same test started again; there it becomes the
    // crashing test.
    if (qEnvironmentVariableIsSet("TQ7XX_SIM_ORPHAN_PROBE")) {
        // The crashing test: start a simulator, say which, and abort.
        Sim sim(kCom + 1, {});
        // Exit code 3 rather than a crash, so the parent's CrashExit check fails when no simulator
        // started.
        if (!sim.ready())
            std::_Exit(3);
        // Prints its scratch folder and the simulator's process id, flushed before abort so the
        // parent can read them.
        std::printf("%s %lld\n", testsupport::scratchFolder().c_str(),
                    static_cast<long long>(sim.process().processId()));
        std::fflush(stdout);
        std::abort();
    }
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("TQ7XX_SIM_ORPHAN_PROBE", "1");
    child.setProcessEnvironment(env);
    // Runs this test binary again, filtered to this test alone, with the probe variable set.
    child.start(QCoreApplication::applicationFilePath(),
                {"--gtest_filter=SimLifetime.TheSimulatorEndsWithATestThatCrashes"});
    // The simulator's standard error is this pipe too: before it ends, the
    // child's output never closes, so wait for the child itself.
    ASSERT_TRUE(child.waitForStarted(5000));
    ASSERT_TRUE(testsupport::waitUntil([&] {
        child.waitForReadyRead(50);
        return child.state() == QProcess::NotRunning;
    }, 20000));
    EXPECT_EQ(child.exitStatus(), QProcess::CrashExit);
    // The last line of output, after any gtest lines, split into the folder and the id.
    const QList<QByteArray> words = child.readAllStandardOutput().trimmed().split('\n').last().split(' ');
    ASSERT_EQ(words.size(), 2) << child.readAllStandardError().toStdString();
    std::error_code ignored;
    // The crashed child never removed its scratch folder.
    std::filesystem::remove_all(words[0].toStdString(), ignored);
    const long pid = words[1].toLong();
    ASSERT_GT(pid, 1);
    // Up to 5 s for the simulator to end; one that survives is killed so it does not outlive this
    // run, and the test fails.
    const bool ended = testsupport::waitUntil([&] { return processEnded(pid); }, 5000);
    if (!ended)
        ::kill(static_cast<pid_t>(pid), SIGKILL);
    EXPECT_TRUE(ended) << "tq7xx-sim " << pid << " outlived the test that started it";
}
