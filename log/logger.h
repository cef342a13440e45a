// The logger's commands. Each returns the process's exit status: 0 done,
// 1 the unit or a file failed, 2 a usage error, 3 readings were dropped or
// none could ever be published (see the man page).
#pragma once

#include <string>

namespace logger {

// The exit status of a run whose readings did not all reach the broker or
// the store (publish::StopResult::Dropped), or that never reached the
// broker at all.
inline constexpr int kExitUnpublished = 3;

struct Port {
    int com = 0;              // COMn through the port map
    std::string device;       // or a device path (then COMn is only a label)
};

struct RunOptions {
    Port port;
    int interval = 0;         // seconds between records; 0: the unit's own
    std::string csv;          // file, "-" for stdout, empty for none
    std::string mqttHost;     // empty: no publishing; an IPv6 address without brackets
    int mqttPort = 1883;
    // The unit's name on the broker and in the store: "COM<n>", or for a
    // device its stable name (its /dev/serial/by-id link where it has one).
    std::string unitName;
    std::string topic;        // never empty with mqttHost: tq7xx/<host>/<unitName> unless given
    std::string clientId;     // tq7xx-<host>-<unitName>: one per unit
    bool tls = false;
    std::string caFile;       // empty: the system's authorities; checked readable
    std::string user;         // empty: anonymous
    std::string password;     // from a file or the environment, never argv
    double duration = 0;      // seconds; 0: until a signal
    // The unit's store of unconfirmed messages (publish::Settings::storeFolder).
    std::string storeFolder;
    double keepDays = 1;      // publish::Settings::storeDays
    double graceSeconds = 10; // stop()'s grace period
    bool homeAssistant = false;
};

int Probe(const Port &port);
int Run(const RunOptions &options);
int Download(const Port &port, const std::string &file);

}  // namespace logger
