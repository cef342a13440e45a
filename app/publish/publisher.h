// Readings, alarms and runs published to an MQTT broker, for the desktop
// program and the headless logger alike: plain C++ on libmosquitto, no Qt,
// no engine.
//
// Threads: publish() and setRetained() may be called from any thread and
// only take a short lock to append to a queue; they never wait on the
// network. The library's network loop (mosquitto_loop_forever, on a thread
// of this class that restarts it if it ever gives up) connects, reconnects
// with back-off and does all socket work; a sender thread hands queued
// messages to the library in order and delivers events to the handler.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <pthread.h>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "publish/outbox.h"
#include "publish/payloads.h"

struct mosquitto;

namespace publish {

struct Settings {
    bool enabled = false;
    std::string host = "localhost";
    int port = 1883;
    bool tls = false;
    // PEM file of the authorities to trust; empty: the system's (/etc/ssl/certs).
    std::string caFile;
    std::string user;
    // Sent to the broker only: never part of an event text, a log line or an
    // error message. Whatever stores it must create its file with mode 600
    // before the first write (the atomic replacement keeps an existing
    // file's mode, so a file first made 644 would stay so).
    std::string password;
    // Empty: defaultTopicPrefix() of this machine and port.
    std::string topicPrefix;
    // Empty: defaultClientId() of this machine and port.
    std::string clientId;
    bool homeAssistant = false;
    int keepAliveSeconds = 30;
    // Reconnection waits grow from the first to the last (seconds, libmosquitto's
    // back-off: 1, 4, 9, then the last), so readings flow again at most 10 s
    // after the broker is back.
    int reconnectDelayMin = 1;
    int reconnectDelayMax = 10;
    // The folder of this unit's store (one per unit): every queued message
    // stays there until its PUBACK, and what a stop or a crash left
    // unconfirmed goes out first at the next start, with its original time
    // and number. Empty: the queue is in memory only and lost at a stop.
    std::string storeFolder;
    // Queued messages older than this are dropped (and their count said).
    double storeDays = 1;
};

// The default of stop()'s grace period, as the logger and the program use it.
inline constexpr std::chrono::seconds kDefaultGrace{10};

// What the unit behind the publisher does, published retained on
// `<prefix>/unit` as "online", "silent" (it stopped sending; the watchdog
// gave it up) or "gone" (its port vanished, or no unit answered).
enum class UnitState { Answering, Silent, Gone };
const char *unitStateText(UnitState state);

// What became of the queued messages at stop(), for an exit status.
struct StopResult {
    enum Outcome {
        Confirmed,  // every message reached the broker (or publishing was off)
        Kept,       // some wait in the store for the next start; none lost
        Dropped,    // some were lost: dropped by the bound, or unsent without a store
    } outcome = Confirmed;
    std::uint64_t kept = 0;     // unconfirmed, in the store
    std::uint64_t dropped = 0;  // lost during the run or at the stop
    bool everConnected = false;
};

// "tq7xx/<host name>/COM<n>" and "tq7xx-<host name>-COM<n>".
std::string defaultTopicPrefix(const std::string &hostName, int comPort);
std::string defaultClientId(const std::string &hostName, int comPort);
// This machine's name (gethostname), "localhost" when it has none.
std::string localHostName();

// What the program turns into an event-log entry: each is said once.
struct Event {
    enum Kind {
        Connected,       // first connection to the broker (INFO)
        ConnectionLost,  // once per outage, however many retries follow (WARN)
        ConnectionBack,  // the first connection after a loss (INFO)
        Dropped,         // `count` oldest messages dropped from a full queue (WARN),
                         // said when the connection is back or at stop()
        Failed,          // a reason the broker cannot be reached or refused us (WARN),
                         // said once until it changes or a connection succeeds;
                         // before the first connection, that none could be made
                         // is said once (whichever way it failed first, or no
                         // answer within kFirstAnswer), a refusal by the broker
                         // besides
        Unsent,          // `count` messages still queued or unacknowledged at stop():
                         // kept in the store for the next start (`kept`, WARN), or
                         // lost without one (ERR)
    };
    Kind kind;
    std::uint64_t count = 0;
    // ASCII; names the broker as host:port, never the password.
    std::string text;
    bool kept = false;
};
// Called on the publisher's sender thread, one event at a time (the last ones,
// at stop(), on the thread calling stop()); it should hand the event over
// (post it to the GUI thread, print it) and return, and must not call stop().
using EventHandler = std::function<void(const Event &)>;

struct Stats {
    bool connected = false;
    std::size_t queued = 0;          // not yet handed to the library (queue and retained state)
    std::size_t inFlight = 0;        // handed to the library, PUBACK not yet seen
    std::uint64_t acknowledged = 0;  // PUBACK seen
    std::uint64_t dropped = 0;       // oldest removed from a full queue, in all
};

class Publisher {
public:
    // 100000 messages: 27 h at one record a second. A queued reading costs
    // its JSON (about 190 bytes) plus about 70 bytes of entry and heap
    // overhead: a full queue holds about 26 MB (bench/publish measures it).
    static constexpr std::size_t kDefaultQueueBound = 100000;
    // Messages handed to the library without their PUBACK; also the
    // library's own in-flight limit, so it never queues on its side.
    static constexpr int kWindow = 20;
    // How long the first connection may take before the broker counts as
    // unreachable: an address that never answers holds a connect() for
    // about two minutes.
    static constexpr std::chrono::seconds kFirstAnswer{10};

    Publisher(Settings settings, EventHandler onEvent, std::size_t queueBound = kDefaultQueueBound);
    ~Publisher();  // stop(0)
    Publisher(const Publisher &) = delete;
    Publisher &operator=(const Publisher &) = delete;

    // The prefix in use and the topic `leaf` under it ("<prefix>/reading").
    const std::string &prefix() const { return m_prefix; }
    std::string topic(const std::string &leaf) const { return m_prefix + '/' + leaf; }

    // Starts connecting in the background and returns at once. Sets the last
    // will (`status` = "offline", retained) and, once connected, publishes
    // `status` = "online", retained. Settings with enabled off: nothing starts.
    // What the store holds from an earlier run is queued first (the
    // constructor loads it).
    void start();
    // Waits at most `drain` (the grace period) for the queue and the
    // in-flight messages to be acknowledged: when the broker is away it is
    // tried again at once, and then every second, rather than after the rest
    // of the back-off. Then sends `status` = "offline" when connected,
    // disconnects cleanly (so the broker does not send the will) and ends
    // the threads. What is still unconfirmed stays in the store, or without
    // one is discarded; either is said in an Unsent event.
    StopResult stop(std::chrono::milliseconds drain = std::chrono::milliseconds(0));

    // Appends a message (QoS 1, not retained) to the bounded queue; when the
    // queue is full the oldest message is dropped. Returns at once, started
    // or not. A message counts as sent when the broker's PUBACK arrives.
    void publish(const std::string &topic, std::string payload);
    // A retained message (QoS 1) that holds state rather than history
    // (`device`, the discovery config): only the latest value per topic is
    // kept, outside the queue's bound, and it is sent again on every
    // connection, so a broker restarted without persistence gets it back.
    void setRetained(const std::string &topic, std::string payload);

    // The topics of the program, under the prefix: `reading`, `alarm` and
    // `run` through the queue; `device` retained, with Home Assistant's
    // discovery config (retained) when the setting is on. `unit` is the
    // reading's unit ("C" / "F").
    void publishReading(const ReadingRow &row);
    void publishAlarm(const AlarmChange &change);
    void publishRun(const RunChange &change);
    void setDevice(const DeviceInfo &device, const std::string &unit);
    // The unit's availability, retained on `<prefix>/unit`; call it when the
    // unit answers, falls silent and is gone. publishReading() sets it to
    // Answering by itself. Nothing is said before the first of them.
    void setUnitState(UnitState state);

    Stats stats() const;
    // The store in use ("" when none: not asked for, or it could not be
    // opened, which is said in a Failed event).
    std::string storePath() const;

private:
    struct Entry {
        std::uint32_t topic;  // index into m_topics
        std::string payload;
        bool retain;
        std::uint64_t seq = 0;  // in the store; 0: retained, or no store
        std::uint64_t readingSeq = 0;
        std::int64_t timeMs = 0;
    };

    static void onConnect(mosquitto *, void *self, int rc);
    static void onDisconnect(mosquitto *, void *self, int rc);
    static void onPublish(mosquitto *, void *self, int mid);
    static void onLog(mosquitto *, void *self, int level, const char *text);

    static void *networkMain(void *self);
    void network();
    void run();
    void setUnitStateLocked(UnitState state);
    void enqueue(std::uint32_t topic, std::string payload, std::uint64_t readingSeq);
    void dropOld(std::int64_t nowMs);
    void confirmed(const Entry &entry);
    void compact();
    Outbox::Message messageOf(const Entry &entry) const;
    std::uint32_t topicIndex(const std::string &topic);
    void post(Event::Kind kind, std::uint64_t count, std::string text);
    void fail(const std::string &reason);
    void unreachable(const std::string &reason);
    bool canSend() const;
    std::string where() const;
    std::string droppedText(std::uint64_t count) const;

    const Settings m_settings;
    const EventHandler m_onEvent;
    const std::size_t m_bound;
    std::string m_prefix;
    std::string m_clientId;

    mosquitto *m_mosq = nullptr;
    std::thread m_sender;
    pthread_t m_network{};
    bool m_networkRunning = false;

    mutable std::mutex m_mutex;
    std::condition_variable m_wake;
    // A deque: the sender reads a name outside the lock while publish() may
    // add another, and a deque's elements stay where they are.
    std::deque<std::string> m_topics;
    std::deque<Entry> m_queue;
    // Retained state per topic index and whether it still has to go out on
    // this connection; `status` is among them.
    std::map<std::uint32_t, std::pair<std::string, bool>> m_retained;
    std::map<int, Entry> m_inFlight;  // by message id
    std::set<int> m_earlyAcks;        // PUBACKs that beat their publish() call's return
    std::vector<Event> m_events;
    bool m_started = false;
    bool m_stopping = false;
    bool m_connected = false;
    bool m_everConnected = false;
    bool m_lost = false;
    // After a reconnection the library resends what was in flight; nothing
    // new goes out before those are acknowledged, so the order holds.
    bool m_drainFirst = false;
    bool m_publishing = false;  // the sender is inside mosquitto_publish
    bool m_networkEnded = false;
    std::uint64_t m_acknowledged = 0;
    std::uint64_t m_dropped = 0;
    std::uint64_t m_droppedUnsaid = 0;
    std::string m_lastFailure;
    // A failure was said (before the first connection: that it could not
    // be made); the broker answered the last attempt with a refusal.
    bool m_failureSaid = false;
    bool m_refused = false;
    std::chrono::steady_clock::time_point m_startedAt;

    // The store, and the numbers of the stored messages not yet confirmed.
    Outbox m_outbox;
    std::set<std::uint64_t> m_unconfirmed;
    std::uint64_t m_lastSeq = 0;
    std::uint64_t m_nextReadingSeq = 1;
    std::chrono::steady_clock::time_point m_lastSync;
    bool m_unsynced = false;
    // Reconnection: attempts since the last accepted connection, and a
    // request (from stop()'s grace period) to try at once.
    unsigned m_retries = 0;
    bool m_hurry = false;
    bool m_grace = false;  // stop() waits: a second between attempts
    bool m_stopRequested = false;
    std::atomic<bool> m_quit{false};
    StopResult m_result;
    std::optional<UnitState> m_unitState;
    // What the TLS library said about the last failed handshake
    // ("certificate verify failed"), for the failure's text.
    std::string m_tlsError;
};

}  // namespace publish
