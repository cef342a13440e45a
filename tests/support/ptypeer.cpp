/*
 * Plays the far end of a serial line from the test's side. PtyPeer holds a pseudo-terminal master
 * in raw, non-blocking mode. Its numbered form also keeps the slave open and links it as COMn in
 * the port map. hangUp removes that link, restores the guard and closes both ends. Writes retry
 * until every byte is out, and reads poll in short slices until a deadline. SocatPair runs socat
 * to join two pseudo-terminals through links in a folder, with socat set to get SIGKILL when this
 * process ends.
 */
#include "ptypeer.h"

#include "folders.h"
#include "sim.h"
#include "wait.h"

#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <poll.h>
#include <pty.h>
#include <stdexcept>
#include <termios.h>
#include <unistd.h>

namespace testsupport {

namespace {

// The far end is raw too, so bytes pass unchanged both ways.
void makeRaw(int fd)
{
    termios tio{};
    tcgetattr(fd, &tio);
    cfmakeraw(&tio);
    tcsetattr(fd, TCSANOW, &tio);
}

}  // namespace

PtyPeer::PtyPeer()
{
    // O_NOCTTY keeps the master from becoming this process's controlling terminal. grantpt and
    // unlockpt must succeed before the slave can be opened by name.
    m_master = posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (m_master < 0 || grantpt(m_master) != 0 || unlockpt(m_master) != 0)
        throw std::runtime_error("no pseudo-terminal");
    // Only the slave's path is kept here; the program opens it itself.
    m_device = ptsname(m_master);
    makeRaw(m_master);
}

PtyPeer::PtyPeer(int comNumber) : m_comNumber(comNumber)
{
    if (openpty(&m_master, &m_slave, nullptr, nullptr, nullptr) != 0)
        throw std::runtime_error("openpty failed");
    m_device = ttyname(m_slave);
    makeRaw(m_master);
    // openpty takes no open flags, so non-blocking mode is added to the master afterwards.
    fcntl(m_master, F_SETFL, fcntl(m_master, F_GETFL) | O_NONBLOCK);
    std::filesystem::create_directories(portMapFolder());
    m_link = portMapFolder() + "/com" + std::to_string(comNumber);
    // The old link, usually a guard, is removed first because create_symlink fails on an existing
    // path.
    std::filesystem::remove(m_link);
    std::filesystem::create_symlink(m_device, m_link);
}

PtyPeer::~PtyPeer()
{
    hangUp();
}

void PtyPeer::write(const char *bytes)
{
    writeRaw(bytes, std::strlen(bytes));
}

void PtyPeer::write(const std::string &bytes)
{
    writeRaw(bytes.data(), bytes.size());
}

void PtyPeer::write(const QByteArray &bytes)
{
    writeRaw(bytes.constData(), static_cast<std::size_t>(bytes.size()));
}

void PtyPeer::writeRaw(const char *bytes, std::size_t size)
{
    std::size_t done = 0;
    while (done < size) {
        const ssize_t n = ::write(m_master, bytes + done, size - done);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
        } else if (n < 0 && errno != EAGAIN) {
            return;
        } else {
            // On EAGAIN or a zero-byte write, waits up to 100 ms for room and then tries again.
            pollfd p{m_master, POLLOUT, 0};
            poll(&p, 1, 100);
        }
    }
}

QByteArray PtyPeer::read(int milliseconds)
{
    QByteArray result;
    const double end = now() + milliseconds / 1000.0;
    // Keeps reading until the whole time has passed, even after data stops, so the result holds
    // everything that arrived in the window.
    while (now() < end) {
        pollfd p{m_master, POLLIN, 0};
        if (poll(&p, 1, 10) > 0 && (p.revents & POLLIN)) {
            char data[4096];
            const ssize_t n = ::read(m_master, data, sizeof data);
            if (n > 0)
                result.append(data, n);
        }
    }
    return result;
}

std::vector<PtyPeer::Byte> PtyPeer::readTimed(std::size_t count, double seconds)
{
    std::vector<Byte> got;
    const double end = now() + seconds;
    while (got.size() < count) {
        const double left = end - now();
        if (left <= 0)
            break;
        pollfd p{m_master, POLLIN, 0};
        // Waits no longer than the time left, plus 1 ms so rounding never yields a zero timeout. A
        // timeout or error goes back to the deadline check.
        if (poll(&p, 1, static_cast<int>(left * 1000) + 1) <= 0)
            continue;
        unsigned char chunk[256];
        const ssize_t n = ::read(m_master, chunk, sizeof chunk);
        // Every byte from one read gets the same time stamp, taken just after the read.
        const double at = now();
        for (ssize_t i = 0; i < n; ++i)
            got.push_back({chunk[i], at});
    }
    return got;
}

void PtyPeer::hangUp()
{
    if (!m_link.empty()) {
        std::error_code ignored;
        std::filesystem::remove(m_link, ignored);
        // Puts the guard link back under the same number, when the map is guarded.
        guardPort(m_comNumber);
        m_link.clear();
    }
    if (m_slave >= 0)
        ::close(m_slave);
    if (m_master >= 0)
        ::close(m_master);
    // Reset to -1 so that the destructor's call after an explicit hangUp closes nothing a second
    // time.
    m_slave = m_master = -1;
}

SocatPair::SocatPair(const std::string &folder)
{
    m_a = QString::fromStdString(folder) + "/pty-a";
    m_b = QString::fromStdString(folder) + "/pty-b";
    // Links left from an earlier run are removed, so the wait below sees only links this socat
    // makes.
    QFile::remove(m_a);
    QFile::remove(m_b);
    endWithThisProcess(m_process, SIGKILL);
    m_process.start("socat", {"pty,raw,echo=0,link=" + m_a, "pty,raw,echo=0,link=" + m_b});
    // True only when socat started within 3 s and both links appeared within 5 s.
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
        // QProcess::kill sends SIGKILL, and the wait reaps the process.
        m_process.waitForFinished(3000);
    }
}

}  // namespace testsupport
