/*
 * Test helpers for serial-port tests: bounded polling waits, a raw pseudo-terminal whose master
 * end the test drives directly, a socat process linking two pseudo-terminals, and the simulator
 * run as a child process. Sim starts the simulator, waits for its "ready" line to learn its
 * device, then parses its wire log on demand so sent() can pick out the simulator's transmitted
 * bytes after a given time. PtyPeer and SocatPair each release their resource in the destructor,
 * so tests need no cleanup calls.
 */
#include "helpers.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QThread>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <stdexcept>
#include <termios.h>
#include <time.h>
#include <unistd.h>

namespace serialtest {

bool pumpUntil(const std::function<bool()> &done, int milliseconds)
{
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        // On timeout done() is checked once more, so a condition that turned true during the last
        // sleep still counts as success.
        if (timer.elapsed() >= milliseconds)
            return done();
        // Events must be processed here so queued signals, such as serial readyRead, can fire
        // while the test waits.
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(2);
    }
    return true;
}

bool waitUntil(const std::function<bool()> &done, int milliseconds)
{
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() >= milliseconds)
            return done();
        // Nothing is processed while waiting, so this suits conditions that change outside the
        // event loop, such as files appearing on disk.
        QThread::msleep(5);
    }
    return true;
}

double monotonicNow()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

PtyPeer::PtyPeer()
{
    // Opened non-blocking, so write() below must retry on EAGAIN instead of blocking on a full
    // buffer.
    m_master = posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK);
    // grantpt and unlockpt must succeed before the slave named by ptsname can be opened by the
    // code under test.
    if (m_master < 0 || grantpt(m_master) != 0 || unlockpt(m_master) != 0)
        throw std::runtime_error("no pseudo-terminal");
    m_device = ptsname(m_master);
    termios tio{};
    tcgetattr(m_master, &tio);
    // Raw mode, so bytes cross the terminal unaltered, with no echo or line-ending translation.
    cfmakeraw(&tio);
    tcsetattr(m_master, TCSANOW, &tio);
}

PtyPeer::~PtyPeer()
{
    hangUp();
}

void PtyPeer::write(const QByteArray &bytes)
{
    qsizetype done = 0;
    while (done < bytes.size()) {
        ssize_t n = ::write(m_master, bytes.constData() + done, static_cast<size_t>(bytes.size() - done));
        // A zero or EAGAIN result sleeps and retries; any other error gives up silently with the
        // bytes written so far.
        if (n > 0)
            done += n;
        else if (n < 0 && errno != EAGAIN)
            return;
        else
            QThread::msleep(1);
    }
}

QByteArray PtyPeer::read(int milliseconds)
{
    QByteArray result;
    QElapsedTimer timer;
    timer.start();
    // Always waits the whole period, even after data arrives, and collects everything that shows
    // up in it.
    while (timer.elapsed() < milliseconds) {
        pollfd pfd{m_master, POLLIN, 0};
        if (poll(&pfd, 1, 10) > 0 && (pfd.revents & POLLIN)) {
            char data[4096];
            ssize_t n = ::read(m_master, data, sizeof data);
            if (n > 0)
                result.append(data, n);
        }
    }
    return result;
}

void PtyPeer::hangUp()
{
    if (m_master >= 0)
        ::close(m_master);
    // Set to -1 so the destructor does not close a descriptor that a test has already hung up.
    m_master = -1;
}

SocatPair::SocatPair(const QString &folder)
{
    m_a = folder + "/pty-a";
    m_b = folder + "/pty-b";
    // Stale links are removed first; otherwise the wait below could pass on old links before socat
    // has made new ones.
    QFile::remove(m_a);
    QFile::remove(m_b);
    m_process.start("socat", {"pty,raw,echo=0,link=" + m_a, "pty,raw,echo=0,link=" + m_b});
    m_started = m_process.waitForStarted(3000) &&
                waitUntil([&] { return QFileInfo::exists(m_a) && QFileInfo::exists(m_b); }, 5000);
}

SocatPair::~SocatPair()
{
    kill();
}

void SocatPair::kill()
{
    if (m_process.state() != QProcess::NotRunning) {
        m_process.kill();
        m_process.waitForFinished(3000);
    }
}

QString simPath()
{
    return QStringLiteral(TQ7XX_SIM_PATH);
}

QString scratchFolder()
{
    return qEnvironmentVariable("TQ7XX_TEST_SCRATCH");
}

Sim::Sim(int com, const QStringList &arguments)
{
    static int serial = 0;
    // The static counter gives each Sim its own log file, even when two of them use the same COM
    // number.
    m_logPath = scratchFolder() + QString("/wire-%1-%2.log").arg(com).arg(++serial);
    QStringList args{"--com", QString::number(com), "--wire-log", m_logPath};
    args += arguments;
    m_process.start(simPath(), args);
    if (!m_process.waitForStarted(5000))
        return;
    QByteArray line;
    QElapsedTimer timer;
    timer.start();
    while (!line.contains('\n') && timer.elapsed() < 5000) {
        m_process.waitForReadyRead(100);
        line += m_process.readAllStandardOutput();
    }
    const QList<QByteArray> words = line.trimmed().split(' ');
    // Ready only on exactly "ready COM<n> <device>", for example "ready COM3 /dev/pts/4"; any
    // other line leaves m_ready false.
    if (words.size() == 3 && words[0] == "ready" && words[1] == "COM" + QByteArray::number(com)) {
        m_device = words[2].toStdString();
        m_ready = true;
    }
}

Sim::~Sim()
{
    if (m_process.state() != QProcess::NotRunning) {
        m_process.kill();
        m_process.waitForFinished(3000);
    }
}

void Sim::terminate()
{
    m_process.terminate();
    m_process.waitForFinished(5000);
}

std::vector<WireChunk> Sim::wireLog() const
{
    std::vector<WireChunk> chunks;
    QFile file(m_logPath);
    if (!file.open(QIODevice::ReadOnly))
        return chunks;
    // Each line is "<time> <direction> <escaped bytes>", so "1.5 tx AB\x0d" becomes time 1.5,
    // "tx", and bytes 'A', 'B', 0x0D.
    for (QByteArray line : file.readAll().split('\n')) {
        const int first = line.indexOf(' ');
        const int second = line.indexOf(' ', first + 1);
        // Lines without two spaces, such as the empty one after the final newline, are skipped.
        if (first < 0 || second < 0)
            continue;
        WireChunk chunk{line.left(first).toDouble(), line.mid(first + 1, second - first - 1).toStdString(), {}};
        const QByteArray text = line.mid(second + 1);
        for (qsizetype i = 0; i < text.size(); ++i) {
            // A plain byte, or a backslash at the very end of a line, is copied unchanged.
            if (text[i] != '\\' || i + 1 >= text.size()) {
                chunk.bytes.append(text[i]);
                continue;
            }
            const char c = text[++i];
            if (c == 'r') chunk.bytes.append('\r');
            else if (c == 'n') chunk.bytes.append('\n');
            else if (c == 'x' && i + 2 < text.size() + 0) {
                chunk.bytes.append(static_cast<char>(text.mid(i + 1, 2).toInt(nullptr, 16)));
                i += 2;
            } else chunk.bytes.append(c);
        }
        chunks.push_back(chunk);
    }
    return chunks;
}

QByteArray Sim::sent(double since) const
{
    QByteArray bytes;
    // The log is read again on every call, so the result includes everything logged up to that
    // moment.
    for (const WireChunk &c : wireLog())
        if (c.direction == "tx" && c.time >= since)
            bytes += c.bytes;
    return bytes;
}

}  // namespace serialtest
