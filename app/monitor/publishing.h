// Publishing the run to an MQTT broker while the setting is on: one
// publisher at a time, from its module (loaded when publishing is first
// switched on), fed from the GUI thread without ever waiting on the network;
// its news reaches the event log on the GUI thread.
#pragma once

#include <string>

#include "monitor/runrow.h"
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

// The values of the run file's row for the record just processed.
void PublishReadingRow(const runrow::Row &row);
void PublishAlarmChange(bool high, bool raised);
void PublishRunChange(publish::RunChange::State state, const std::string &csvFile);
// The unit's description (retained), from what the search found.
void PublishDevice(void);
