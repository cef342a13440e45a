// Peers for the serial tests: a raw pseudo-terminal, a socat pair, the
// simulator as a child process, and bounded waits.
#pragma once

#include <QByteArray>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace serialtest {

// Processes events for the given time, or until done() holds; returns done().
bool pumpUntil(const std::function<bool()> &done, int milliseconds);
// Waits (without processing events) until done() holds.
bool waitUntil(const std::function<bool()> &done, int milliseconds);

// A pseudo-terminal whose master this test holds: the far end of the port.
class PtyPeer {
public:
    PtyPeer();
    ~PtyPeer();
    const std::string &device() const { return m_device; }
    void write(const QByteArray &bytes);
    // Reads what arrived within the time.
    QByteArray read(int milliseconds);
    void hangUp();

private:
    int m_master = -1;
    std::string m_device;
};

// socat linking two pseudo-terminals: a raw line between two links.
class SocatPair {
public:
    explicit SocatPair(const QString &folder);
    ~SocatPair();
    bool started() const { return m_started; }
    std::string a() const { return m_a.toStdString(); }
    std::string b() const { return m_b.toStdString(); }
    void kill();

private:
    QProcess m_process;
    QString m_a, m_b;
    bool m_started = false;
};

struct WireChunk {
    double time;
    std::string direction;  // "rx" or "tx"
    QByteArray bytes;
};

// The simulator as a child process, with its wire log.
class Sim {
public:
    Sim(int com, const QStringList &arguments);
    ~Sim();
    bool ready() const { return m_ready; }
    const std::string &device() const { return m_device; }
    std::vector<WireChunk> wireLog() const;
    // Bytes sent by the simulator (all of them, or those after `since`).
    QByteArray sent(double since = 0) const;
    QProcess &process() { return m_process; }
    void terminate();

private:
    QProcess m_process;
    QString m_logPath;
    std::string m_device;
    bool m_ready = false;
};

QString simPath();
// The folder the tests own (XDG_CONFIG_HOME points into it).
QString scratchFolder();
double monotonicNow();

}  // namespace serialtest
