// tq7xx-sim as a child process: the simulated thermometer publishes its
// pseudo-terminal as COMn in this process's private port map.
#pragma once

#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QStringList>

#include <string>
#include <vector>

namespace testsupport {

// Makes the child that `process` starts next receive `signal` when the thread
// that starts it ends, so a test that crashes takes its helpers with it
// instead of leaving them holding ctest's output pipe. Start such children
// from a thread that lives as long as they should.
void endWithThisProcess(QProcess &process, int signal);

// One line of the simulator's wire log: when, which way ("rx" from the
// program, "tx" to it) and the bytes.
struct WireChunk {
    double time;   // seconds, steady clock
    std::string direction;
    QByteArray bytes;
};
std::vector<WireChunk> readWireLog(const QString &path);
// The commands the program sent, each up to and with its CR, as the unit
// received them.
std::vector<std::string> commandsReceived(const std::vector<WireChunk> &log);

class Sim {
public:
    // Starts tq7xx-sim with "--com n", a wire log (in the scratch folder
    // unless named) and the extra arguments, and waits for its "ready" line.
    // The simulator gets SIGTERM when this process ends, however it ends.
    Sim(int comNumber, const QStringList &arguments, const QString &wireLog = {});
    ~Sim();
    Sim(const Sim &) = delete;
    Sim &operator=(const Sim &) = delete;

    bool ready() const { return m_ready; }
    // The pseudo-terminal the simulator published.
    const std::string &device() const { return m_device; }
    QProcess &process() { return m_process; }

    std::vector<WireChunk> wireLog() const;
    // Bytes the simulator sent (all, or those from `since` on).
    QByteArray sent(double since = 0) const;

    // SIGTERM, and SIGKILL if it has not ended within 3 s.
    void stop();

private:
    int m_comNumber;
    QProcess m_process;
    QString m_logPath;
    std::string m_device;
    bool m_ready = false;
};

}  // namespace testsupport
