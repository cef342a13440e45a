// What the unit layer hands up, to the one listener a program registers at
// run time: the desktop program draws and asks, tq7xx-log prints, a test
// records. Data flows one way: the layer calls the listener, never the
// reverse, and nothing here knows who listens.
#pragma once

#include "unit/runrow.h"

namespace unit {

enum class AlarmEdge { None, Raised, Cleared };

// One record as the layer finished it.
struct Record {
    int result = 0;              // RECORD_OK or RECORD_PARTIAL
    runrow::Row row;             // its run-file row, the deadband applied
    AlarmEdge high = AlarmEdge::None;   // how the alarm flags changed with it
    AlarmEdge low = AlarmEdge::None;
    bool extremesInvalid = false;       // the unit marked its maximum or minimum invalid
};

// A failure of the port, for the user: `shown` in full, `logged` as one line.
struct Failure {
    const char *title = "Error";
    const char *shown = "";
    const char *logged = "";
    bool logIt = true;
};

class Listener {
public:
    virtual ~Listener() = default;
    // A whole record arrived. False leaves it unparsed and unrecorded (no run
    // wants it). The desktop program starts a run here for a unit that
    // transmits by itself.
    virtual bool takeRecord() { return true; }
    // The record finished: parsed into comMgr, alarm flags set under the
    // deadband, its row in the run file (when one is going).
    virtual void recordFinished(const Record &) {}
    // The record held no usable reading (RECORD_BAD).
    virtual void recordBad() {}
    // The watchdog gave the unit up: no record for GetOffline() ticks.
    virtual void unitLost() {}
    // The device of a lost run is back on its port and has settled.
    // `previousCsv` is the lost run's CSV file ("" when it kept none).
    virtual void deviceReturned(int /*port*/, const char * /*previousCsv*/) {}
    // A failure of the port to tell the user.
    virtual void failure(const Failure &) {}
    // The receive path could not read a record; `text` the first time, null
    // after that (a failing port is told once).
    virtual void receiveFailed(const char * /*text*/) {}
    // A run file could not be written (said once a run), or the run's end
    // facts could not be (said at the end, whatever was said before). UTF-8.
    virtual void runFileFailed(const char * /*text*/) {}
    // Between the bytes of a command: a program with windows lets them paint.
    virtual void serveEvents() {}
    // A command did not go out whole (before its error is told).
    virtual void writeFailed() {}
};

// Registers the listener (null: none); returns the one registered before.
Listener *SetListener(Listener *listener);
// The listener registered, or one that does nothing.
Listener &CurrentListener();

}  // namespace unit
