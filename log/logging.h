// The logger's run: its listener on the unit layer. It searches for the unit,
// logs its records into the run file and to the broker, and, when the unit is
// lost, waits for it (its device back on the port, or a search that finds it
// again) and logs the next run. What a record becomes is the unit layer's; this
// prints and publishes it.
#pragma once

#include <memory>
#include <string>

#include <QTimer>

#include "logger.h"
#include "publish/client.h"
#include "unit/listener.h"

namespace logger {

// Ends the event loop of `run` (a signal, the duration).
void RequestEnd(bool bySignal);
// "COM3", or the device path the port was named by.
std::string PortLabel(const Port &port);
// Opens the port and makes it comMgr's; false when it cannot be opened (the
// reason said through the listener).
bool OpenPort(const Port &port);
// The unit search on the port already open.
bool SearchOpenPort();

class Logging : public unit::Listener {
public:
    // `client`: where readings go (null: no publishing); started by run().
    Logging(const RunOptions &options, std::unique_ptr<publish::Client> client);
    ~Logging() override;

    // The whole `run` command on an open port: until a signal or the duration.
    // The exit status.
    int run();
    // A run begins on a unit that transmits: the run file, the published start.
    void beginRun();
    // The run going ends (`how`: RUN_END_...): files closed, alarms cleared,
    // the end published.
    void endRun(int how);
    long long records() const { return m_records; }

private:
    enum class Phase { Searching, Logging, WaitingForReturn, Ended };

    bool takeRecord() override { return m_phase == Phase::Logging; }
    void recordFinished(const unit::Record &record) override;
    void unitLost() override;
    void deviceReturned(int port, const char *previousCsv) override;
    void failure(const unit::Failure &failure) override;
    void receiveFailed(const char *text) override;
    void runFileFailed(const char *text) override;

    void searchNow();
    bool startUnit();
    void publishDevice();
    void tick();
    // The unit's availability on the broker, when it changed.
    void tellUnit(publish::UnitState state);

    const RunOptions &m_options;
    std::unique_ptr<publish::Client> m_client;
    Phase m_phase = Phase::Searching;
    std::string m_device;            // the `device` body last set
    std::string m_resumedFrom;       // the lost run's CSV the next run follows
    std::string m_lostRunStart;      // when the lost run was lost, for a run that kept no file
    bool m_portOpen = false;
    bool m_fileFailed = false;
    bool m_commandFailed = false;
    bool m_durationStarted = false;
    long long m_records = 0;
    int m_unitState = -1;            // the publish::UnitState said last, -1 none
    QTimer m_searchTimer;
};

}  // namespace logger
