// The publisher as a Client (client.h).
#pragma once

#include <string>
#include <utility>

#include "publish/client.h"
#include "publish/publisher.h"

namespace publish {

// A Publisher behind the Client interface: what the program loads, and what
// tq7xx-log publishes through.
class PublisherClient final : public Client {
public:
    PublisherClient(Settings settings, EventHandler onEvent)
        : m_publisher(std::move(settings), std::move(onEvent))
    {
    }
    const std::string &prefix() const override { return m_publisher.prefix(); }
    void start() override { m_publisher.start(); }
    StopResult stop(std::chrono::milliseconds drain) override { return m_publisher.stop(drain); }
    void publishReading(const ReadingRow &row) override { m_publisher.publishReading(row); }
    void publishAlarm(const AlarmChange &change) override { m_publisher.publishAlarm(change); }
    void publishRun(const RunChange &change) override { m_publisher.publishRun(change); }
    void setDevice(const DeviceInfo &device, const std::string &unit) override
    {
        m_publisher.setDevice(device, unit);
    }
    void setUnitState(UnitState state) override { m_publisher.setUnitState(state); }

private:
    Publisher m_publisher;
};

}  // namespace publish
