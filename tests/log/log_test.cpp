// tq7xx-log as a user starts it on a machine without a display: a child
// process with DISPLAY and WAYLAND_DISPLAY unset, against tq7xx-sim on a
// pseudo-terminal and, for publishing, a private broker.
#include "portmap/portmap.h"

#include "support/broker.h"
#include "support/folders.h"
#include "support/sim.h"
#include "support/wait.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStringList>

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <fstream>
#include <string>
#include <vector>

#include <unistd.h>

using testsupport::Sim;

namespace {

// The COM number every test's simulator is bound to; TearDown removes its link after each test,
// whatever the test did with it.
constexpr int kCom = 41;
// A second COM number. With no simulator behind it, it is a port whose device does not exist.
// TwoLoggersOnOneHostPublishUnderTwoTopics binds a second simulator to it and removes that link
// itself.
constexpr int kUnusedCom = 42;

// What RunLogger collected from one logger process. exitCode stays -1 when the process timed out
// or did not exit normally, and out and err stay empty on a timeout.
struct Result {
    int exitCode = -1;
    QByteArray out;
    QByteArray err;
};

// Starts from the caller's environment and removes every display setting, so the logger runs as it
// would on a machine without one. Config and state are pointed into the test's own folders so
// nothing from the user's home is read or written.
QProcessEnvironment HeadlessEnvironment()
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove("DISPLAY");
    env.remove("WAYLAND_DISPLAY");
    // QT_QPA_PLATFORM goes too, so no platform choice inherited from the caller's shell reaches
    // the logger.
    env.remove("QT_QPA_PLATFORM");
    env.insert("XDG_CONFIG_HOME", QString::fromStdString(testsupport::configFolder()));
    // The logger's store of unconfirmed readings lives in the state folder:
    // one per test, so what one test's run left unconfirmed is not sent
    // first by the next one's.
    const ::testing::TestInfo *test = ::testing::UnitTest::GetInstance()->current_test_info();
    // Outside a running test current_test_info is null and the folder name ends in state-none.
    // Inside one, each test name gives its own state folder.
    env.insert("XDG_STATE_HOME", QString::fromStdString(testsupport::scratchFolder() + "/state-" +
                                                        (test ? test->name() : "none")));
    // Removed so that a value inherited from the caller does not reach the logger; XDG_STATE_HOME,
    // set above, is then the only state setting left in its environment.
    env.remove("STATE_DIRECTORY");
    return env;
}

// Launches the logger binary at the build-time path TQ7XX_LOG_PATH and returns without waiting.
// Callers that need it running check waitForStarted themselves.
void StartLogger(QProcess &process, const QStringList &arguments)
{
    testsupport::endWithThisProcess(process, SIGKILL);
    // The environment must be set before start, because QProcess applies it only when the child is
    // launched.
    process.setProcessEnvironment(HeadlessEnvironment());
    process.start(QStringLiteral(TQ7XX_LOG_PATH), arguments);
}

// Runs the logger to its end and gathers its exit code and both output streams. Waits 30 s unless
// told otherwise.
Result RunLogger(const QStringList &arguments, int milliseconds = 30000)
{
    QProcess process;
    StartLogger(process, arguments);
    Result r;
    // On a timeout the child is killed and reaped. The untouched Result, with exitCode -1, then
    // makes any check of the exit code fail.
    if (!process.waitForFinished(milliseconds)) {
        process.kill();
        process.waitForFinished();
        return r;
    }
    // A crash or a kill counts as -1, so it can never pass as an expected exit code of 0, 1, 2 or
    // 3.
    r.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    // Both streams are read only after the exit; QProcess keeps them buffered until then.
    r.out = process.readAllStandardOutput();
    r.err = process.readAllStandardError();
    return r;
}

// Splits text into lines and keeps each '\n', so a caller can tell a whole line from a cut one.
// For example, "a\nb" gives {"a\n", "b"} and "a\n" gives {"a\n"} with no empty piece after it.
// Empty text gives no lines at all.
std::vector<std::string> Lines(const std::string &text)
{
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) {
            lines.push_back(text.substr(start));   // a piece without its line end
            break;
        }
        lines.push_back(text.substr(start, end - start + 1));
        start = end + 1;
    }
    return lines;
}

// Splits one CSV line on commas after dropping a single trailing '\n'; quoting is not handled. For
// example, "1,,F\n" gives {"1", "", "F"}, and an empty line gives one empty field.
std::vector<std::string> Fields(std::string line)
{
    if (!line.empty() && line.back() == '\n')
        line.pop_back();
    std::vector<std::string> fields;
    size_t start = 0;
    for (;;) {
        size_t comma = line.find(',', start);
        // When no comma is left, comma is npos and substr takes the rest of the line as the last
        // field.
        fields.push_back(line.substr(start, comma - start));
        if (comma == std::string::npos)
            return fields;
        start = comma + 1;
    }
}

// The temperatures ("IR:") of the records the simulator sent after the
// last start command it received: the run's records, not the search's.
std::vector<std::string> RunRecords(const std::vector<testsupport::WireChunk> &log)
{
    // Received bytes are joined until a '\r' ends a command, because one command can arrive over
    // several chunks. The time of the chunk that completes the last "T\r" becomes the start.
    QByteArray command;
    // If no start command was received, started stays -1 and the time filter below passes every
    // sent chunk timed after it.
    double started = -1;
    for (const testsupport::WireChunk &c : log) {
        if (c.direction != "rx")
            continue;
        command += c.bytes;
        if (command.endsWith('\r')) {
            if (command == "T\r")
                started = c.time;
            command.clear();
        }
    }
    // Only chunks sent strictly later than the chunk that completed the start command are kept, so
    // the search's replies are left out.
    QByteArray sent;
    for (const testsupport::WireChunk &c : log)
        if (c.direction == "tx" && c.time > started)
            sent += c.bytes;
    std::vector<std::string> temperatures;
    // Each record ends with "End\r\n". from moves 5 bytes past that end to the next record's first
    // byte. A trailing piece with no end yet is not counted.
    for (qsizetype end = sent.indexOf("End\r\n"), from = 0; end >= 0;
         from = end + 5, end = sent.indexOf("End\r\n", from)) {
        const QByteArray record = sent.mid(from, end - from);
        // A record without ";IR:" gives "?", which matches no CSV temperature, so the comparison
        // fails visibly.
        const qsizetype ir = record.indexOf(";IR:");
        // The value runs from just after "IR:" to the next ';'. For example, in "…;IR:72;…" ir is
        // at the ';', the value starts at ir + 4, and its length is the next ';' minus ir minus 4,
        // which gives "72". With no later ';' the length is negative and mid takes the rest of the
        // record.
        temperatures.push_back(ir < 0 ? std::string("?")
                                      : record.mid(ir + 4, record.indexOf(';', ir + 1) - ir - 4).toStdString());
    }
    return temperatures;
}

// The CSV's first line, 16 columns. Rows are indexed by it: 1 elapsed_s, 2 temperature, 3
// thermocouple, 4 unit, 5 high_alarm_level, 7 and 8 the alarm flags, 14 record.
const char kHeader[] =
    "timestamp,elapsed_s,temperature,thermocouple,unit,high_alarm_level,low_alarm_level,"
    "high_alarm,low_alarm,maximum,minimum,average,difference,emissivity,record,local_time\n";

// Each test owns at most one simulator through sim. TearDown destroys it before removing kCom's
// link, so the next test finds the port free.
class LogTest : public ::testing::Test {
protected:
    void SetUp() override { testsupport::guardPortMap(); }
    void TearDown() override
    {
        sim.reset();
        portmap::RemoveComLink(kCom);
    }
    // A file name inside the scratch folder.
    std::string path(const char *name) const { return testsupport::scratchFolder() + "/" + name; }
    std::unique_ptr<Sim> sim;
};

}  // namespace

// Every argument list below is malformed or contradictory. Each must exit 2, print nothing to
// stdout and put the usage text on stderr.
TEST_F(LogTest, UsageErrorsExitTwoWithTheUsageOnStderr)
{
    const std::vector<QStringList> cases = {
        {},
        {"watch", "--com", "3"},
        {"probe"},
        {"probe", "--com", "3", "--device", "/dev/null"},
        {"probe", "--com", "0"},
        {"probe", "--com", "3x"},
        {"probe", "--com", "3", "--csv", "-"},      // an option of run only
        {"run", "--com", "3", "--duration", "0"},
        {"run", "--com", "3", "--duration", "ten"},
        {"run", "--com", "3", "--interval"},
        {"run", "--com", "3", "--mqtt", "host:99999"},
        {"run", "--com", "3", "extra"},
        {"run", "--com", "3", "--tls"},                               // MQTT options without --mqtt
        {"run", "--com", "3", "--user", "tq"},
        {"run", "--com", "3", "--mqtt", "h", "--cafile", "ca.pem"},   // a CA file without --tls
        {"run", "--com", "3", "--mqtt", "h", "--password-file", "pw"},  // a password without a user
        {"run", "--com", "3", "--mqtt", "h", "--password", "s3cret"}, // never on the command line
        {"run", "--com", "3", "--mqtt", "[::1"},
        {"run", "--com", "3", "--mqtt", "[::1]1883"},
        {"run", "--com", "3", "--mqtt", "[]:1883"},
        {"run", "--com", "3", "--mqtt", "h", "--topic", "plant/+/line"},     // the broker refuses wildcards
        {"run", "--com", "3", "--mqtt", "h", "--topic", "plant/#"},
        {"run", "--com", "3", "--mqtt", "h", "--tls", "--cafile",             // known before the unit is asked
         QString::fromStdString(testsupport::scratchFolder() + "/missing-ca.pem")},
        {"run", "--com", "3", "--mqtt", "h", "--tls", "--cafile", QString::fromStdString(testsupport::scratchFolder())},
        {"run", "--com", "3", "--topic", "plant"},                            // publishing options without --mqtt
        {"run", "--com", "3", "--store", "/tmp"},
        {"run", "--com", "3", "--homeassistant"},
        {"run", "--com", "3", "--mqtt", "h", "--grace", "-1"},
        {"run", "--com", "3", "--mqtt", "h", "--grace", "2h"},
        {"run", "--com", "3", "--mqtt", "h", "--keep-days", "0"},
        {"download", "--com", "3"},
        {"download", "--com", "3", "a.txt", "b.txt"},
    };
    // Each case runs as its own process. The joined arguments tag any failure with the case that
    // caused it.
    for (const QStringList &args : cases) {
        const Result r = RunLogger(args);
        EXPECT_EQ(r.exitCode, 2) << args.join(' ').toStdString();
        EXPECT_TRUE(r.out.isEmpty()) << args.join(' ').toStdString();
        EXPECT_TRUE(r.err.contains("Usage: tq7xx-log")) << args.join(' ').toStdString();
    }
    // Asked for help, the usage goes to stdout and the exit code is 0, unlike the errors above.
    const Result help = RunLogger({"run", "--help"});
    EXPECT_EQ(help.exitCode, 0);
    EXPECT_TRUE(help.out.contains("Usage: tq7xx-log"));
    const Result version = RunLogger({"--version"});
    EXPECT_EQ(version.exitCode, 0);
    EXPECT_TRUE(version.out.startsWith("tq7xx-log 1.11")) << version.out.toStdString();
}

// The same simulated 734 is probed once by COM number and once by its device path. Each probe must
// print exactly one JSON object ending in a newline.
TEST_F(LogTest, ProbePrintsTheUnitsRecordAsJsonByPortAndByDevice)
{
    sim = std::make_unique<Sim>(kCom, QStringList{"--model", "734", "--celsius"});
    ASSERT_TRUE(sim->ready());
    for (const QStringList &port : {QStringList{"--com", QString::number(kCom)},
                                    QStringList{"--device", QString::fromStdString(sim->device())}}) {
        const Result r = RunLogger(QStringList{"probe"} + port);
        ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
        QJsonParseError error;
        const QJsonDocument doc = QJsonDocument::fromJson(r.out, &error);
        // The whole stdout must parse as JSON, so no message may be mixed into it.
        ASSERT_EQ(error.error, QJsonParseError::NoError) << r.out.toStdString();
        const QJsonObject o = doc.object();
        EXPECT_EQ(o["model"].toInt(), 734);
        EXPECT_EQ(o["unit"].toString(), "C");
        EXPECT_TRUE(o["thermocouple"].isDouble()) << "a 734 has a thermocouple";
        EXPECT_TRUE(o["temperature"].isDouble());
        EXPECT_EQ(o["features"].toVariant().toStringList(),
                  (QStringList{"thermocouple", "distance", "memory"}));
        EXPECT_TRUE(r.out.endsWith("}\n"));
    }
    // The search ended with the stop command each time.
    const std::vector<std::string> commands = testsupport::commandsReceived(sim->wireLog());
    ASSERT_FALSE(commands.empty());
    EXPECT_EQ(commands.back(), "P\r");
}

// Both failures exit 1 with nothing on stdout, and each message names its COM.
TEST_F(LogTest, ProbeWithoutAUnitSaysSoAndExitsOne)
{
    // A port whose device does not exist, and a unit that never answers.
    const Result none = RunLogger({"probe", "--com", QString::number(kUnusedCom)});
    EXPECT_EQ(none.exitCode, 1);
    EXPECT_TRUE(none.out.isEmpty());
    EXPECT_TRUE(none.err.contains("cannot open COM42")) << none.err.toStdString();

    // With --fault silent the device exists but nothing answers, and the expected message differs
    // from the one for a missing device.
    sim = std::make_unique<Sim>(kCom, QStringList{"--fault", "silent"});
    ASSERT_TRUE(sim->ready());
    const Result silent = RunLogger({"probe", "--com", QString::number(kCom)});
    EXPECT_EQ(silent.exitCode, 1);
    EXPECT_TRUE(silent.out.isEmpty());
    EXPECT_TRUE(silent.err.contains("no unit answered on COM41")) << silent.err.toStdString();
}

// Six temperatures at one-second intervals. The logger is stopped with SIGTERM mid-run. The file
// must then hold exactly the records sent after the start command, each as a whole row.
TEST_F(LogTest, RunEndedBySigtermHasOneWholeRowPerRecordAndStopsTheUnit)
{
    sim = std::make_unique<Sim>(kCom, QStringList{"--interval", "1", "--temps", "70,71,72,73,74,75"});
    ASSERT_TRUE(sim->ready());
    const std::string csv = path("run.csv");
    QProcess logger;
    StartLogger(logger, {"run", "--com", QString::number(kCom), "--csv", QString::fromStdString(csv)});
    ASSERT_TRUE(logger.waitForStarted());

    // Rows reach the file as they happen: three are there while it runs.
    auto rows = [&] { return Lines(testsupport::fileBytes(csv)).size(); };
    ASSERT_TRUE(testsupport::waitUntil([&] { return rows() >= 4; }, 15000))
        << testsupport::fileBytes(csv) << logger.readAllStandardError().toStdString();
    // Right after a row: the next record is a second away.
    const size_t seen = rows();
    // Waiting for a fresh row puts the SIGTERM just after one. The next record is then about a
    // second away.
    ASSERT_TRUE(testsupport::waitUntil([&] { return rows() > seen; }, 3000));
    ::kill(static_cast<pid_t>(logger.processId()), SIGTERM);
    ASSERT_TRUE(logger.waitForFinished(10000));
    // SIGTERM must be handled, not fatal: a normal exit with code 0.
    EXPECT_EQ(logger.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(logger.exitCode(), 0) << logger.readAllStandardError().toStdString();

    const std::string text = testsupport::fileBytes(csv);
    const std::vector<std::string> lines = Lines(text);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines[0], kHeader);
    for (size_t i = 1; i < lines.size(); ++i) {
        // A row cut short by the stop would be a last piece without '\n'.
        EXPECT_EQ(lines[i].back(), '\n') << "row " << i << " is not whole";
        const std::vector<std::string> f = Fields(lines[i]);
        ASSERT_EQ(f.size(), 16u) << lines[i];
        EXPECT_EQ(f[4], "F");
        EXPECT_EQ(f[14], "ok");
        EXPECT_TRUE(f[3].empty()) << "a 753 has no thermocouple";
    }
    // Every record the simulator sent in the run is one row, in order, no more.
    const std::vector<std::string> sent = RunRecords(sim->wireLog());
    // Equal counts mean no record was lost at the stop and none came from the search before the
    // start.
    ASSERT_EQ(lines.size() - 1, sent.size()) << text;
    for (size_t i = 0; i < sent.size(); ++i)
        EXPECT_EQ(Fields(lines[i + 1])[2], sent[i]) << "row " << i + 1;

    const std::vector<std::string> commands = testsupport::commandsReceived(sim->wireLog());
    ASSERT_FALSE(commands.empty());
    EXPECT_EQ(commands.back(), "P\r") << "the run ended without the stop command";
}

// A four-second run to stdout. The process must outlast its duration, and its rows must be the
// run's records in order.
TEST_F(LogTest, RunToStdoutEndsAfterItsDuration)
{
    sim = std::make_unique<Sim>(kCom, QStringList{"--interval", "1"});
    ASSERT_TRUE(sim->ready());
    const double started = testsupport::now();
    const Result r = RunLogger({"run", "--com", QString::number(kCom), "--csv", "-", "--duration", "4"});
    const double took = testsupport::now() - started;
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    EXPECT_GT(took, 4.0);
    const std::vector<std::string> lines = Lines(r.out.toStdString());
    ASSERT_GE(lines.size(), 3u) << r.out.toStdString();
    EXPECT_EQ(lines[0], kHeader);
    // The run ends at a moment of its own, not between two records: the one
    // the unit was sending as the stop went out may miss it, none before it.
    const std::vector<std::string> sent = RunRecords(sim->wireLog());
    // With n records sent, lines may be n or n + 1 counting the header. For example, 5 sent allows
    // 4 or 5 rows, so only the last record may be missing.
    ASSERT_LE(lines.size() - 1, sent.size());
    EXPECT_GE(lines.size(), sent.size());
    for (size_t i = 1; i < lines.size(); ++i)
        EXPECT_EQ(Fields(lines[i])[2], sent[i - 1]) << "row " << i;
    EXPECT_FALSE(r.err.contains("timestamp")) << "messages and data are apart";
}

// The simulator serves 30 lines from a memory file. The saved copy must equal them once the zero
// padding is dropped.
TEST_F(LogTest, DownloadSavesTheMemoryAsTheUnitSendsIt)
{
    const std::string memory = path("memory.txt");
    std::string content;
    // Each line looks like "01,12/16/26,10:00:11,75,F\r\n" and a "0" is put before every index, so
    // from 10 on it reads "010". The nine short lines are 27 bytes and the rest 28, 831 bytes in
    // all.
    for (int i = 1; i <= 30; ++i)
        content += "0" + std::to_string(i) + ",12/16/26,10:00:" + std::to_string(10 + i) + ",75,F\r\n";
    std::ofstream(memory, std::ios::binary) << content;
    sim = std::make_unique<Sim>(kCom, QStringList{"--memory-file", QString::fromStdString(memory)});
    ASSERT_TRUE(sim->ready());

    const std::string saved = path("saved.txt");
    const Result r = RunLogger({"download", "--com", QString::number(kCom), QString::fromStdString(saved)});
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    // Counted as the program counts them: the zero bytes after the last line
    // end make a last piece.
    EXPECT_TRUE(r.err.contains("complete with 30 records")) << r.err.toStdString();
    // Whole blocks of the port's reads, each padded with zero bytes.
    std::string bytes = testsupport::fileBytes(saved);
    // 831 bytes of content is not a multiple of 400, so the file must hold at least 1200 bytes,
    // padding included.
    EXPECT_EQ(bytes.size() % 400, 0u);
    std::string text;
    for (char c : bytes)
        if (c != '\0')
            text += c;
    EXPECT_EQ(text, content);
    const std::vector<std::string> commands = testsupport::commandsReceived(sim->wireLog());
    ASSERT_FALSE(commands.empty());
    EXPECT_EQ(commands.back(), "D0\r");
}

// Readings published to the broker must match the CSV rows one to one, in order, with no repeats.
// The run topic must get exactly a start and a stop.
TEST_F(LogTest, RunPublishesEveryRecordOnceOnReading)
{
    testsupport::Broker broker;
    ASSERT_TRUE(broker.start()) << broker.log();
    testsupport::Subscriber sub(broker.port(), "plant/line1/#");
    ASSERT_TRUE(sub.waitSubscribed(10000));
    sim = std::make_unique<Sim>(kCom, QStringList{"--interval", "1", "--temps", "80,81,82,83,84,85"});
    ASSERT_TRUE(sim->ready());
    const std::string csv = path("published.csv");
    const Result r = RunLogger({"run", "--com", QString::number(kCom), "--csv", QString::fromStdString(csv),
                                "--mqtt", "127.0.0.1:" + QString::number(broker.port()), "--topic",
                                "plant/line1", "--duration", "5"});
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();

    const std::vector<std::string> lines = Lines(testsupport::fileBytes(csv));
    ASSERT_GE(lines.size(), 3u);
    const size_t rows = lines.size() - 1;
    // The test waits until there are as many readings as rows, then syncs, so that an extra copy
    // arriving late still makes the equal count below fail.
    ASSERT_TRUE(sub.waitFor(
        [&](const std::vector<testsupport::Received> &) {
            return sub.payloads("plant/line1/reading").size() >= rows;
        },
        10000));
    ASSERT_TRUE(sub.sync(5000));
    const std::vector<std::string> readings = sub.payloads("plant/line1/reading");
    ASSERT_EQ(readings.size(), rows) << "each record once";
    for (size_t i = 0; i < rows; ++i) {
        const QJsonObject o = QJsonDocument::fromJson(QByteArray::fromStdString(readings[i])).object();
        const std::vector<std::string> f = Fields(lines[i + 1]);
        // The i-th reading is compared with the i-th row, so a reordering fails here.
        EXPECT_EQ(o["temperature"].toInt(), std::stoi(f[2])) << "reading " << i << " out of order";
        EXPECT_EQ(o["unit"].toString().toStdString(), f[4]);
        EXPECT_EQ(o["high_alarm_level"].toInt(), std::stoi(f[5]));
        EXPECT_EQ(o["record"].toString(), "ok");
    }
    const std::vector<std::string> runs = sub.payloads("plant/line1/run");
    // Exactly two run messages, started then stopped.
    ASSERT_EQ(runs.size(), 2u);
    EXPECT_NE(runs[0].find("\"started\""), std::string::npos);
    EXPECT_NE(runs[1].find("\"stopped\""), std::string::npos);
}

TEST_F(LogTest, AUnitThatFallsSilentIsGivenUpAfterTheWatchdogAndFoundAgain)
{
    // One-second records. The logger keeps running until the test sends SIGTERM.
    sim = std::make_unique<Sim>(kCom, QStringList{"--interval", "1"});
    ASSERT_TRUE(sim->ready());
    const std::string csv = path("silent.csv");
    QProcess logger;
    StartLogger(logger, {"run", "--com", QString::number(kCom), "--csv", QString::fromStdString(csv)});
    ASSERT_TRUE(logger.waitForStarted());
    auto rows = [&] {
        const size_t lines = Lines(testsupport::fileBytes(csv)).size();
        return lines > 0 ? lines - 1 : 0;   // the header is no row
    };
    ASSERT_TRUE(testsupport::waitUntil([&] { return rows() >= 2; }, 15000));

    // The unit stops sending, its device still there: the logger gives the
    // run up after the watchdog's time (twice the print interval, at least
    // 10 s, counted in ticks of half a second) and looks for the unit again.
    const pid_t unit = static_cast<pid_t>(sim->process().processId());
    ::kill(unit, SIGSTOP);
    // The clock restarts at each new row seen, so it measures silence from the last row, not from
    // the SIGSTOP.
    QElapsedTimer sinceLastRow;
    sinceLastRow.start();
    size_t seen = rows();
    QByteArray messages;
    const bool toldSilent = testsupport::pumpUntil(
        [&] {
            if (const size_t now = rows(); now != seen) {
                seen = now;   // a record that was on its way when the unit stopped
                sinceLastRow.restart();
            }
            messages += logger.readAllStandardError();
            return messages.contains("fell silent");
        },
        30000);
    // With a one-second interval, twice the interval is 2 s, so the 10 s minimum applies. A row is
    // noticed some time after it is written, which shortens the measured silence, hence a low
    // bound of 9.4. Half-second ticks plus polling allow up to 12.5.
    const double silentFor = sinceLastRow.elapsed() / 1000.0;
    ::kill(unit, SIGCONT);
    // The unit was resumed before this check, so a failure here does not leave it stopped.
    ASSERT_TRUE(toldSilent) << messages.toStdString();
    EXPECT_GE(silentFor, 9.4);
    EXPECT_LE(silentFor, 12.5);
    // Giving up the run must not end the logger.
    EXPECT_EQ(logger.state(), QProcess::Running);
    const size_t before = rows();

    // Back: the next search finds it, and its records are rows of a new run
    // in the same file.
    ASSERT_TRUE(testsupport::waitUntil([&] { return rows() >= before + 2; }, 20000));
    ::kill(static_cast<pid_t>(logger.processId()), SIGTERM);
    ASSERT_TRUE(logger.waitForFinished(10000));
    messages += logger.readAllStandardError();
    EXPECT_EQ(logger.exitCode(), 0) << messages.toStdString();
    EXPECT_TRUE(messages.contains("is back; logging again")) << messages.toStdString();
    const std::vector<std::string> lines = Lines(testsupport::fileBytes(csv));
    EXPECT_EQ(lines[0], kHeader) << "one header: the same file";
    for (size_t i = 1; i < lines.size(); ++i)
        EXPECT_EQ(Fields(lines[i]).size(), 16u) << lines[i];
    // The sidecar beside the file tells how its last run ended.
    const QJsonObject facts =
        QJsonDocument::fromJson(QByteArray::fromStdString(testsupport::fileBytes(path("silent.json")))).object();
    // The sidecar is silent.json beside silent.csv. It records that the signal ended the last run
    // and that this run resumed the same file.
    EXPECT_EQ(facts["ended"].toString(), "signal");
    EXPECT_EQ(facts["resumed_from"].toString(), "silent.csv");
}

// The unit's far end closed and opened again on the same COM: the logger
// waits for the device, reopens it, searches and logs the returned unit's
// records, with a `run` message that names the run it lost.
TEST_F(LogTest, AReplugWithTheSameDeviceIsLoggedAgainAndPublished)
{
    testsupport::Broker broker;
    ASSERT_TRUE(broker.start()) << broker.log();
    testsupport::Subscriber sub(broker.port(), "lab/#");
    ASSERT_TRUE(sub.waitSubscribed(10000));
    sim = std::make_unique<Sim>(kCom, QStringList{"--interval", "1", "--temps", "70"});
    ASSERT_TRUE(sim->ready());
    const std::string csv = path("replug.csv");
    QProcess logger;
    StartLogger(logger, {"run", "--com", QString::number(kCom), "--csv", QString::fromStdString(csv), "--mqtt",
                         "127.0.0.1:" + QString::number(broker.port()), "--topic", "lab"});
    ASSERT_TRUE(logger.waitForStarted());
    QByteArray messages;
    // True when any row's temperature field is exactly the given text. Lines with fewer than three
    // fields are skipped, and the header's "temperature" never equals a number.
    auto csvHas = [&](const char *temperature) {
        for (const std::string &line : Lines(testsupport::fileBytes(csv)))
            if (Fields(line).size() > 2 && Fields(line)[2] == temperature)
                return true;
        return false;
    };
    // The first unit's reading must be in the file before the unit is pulled.
    ASSERT_TRUE(testsupport::pumpUntil([&] { return csvHas("70"); }, 15000));

    // Pulled: the simulator ends and takes its link with it.
    sim.reset();
    // Stderr is collected across polls, because readAllStandardError returns only what arrived
    // since the last read.
    ASSERT_TRUE(testsupport::pumpUntil(
        [&] {
            messages += logger.readAllStandardError();
            return messages.contains("is gone; waiting for it to come back");
        },
        20000))
        << messages.toStdString();
    // Plugged back: a unit on the same COM, now reading 90.
    sim = std::make_unique<Sim>(kCom, QStringList{"--interval", "1", "--temps", "90"});
    ASSERT_TRUE(sim->ready());
    // A row reading 90 shows the new unit was found and logged into the same file.
    ASSERT_TRUE(testsupport::pumpUntil([&] { return csvHas("90"); }, 20000)) << messages.toStdString();
    ASSERT_TRUE(sub.waitFor(
        [&](const std::vector<testsupport::Received> &) {
            for (const std::string &p : sub.payloads("lab/reading"))
                if (p.find("\"temperature\":90") != std::string::npos)
                    return true;
            return false;
        },
        10000));
    ::kill(static_cast<pid_t>(logger.processId()), SIGTERM);
    ASSERT_TRUE(logger.waitForFinished(10000));
    messages += logger.readAllStandardError();
    EXPECT_EQ(logger.exitCode(), 0) << messages.toStdString();
    ASSERT_TRUE(sub.sync(5000));
    const std::vector<std::string> runs = sub.payloads("lab/run");
    // At least three run messages: started, lost, then started again. A closing message may follow
    // them.
    ASSERT_GE(runs.size(), 3u);
    EXPECT_NE(runs[0].find("\"started\""), std::string::npos) << runs[0];
    EXPECT_NE(runs[1].find("\"lost\""), std::string::npos) << runs[1];
    EXPECT_NE(runs[2].find("\"started\""), std::string::npos) << runs[2];
    // Only the second start names the file it resumed. The first start has no resumed_from at all.
    EXPECT_NE(runs[2].find("\"resumed_from\":\"replug.csv\""), std::string::npos) << runs[2];
    EXPECT_EQ(runs[0].find("resumed_from"), std::string::npos) << runs[0];
}

// Asks for 2 s while the simulator prints every second. The interval command must precede a start,
// and rows must come 2 s apart.
TEST_F(LogTest, IntervalIsSetBeforeTheStart)
{
    sim = std::make_unique<Sim>(kCom, QStringList{"--interval", "1"});
    ASSERT_TRUE(sim->ready());
    const Result r = RunLogger({"run", "--com", QString::number(kCom), "--interval", "2", "--csv", "-",
                                "--duration", "7"});
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    const std::vector<std::string> commands = testsupport::commandsReceived(sim->wireLog());
    // The search for "T\r" starts at the interval command, so a start sent before it does not
    // count.
    const auto set = std::find(commands.begin(), commands.end(), "t2\r");
    ASSERT_NE(set, commands.end());
    EXPECT_NE(std::find(set, commands.end(), "T\r"), commands.end()) << "no start command after the interval";
    const std::vector<std::string> lines = Lines(r.out.toStdString());
    ASSERT_GE(lines.size(), 3u) << r.out.toStdString();
    for (size_t i = 2; i < lines.size(); ++i) {
        // The elapsed_s of consecutive rows must differ by 2 s, within 0.35 s.
        const double step = std::stod(Fields(lines[i])[1]) - std::stod(Fields(lines[i - 1])[1]);
        EXPECT_NEAR(step, 2.0, 0.35) << lines[i - 1] << lines[i];
    }
}

TEST_F(LogTest, RunPublishesAlarmChangesAndTheRetainedDevice)
{
    testsupport::Broker broker;
    ASSERT_TRUE(broker.start()) << broker.log();
    testsupport::Subscriber live(broker.port(), "plant/line2/#");
    ASSERT_TRUE(live.waitSubscribed(10000));
    // Celsius, alarm levels 38 and 10, a deadband of 5: 39 raises the high
    // alarm, 35 keeps it, 5 clears it and raises the low one, 20 clears that.
    sim = std::make_unique<Sim>(kCom, QStringList{"--model", "733", "--celsius", "--interval", "1", "--temps",
                                                  "20,30,39,41,35,5,20"});
    ASSERT_TRUE(sim->ready());
    const std::string csv = path("alarms.csv");
    const Result r = RunLogger({"run", "--com", QString::number(kCom), "--csv", QString::fromStdString(csv),
                                "--mqtt", "127.0.0.1:" + QString::number(broker.port()), "--topic",
                                "plant/line2", "--duration", "9"});
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    // The logger has exited. Waiting for two run messages makes sure its last publications reached
    // the subscriber.
    ASSERT_TRUE(live.waitFor(
        [&](const std::vector<testsupport::Received> &) { return live.payloads("plant/line2/run").size() >= 2; },
        10000));
    ASSERT_TRUE(live.sync(5000));

    // One message per change of a row's flags, in the rows' order, and the
    // clearing of what is still raised at the end of the run.
    const std::vector<std::string> lines = Lines(testsupport::fileBytes(csv));
    // Expected alarm messages are built from the CSV's flag columns. For example, rows 30 then 39
    // give "high raised 39", and a later 5 gives "high cleared 5" then "low raised 5", because
    // high is checked before low within a row.
    std::vector<std::string> expected;
    bool flags[2] = {false, false};
    for (size_t i = 1; i < lines.size(); ++i) {
        const std::vector<std::string> f = Fields(lines[i]);
        for (const int which : {0, 1}) {
            const bool now = f[7 + which] == "1";
            if (now != flags[which])
                expected.push_back(std::string(which ? "low " : "high ") + (now ? "raised " : "cleared ") + f[2]);
            flags[which] = now;
        }
    }
    // A flag still raised after the last row is expected to be cleared at the end, with no value.
    for (const int which : {0, 1})
        if (flags[which])
            expected.push_back(std::string(which ? "low " : "high ") + "cleared");
    ASSERT_GE(expected.size(), 3u) << "the run raised and cleared no alarm:\n" << testsupport::fileBytes(csv);
    std::vector<std::string> seen;
    for (const std::string &payload : live.payloads("plant/line2/alarm")) {
        const QJsonObject a = QJsonDocument::fromJson(QByteArray::fromStdString(payload)).object();
        const bool high = a["alarm"].toString() == "high";
        std::string said = (a["alarm"].toString() + " " + a["state"].toString()).toStdString();
        // The end of the run is no record: its value is the last one seen.
        if (seen.size() < expected.size() && expected[seen.size()].find_first_of("0123456789") != std::string::npos)
            said += " " + std::to_string(a["value"].toInt());
        seen.push_back(said);
        // Each message carries its own alarm's level: 38 for high and 10 for low, as the simulator
        // was set up.
        EXPECT_EQ(a["level"].toInt(), high ? 38 : 10) << payload;
        EXPECT_EQ(a["unit"].toString(), "C") << payload;
    }
    EXPECT_EQ(seen, expected);

    // A subscriber arriving after the run is told what the unit is.
    testsupport::Subscriber late(broker.port(), "plant/line2/device");
    ASSERT_TRUE(late.waitFor([](const std::vector<testsupport::Received> &m) { return !m.empty(); }, 10000));
    const std::vector<testsupport::Received> device = late.messages();
    // Exactly one message, and retained, because the run ended before this subscriber connected.
    ASSERT_EQ(device.size(), 1u);
    EXPECT_TRUE(device[0].retain);
    const QJsonObject d = QJsonDocument::fromJson(QByteArray::fromStdString(device[0].payload)).object();
    EXPECT_EQ(d["model"].toString(), "TQ733") << device[0].payload;
    EXPECT_EQ(d["features"].toVariant().toStringList(), (QStringList{"thermocouple", "distance"}))
        << device[0].payload;
    // One second, the simulator's interval.
    EXPECT_EQ(d["print_interval_s"].toDouble(), 1.0) << device[0].payload;
    EXPECT_GT(d["emissivity"].toDouble(), 0.0) << device[0].payload;
    EXPECT_LE(d["emissivity"].toDouble(), 1.0) << device[0].payload;
    EXPECT_TRUE(d.contains("firmware")) << device[0].payload;
}

// The broker accepts only user tq with the secret, and the subscriber logs in with the same
// credentials.
TEST_F(LogTest, AUserIsAcceptedWithItsPasswordAndRefusedClearlyWithAnother)
{
    const std::string secret = "c0rrect-h0rse";
    testsupport::Broker broker(testsupport::BrokerOptions{false, "tq", secret, false});
    ASSERT_TRUE(broker.start()) << broker.log();
    testsupport::Subscriber sub(broker.port(), "plant/line3/#", {}, false, "tq", secret);
    ASSERT_TRUE(sub.waitSubscribed(10000)) << broker.log();
    sim = std::make_unique<Sim>(kCom, QStringList{"--interval", "1"});
    ASSERT_TRUE(sim->ready());
    const QStringList run = {"run", "--com", QString::number(kCom), "--mqtt",
                             "127.0.0.1:" + QString::number(broker.port()), "--topic", "plant/line3",
                             "--user", "tq", "--duration", "3"};

    // The first line of the file; the environment's password is not used then.
    const std::string file = path("password");
    std::ofstream(file) << secret << "\nsecond line\n";
    // A wrong environment password is set, so a successful run shows the file took precedence over
    // it.
    qputenv("TQ7XX_MQTT_PASSWORD", "wrong");
    const Result right = RunLogger(run + QStringList{"--password-file", QString::fromStdString(file)});
    ASSERT_EQ(right.exitCode, 0) << right.err.toStdString();
    EXPECT_TRUE(right.err.contains("MQTT: connected to broker 127.0.0.1:" + QByteArray::number(broker.port())))
        << right.err.toStdString();
    EXPECT_TRUE(sub.waitFor(
        [&](const std::vector<testsupport::Received> &) { return sub.payloads("plant/line3/run").size() >= 2; },
        10000));
    EXPECT_FALSE(sub.payloads("plant/line3/reading").empty());

    // From the environment, a wrong one: said once, naming the broker and the
    // reason, never the password; the run itself goes on.
    qputenv("TQ7XX_MQTT_PASSWORD", "n0t-the-0ne");
    // Readings so far, to show the refused run adds none.
    const size_t readings = sub.payloads("plant/line3/reading").size();
    const Result wrong = RunLogger(run);
    // Unset straight away so the last run in this test does not inherit it.
    qunsetenv("TQ7XX_MQTT_PASSWORD");
    // Nothing could ever be published: a status of its own, not success.
    EXPECT_EQ(wrong.exitCode, 3) << wrong.err.toStdString();
    const QByteArray refused = "MQTT: broker 127.0.0.1:" + QByteArray::number(broker.port()) + " refused";
    // Counted, not just found: the refusal must be reported exactly once.
    EXPECT_EQ(wrong.err.count(refused), 1) << wrong.err.toStdString();
    EXPECT_TRUE(wrong.err.contains("not authorised")) << wrong.err.toStdString();
    EXPECT_FALSE(wrong.err.contains("n0t-the-0ne"));
    EXPECT_FALSE(wrong.err.contains("MQTT: connected")) << wrong.err.toStdString();
    // The run still reaches its end despite the refusal.
    EXPECT_TRUE(wrong.err.contains("stopped after")) << wrong.err.toStdString();
    ASSERT_TRUE(sub.sync(5000));
    EXPECT_EQ(sub.payloads("plant/line3/reading").size(), readings);

    // A password file that is no regular file is refused before the run.
    const Result device = RunLogger(run + QStringList{"--password-file", "/dev/zero"});
    // Exit 1, not the usage error 2, because the file is checked after the arguments are accepted.
    EXPECT_EQ(device.exitCode, 1);
    EXPECT_TRUE(device.err.contains("cannot read the password file /dev/zero")) << device.err.toStdString();
}

// TLS to a broker whose certificate only its own CA file vouches for: with
// that file the readings arrive; with the system's authorities, or a CA file
// that cannot be read, nothing goes out (never in plain text) and the reason
// is said once.
TEST_F(LogTest, TlsConnectsOnlyWithAnAuthorityThatVouchesForTheBroker)
{
    testsupport::BrokerOptions options;
    options.tls = true;
    testsupport::Broker broker(options);
    ASSERT_TRUE(broker.start()) << broker.log();
    testsupport::Subscriber sub(broker.port(), "plant/line4/#");
    ASSERT_TRUE(sub.waitSubscribed(10000));
    sim = std::make_unique<Sim>(kCom, QStringList{"--interval", "1"});
    ASSERT_TRUE(sim->ready());
    // The TLS port is separate from the plain port the subscriber uses.
    const QByteArray where = "127.0.0.1:" + QByteArray::number(broker.tlsPort());
    struct Case {
        const char *name;
        QStringList tls;
        QByteArray said;   // empty: it connects
    };
    const Case cases[] = {
        {"its own authority", {"--tls", "--cafile", QString::fromStdString(broker.caFile())}, {}},
        {"the system's authorities", {"--tls"}, "MQTT: cannot reach broker " + where + ": "},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Messages seen before this case, to check that a refused case adds none.
        const size_t before = sub.messages().size();
        const Result r = RunLogger(QStringList{"run", "--com", QString::number(kCom), "--mqtt",
                                               QString::fromLatin1(where), "--topic", "plant/line4",
                                               "--duration", "3"} +
                                   c.tls);
        // 3 marks a run in which nothing could be published, as in the password test.
        EXPECT_EQ(r.exitCode, c.said.isEmpty() ? 0 : 3) << r.err.toStdString();
        // Syncing before counting lets any late message from the run be counted.
        ASSERT_TRUE(sub.sync(5000));
        if (c.said.isEmpty()) {
            EXPECT_TRUE(r.err.contains("MQTT: connected to broker " + where)) << r.err.toStdString();
            EXPECT_TRUE(sub.waitFor(
                [&](const std::vector<testsupport::Received> &) {
                    return sub.payloads("plant/line4/run").size() >= 2;
                },
                10000));
            EXPECT_FALSE(sub.payloads("plant/line4/reading").empty());
        } else {
            // The reason is said exactly once; its text after ": " is not checked.
            EXPECT_EQ(r.err.count(c.said), 1) << r.err.toStdString();
            EXPECT_FALSE(r.err.contains("MQTT: connected")) << r.err.toStdString();
            EXPECT_EQ(sub.messages().size(), before) << "a message went out";
        }
    }
}

TEST_F(LogTest, ABrokerNeverReachedIsSaidOnceAndTheRunGoesOn)
{
    // A loopback port from freeLoopbackPort, given as a broker address the logger is expected to
    // fail to reach.
    const int port = testsupport::freeLoopbackPort();
    sim = std::make_unique<Sim>(kCom, QStringList{"--interval", "1"});
    ASSERT_TRUE(sim->ready());
    const QString p = QString::number(port);
    // An IPv6 address with its port in brackets, as a URL writes it.
    for (const auto &[given, said] : {std::pair{"127.0.0.1:" + p, "127.0.0.1:" + p}, std::pair{"[::1]:" + p, "[::1]:" + p}}) {
        SCOPED_TRACE(given.toStdString());
        const Result r = RunLogger({"run", "--com", QString::number(kCom), "--csv", "-", "--mqtt", given,
                                    "--grace", "0", "--duration", "4"});
        // Only a usage error is ruled out; the exit code for an unreachable broker is not pinned
        // down here.
        EXPECT_NE(r.exitCode, 2) << r.err.toStdString();
        EXPECT_EQ(r.err.count("MQTT: cannot reach broker " + said.toUtf8() + ": "), 1) << r.err.toStdString();
        // Header plus at least two rows: the run kept logging without the broker.
        EXPECT_GE(Lines(r.out.toStdString()).size(), 3u) << r.err.toStdString();
    }
}

// Without --topic, each unit has a topic of its own: the host's name and the
// unit's port, so two loggers on one host neither interleave their readings
// nor say "offline" for each other.
TEST_F(LogTest, TwoLoggersOnOneHostPublishUnderTwoTopics)
{
    testsupport::Broker broker;
    ASSERT_TRUE(broker.start()) << broker.log();
    testsupport::Subscriber sub(broker.port(), "tq7xx/#");
    ASSERT_TRUE(sub.waitSubscribed(10000));
    sim = std::make_unique<Sim>(kCom, QStringList{"--interval", "1", "--temps", "80"});
    ASSERT_TRUE(sim->ready());
    // A second simulator on kUnusedCom. Its link is removed by hand below, since TearDown only
    // removes kCom's link.
    Sim other(kUnusedCom, QStringList{"--interval", "1", "--temps", "90"});
    ASSERT_TRUE(other.ready());
    const QString mqtt = "127.0.0.1:" + QString::number(broker.port());
    QProcess first, second;
    // Both loggers run at once without --topic, so each falls back to its default topic.
    StartLogger(first, {"run", "--com", QString::number(kCom), "--mqtt", mqtt, "--duration", "4"});
    StartLogger(second, {"run", "--com", QString::number(kUnusedCom), "--mqtt", mqtt, "--duration", "4"});
    ASSERT_TRUE(first.waitForFinished(30000));
    ASSERT_TRUE(second.waitForFinished(30000));
    // Removed as soon as both loggers end, before any assertion can return early.
    portmap::RemoveComLink(kUnusedCom);
    EXPECT_EQ(first.exitCode(), 0) << first.readAllStandardError().toStdString();
    EXPECT_EQ(second.exitCode(), 0) << second.readAllStandardError().toStdString();
    ASSERT_TRUE(sub.sync(5000));

    char host[256] = {};
    // The zeroed buffer, with one byte held back, keeps the name terminated even if gethostname
    // truncates it.
    ASSERT_EQ(gethostname(host, sizeof host - 1), 0);
    for (const auto &[com, temperature] : {std::pair{kCom, 80}, std::pair{kUnusedCom, 90}}) {
        // The default prefix: tq7xx, the host name, then COM and the port number.
        const std::string prefix = "tq7xx/" + std::string(host) + "/COM" + std::to_string(com);
        SCOPED_TRACE(prefix);
        const std::vector<std::string> readings = sub.payloads(prefix + "/reading");
        ASSERT_FALSE(readings.empty());
        // Every reading under a prefix must carry that unit's temperature, so the two loggers'
        // readings did not mix.
        for (const std::string &p : readings)
            EXPECT_EQ(QJsonDocument::fromJson(QByteArray::fromStdString(p)).object()["temperature"].toInt(),
                      temperature);
        // Each logger's own status topic ends with offline.
        EXPECT_EQ(sub.payloads(prefix + "/status").back(), "offline");
    }
}
