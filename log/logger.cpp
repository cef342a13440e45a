// The logger's commands over the device layer. Everything runs on the main
// thread, in a Qt Core event loop: the port's worker posts the event
// character there, as it posts it to the desktop program's GUI thread.
#include "logger.h"

#include "comms/comms.h"
#include "device/device.h"
#include "device/record.h"
#include "monitor/runrow.h"
#include "publish/payloads.h"
#include "publish/publisher.h"
#include "tq7xx.h"
#include "engine/rs232.h"
#include "engine/utility.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QSocketNotifier>
#include <QTimer>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace logger {

namespace {

// The port number the logger's port is opened under when it is named by its
// device: a label only, never looked up in the port map.
constexpr int kDevicePortNumber = 1;
// Between two searches for a unit that did not answer.
constexpr int kSearchRetryMilliseconds = 5000;
// At the end of a run, how long the broker gets to acknowledge what is queued.
constexpr auto kPublishDrain = std::chrono::seconds(5);

int g_signalPipe[2] = {-1, -1};
// Set once a signal or the run's duration has asked the run to end.
bool g_endRequested = false;

void RequestEnd()
{
    g_endRequested = true;
    QCoreApplication::exit(0);
}

void OnSignal(int)
{
    const int saved = errno;
    const char byte = 1;
    (void)!::write(g_signalPipe[1], &byte, 1);
    errno = saved;
}

std::string PortLabel(const Port &port)
{
    const std::string com = "COM" + std::to_string(port.com);
    return port.device.empty() ? com : port.device;
}

// Opens the port and makes it comMgr's. False, with the reason said, when it
// cannot be opened.
bool OpenPort(const Port &port)
{
    comMgr.comPort = port.device.empty() ? port.com : kDevicePortNumber;
    comMgr.sendTimeout = 5.0;
    comMgr.unitLost = 0;
    return OpenThePort(comMgr.comPort, port.device.c_str(), 9600) >= 0;
}

bool Search()
{
    // The port is open: a failed search must not reopen it through the port map.
    comMgr.unitLost = 0;
    return SearchUnit(SearchSteps{}) == 1;
}

std::string Features()
{
    std::string out = "[";
    const char *sep = "";
    for (auto [bit, name] : {std::pair{FEATURE_TC, "thermocouple"}, std::pair{FEATURE_DISTANCE, "distance"},
                             std::pair{FEATURE_MEMORY, "memory"}}) {
        if (comMgr.features & bit) {
            out += sep;
            out += '"';
            out += name;
            out += '"';
            sep = ",";
        }
    }
    return out + "]";
}

std::string RecordJson(const Port &port)
{
    using publish::jsonNumber;
    using publish::jsonString;
    const ComMgr &m = comMgr;
    std::string out = "{";
    out += "\"port\":" + jsonString(port.device.empty() ? "COM" + std::to_string(port.com) : port.device);
    out += ",\"model\":" + std::to_string(m.modelCode);
    out += ",\"features\":" + Features();
    out += ",\"temperature\":" + std::to_string(m.irTemp);
    out += ",\"thermocouple\":" + ((m.features & FEATURE_TC) ? std::to_string(m.tcTemp) : std::string("null"));
    out += ",\"unit\":" + jsonString(m.tempUnit != 0 ? "C" : "F");
    out += ",\"high_alarm_level\":" + std::to_string(m.hiAlarmLevel);
    out += ",\"low_alarm_level\":" + std::to_string(m.loAlarmLevel);
    out += ",\"maximum\":" + std::to_string(m.maxTemp);
    out += ",\"minimum\":" + std::to_string(m.minTemp);
    out += ",\"average\":" + std::to_string(m.avgTemp);
    out += ",\"difference\":" + std::to_string(m.difTemp);
    out += ",\"ambient\":" + std::to_string(m.ambientTemp);
    out += ",\"emissivity\":" + jsonNumber(m.emissivity / 100.0);
    out += ",\"print_interval_s\":" + std::to_string(m.printInterval);
    out += ",\"status_flags\":" + std::to_string(m.statusFlags);
    return out + "}";
}

// A run in progress: where its rows go and what it has seen.
struct RunState {
    int csv = -1;
    bool csvIsStdout = false;
    bool csvFailed = false;
    std::unique_ptr<publish::Publisher> publisher;
    std::chrono::steady_clock::time_point start;
    bool silent = false;
    long long rows = 0;
};

RunState *g_run = nullptr;

bool WriteWhole(int fd, const std::string &text)
{
    // One write(2) per row: a reader never sees half of one.
    const ssize_t n = ::write(fd, text.data(), text.size());
    return n == static_cast<ssize_t>(text.size());
}

publish::ReadingRow Reading(const publish::Stamp &stamp, double elapsed, bool partial)
{
    publish::ReadingRow row;
    row.timestamp = stamp;
    row.elapsed_s = elapsed;
    row.temperature = comMgr.irTemp;
    if (comMgr.features & FEATURE_TC)
        row.thermocouple = comMgr.tcTemp;
    row.unit = comMgr.tempUnit != 0 ? "C" : "F";
    row.high_alarm_level = comMgr.hiAlarmLevel;
    row.low_alarm_level = comMgr.loAlarmLevel;
    row.high_alarm = comMgr.hiAlarmActive != 0;
    row.low_alarm = comMgr.loAlarmActive != 0;
    row.maximum = comMgr.maxTemp;
    row.minimum = comMgr.minTemp;
    row.average = comMgr.avgTemp;
    row.difference = comMgr.difTemp;
    row.emissivity = comMgr.emissivity / 100.0;
    row.record_ok = !partial;
    return row;
}

bool InstallSignals(QSocketNotifier **notifier)
{
    if (::pipe2(g_signalPipe, O_CLOEXEC | O_NONBLOCK) != 0)
        return false;
    struct sigaction action {};
    action.sa_handler = OnSignal;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
    *notifier = new QSocketNotifier(g_signalPipe[0], QSocketNotifier::Read, QCoreApplication::instance());
    QObject::connect(*notifier, &QSocketNotifier::activated, [] {
        char byte;
        while (::read(g_signalPipe[0], &byte, 1) > 0) {
        }
        RequestEnd();
    });
    return true;
}

// Waits `milliseconds` with the event loop running; false when the run was
// asked to end meanwhile.
bool Wait(int milliseconds)
{
    QEventLoop loop;
    QTimer::singleShot(milliseconds, &loop, &QEventLoop::quit);
    if (!g_endRequested)
        loop.exec();
    return !g_endRequested;
}

}  // namespace

int Probe(const Port &port)
{
    if (!OpenPort(port)) {
        std::fprintf(stderr, "tq7xx-log: cannot open %s\n", PortLabel(port).c_str());
        return 1;
    }
    if (!Search()) {
        std::fprintf(stderr, "tq7xx-log: no unit answered on %s\n", PortLabel(port).c_str());
        CloseCom(comMgr.comPort);
        return 1;
    }
    const std::string json = RecordJson(port) + "\n";
    const bool written = WriteWhole(STDOUT_FILENO, json);
    CloseCom(comMgr.comPort);
    return written ? 0 : 1;
}

int RecordReceived()
{
    if (!g_run)
        return 0;
    const int r = ProcessTQ750Data();
    if (r == RECORD_BAD)
        return 0;
    RunState &run = *g_run;
    comMgr.offlineTicks = GetOffline();
    if (run.silent) {
        run.silent = false;
        std::fprintf(stderr, "tq7xx-log: the unit on COM%d sends again\n", comMgr.comPort);
    }
    // tq7xx-log has no alarm switches: both levels count, with the desktop
    // program's deadband.
    ApplyAlarmDeadband(true, true);
    const auto now = std::chrono::system_clock::now();
    const double elapsed =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - run.start).count();
    const bool partial = r == RECORD_PARTIAL;
    if (run.csv >= 0 && !run.csvFailed) {
        const runrow::Row row = RecordRow(std::chrono::system_clock::to_time_t(now), elapsed, partial);
        if (!WriteWhole(run.csv, runrow::FormatRow(row))) {
            run.csvFailed = true;
            std::fprintf(stderr, "tq7xx-log: the CSV row could not be written: %s\n", std::strerror(errno));
            QCoreApplication::exit(1);
        }
    }
    if (run.publisher)
        run.publisher->publishReading(Reading(publish::localStamp(now), elapsed, partial));
    ++run.rows;
    return 0;
}

int Run(const RunOptions &options)
{
    QSocketNotifier *notifier = nullptr;
    if (!InstallSignals(&notifier)) {
        std::fprintf(stderr, "tq7xx-log: cannot watch for signals: %s\n", std::strerror(errno));
        return 1;
    }
    RunState run;
    if (options.csv == "-") {
        run.csv = STDOUT_FILENO;
        run.csvIsStdout = true;
    } else if (!options.csv.empty()) {
        run.csv = ::open(options.csv.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
        if (run.csv < 0) {
            std::fprintf(stderr, "tq7xx-log: cannot open %s: %s\n", options.csv.c_str(), std::strerror(errno));
            return 1;
        }
    }
    // A pipe or a terminal gets a header; a file already holding rows does not.
    if (run.csv >= 0) {
        struct stat st {};
        const bool empty = ::fstat(run.csv, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size == 0;
        if (empty && !WriteWhole(run.csv, runrow::Header())) {
            std::fprintf(stderr, "tq7xx-log: cannot write the CSV header: %s\n", std::strerror(errno));
            return 1;
        }
    }
    if (!OpenPort(options.port)) {
        std::fprintf(stderr, "tq7xx-log: cannot open %s\n", PortLabel(options.port).c_str());
        return 1;
    }
    if (!options.mqttHost.empty()) {
        publish::Settings settings;
        settings.enabled = true;
        settings.host = options.mqttHost;
        settings.port = options.mqttPort;
        settings.topicPrefix = options.topic;
        run.publisher = std::make_unique<publish::Publisher>(settings, [](const publish::Event &event) {
            std::fprintf(stderr, "tq7xx-log: MQTT: %s\n", event.text.c_str());
        });
        run.publisher->start();
    }
    bool ended = false;

    // A unit that does not answer yet (switched off, out of reach) is
    // looked for again until it does or the run is ended.
    for (;;) {
        if (Search())
            break;
        std::fprintf(stderr, "tq7xx-log: no unit answered on %s; looking again in %d s\n",
                     PortLabel(options.port).c_str(), kSearchRetryMilliseconds / 1000);
        if (!Wait(kSearchRetryMilliseconds)) {
            ended = true;
            break;
        }
    }
    int status = 0;
    if (!ended) {
        if (options.interval > 0) {
            Delay(0.25);
            SendMsg(CMD_SET_INTERVAL, static_cast<float>(options.interval));
        }
        InstallReceiveCallback(comMgr.comPort);
        g_run = &run;
        run.start = std::chrono::steady_clock::now();
        Delay(0.25);
        if (!SendMsg(CMD_START, 0.0f)) {
            std::fprintf(stderr, "tq7xx-log: the unit did not take the start command\n");
            status = 1;
        } else {
            comMgr.monitorState = STATE_MONITORING;
            comMgr.offlineTicks = GetOffline();
            // The run lasts its duration from the unit's start, whatever
            // the search before it took.
            if (options.duration > 0)
                QTimer::singleShot(
                    std::chrono::milliseconds(static_cast<long long>(options.duration * 1000)),
                    QCoreApplication::instance(), [] { RequestEnd(); });
            if (run.publisher)
                run.publisher->publishRun({publish::localStamp(std::chrono::system_clock::now()),
                                           publish::RunChange::Started, options.csv});
            std::fprintf(stderr, "tq7xx-log: logging COM%d (model %d)\n", comMgr.comPort, comMgr.modelCode);
            // The watchdog, as in the desktop program: a second per tick.
            QTimer watchdog;
            QObject::connect(&watchdog, &QTimer::timeout, [&run] {
                if (run.silent || --comMgr.offlineTicks != 0)
                    return;
                run.silent = true;
                std::fprintf(stderr, "tq7xx-log: the unit on COM%d fell silent; waiting for it\n",
                             comMgr.comPort);
                if (run.publisher)
                    run.publisher->publishRun({publish::localStamp(std::chrono::system_clock::now()),
                                               publish::RunChange::Lost, ""});
            });
            watchdog.start(1000);
            if (!g_endRequested)
                status = QCoreApplication::exec();
        }
        // The stop goes out with the receive callback still in place: a
        // record the unit sends while the paced command is on the line, or
        // was sending when it arrived, is a measurement of the run too.
        SendMsg(CMD_STOP, 0.0f);
        Delay(0.2);
        QCoreApplication::processEvents();
        InstallComCallback(comMgr.comPort, 0, 0, 0, nullptr, nullptr);
        g_run = nullptr;
        comMgr.monitorState = STATE_READY;
    }
    CloseCom(comMgr.comPort);
    if (run.csv >= 0 && !run.csvIsStdout) {
        if (::fsync(run.csv) != 0 && errno != EINVAL)
            status = 1;
        if (::close(run.csv) != 0)
            status = 1;
    }
    if (run.publisher) {
        run.publisher->publishRun({publish::localStamp(std::chrono::system_clock::now()),
                                   publish::RunChange::Stopped, options.csv});
        run.publisher->stop(kPublishDrain);
    }
    std::fprintf(stderr, "tq7xx-log: stopped after %lld records\n", run.rows);
    delete notifier;
    return run.csvFailed ? 1 : status;
}

int Download(const Port &port, const std::string &file)
{
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) {
        std::fprintf(stderr, "tq7xx-log: cannot open %s: %s\n", file.c_str(), std::strerror(errno));
        return 1;
    }
    if (!OpenPort(port)) {
        std::fprintf(stderr, "tq7xx-log: cannot open %s\n", PortLabel(port).c_str());
        ::close(fd);
        return 1;
    }
    int out = fd;
    DownloadSteps steps;
    steps.context = &out;
    steps.write = [](const unsigned char *bytes, int count, void *context) {
        return WriteWhole(*static_cast<int *>(context), std::string(reinterpret_cast<const char *>(bytes),
                                                                    static_cast<size_t>(count)));
    };
    const long long records = DownloadMemory(steps);
    CloseCom(comMgr.comPort);
    const bool closed = ::fsync(fd) == 0 && ::close(fd) == 0;
    if (records < 0 || !closed) {
        std::fprintf(stderr, "tq7xx-log: memory download incomplete\n");
        return 1;
    }
    std::fprintf(stderr, "tq7xx-log: memory download complete with %lld records\n", records);
    return 0;
}

}  // namespace logger
