// The program's state record comMgr and the constants every module uses.
#pragma once

#include <atomic>
#include <cstdint>

#define VERSION "1.11"

// Parser results (they double as communication-LED states).
enum { RECORD_BAD = 2, RECORD_OK = 3, RECORD_PARTIAL = 5 };
// Model feature bits.
enum { FEATURE_TC = 1, FEATURE_DISTANCE = 2, FEATURE_MEMORY = 4 };
// Monitoring states.
enum { STATE_NO_UNIT = 0, STATE_READY = 1, STATE_MONITORING = 2 };
// Communication-LED states.
enum { LED_BLINK = 1, LED_RED = 2, LED_GREEN = 3, LED_OFF = 4, LED_YELLOW = 5 };
// Event-log kinds.
enum { LOG_DONE = 1, LOG_INFO = 2, LOG_WARN = 3, LOG_ERR = 4, LOG_STAT = 5, LOG_RESET = 6 };
// Unit commands.
enum {
    CMD_START = 1, CMD_STOP, CMD_IR, CMD_DUMP, CMD_ERASE, CMD_S, CMD_SET_EMISSIVITY,
    CMD_SET_AMBIENT, CMD_CELSIUS, CMD_FAHRENHEIT, CMD_SET_LOW_ALARM, CMD_SET_HIGH_ALARM,
    CMD_SET_INTERVAL
};

// A field of comMgr that the plot timer's thread shares with the GUI thread
// (see comMgr below): every read and write is atomic, yet the record can
// still be reset whole. Only the plot thread advances the counters; the GUI
// thread resets them after disabling the timer, which waits for a tick in
// progress.
template <class T>
class SharedField {
public:
    SharedField(T value = T()) : m_value(value) {}
    SharedField(const SharedField &other) : m_value(other.load()) {}
    SharedField &operator=(const SharedField &other)
    {
        store(other.load());
        return *this;
    }
    SharedField &operator=(T value)
    {
        store(value);
        return *this;
    }
    operator T() const { return load(); }
    T operator++() { return T(m_value.fetch_add(1) + 1); }
    T load() const { return m_value.load(); }
    void store(T value) { m_value.store(value); }

private:
    std::atomic<T> m_value;
};

struct ComMgr {
    int irTemp;
    int loAlarmLevel;
    int hiAlarmLevel;
    int loAlarmEnabled;
    int hiAlarmEnabled;
    uint8_t hiAlarmActive;
    uint8_t loAlarmActive;
    float emissivity;          // times 100
    int printInterval;
    int minTemp;
    int maxTemp;
    int avgTemp;
    int difTemp;
    int distance;
    int ambientTemp;
    int tcTemp;
    int tcError;
    int statusFlags;
    int modelCode;
    int features;
    char memFile[260];
    float chartMin;
    float chartMax;
    uint8_t tempUnit;          // 0 Fahrenheit, 1 Celsius
    int autoScale;
    uint16_t timeBase;
    float manualChartMin;
    float manualChartMax;
    SharedField<int> monitorState;
    int soundEnabled;
    int comPort;
    double sendTimeout;        // seconds
    int logEnabled;
    int logCount;
    uint8_t settingsError;
    int showHistory;
    int maximize;
    SharedField<int> plotTicks;
    SharedField<int> periodCount;
    SharedField<uint16_t> elapsedSeconds;
    SharedField<uint16_t> elapsedMinutes;
    SharedField<uint16_t> elapsedHours;
    SharedField<uint8_t> elapsedDays;
    int offlineTicks;
    uint8_t unitLost;
};

// The program's state record, defined with the device layer
// (device/state.cpp). StartUp copies the settings defaults into it, the
// record parser writes the readings, the unit search and the run write the
// state fields.
//
// Threads, one rule: comMgr belongs to the GUI thread (in tq7xx-log, to its
// main thread), except its SharedField members, which the plot timer's
// thread advances. Whatever else the plot thread needs (the temperature, the
// alarm levels, the chart limits, the time base) it reads from the atomics
// PublishPlotInputs fills on the GUI thread (monitor/chart.cpp), never from
// comMgr.
extern ComMgr comMgr;
