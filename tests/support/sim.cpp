/*
 * Runs tq7xx-sim as a child process and reads what crossed its line. Sim starts the simulator with
 * a COM number and a wire-log path, then reads its standard output until a "ready COMn <device>"
 * line. On stop it terminates the simulator and puts the port's guard back. The child is set to
 * receive a signal when its parent dies. readWireLog parses the log file into chunks, undoing
 * escapes. Sim::sent and commandsReceived rebuild, from those chunks, the simulator's output and
 * the program's commands.
 */
#include "sim.h"

#include "folders.h"
#include "wait.h"

#include <QFile>

#include <sys/prctl.h>
#include <unistd.h>

#include <csignal>

namespace testsupport {

namespace {

QString simPath()
{
    return QStringLiteral(TQ7XX_SIM_PATH);
}

}  // namespace

void endWithThisProcess(QProcess &process, int signal)
{
    // Read in the parent before fork, so that the child can compare it with getppid.
    const pid_t parent = getpid();
    process.setChildProcessModifier([parent, signal] {
        // Between fork and exec: only async-signal-safe calls. A parent that
        // died before the request took effect is no longer ours to wait for.
        if (prctl(PR_SET_PDEATHSIG, signal) != 0 || getppid() != parent)
            _exit(127);
    });
}

Sim::Sim(int comNumber, const QStringList &arguments, const QString &wireLog)
    : m_comNumber(comNumber), m_logPath(wireLog)
{
    // The simulator publishes its port in the folder it inherits.
    const QString scratch = QString::fromStdString(scratchFolder());
    if (m_logPath.isEmpty()) {
        // Numbers the default logs, so two simulators on COM 3 write wire-3-1.log and
        // wire-3-2.log.
        static int serial = 0;
        m_logPath = scratch + QString("/wire-%1-%2.log").arg(comNumber).arg(++serial);
    }
    QStringList args{"--com", QString::number(comNumber), "--wire-log", m_logPath};
    args += arguments;
    // The simulator's standard error goes to this process's, so only standard output is read for
    // the ready line.
    m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    // SIGTERM lets the simulator take its port back out of the port map.
    endWithThisProcess(m_process, SIGTERM);
    m_process.start(simPath(), args);
    // When start fails, ready stays false and device stays empty.
    if (!m_process.waitForStarted(5000))
        return;

    // The trailing blank keeps COM4 from matching "ready COM40". The line "ready COM4 /dev/pts/7"
    // gives device "/dev/pts/7".
    const QByteArray expected = "ready COM" + QByteArray::number(comNumber) + ' ';
    QByteArray pending;
    const double end = now() + 10.0;
    // Gives up after 10 s or when the simulator exits, with ready left false.
    while (now() < end && m_process.state() == QProcess::Running) {
        // waitForReadyRead blocks at most 100 ms before the deadline and process state are checked
        // again.
        if (!m_process.canReadLine() && !m_process.waitForReadyRead(100))
            continue;
        while (m_process.canReadLine()) {
            const QByteArray line = m_process.readLine().trimmed();
            // Output lines other than the ready line are skipped.
            if (!line.startsWith(expected))
                continue;
            m_device = line.mid(expected.size()).trimmed().toStdString();
            m_ready = !m_device.empty();
            return;
        }
    }
}

Sim::~Sim()
{
    stop();
}

void Sim::stop()
{
    if (m_process.state() != QProcess::NotRunning) {
        m_process.terminate();
        if (!m_process.waitForFinished(3000)) {
            m_process.kill();
            m_process.waitForFinished(3000);
        }
    }
    // Runs even when the simulator had already ended, so the number points at an absent device
    // again when the map is guarded.
    guardPort(m_comNumber);
}

std::vector<WireChunk> Sim::wireLog() const
{
    return readWireLog(m_logPath);
}

QByteArray Sim::sent(double since) const
{
    QByteArray bytes;
    for (const WireChunk &c : wireLog())
        if (c.direction == "tx" && c.time >= since)
            bytes += c.bytes;
    return bytes;
}

std::vector<WireChunk> readWireLog(const QString &path)
{
    // One line per chunk: seconds, "rx" or "tx", one blank, then the bytes
    // with C escapes (they may begin with blanks).
    std::vector<WireChunk> chunks;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return chunks;
    for (const QByteArray &line : file.readAll().split('\n')) {
        const qsizetype first = line.indexOf(' ');
        // Lines with fewer than two blanks are skipped, including the empty piece after the final
        // newline.
        const qsizetype second = first < 0 ? -1 : line.indexOf(' ', first + 1);
        if (second < 0)
            continue;
        WireChunk chunk{line.left(first).toDouble(), line.mid(first + 1, second - first - 1).toStdString(), {}};
        const QByteArray text = line.mid(second + 1);
        for (qsizetype i = 0; i < text.size(); ++i) {
            // A backslash that is the last character of the line is kept as a plain byte.
            if (text[i] != '\\' || i + 1 >= text.size()) {
                chunk.bytes.append(text[i]);
                continue;
            }
            const char c = text[++i];
            if (c == 'r')
                chunk.bytes.append('\r');
            else if (c == 'n')
                chunk.bytes.append('\n');
            else if (c == 't')
                chunk.bytes.append('\t');
            else if (c == 'x' && i + 2 < text.size()) {
                chunk.bytes.append(static_cast<char>(text.mid(i + 1, 2).toInt(nullptr, 16)));
                // Skips the two hex digits; the loop's ++i then moves past the second one.
                i += 2;
            } else
                chunk.bytes.append(c);
        }
        chunks.push_back(chunk);
    }
    return chunks;
}

std::vector<std::string> commandsReceived(const std::vector<WireChunk> &log)
{
    std::vector<std::string> commands;
    std::string current;
    for (const auto &e : log) {
        if (e.direction != "rx")
            continue;
        // A command may span chunks, so current carries bytes over until a CR arrives. Bytes after
        // the last CR are not returned.
        for (char c : e.bytes) {
            current += c;
            if (c == '\r') {
                commands.push_back(current);
                current.clear();
            }
        }
    }
    return commands;
}

}  // namespace testsupport
