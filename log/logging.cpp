#include "logging.h"

#include "publish/payloads.h"
#include "unit/comms.h"
#include "unit/run.h"
#include "unit/runrow.h"
#include "unit/tq7xx.h"
#include "unit/unit.h"
#include "unit/values.h"
#include "engine/rs232.h"
#include "engine/utility.h"

#include <QCoreApplication>

#include <chrono>
#include <cstdio>
#include <string>
#include <utility>

namespace logger {

namespace {

// The port number the logger's port is opened under when it is named by its
// device: a label only, never looked up in the port map.
constexpr int kDevicePortNumber = 1;
// Between two searches for a unit that did not answer.
constexpr int kSearchRetryMilliseconds = 5000;

// Set once a signal or the run's duration has asked the run to end.
bool g_endRequested = false;
bool g_signalled = false;

publish::Stamp Now()
{
    return publish::localStamp(std::chrono::system_clock::now());
}

time_t WallNow()
{
    return std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
}

}  // namespace

std::string PortLabel(const Port &port)
{
    return port.device.empty() ? "COM" + std::to_string(port.com) : port.device;
}

bool OpenPort(const Port &port)
{
    comMgr.comPort = port.device.empty() ? port.com : kDevicePortNumber;
    comMgr.sendTimeout = 5.0;
    comMgr.unitLost = 0;
    return OpenThePort(comMgr.comPort, port.device.c_str(), 9600) >= 0;
}

bool SearchOpenPort()
{
    // The port is open: a failed search must not reopen it through the port map.
    comMgr.unitLost = 0;
    return SearchUnit(SearchSteps{}) == 1;
}

void RequestEnd(bool bySignal)
{
    g_endRequested = true;
    g_signalled = g_signalled || bySignal;
    QCoreApplication::exit(0);
}

Logging::Logging(const RunOptions &options, std::unique_ptr<publish::Client> client)
    : m_options(options), m_client(std::move(client))
{
    m_searchTimer.setSingleShot(true);
    QObject::connect(&m_searchTimer, &QTimer::timeout, [this] { searchNow(); });
}

Logging::~Logging() = default;

void Logging::failure(const unit::Failure &failure)
{
    // The popup's text may span lines; stderr gets one line per failure.
    std::string text = failure.shown ? failure.shown : "";
    for (char &c : text)
        if (c == '\n' || c == '\r')
            c = ' ';
    std::fprintf(stderr, "tq7xx-log: %s: %s\n", failure.title ? failure.title : "Error", text.c_str());
}

void Logging::receiveFailed(const char *text)
{
    if (text)
        std::fprintf(stderr, "tq7xx-log: receive failed: %s\n", text);
}

void Logging::runFileFailed(const char *text)
{
    m_fileFailed = true;
    std::fprintf(stderr, "tq7xx-log: %s\n", text);
}

// The unit's description, retained, when it differs from the one set last
// (the interval or emissivity may change during a run).
void Logging::publishDevice()
{
    if (!m_client)
        return;
    const publish::DeviceInfo device = unit::DeviceOf();
    std::string json = publish::deviceJson(device);
    if (json == m_device)
        return;
    m_device = std::move(json);
    m_client->setDevice(device, TempUnitLetter());
}

void Logging::recordFinished(const unit::Record &record)
{
    ++m_records;
    if (!m_client)
        return;
    unit::PublishRecord(*m_client, record);
    publishDevice();
}

void Logging::beginRun()
{
    unit::RunInfo info;
    info.start = WallNow();
    info.port = PortLabel(m_options.port);
    info.version = TQ7XX_LOG_VERSION;
    info.resumedFrom = m_resumedFrom;
    info.files.keep = !m_options.csv.empty();
    info.files.csvFile = m_options.csv;
    // tq7xx-log has no alarm switches: both levels count, with the desktop
    // program's deadband.
    comMgr.hiAlarmEnabled = 1;
    comMgr.loAlarmEnabled = 1;
    unit::RunStart(info);
    comMgr.monitorState = STATE_MONITORING;
    m_phase = Phase::Logging;
    tellUnit(publish::UnitState::Answering);
    publishDevice();
    // The run a returned unit starts names the lost run: by its file, or by
    // when it was lost when it kept none.
    const std::string resumedFrom = m_resumedFrom.empty() ? m_lostRunStart : m_resumedFrom;
    if (m_client)
        m_client->publishRun(
            unit::RunChangeOf(Now(), publish::RunChange::Started, unit::RunCsvPath(), resumedFrom));
    if (!resumedFrom.empty())
        std::fprintf(stderr, "tq7xx-log: the unit on %s is back; logging again (model %d)\n",
                     PortLabel(m_options.port).c_str(), comMgr.modelCode);
    else
        std::fprintf(stderr, "tq7xx-log: logging %s (model %d)\n", PortLabel(m_options.port).c_str(),
                     comMgr.modelCode);
    m_resumedFrom.clear();
    m_lostRunStart.clear();
}

void Logging::endRun(int how)
{
    unit::RunEnd(how);
    comMgr.monitorState = STATE_READY;
    m_phase = Phase::Ended;
    const unit::AlarmsCleared cleared = unit::ClearAlarmFlags();
    if (!m_client)
        return;
    const publish::Stamp stamp = Now();
    unit::PublishAlarmsCleared(*m_client, stamp, cleared);
    m_client->publishRun(unit::RunChangeOf(
        stamp, how == RUN_END_LOST ? publish::RunChange::Lost : publish::RunChange::Stopped,
        unit::RunCsvPath()));
}

// Sets the interval asked for and starts the unit's transmission; false when
// the unit did not take the start.
bool Logging::startUnit()
{
    if (m_options.interval > 0) {
        Delay(0.25);
        SendMsg(CMD_SET_INTERVAL, static_cast<float>(m_options.interval));
    }
    InstallReceiveCallback(comMgr.comPort);
    unit::NoteRunDevice(comMgr.comPort, m_options.port.device);
    Delay(0.25);
    if (!SendMsg(CMD_START, 0.0f)) {
        std::fprintf(stderr, "tq7xx-log: the unit did not take the start command\n");
        return false;
    }
    beginRun();
    // The duration counts from the unit's first start, whatever the search
    // before it took.
    if (m_options.duration > 0 && !m_durationStarted) {
        m_durationStarted = true;
        QTimer::singleShot(std::chrono::milliseconds(static_cast<long long>(m_options.duration * 1000)),
                           QCoreApplication::instance(), [] { RequestEnd(false); });
    }
    return true;
}

void Logging::unitLost()
{
    // Asked before the port is let go: whether the device itself went.
    const bool gone = unit::RunDeviceGone();
    m_lostRunStart = runrow::IsoLocalTime(WallNow());
    endRun(RUN_END_LOST);
    // A file every run is appended to is no lost run of its own.
    m_resumedFrom = m_options.csv.empty() || m_options.csv == "-" ? std::string() : unit::RunCsvPath();
    InstallComCallback(comMgr.comPort, 0, 0, 0, nullptr, nullptr);
    tellUnit(gone ? publish::UnitState::Gone : publish::UnitState::Silent);
    if (gone) {
        std::fprintf(stderr, "tq7xx-log: the unit on %s is gone; waiting for it to come back\n",
                     PortLabel(m_options.port).c_str());
        CloseCom(comMgr.comPort);
        m_portOpen = false;
        m_phase = Phase::WaitingForReturn;
        unit::WatchForReturn(m_resumedFrom);
        return;
    }
    std::fprintf(stderr, "tq7xx-log: the unit on %s fell silent; waiting for it\n",
                 PortLabel(m_options.port).c_str());
    m_phase = Phase::Searching;
    m_searchTimer.start(kSearchRetryMilliseconds);
}

void Logging::deviceReturned(int, const char *)
{
    if (m_phase != Phase::WaitingForReturn)
        return;
    if (!OpenPort(m_options.port)) {
        // Not to be opened yet (its permissions may still be on the way):
        // watched for again.
        unit::WatchForReturn(m_resumedFrom);
        return;
    }
    m_portOpen = true;
    m_phase = Phase::Searching;
    searchNow();
}

void Logging::searchNow()
{
    m_searchTimer.stop();
    if (g_endRequested || m_phase != Phase::Searching)
        return;
    if (SearchOpenPort()) {
        if (!startUnit()) {
            m_commandFailed = true;
            RequestEnd(false);
        }
        return;
    }
    // A unit that was silent stays so until it answers; one never found is gone.
    if (m_unitState < 0)
        tellUnit(publish::UnitState::Gone);
    std::fprintf(stderr, "tq7xx-log: no unit answered on %s (%s); looking again in %d s\n",
                 PortLabel(m_options.port).c_str(), SearchFailure(), kSearchRetryMilliseconds / 1000);
    m_searchTimer.start(kSearchRetryMilliseconds);
}

void Logging::tellUnit(publish::UnitState state)
{
    if (!m_client || m_unitState == static_cast<int>(state))
        return;
    m_unitState = static_cast<int>(state);
    m_client->setUnitState(state);
}

void Logging::tick()
{
    if (m_phase == Phase::Logging)
        unit::WatchdogTick();
    else if (m_phase == Phase::WaitingForReturn)
        unit::ReturnTick();
}

int Logging::run()
{
    if (!OpenPort(m_options.port)) {
        std::fprintf(stderr, "tq7xx-log: cannot open %s\n", PortLabel(m_options.port).c_str());
        return 1;
    }
    m_portOpen = true;
    if (m_client)
        m_client->start();

    QTimer watchdog;
    QObject::connect(&watchdog, &QTimer::timeout, [this] { tick(); });
    watchdog.start(static_cast<int>(unit::kWatchdogTickSeconds * 1000));
    QTimer::singleShot(0, QCoreApplication::instance(), [this] { searchNow(); });
    int status = 0;
    if (!g_endRequested)
        status = QCoreApplication::exec();
    watchdog.stop();
    m_searchTimer.stop();
    unit::StopWatchingForReturn();

    if (m_phase == Phase::Logging) {
        // The stop goes out with the receive callback still in place: a
        // record the unit sends while the paced command is on the line, or
        // was sending when it arrived, is a measurement of the run too.
        SendMsg(CMD_STOP, 0.0f);
        Delay(0.2);
        QCoreApplication::processEvents();
        endRun(g_signalled ? RUN_END_SIGNAL : RUN_END_DURATION);
    }
    m_phase = Phase::Ended;
    if (m_portOpen) {
        InstallComCallback(comMgr.comPort, 0, 0, 0, nullptr, nullptr);
        CloseCom(comMgr.comPort);
    }
    publish::StopResult published;
    if (m_client)
        published = m_client->stop(
            std::chrono::milliseconds(static_cast<long long>(m_options.graceSeconds * 1000)));
    std::fprintf(stderr, "tq7xx-log: stopped after %lld records\n", m_records);
    if (m_fileFailed || m_commandFailed)
        return 1;
    // Every reading is the broker's or waits in the store for the next
    // start; anything else is said in the status.
    if (m_client && (published.outcome == publish::StopResult::Dropped || !published.everConnected))
        return kExitUnpublished;
    return status;
}

}  // namespace logger
