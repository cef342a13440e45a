// The simulated thermometer's behaviour, apart from the line: its settings,
// the commands it takes and the records and memory text it sends.
#pragma once

#include <string>
#include <vector>

namespace sim {

struct Faults {
    bool silent = false;
    int vanishAfter = -1;  // records; -1: never
    bool garbage = false;
    bool split = false;
    bool lowercase = false;
    bool oversize = false;
    bool flood = false;
    bool noEnd = false;
    bool bad = false;      // records without "IR:"
    bool partial = false;  // records without "LAL:"
};

struct Options {
    int com = 0;
    int model = 753;
    int interval = 1;
    bool celsius = false;
    std::vector<double> temps;  // scripted; empty: a gentle drift
    bool memoryGiven = false;
    std::string memory;
    bool transmitting = false;
    bool exitOnClose = false;
    Faults faults;
    std::string wireLog;
    std::string recordLog;
};

// Reads the command line into `options`. Returns -1 to run; otherwise the
// status to end with: 0 after --help or --version (printed on stdout), 2 after
// a usage error (the reason and the usage on stderr).
int ReadCommandLine(int argc, char **argv, Options &options);

// What a command asks of the line.
enum class Action { None, StartRecords, StopRecords, SendMemory };

class Unit {
public:
    explicit Unit(const Options &options);

    // Takes one command (without its carriage return).
    Action command(const std::string &text);

    // The next record (its body and, unless the no-end fault is on, "End" CR LF).
    std::string nextRecord();
    // Noise that cannot frame a record: no 'd' or 'D', no ':'.
    std::string noise();
    const std::string &memory() const { return m_memory; }

    int interval() const { return m_interval; }
    bool celsius() const { return m_celsius; }

private:
    double nextTemperature();

    Options m_options;
    std::string m_memory;
    int m_emissivity = 95;
    int m_highAlarm = 100;   // Fahrenheit defaults; Celsius ones in the constructor
    int m_lowAlarm = 50;
    int m_ambient = 72;
    int m_interval = 1;
    bool m_celsius = false;
    size_t m_tempIndex = 0;
    long m_recordCount = 0;
    double m_min = 0, m_max = 0, m_sum = 0;
    long m_seen = 0;
    unsigned m_noiseSeed = 12345;
};

}  // namespace sim
