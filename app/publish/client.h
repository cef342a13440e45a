// What the desktop program asks of a publisher. The program loads the
// publisher from a module of its own (libtq7xx_mqtt.so beside its other
// modules) when publishing is switched on: libmosquitto and the TLS
// libraries it brings would otherwise be loaded and relocated on every
// start, for a feature that is off by default. The headless logger links
// publish::Publisher directly.
#pragma once

#include <chrono>
#include <string>

#include "publish/payloads.h"
#include "publish/publisher.h"

namespace publish {

// The calls of Publisher the program makes, with the same meanings.
class Client {
public:
    virtual ~Client() = default;
    virtual const std::string &prefix() const = 0;
    virtual void start() = 0;
    virtual StopResult stop(std::chrono::milliseconds drain) = 0;
    virtual void publishReading(const ReadingRow &row) = 0;
    virtual void publishAlarm(const AlarmChange &change) = 0;
    virtual void publishRun(const RunChange &change) = 0;
    virtual void setDevice(const DeviceInfo &device, const std::string &unit) = 0;
    virtual void setUnitState(UnitState state) = 0;
};

// The module's entry point, looked up by name: a client for these settings,
// an empty topic prefix and client id standing for this machine's defaults
// for the port `comPort`, an empty store folder for the program's own,
// $XDG_CONFIG_HOME/tq7xx-access/mqtt/COM<n> (one per port, so the next
// start on that port sends what this one could not). Not started.
using CreateClientFn = Client *(*)(const Settings &settings, int comPort, EventHandler onEvent);

inline constexpr const char kClientModuleName[] = "libtq7xx_mqtt.so";
inline constexpr const char kCreateClientSymbol[] = "tq7xx_create_mqtt_client";

}  // namespace publish
