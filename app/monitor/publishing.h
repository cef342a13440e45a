// Publishing the run to an MQTT broker while the setting is on: one
// publisher at a time, from its module (loaded when publishing is first
// switched on), fed from the GUI thread without ever waiting on the network;
// its news reaches the event log on the GUI thread.
#pragma once

#include <string>

#include <memory>

#include "unit/listener.h"
#include "unit/run.h"
#include "unit/runrow.h"
#include "publish/client.h"

// What the settings panel and the store edit. Empty prefix and client id
// stand for the defaults of this machine and the port in use.
extern publish::Settings publishSettings;

// Starts, restarts (with the settings as they are now) or stops the
// publisher. A restart drops what the old one had not sent yet.
void PublishingApply(void);
// At quit: `status` offline, a short wait for what is queued, then gone.
void PublishingStop(void);
// The prefix in use ("" when publishing is off).
std::string PublishingPrefix(void);

// A finished record: its reading, then the alarms it raised or cleared.
void PublishRecord(const unit::Record &record);
// The alarms a run's end cleared.
void PublishAlarmsCleared(const unit::AlarmsCleared &cleared);
// Whether the unit answers, fell silent or is gone (a reading says it answers).
void PublishUnitState(publish::UnitState state);
// Publishing through `client` instead of the module's publisher (a front end
// or a test that brings its own); null stops it.
void PublishingUseClient(std::unique_ptr<publish::Client> client);
// `resumedFrom`: the lost run a resumed run follows.
void PublishRunChange(publish::RunChange::State state, const std::string &csvFile,
                      const std::string &resumedFrom = {});
// The unit's description (retained), from what the search found.
void PublishDevice(void);
