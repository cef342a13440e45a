// The logger's commands. Each returns the process's exit status: 0 done,
// 1 the unit or a file failed, 2 a usage error.
#pragma once

#include <string>

namespace logger {

struct Port {
    int com = 0;              // COMn through the port map
    std::string device;       // or a device path (then COMn is only a label)
};

struct RunOptions {
    Port port;
    int interval = 0;         // seconds between records; 0: the unit's own
    std::string csv;          // file, "-" for stdout, empty for none
    std::string mqttHost;     // empty: no publishing
    int mqttPort = 1883;
    std::string topic;        // empty: tq7xx/<host>/COM<n>
    bool tls = false;
    std::string caFile;       // empty: the system's authorities
    std::string user;         // empty: anonymous
    std::string password;     // from a file or the environment, never argv
    double duration = 0;      // seconds; 0: until a signal
};

int Probe(const Port &port);
int Run(const RunOptions &options);
int Download(const Port &port, const std::string &file);

}  // namespace logger
