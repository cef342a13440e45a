// tq7xx-sim: one simulated thermometer on a pseudo-terminal, published in the
// port map as COMn.
#include "portmap/portmap.h"
#include "unit.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <poll.h>
#include <string>
#include <termios.h>
#include <time.h>
#include <unistd.h>

namespace {

volatile sig_atomic_t g_stop = 0;

void onSignal(int)
{
    g_stop = 1;
}

double now()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

// 9600 baud, 10 bits a byte.
constexpr double kByteTime = 1.0 / 960.0;
constexpr size_t kChunk = 8;
constexpr double kSplitPause = 1.5;
constexpr double kVanishDelay = 0.3;

class WireLog {
public:
    explicit WireLog(const std::string &path)
    {
        if (!path.empty())
            m_file = std::fopen(path.c_str(), "w");
    }
    ~WireLog()
    {
        if (m_file)
            std::fclose(m_file);
    }
    bool failed(const std::string &path) const { return !path.empty() && !m_file; }

    void chunk(const char *direction, const char *data, size_t size)
    {
        if (!m_file || size == 0)
            return;
        std::string text;
        for (size_t i = 0; i < size; ++i) {
            const auto c = static_cast<unsigned char>(data[i]);
            if (c == '\\') text += "\\\\";
            else if (c == '\r') text += "\\r";
            else if (c == '\n') text += "\\n";
            else if (c >= 0x20 && c < 0x7F) text.push_back(static_cast<char>(c));
            else {
                char hex[8];
                std::snprintf(hex, sizeof hex, "\\x%02x", c);
                text += hex;
            }
        }
        std::fprintf(m_file, "%.6f %s %s\n", now(), direction, text.c_str());
        std::fflush(m_file);
    }

private:
    std::FILE *m_file = nullptr;
};

// One line a whole record: when the write of its last byte began (the "d" of
// its "End", which completes it for the program; the CR LF after it only ends
// the line), its number since the simulator started, and the record without
// its line end. For a benchmark's latency from the unit's last byte; one
// write a record, so the simulator's own CPU stays close to what it is
// without it.
class RecordLog {
public:
    explicit RecordLog(const std::string &path)
    {
        if (!path.empty())
            m_file = std::fopen(path.c_str(), "w");
    }
    ~RecordLog()
    {
        if (m_file)
            std::fclose(m_file);
    }
    bool failed(const std::string &path) const { return !path.empty() && !m_file; }
    bool on() const { return m_file != nullptr; }

    void record(double time, long number, std::string text)
    {
        if (!m_file)
            return;
        while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
            text.pop_back();
        std::fprintf(m_file, "%.6f %ld %s\n", time, number, text.c_str());
        std::fflush(m_file);
    }

private:
    std::FILE *m_file = nullptr;
};

struct TxItem {
    std::string data;
    double pauseBefore = 0;  // seconds of silence on the line before it
    bool endsRecord = false;
    bool isRecord = false;
    std::string record;  // on the item that ends a record, for the record log: all of it
};

class Simulator {
public:
    Simulator(const sim::Options &options, WireLog &log, RecordLog &records)
        : m_options(options), m_unit(options), m_log(log), m_records(records)
    {
    }

    int run();

private:
    bool openTerminal();
    void handleInput();
    void command(const std::string &text);
    void queueRecord();
    void send(double t);
    void vanish();
    void cleanUp();

    sim::Options m_options;
    sim::Unit m_unit;
    WireLog &m_log;
    RecordLog &m_records;
    int m_master = -1;
    std::string m_device;
    bool m_linked = false;

    std::string m_command;
    bool m_transmitting = false;
    double m_nextRecord = 0;
    std::deque<TxItem> m_queue;
    bool m_itemStarted = false;
    size_t m_offset = 0;
    double m_lineFree = 0;  // when the line can take the next byte
    long m_recordsSent = 0;
    double m_vanishAt = 0;
    double m_recordStamp = 0;  // when the write of the record's last byte began
};

bool Simulator::openTerminal()
{
    m_master = posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (m_master < 0 || grantpt(m_master) != 0 || unlockpt(m_master) != 0) {
        std::perror("tq7xx-sim: pseudo-terminal");
        return false;
    }
    const char *name = ptsname(m_master);
    if (!name) {
        std::perror("tq7xx-sim: ptsname");
        return false;
    }
    m_device = name;
    // Termios set through the master is the far end's; raw and without echo, so
    // nothing the program sends comes back to it.
    termios tio{};
    if (tcgetattr(m_master, &tio) == 0) {
        cfmakeraw(&tio);
        cfsetispeed(&tio, B9600);
        cfsetospeed(&tio, B9600);
        tcsetattr(m_master, TCSANOW, &tio);
    }
    return true;
}

void Simulator::command(const std::string &text)
{
    if (m_options.faults.silent || m_vanishAt > 0)
        return;
    switch (m_unit.command(text)) {
    case sim::Action::StartRecords:
        m_transmitting = true;
        m_nextRecord = now() + 0.05;
        break;
    case sim::Action::StopRecords:
        m_transmitting = false;
        // What is on the wire is finished; what was still to come is not sent.
        while (m_queue.size() > (m_itemStarted ? 1u : 0u))
            m_queue.pop_back();
        break;
    case sim::Action::SendMemory:
        if (!m_unit.memory().empty())
            m_queue.push_back({m_unit.memory(), 0, false, false, {}});
        break;
    case sim::Action::None:
        break;
    }
}

void Simulator::handleInput()
{
    char data[256];
    for (;;) {
        ssize_t n = read(m_master, data, sizeof data);
        if (n <= 0)
            return;
        m_log.chunk("rx", data, static_cast<size_t>(n));
        for (ssize_t i = 0; i < n; ++i) {
            if (data[i] == '\r') {
                command(m_command);
                m_command.clear();
            } else if (m_command.size() < 64) {
                m_command.push_back(data[i]);
            }
        }
    }
}

void Simulator::queueRecord()
{
    const sim::Faults &f = m_options.faults;
    if (f.garbage)
        m_queue.push_back({m_unit.noise(), 0, false, false, {}});
    std::string record = m_unit.nextRecord();
    if (f.split) {
        const size_t half = record.size() / 2;
        m_queue.push_back({record.substr(0, half), 0, false, true, {}});
        m_queue.push_back({record.substr(half), kSplitPause, true, true, m_records.on() ? record : ""});
    } else {
        m_queue.push_back({record, 0, true, true, m_records.on() ? record : ""});
    }
}

void Simulator::send(double t)
{
    while (!m_queue.empty() && t >= m_lineFree) {
        TxItem &item = m_queue.front();
        if (!m_itemStarted) {
            m_itemStarted = true;
            m_offset = 0;
            m_lineFree = std::max(m_lineFree, t) + item.pauseBefore;
            if (t < m_lineFree)
                return;
        }
        const size_t n = std::min(kChunk, item.data.size() - m_offset);
        // The stamp is taken before the write: the far end can read, and
        // answer, before this process runs again.
        if (item.endsRecord && m_records.on()) {
            const size_t end = item.data.rfind("End");
            const size_t last = end == std::string::npos ? item.data.size() - 1 : end + 2;
            if (last >= m_offset && last < m_offset + n)
                m_recordStamp = now();
        }
        ssize_t written = write(m_master, item.data.data() + m_offset, n);
        if (written < 0 && errno != EAGAIN && errno != EIO)
            return;
        // Nobody on the line, or its queue full: the bytes are lost, as on a wire.
        const size_t done = written > 0 ? static_cast<size_t>(written) : n;
        if (written > 0)
            m_log.chunk("tx", item.data.data() + m_offset, done);
        m_offset += done;
        m_lineFree = std::max(m_lineFree, t) + static_cast<double>(done) * kByteTime;
        if (m_offset >= item.data.size()) {
            const bool recordDone = item.endsRecord;
            if (recordDone) {
                ++m_recordsSent;
                m_records.record(m_recordStamp, m_recordsSent, std::move(item.record));
            }
            m_queue.pop_front();
            m_itemStarted = false;
            if (recordDone && m_options.faults.vanishAfter >= 0 &&
                m_recordsSent >= m_options.faults.vanishAfter) {
                // Closing the master at once would discard what the far end
                // has not read yet; the last record must reach it.
                m_transmitting = false;
                m_queue.clear();
                m_vanishAt = t + kVanishDelay;
                return;
            }
        }
    }
}

void Simulator::vanish()
{
    cleanUp();
    std::printf("vanished COM%d\n", m_options.com);
    std::fflush(stdout);
}

void Simulator::cleanUp()
{
    if (m_linked)
        portmap::RemoveComLink(m_options.com, m_device);
    m_linked = false;
    if (m_master >= 0)
        close(m_master);
    m_master = -1;
}

int Simulator::run()
{
    if (!openTerminal())
        return 1;
    if (portmap::PublishComLink(m_options.com, m_device) != 0) {
        std::fprintf(stderr, "tq7xx-sim: cannot publish COM%d in %s: %s\n", m_options.com,
                     portmap::LinkFolder().c_str(), std::strerror(errno));
        cleanUp();
        return 1;
    }
    m_linked = true;
    std::printf("ready COM%d %s\n", m_options.com, m_device.c_str());
    std::fflush(stdout);

    if (m_options.transmitting && !m_options.faults.silent) {
        m_transmitting = true;
        m_nextRecord = now() + 0.05;
    }
    if (m_options.faults.vanishAfter == 0) {
        vanish();
        return 0;
    }

    sigset_t unblocked;
    sigemptyset(&unblocked);
    bool hungUp = false;  // the far end was opened and is closed now
    while (!g_stop) {
        double t = now();
        const bool backToBack = m_options.faults.flood || m_options.faults.noEnd;
        if (m_transmitting) {
            if (backToBack) {
                if (m_queue.empty())
                    queueRecord();
            } else if (t >= m_nextRecord) {
                queueRecord();
                m_nextRecord += m_unit.interval();
                if (m_nextRecord < t)
                    m_nextRecord = t + m_unit.interval();
            }
        }
        send(t);
        if (m_vanishAt > 0 && t >= m_vanishAt) {
            vanish();
            break;
        }

        double wake = t + 1.0;
        if (!m_queue.empty())
            wake = std::min(wake, m_lineFree);
        if (m_transmitting)
            wake = std::min(wake, backToBack ? m_lineFree : m_nextRecord);
        if (m_vanishAt > 0)
            wake = std::min(wake, m_vanishAt);
        // A hung-up master stays readable until the far end is opened again:
        // look again a little later rather than spin on it.
        if (hungUp)
            wake = std::min(wake, t + 0.1);
        const double wait = std::max(0.0, wake - now());
        timespec timeout{static_cast<time_t>(wait),
                         static_cast<long>((wait - std::floor(wait)) * 1e9)};
        pollfd pfd{m_master, POLLIN, 0};
        int ready = ppoll(hungUp ? nullptr : &pfd, hungUp ? 0 : 1, &timeout, &unblocked);
        if (ready < 0) {
            if (errno == EINTR)
                continue;
            std::perror("tq7xx-sim: poll");
            break;
        }
        if (hungUp)
            poll(&pfd, 1, 0);
        if (pfd.revents & POLLIN)
            handleInput();
        const bool hup = (pfd.revents & POLLHUP) != 0;
        if (hup && !hungUp && m_options.exitOnClose)
            break;
        hungUp = hup;
    }
    cleanUp();
    return 0;
}

}  // namespace

int main(int argc, char **argv)
{
    sim::Options options;
    const int status = sim::ReadCommandLine(argc, argv, options);
    if (status >= 0)
        return status;

    WireLog log(options.wireLog);
    if (log.failed(options.wireLog)) {
        std::fprintf(stderr, "tq7xx-sim: cannot write %s\n", options.wireLog.c_str());
        return 2;
    }

    // The signals are taken only inside the wait, so a stop request is seen
    // between two steps and never in the middle of one.
    sigset_t blocked;
    sigemptyset(&blocked);
    sigaddset(&blocked, SIGTERM);
    sigaddset(&blocked, SIGINT);
    sigprocmask(SIG_BLOCK, &blocked, nullptr);
    struct sigaction sa {};
    sa.sa_handler = onSignal;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGTERM, &sa, nullptr);
    sigaction(SIGINT, &sa, nullptr);
    std::signal(SIGPIPE, SIG_IGN);

    RecordLog records(options.recordLog);
    if (records.failed(options.recordLog)) {
        std::fprintf(stderr, "tq7xx-sim: cannot write %s\n", options.recordLog.c_str());
        return 2;
    }

    Simulator simulator(options, log, records);
    return simulator.run();
}
