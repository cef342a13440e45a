#include "monitor/publishing.h"

#include <chrono>
#include <memory>

#include "device/device.h"
#include "unit/values.h"
#include "histbuf/histbuf.h"
#include "shell/messages.h"
#include "unit/tq7xx.h"
#include "engine/ui.h"
#include "engine/utility.h"

publish::Settings publishSettings;

namespace {

// What is queued gets this long at quit to reach the broker.
constexpr std::chrono::milliseconds kQuitDrain(2000);

std::unique_ptr<publish::Client> publisher;

publish::Stamp Now()
{
    return publish::localStamp(std::chrono::system_clock::now());
}

// On the GUI thread: one event-log entry per event, never a popup.
void LogEvent(void *data)
{
    const std::unique_ptr<publish::Event> event(static_cast<publish::Event *>(data));
    int kind = LOG_WARN;
    std::string text = "MQTT: " + event->text;
    switch (event->kind) {
    case publish::Event::Connected:
    case publish::Event::ConnectionBack:
        kind = LOG_INFO;
        break;
    case publish::Event::Dropped:
    case publish::Event::Unsent:
        // Readings lost for good.
        kind = LOG_ERR;
        break;
    case publish::Event::ConnectionLost:
    case publish::Event::Failed:
        break;
    }
    // The event log's texts are Windows-1252; the publisher's are ASCII.
    SendStat(kind, text.c_str(), 0, 0);
}

// On the publisher's thread: handed over and back at once.
void OnEvent(const publish::Event &event)
{
    auto *copy = new publish::Event(event);
    if (PostDeferredCall(LogEvent, copy) != 0)
        delete copy;
}

void StopPublisher(std::chrono::milliseconds drain)
{
    if (!publisher)
        return;
    publisher->stop(drain);
    publisher.reset();
}

}  // namespace

void PublishingApply(void)
{
    StopPublisher(std::chrono::milliseconds(0));
    if (!publishSettings.enabled)
        return;
    char reason[300] = "";
    const auto create = reinterpret_cast<publish::CreateClientFn>(
        GetModuleFunction(publish::kClientModuleName, publish::kCreateClientSymbol, reason, int(sizeof reason)));
    if (!create) {
        // Said at each attempt (the start, each OK of the settings): the
        // user switched publishing on and none of it happens.
        const std::string text = std::string("MQTT: publishing is not available: ") + reason;
        SendStat(LOG_ERR, text.c_str(), 0, 0);
        return;
    }
    publisher.reset(create(publishSettings, comMgr.comPort, OnEvent));
    publisher->start();
    if (comMgr.modelCode != 0)
        PublishDevice();
}

void PublishingStop(void)
{
    StopPublisher(kQuitDrain);
}

std::string PublishingPrefix(void)
{
    return publisher ? publisher->prefix() : std::string();
}

void PublishRecord(const unit::Record &record)
{
    if (publisher)
        unit::PublishRecord(*publisher, record);
}

void PublishAlarmsCleared(const unit::AlarmsCleared &cleared)
{
    if (publisher)
        unit::PublishAlarmsCleared(*publisher, Now(), cleared);
}

void PublishUnitState(publish::UnitState state)
{
    if (publisher)
        publisher->setUnitState(state);
}

void PublishingUseClient(std::unique_ptr<publish::Client> client)
{
    StopPublisher(std::chrono::milliseconds(0));
    publisher = std::move(client);
}

void PublishRunChange(publish::RunChange::State state, const std::string &csvFile,
                      const std::string &resumedFrom)
{
    if (!publisher)
        return;
    publisher->publishRun(unit::RunChangeOf(Now(), state, csvFile, resumedFrom));
}

void PublishDevice(void)
{
    if (!publisher || comMgr.modelCode == 0)
        return;
    publisher->setDevice(unit::DeviceOf(), TempUnitLetter());
}
