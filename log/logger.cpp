// The logger's commands over the unit layer: `probe` and `download` here,
// `run` in logging.cpp.
#include "logger.h"

#include "logging.h"
#include "files/userfile.h"
#include "publish/publisherclient.h"
#include "unit/tq7xx.h"
#include "unit/unit.h"
#include "unit/values.h"
#include "engine/rs232.h"
#include "engine/utility.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <string>
#include <unistd.h>

namespace logger {

namespace {

// Installed by Run as the termination callback; the signal number is ignored and the end is
// recorded as signalled, so an ongoing run ends with RUN_END_SIGNAL rather than RUN_END_DURATION.
void OnSignal(int)
{
    RequestEnd(true);
}

}  // namespace

// One search on the port, then the unit's record as a single JSON line on stdout; exit 1 if the
// port cannot be opened, no unit answers, or the line is not written in full.
int Probe(const Port &port)
{
    if (!OpenPort(port)) {
        std::fprintf(stderr, "tq7xx-log: cannot open %s\n", PortLabel(port).c_str());
        return 1;
    }
    if (!SearchOpenPort()) {
        std::fprintf(stderr, "tq7xx-log: no unit answered on %s: %s\n", PortLabel(port).c_str(),
                     SearchFailure());
        // The port is opened and found wanting here, so it is closed before leaving; after a
        // failed OpenPort there is nothing to close.
        CloseCom(comMgr.comPort);
        return 1;
    }
    const std::string json = unit::ProbeJson(PortLabel(port)) + "\n";
    const bool written = userfile::WriteAll(STDOUT_FILENO, json.data(), json.size());
    // The port is closed whether or not the write succeeded, and only then does the write result
    // become the status.
    CloseCom(comMgr.comPort);
    return written ? 0 : 1;
}

int Run(const RunOptions &options)
{
    // A file that cannot take rows is known before the unit is touched.
    if (!options.csv.empty() && options.csv != "-") {
        // Opened only to learn now whether rows can be appended; this may create an empty file,
        // which the run later appends to.
        const int fd = ::open(options.csv.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0666);
        if (fd < 0) {
            std::fprintf(stderr, "tq7xx-log: cannot open %s: %s\n", options.csv.c_str(), std::strerror(errno));
            return 1;
        }
        ::close(fd);
    }
    // Signals are watched before anything starts, so a SIGINT during the first search already ends
    // the loop through RequestEnd.
    if (InstallTerminationCallback(OnSignal) != 0) {
        std::fprintf(stderr, "tq7xx-log: cannot watch for signals: %s\n", std::strerror(errno));
        return 1;
    }
    // Left null without --mqtt: Logging then skips every publishing step but still logs to the
    // CSV.
    std::unique_ptr<publish::Client> client;
    if (!options.mqttHost.empty()) {
        publish::Settings settings;
        settings.enabled = true;
        settings.host = options.mqttHost;
        settings.port = options.mqttPort;
        settings.topicPrefix = options.topic;
        settings.clientId = options.clientId;
        settings.storeFolder = options.storeFolder;
        settings.storeDays = options.keepDays;
        settings.homeAssistant = options.homeAssistant;
        settings.tls = options.tls;
        settings.caFile = options.caFile;
        settings.user = options.user;
        settings.password = options.password;
        // Each event the publisher reports becomes one stderr line.
        client = std::make_unique<publish::PublisherClient>(settings, [](const publish::Event &event) {
            std::fprintf(stderr, "tq7xx-log: MQTT: %s\n", event.text.c_str());
        });
    }
    // Logging keeps a reference to `options` and takes ownership of the client, so both outlive
    // the run that follows.
    Logging logging(options, std::move(client));
    // The previous listener is kept and restored after the run, so the unit layer's callbacks
    // reach Logging only while it runs.
    unit::Listener *before = unit::SetListener(&logging);
    const int status = logging.run();
    unit::SetListener(before);
    return status;
}

// The memory is read whole into a string, then written over FILE; exit 1 if the port, the
// download, or the write fails.
int Download(const Port &port, const std::string &file)
{
    if (!OpenPort(port)) {
        std::fprintf(stderr, "tq7xx-log: cannot open %s\n", PortLabel(port).c_str());
        return 1;
    }
    // The memory is gathered first and replaces the file only when it came
    // whole: a failed download never empties a file that held one.
    std::string memory;
    DownloadSteps steps;
    steps.context = &memory;
    // Each chunk the download delivers is appended; returning true never stops the download, so
    // only the unit's side can end it early.
    steps.write = [](const unsigned char *bytes, int count, void *context) {
        static_cast<std::string *>(context)->append(reinterpret_cast<const char *>(bytes),
                                                    static_cast<size_t>(count));
        return true;
    };
    // A negative count marks a download that did not finish; the port is closed on both paths
    // before the file is touched.
    const long long records = DownloadMemory(steps);
    CloseCom(comMgr.comPort);
    if (records < 0) {
        std::fprintf(stderr, "tq7xx-log: memory download incomplete; %s left as it was\n", file.c_str());
        return 1;
    }
    // Replace returns an errno value, 0 on success, shown with strerror.
    if (const int error = userfile::Replace(file, memory); error != 0) {
        std::fprintf(stderr, "tq7xx-log: cannot write %s: %s\n", file.c_str(), std::strerror(error));
        return 1;
    }
    std::fprintf(stderr, "tq7xx-log: memory download complete with %lld records\n", records);
    return 0;
}

}  // namespace logger
