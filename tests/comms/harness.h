// Shared fixtures of the serial-link tests: a private configuration folder,
// the engine with the program's panels, a pseudo-terminal published as a COM
// port, the simulated thermometer, and recorders for popups and log lines.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace commstest {

// The folder XDG_CONFIG_HOME points at for this process. Made on first use;
// every COM number of its port map that no test publishes leads to a device
// that does not exist, never to one of the machine's.
const std::string &ConfigDir();
std::string PortMapDir();

// Starts the engine once per process, loads PNL_MAIN, PNL_SETTINGS and the
// event log panel, and answers every popup through the recorder below.
void StartProgram();
// Closes the engine (and with it the panels) before the process exits.
void StopProgram();

struct Popup {
    std::string title;
    std::string text;
    int logLinesWhenShown;   // the entry must exist while the popup is open
};
// Popups shown since the last ClearPopups().
const std::vector<Popup> &Popups();
void ClearPopups();

// Event-log lines written since the last ClearLog() (time stamps and colour
// codes removed, so a line reads "ERR : text").
std::vector<std::string> LogLines();
void ClearLog();
int CountLog(const std::string &prefix);

// A pseudo-terminal pair whose slave is published as COMn in the port map.
// The test plays the far end through the master.
class PtyPort {
public:
    explicit PtyPort(int comNumber);
    ~PtyPort();
    PtyPort(const PtyPort &) = delete;
    PtyPort &operator=(const PtyPort &) = delete;

    int number() const { return m_number; }
    const std::string &device() const { return m_device; }
    void write(const std::string &bytes);
    struct Byte {
        unsigned char value;
        double at;   // seconds, steady clock
    };
    // Reads what the program sends until `count` bytes arrived or `seconds`
    // passed since the call.
    std::vector<Byte> read(size_t count, double seconds);
    // Removes the link and closes both ends: the device is gone.
    void vanish();

private:
    int m_number;
    int m_master = -1;
    int m_slave = -1;
    std::string m_device;
    std::string m_link;
};

// The simulated thermometer as a child process, published as COMn.
class Sim {
public:
    // Starts tq7xx-sim with "--com n" and the extra arguments, and waits for
    // its "ready" line. started() tells whether it came up.
    Sim(int comNumber, const std::vector<std::string> &arguments, const std::string &wireLog = {});
    ~Sim();
    Sim(const Sim &) = delete;
    Sim &operator=(const Sim &) = delete;
    bool started() const { return m_ready; }
    const std::string &readyLine() const { return m_readyLine; }
    void stop();

private:
    int m_number;
    pid_t m_pid = -1;
    int m_stdout = -1;
    bool m_ready = false;
    std::string m_readyLine;
};

// One line of the simulator's wire log.
struct WireEntry {
    double at;            // seconds
    std::string dir;      // "rx" (from the program) or "tx"
    std::string bytes;
};
std::vector<WireEntry> ReadWireLog(const std::string &path);

std::string SimPath();
double Now();
// A complete, valid Device record ending in "End".
std::string GoodRecord();
std::string RecordPaddedTo(size_t length);

}  // namespace commstest
