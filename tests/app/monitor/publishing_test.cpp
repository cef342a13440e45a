// Publishing from the program: a run against tq7xx-sim seen by a private
// broker's subscriber row for row, the settings kept in a private file, and
// a broker nobody answers for that neither stops the run nor the GUI.
#include <gtest/gtest.h>

#include <QByteArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QString>
#include <QStringList>

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <set>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "unit/comms.h"
#include "device/device.h"
#include "monitor/monitor.h"
#include "monitor/publishing.h"
#include "shell/shell.h"
#include "unit/tq7xx.h"
#include "engine/rs232.h"
#include "engine/toolbox.h"
#include "engine/ui.h"
#include "engine/utility.h"
#include "support/broker.h"
#include "support/folders.h"
#include "support/program.h"
#include "support/sim.h"
#include "support/wait.h"
#include "programrun.h"
#include "testing/testing.h"
#include "tq7xx_uir.h"

using namespace testsupport;

namespace {

constexpr int kPort = 13;
const std::string kPrefix = "tq7xx/test/COM13";

QJsonObject Json(const std::string &payload)
{
    return QJsonDocument::fromJson(QByteArray::fromStdString(payload)).object();
}

std::string LogText()
{
    std::string text;
    for (const std::string &line : logLines())
        text += line + "\n";
    return text;
}

// A JSON number or null as the CSV writes it.
QString CsvText(const QJsonValue &v)
{
    return v.isNull() ? QString() : QString::number(v.toDouble());
}

class Publishing : public ProgramRun {
protected:
    Publishing() : ProgramRun(kPort) {}
    void TearDown() override
    {
        // Off before the port and the unit go, as at quit.
        if (comMgr.monitorState == STATE_MONITORING)
            StopMonitoring();
        publishSettings = publish::Settings{};
        PublishingApply();
        ProgramRun::TearDown();
    }
    void Enable(int port, const std::string &user = {}, const std::string &password = {})
    {
        publishSettings = publish::Settings{};
        publishSettings.enabled = true;
        publishSettings.host = "127.0.0.1";
        publishSettings.port = port;
        publishSettings.user = user;
        publishSettings.password = password;
        publishSettings.topicPrefix = kPrefix;
        // A store of each test's own: what one test leaves unconfirmed must
        // not go out first in the next.
        static int stores = 0;
        publishSettings.storeFolder = testsupport::scratchFolder() + "/mqtt-store-" + std::to_string(++stores);
        PublishingApply();
    }
};

TEST_F(Publishing, EveryRowOfARunGoesOutOnceInOrderWithItsAlarmsAndTheRetainedState)
{
    Broker broker;
    ASSERT_TRUE(broker.start()) << broker.log();
    Subscriber live(broker.port(), kPrefix + "/#");
    ASSERT_TRUE(live.waitSubscribed(kLong));
    Enable(broker.port());
    ASSERT_TRUE(pumpUntil([] { return countLog("INFO: MQTT: connected") == 1; }, kLong));

    // Celsius, alarm levels 38 and 10: the high alarm is raised at 39.
    ASSERT_NO_FATAL_FAILURE(StartSim({"--model", "733", "--celsius", "--temps", "20,30,39,41,35,5"}));
    ASSERT_NO_FATAL_FAILURE(SearchAndStart());
    const std::string path = RunCsvPath();
    ASSERT_TRUE(pumpUntil([] { return Rows() >= 7; }, kLong));
    StopMonitoring();
    const auto rows = CsvRows(path);
    const size_t count = rows.size() - 1;
    ASSERT_TRUE(live.waitFor(
        [&](const std::vector<Received> &) { return live.payloads(kPrefix + "/reading").size() >= count
                                                    && live.payloads(kPrefix + "/run").size() >= 2; },
        kLong));
    pumpUntil([] { return false; }, 300);  // anything extra would show now

    const auto readings = live.payloads(kPrefix + "/reading");
    ASSERT_EQ(readings.size(), count);
    for (size_t i = 0; i < count; ++i) {
        const QStringList &row = rows[i + 1];
        const QJsonObject r = Json(readings[i]);
        SCOPED_TRACE(row.join(',').toStdString() + "\n" + readings[i]);
        QString stamp = r.value("timestamp").toString();
        stamp.remove(".000");
        EXPECT_EQ(stamp, row[0]);
        EXPECT_EQ(CsvText(r.value("temperature")), row[2]);
        EXPECT_EQ(CsvText(r.value("thermocouple")), row[3]);
        EXPECT_EQ(r.value("unit").toString(), row[4]);
        EXPECT_EQ(CsvText(r.value("high_alarm_level")), row[5]);
        EXPECT_EQ(CsvText(r.value("low_alarm_level")), row[6]);
        EXPECT_EQ(r.value("high_alarm").toBool() ? "1" : "0", row[7]);
        EXPECT_EQ(r.value("low_alarm").toBool() ? "1" : "0", row[8]);
        EXPECT_EQ(r.value("record").toString(), row[14]);
    }

    // One message per change of the row's alarm flags, in the rows' order,
    // and the clearing at the stop; each names the level it crossed.
    std::vector<std::string> expected;
    bool flags[2] = {false, false};
    for (size_t i = 1; i < rows.size(); ++i)
        for (const int which : {0, 1}) {
            const bool now = rows[i][7 + which] == "1";
            if (now != flags[which])
                expected.push_back(std::string(which ? "low " : "high ") + (now ? "raised" : "cleared"));
            flags[which] = now;
        }
    for (const int which : {0, 1})
        if (flags[which])
            expected.push_back(std::string(which ? "low " : "high ") + "cleared");
    ASSERT_FALSE(expected.empty()) << "the unit's temperatures raised no alarm";
    std::vector<std::string> seen;
    for (const std::string &payload : live.payloads(kPrefix + "/alarm")) {
        const QJsonObject a = Json(payload);
        const bool high = a.value("alarm").toString() == "high";
        seen.push_back((a.value("alarm").toString() + " " + a.value("state").toString()).toStdString());
        EXPECT_EQ(a.value("level").toDouble(), high ? 38 : 10) << payload;
        EXPECT_EQ(a.value("unit").toString(), "C") << payload;
    }
    EXPECT_EQ(seen, expected);

    const auto runs = live.payloads(kPrefix + "/run");
    const QString csvName = QString::fromStdString(std::filesystem::path(path).filename().string());
    ASSERT_EQ(runs.size(), 2u);
    EXPECT_EQ(Json(runs[0]).value("state").toString(), "started");
    EXPECT_EQ(Json(runs[1]).value("state").toString(), "stopped");
    EXPECT_EQ(Json(runs[0]).value("csv_file").toString(), csvName);
    EXPECT_EQ(Json(runs[1]).value("csv_file").toString(), csvName);

    // A subscriber arriving now is told the state at once.
    Subscriber late(broker.port(), kPrefix + "/#");
    ASSERT_TRUE(late.waitFor(
        [](const std::vector<Received> &m) {
            int retained = 0;
            for (const Received &r : m)
                retained += r.retain && (r.topic.ends_with("/status") || r.topic.ends_with("/device"));
            return retained >= 2;
        },
        kLong));
    EXPECT_EQ(late.payloads(kPrefix + "/status"), std::vector<std::string>{"online"});
    ASSERT_EQ(late.payloads(kPrefix + "/device").size(), 1u);
    EXPECT_EQ(Json(late.payloads(kPrefix + "/device")[0]).value("model").toString(), "TQ733");
    EXPECT_TRUE(late.payloads(kPrefix + "/reading").empty()) << "readings are not retained";
}

// A port nobody listens on answers at once; one that never answers holds
// the connection attempt for minutes. Neither may hold the run or the GUI,
// and the event log says once that the broker was not reached, naming it and
// why, never with the password.
class Unreachable : public Publishing, public ::testing::WithParamInterface<bool> {};

TEST_P(Unreachable, TheRunGoesOnTheGuiStaysResponsiveAndTheLogSaysItOnce)
{
    SilentEndpoint silent;
    const int port = GetParam() ? silent.port() : freeLoopbackPort();
    Enable(port, "tq", "s3cret-pw");
    ASSERT_NO_FATAL_FAILURE(StartSim({}));
    ASSERT_NO_FATAL_FAILURE(SearchAndStart());
    const std::string where = "WARN: MQTT: cannot reach broker 127.0.0.1:" + std::to_string(port) + ": ";
    ASSERT_TRUE(pumpUntil([&] { return countLog(where) == 1; }, kLong)) << LogText();
    ASSERT_TRUE(pumpUntil([] { return Rows() >= 4; }, kLong)) << "the run did not go on";
    // A call posted now is run by the event loop well within the wait.
    bool ran = false;
    PostDeferredCall([](void *flag) { *static_cast<bool *>(flag) = true; }, &ran);
    EXPECT_TRUE(pumpUntil([&] { return ran; }, 1000));
    StopMonitoring();
    EXPECT_EQ(comMgr.monitorState, STATE_READY);
    EXPECT_EQ(countLog("INFO: MQTT:"), 0) << LogText();
    EXPECT_EQ(countLog("WARN: MQTT:"), 1) << LogText();
    EXPECT_EQ(LogText().find("s3cret-pw"), std::string::npos) << LogText();
    for (const auto &p : popups())
        ADD_FAILURE() << "popup: " << p.title << ": " << p.text;
}

INSTANTIATE_TEST_SUITE_P(Ports, Unreachable, ::testing::Values(false, true),
                         [](const auto &info) { return info.param ? "Silent" : "Closed"; });

// The broker stopped for 20 s in the middle of a run and started again: a
// real-time test of about a minute, labelled slow (its own CTest entries).
class SlowPublishing : public Publishing {};

TEST_F(SlowPublishing, ABrokerAwayForTwentySecondsLosesNoReadingAndIsSaidLostAndBackOnce)
{
    Broker broker(true);
    ASSERT_TRUE(broker.running()) << broker.log();
    // A persistent session: what is published while it reconnects after the
    // restart waits for it at the broker.
    Subscriber sub(broker.port(), kPrefix + "/reading", "outage-watcher", true);
    ASSERT_TRUE(sub.waitSubscribed(kLong));
    Enable(broker.port());
    ASSERT_TRUE(pumpUntil([] { return countLog("INFO: MQTT: connected") == 1; }, kLong)) << LogText();
    // Every temperature once in the run, so no two rows have the same message.
    QStringList temps;
    for (int t = 50; t < 150; ++t)
        temps << QString::number(t);
    ASSERT_NO_FATAL_FAILURE(StartSim({"--interval", "1", "--temps", temps.join(',')}));
    ASSERT_NO_FATAL_FAILURE(SearchAndStart());
    const std::string path = RunCsvPath();
    ASSERT_TRUE(pumpUntil([] { return Rows() >= 4; }, kLong));

    const std::string where = "127.0.0.1:" + std::to_string(broker.port());
    broker.stop();
    // Rows written from here on had no broker to reach before the outage.
    const size_t rowsBefore = Rows() - 1;
    const double stopped = now();
    ASSERT_TRUE(pumpUntil([&] { return countLog("WARN: MQTT: connection to broker " + where + " lost") == 1; },
                          kLong))
        << LogText();
    // The run goes on through the outage.
    pumpUntil([&] { return now() - stopped >= 20; }, 25000);
    ASSERT_GE(Rows() - 1, rowsBefore + 15) << "the run did not go on";
    ASSERT_TRUE(broker.start()) << broker.log();
    ASSERT_TRUE(pumpUntil([&] { return countLog("INFO: MQTT: connection to broker " + where + " back") == 1; },
                          kLong))
        << LogText();
    const size_t rowsBack = Rows();
    ASSERT_TRUE(pumpUntil([&] { return Rows() >= rowsBack + 3; }, kLong));
    StopMonitoring();
    const auto rows = CsvRows(path);
    const size_t count = rows.size() - 1;

    // QoS 1 may deliver a message twice: what was in flight when the broker
    // went (at most the publisher's window of 20) is sent again, and the
    // broker redelivers to the subscriber what it had not confirmed. Copies
    // are byte for byte the same message, so the first of each is kept and
    // the rest counted; a reading first published after the broker went was
    // never delivered before, so it may never come twice.
    std::vector<std::string> firsts;
    std::set<std::string> seen;
    std::vector<std::string> copies;
    auto split = [&] {
        firsts.clear();
        seen.clear();
        copies.clear();
        for (const std::string &p : sub.payloads(kPrefix + "/reading"))
            (seen.insert(p).second ? firsts : copies).push_back(p);
    };
    ASSERT_TRUE(pumpUntil(
        [&] {
            split();
            return firsts.size() >= count;
        },
        kLong))
        << firsts.size() << " of " << count << " readings\n" << LogText() << broker.log();
    ASSERT_TRUE(sub.sync(kLong));
    split();
    ASSERT_EQ(firsts.size(), count) << LogText();
    for (size_t i = 0; i < count; ++i) {
        const QJsonObject r = Json(firsts[i]);
        QString stamp = r.value("timestamp").toString();
        stamp.remove(".000");
        EXPECT_EQ(stamp, rows[i + 1][0]) << "reading " << i;
        EXPECT_EQ(CsvText(r.value("temperature")), rows[i + 1][2]) << "reading " << i << " missing or out of order";
    }
    EXPECT_LE(copies.size(), static_cast<size_t>(publish::Publisher::kWindow));
    for (const std::string &copy : copies) {
        const auto first = std::find(firsts.begin(), firsts.end(), copy);
        EXPECT_LT(static_cast<size_t>(first - firsts.begin()), rowsBefore) << "a copy of " << copy;
    }
    std::printf("%zu readings, %zu before the outage, %zu delivered twice\n", count, rowsBefore, copies.size());

    EXPECT_EQ(countLog("WARN: MQTT: connection to broker"), 1) << LogText();
    EXPECT_EQ(countLog("INFO: MQTT: connection to broker"), 1) << LogText();
    EXPECT_EQ(countLog("ERR : MQTT:"), 0) << LogText();
    for (const auto &p : popups())
        ADD_FAILURE() << "popup: " << p.title << ": " << p.text;
}

TEST(PublishingSettings, AreKeptBesideTheNineValuesInAFileOfTheUsersAlone)
{
    startProgram();
    const std::string file = configFolder() + "/tq7xx-access/registry.reg";
    std::filesystem::remove(file);
    publishSettings = publish::Settings{};
    publishSettings.enabled = true;
    publishSettings.host = "broker.example";
    publishSettings.port = 8883;
    publishSettings.tls = true;
    publishSettings.caFile = "/etc/ssl/certs/ca.pem";
    publishSettings.user = "tq";
    publishSettings.password = "s3cr\xC3\xA9t";
    publishSettings.topicPrefix = "plant/line1";
    publishSettings.clientId = "line1";
    publishSettings.homeAssistant = true;
    const publish::Settings saved = publishSettings;
    ASSERT_TRUE(SaveMqttSettings());
    struct stat st{};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    // A file the user (or an older version) left readable by others.
    ASSERT_EQ(::chmod(file.c_str(), 0644), 0);
    ASSERT_TRUE(SaveMqttSettings());
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    publishSettings = publish::Settings{};
    clearPopups();
    GetStartUpParms();
    const publish::Settings &m = publishSettings;
    EXPECT_EQ(m.enabled, saved.enabled);
    EXPECT_EQ(m.host, saved.host);
    EXPECT_EQ(m.port, saved.port);
    EXPECT_EQ(m.tls, saved.tls);
    EXPECT_EQ(m.caFile, saved.caFile);
    EXPECT_EQ(m.user, saved.user);
    EXPECT_EQ(m.password, saved.password);
    EXPECT_EQ(m.topicPrefix, saved.topicPrefix);
    EXPECT_EQ(m.clientId, saved.clientId);
    EXPECT_EQ(m.homeAssistant, saved.homeAssistant);
    // The nine values' key was not touched: its warning is as before.
    EXPECT_EQ(popups().size(), 1u);
    publishSettings = publish::Settings{};
    std::filesystem::remove(file);
}

}  // namespace
