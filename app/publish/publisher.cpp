#include "publish/publisher.h"

#include <mosquitto.h>
#include <mqtt_protocol.h>

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

namespace publish {

namespace {

constexpr std::uint32_t kStatusTopic = 0;
// However short the drain stop() is given, the "offline" status gets this
// long to reach the library, so a clean stop never leaves "online" behind.
constexpr auto kStatusHandOver = std::chrono::seconds(1);

void initLibrary()
{
    static std::once_flag once;
    std::call_once(once, [] { mosquitto_lib_init(); });
}

std::string errorText(int rc, int error = errno)
{
    if (rc == MOSQ_ERR_ERRNO)
        return std::strerror(error);
    return mosquitto_strerror(rc);
}

}  // namespace

std::string localHostName()
{
    char name[256] = {};
    if (gethostname(name, sizeof name - 1) != 0 || name[0] == '\0')
        return "localhost";
    return name;
}

std::string defaultTopicPrefix(const std::string &hostName, int comPort)
{
    return "tq7xx/" + hostName + "/COM" + std::to_string(comPort);
}

std::string defaultClientId(const std::string &hostName, int comPort)
{
    return "tq7xx-" + hostName + "-COM" + std::to_string(comPort);
}

Publisher::Publisher(Settings settings, EventHandler onEvent, std::size_t queueBound)
    : m_settings(std::move(settings)), m_onEvent(std::move(onEvent)), m_bound(queueBound ? queueBound : 1)
{
    m_prefix = m_settings.topicPrefix.empty() ? "tq7xx/" + localHostName() : m_settings.topicPrefix;
    while (m_prefix.size() > 1 && m_prefix.back() == '/')
        m_prefix.pop_back();
    m_clientId = m_settings.clientId;
    m_topics.push_back(topic("status"));
    m_retained[kStatusTopic] = {"online", false};
}

Publisher::~Publisher()
{
    stop();
}

std::string Publisher::where() const
{
    return m_settings.host + ':' + std::to_string(m_settings.port);
}

void Publisher::start()
{
    {
        std::lock_guard lock(m_mutex);
        if (!m_settings.enabled || m_started)
            return;
        m_started = true;
        m_startedAt = std::chrono::steady_clock::now();
    }
    // The library is set up without our lock held: its callbacks take the
    // lock inside the library's own, so holding ours here would invert them.
    initLibrary();
    std::string failure;
    bool connect = false;
    mosquitto *mosq = mosquitto_new(m_clientId.empty() ? nullptr : m_clientId.c_str(), true, this);
    if (!mosq) {
        failure = "cannot create an MQTT client: " + std::string(std::strerror(errno));
    } else {
        // Before the connection is made: writes then wait for the network
        // loop instead of being tried on the calling thread.
        mosquitto_threaded_set(mosq, true);
        mosquitto_int_option(mosq, MOSQ_OPT_PROTOCOL_VERSION, MQTT_PROTOCOL_V311);
        mosquitto_max_inflight_messages_set(mosq, kWindow);
        const int low = std::max(1, m_settings.reconnectDelayMin);
        mosquitto_reconnect_delay_set(mosq, static_cast<unsigned>(low),
                                      static_cast<unsigned>(std::max(low, m_settings.reconnectDelayMax)), true);
        mosquitto_connect_callback_set(mosq, &Publisher::onConnect);
        mosquitto_disconnect_callback_set(mosq, &Publisher::onDisconnect);
        mosquitto_publish_callback_set(mosq, &Publisher::onPublish);
        const std::string status = topic("status");
        mosquitto_will_set(mosq, status.c_str(), 7, "offline", 1, true);
        if (!m_settings.user.empty())
            mosquitto_username_pw_set(mosq, m_settings.user.c_str(),
                                      m_settings.password.empty() ? nullptr : m_settings.password.c_str());
        connect = true;
        if (m_settings.tls) {
            const int rc = mosquitto_tls_set(mosq, m_settings.caFile.empty() ? nullptr : m_settings.caFile.c_str(),
                                             m_settings.caFile.empty() ? "/etc/ssl/certs" : nullptr, nullptr,
                                             nullptr, nullptr);
            if (rc != MOSQ_ERR_SUCCESS) {
                // Never a fall-back to plain text: the user name and password
                // would cross the network in the clear.
                failure = "TLS set-up with \"" + m_settings.caFile + "\" failed: " + errorText(rc) +
                          "; not connecting to " + where();
                connect = false;
            }
        }
    }

    std::lock_guard lock(m_mutex);
    m_mosq = mosq;
    if (!failure.empty())
        fail(failure);
    m_sender = std::thread(&Publisher::run, this);
    if (!connect)
        return;
    // A thread of our own (pthread, so that stop() can cancel it) runs the
    // library's network loop, where mosquitto_loop_start would run it in one
    // of the library's: that one ends for good when the first connection is
    // refused at once or a TLS session fails (EPROTO), and nothing tells the
    // application. This one starts the loop again.
    m_networkRunning = pthread_create(&m_network, nullptr, &Publisher::networkMain, this) == 0;
    if (!m_networkRunning)
        fail("cannot start the MQTT network thread");
}

void *Publisher::networkMain(void *self)
{
    static_cast<Publisher *>(self)->network();
    return nullptr;
}

void Publisher::network()
{
    // Here, not in start(): the name lookup inside may take long.
    int rc = mosquitto_connect_async(m_mosq, m_settings.host.c_str(), m_settings.port, m_settings.keepAliveSeconds);
    int error = errno;
    bool first = true;
    std::unique_lock lock(m_mutex);
    for (;;) {
        if (rc != MOSQ_ERR_SUCCESS && !m_stopping) {
            if (first)
                unreachable(errorText(rc, error));
            else if (m_everConnected)
                fail("the network loop gave up on " + where() + ": " + errorText(rc, error));
            else
                unreachable("the network loop gave up: " + errorText(rc, error));
        }
        first = false;
        if (m_stopping)
            break;
        lock.unlock();
        // Connects, reconnects with back-off, reads and writes until it
        // meets an error it calls fatal, or stop() disconnects.
        rc = mosquitto_loop_forever(m_mosq, -1, 1);
        error = errno;
        lock.lock();
        if (m_stopping)
            break;
        const auto pause = std::chrono::seconds(std::max(1, m_settings.reconnectDelayMin));
        if (m_wake.wait_for(lock, pause, [this] { return m_stopping; }))
            break;
        lock.unlock();
        mosquitto_reconnect_async(m_mosq);
        lock.lock();
    }
    m_networkEnded = true;
    m_wake.notify_all();
}

void Publisher::run()
{
    std::unique_lock lock(m_mutex);
    for (;;) {
        if (!m_events.empty()) {
            std::vector<Event> events;
            events.swap(m_events);
            lock.unlock();
            if (m_onEvent)
                for (const Event &e : events)
                    m_onEvent(e);
            lock.lock();
            continue;
        }
        if (m_stopping)
            return;
        if (m_drainFirst && m_inFlight.empty())
            m_drainFirst = false;
        if (!canSend()) {
            if (m_everConnected || m_failureSaid) {
                m_wake.wait(lock);
            } else if (m_wake.wait_until(lock, m_startedAt + kFirstAnswer) == std::cv_status::timeout &&
                       !m_everConnected && !m_stopping) {
                unreachable("no answer within " + std::to_string(kFirstAnswer.count()) + " s");
            }
            continue;
        }

        Entry entry;
        auto dirty = m_retained.begin();
        while (dirty != m_retained.end() && !dirty->second.second)
            ++dirty;
        if (dirty != m_retained.end()) {
            dirty->second.second = false;
            entry = Entry{dirty->first, dirty->second.first, true};
        } else {
            entry = std::move(m_queue.front());
            m_queue.pop_front();
        }
        const std::string &topicName = m_topics[entry.topic];
        m_publishing = true;
        lock.unlock();
        int mid = 0;
        // When the connection has just dropped this says "no connection", but
        // the library keeps the message and sends it after reconnecting.
        const int rc = mosquitto_publish(m_mosq, &mid, topicName.c_str(), static_cast<int>(entry.payload.size()),
                                         entry.payload.data(), 1, entry.retain);
        lock.lock();
        m_publishing = false;
        if (rc == MOSQ_ERR_SUCCESS || rc == MOSQ_ERR_NO_CONN) {
            if (m_earlyAcks.erase(mid))
                ++m_acknowledged;
            else
                m_inFlight.emplace(mid, std::move(entry));
        } else {
            fail("a message to " + topicName + " was refused: " + errorText(rc));
        }
        m_wake.notify_all();
    }
}

bool Publisher::canSend() const
{
    if (!m_connected || (m_drainFirst && !m_inFlight.empty()) || m_inFlight.size() >= kWindow)
        return false;
    if (!m_queue.empty())
        return true;
    for (const auto &r : m_retained)
        if (r.second.second)
            return true;
    return false;
}

std::uint32_t Publisher::topicIndex(const std::string &name)
{
    for (std::size_t i = 0; i < m_topics.size(); ++i)
        if (m_topics[i] == name)
            return static_cast<std::uint32_t>(i);
    m_topics.push_back(name);
    return static_cast<std::uint32_t>(m_topics.size() - 1);
}

void Publisher::publish(const std::string &topicName, std::string payload)
{
    bool wake;
    {
        std::lock_guard lock(m_mutex);
        const std::uint32_t index = topicIndex(topicName);
        if (m_queue.size() >= m_bound) {
            m_queue.pop_front();
            ++m_dropped;
            ++m_droppedUnsaid;
        }
        m_queue.push_back(Entry{index, std::move(payload), false});
        wake = m_connected;
    }
    if (wake)
        m_wake.notify_all();
}

void Publisher::publishReading(const ReadingRow &row)
{
    publish(topic("reading"), readingJson(row));
}

void Publisher::publishAlarm(const AlarmChange &change)
{
    publish(topic("alarm"), alarmJson(change));
}

void Publisher::publishRun(const RunChange &change)
{
    publish(topic("run"), runJson(change));
}

void Publisher::setDevice(const DeviceInfo &device, const std::string &unit)
{
    setRetained(topic("device"), deviceJson(device));
    if (m_settings.homeAssistant) {
        Discovery discovery = discoveryConfig(m_prefix, device, unit);
        setRetained(discovery.topic, std::move(discovery.payload));
    }
}

void Publisher::setRetained(const std::string &topicName, std::string payload)
{
    bool wake;
    {
        std::lock_guard lock(m_mutex);
        m_retained[topicIndex(topicName)] = {std::move(payload), true};
        wake = m_connected;
    }
    if (wake)
        m_wake.notify_all();
}

Stats Publisher::stats() const
{
    std::lock_guard lock(m_mutex);
    std::size_t waiting = m_queue.size();
    for (const auto &r : m_retained)
        waiting += r.second.second;
    return Stats{m_connected, waiting, m_inFlight.size() + (m_publishing ? 1 : 0), m_acknowledged, m_dropped};
}

void Publisher::post(Event::Kind kind, std::uint64_t count, std::string text)
{
    m_events.push_back(Event{kind, count, std::move(text)});
    m_wake.notify_all();
}

void Publisher::fail(const std::string &reason)
{
    m_failureSaid = true;
    if (reason == m_lastFailure)
        return;
    m_lastFailure = reason;
    post(Event::Failed, 0, reason);
}

void Publisher::unreachable(const std::string &reason)
{
    // Before the first connection only: later, the loss was said and the
    // retries that follow are no news. Whichever way the first attempt
    // failed is said; the retries' other ways of failing are not.
    if (m_everConnected || m_failureSaid || m_stopping)
        return;
    fail("cannot reach broker " + where() + ": " + reason);
}

void Publisher::onConnect(mosquitto *, void *self, int rc)
{
    auto *p = static_cast<Publisher *>(self);
    std::lock_guard lock(p->m_mutex);
    if (rc != 0) {
        // The broker closes the connection next: that is no news of its own.
        p->m_refused = true;
        p->fail("broker " + p->where() + " refused the connection: " + mosquitto_connack_string(rc));
        return;
    }
    p->m_refused = false;
    p->m_connected = true;
    p->m_lastFailure.clear();
    p->m_drainFirst = true;
    for (auto &r : p->m_retained)
        r.second.second = true;
    if (!p->m_everConnected) {
        p->m_everConnected = true;
        p->post(Event::Connected, 0, "connected to broker " + p->where());
    } else if (p->m_lost) {
        p->post(Event::ConnectionBack, 0, "connection to broker " + p->where() + " back");
    }
    p->m_lost = false;
    if (p->m_droppedUnsaid) {
        p->post(Event::Dropped, p->m_droppedUnsaid,
                std::to_string(p->m_droppedUnsaid) + " oldest messages dropped from the full queue");
        p->m_droppedUnsaid = 0;
    }
}

void Publisher::onDisconnect(mosquitto *, void *self, int rc)
{
    auto *p = static_cast<Publisher *>(self);
    std::lock_guard lock(p->m_mutex);
    if (p->m_connected && !p->m_stopping) {
        p->m_lost = true;
        p->post(Event::ConnectionLost, 0, "connection to broker " + p->where() + " lost: " + errorText(rc));
    } else if (!p->m_refused) {
        // A connection that was never made (refused at the TCP level, timed
        // out, broken off): the library tries again without telling us.
        p->unreachable(errorText(rc));
    }
    p->m_connected = false;
    p->m_wake.notify_all();
}

void Publisher::onPublish(mosquitto *, void *self, int mid)
{
    auto *p = static_cast<Publisher *>(self);
    std::lock_guard lock(p->m_mutex);
    if (p->m_inFlight.erase(mid))
        ++p->m_acknowledged;
    else
        p->m_earlyAcks.insert(mid);
    p->m_wake.notify_all();
}

void Publisher::stop(std::chrono::milliseconds drain)
{
    {
        std::unique_lock lock(m_mutex);
        if (!m_started || m_stopping)
            return;
        if (m_connected) {
            m_retained[kStatusTopic] = {"offline", true};
            m_wake.notify_all();
            const auto now = std::chrono::steady_clock::now();
            const auto statusBy = now + std::max<std::chrono::steady_clock::duration>(drain, kStatusHandOver);
            m_wake.wait_until(lock, statusBy, [this] {
                return !m_connected || (!m_retained[kStatusTopic].second && !m_publishing);
            });
            m_wake.wait_until(lock, now + drain, [this] {
                return !m_connected || (m_queue.empty() && m_inFlight.empty() && !canSend());
            });
        }
        m_stopping = true;
        m_wake.notify_all();
    }
    if (m_sender.joinable())
        m_sender.join();

    if (m_mosq) {
        bool wasConnected;
        {
            std::lock_guard lock(m_mutex);
            wasConnected = m_connected;
        }
        // The DISCONNECT goes out after the messages handed over before it,
        // and the loop returns once it is written.
        mosquitto_disconnect(m_mosq);
        if (m_networkRunning) {
            std::unique_lock lock(m_mutex);
            const bool ended = m_wake.wait_for(lock, wasConnected ? std::chrono::seconds(2) : std::chrono::seconds(0),
                                               [this] { return m_networkEnded; });
            lock.unlock();
            // A loop in a blocking connect to a host that never answers, or in
            // its back-off sleep, would hold us for minutes: cancelled, as
            // mosquitto_loop_stop(force) does.
            if (!ended)
                pthread_cancel(m_network);
            pthread_join(m_network, nullptr);
            m_networkRunning = false;
        }
        mosquitto_destroy(m_mosq);
        m_mosq = nullptr;
    }

    std::vector<Event> events;
    {
        std::lock_guard lock(m_mutex);
        m_connected = false;
        events = std::move(m_events);
        m_events.clear();
        if (m_droppedUnsaid)
            events.push_back(Event{Event::Dropped, m_droppedUnsaid,
                                   std::to_string(m_droppedUnsaid) + " oldest messages dropped from the full queue"});
        m_droppedUnsaid = 0;
        const std::uint64_t unsent = m_queue.size() + m_inFlight.size();
        if (unsent)
            events.push_back(Event{Event::Unsent, unsent,
                                   std::to_string(unsent) + " messages not confirmed by broker " + where() +
                                       " at stop"});
        m_queue.clear();
        m_inFlight.clear();
    }
    if (m_onEvent)
        for (const Event &e : events)
            m_onEvent(e);
}

}  // namespace publish
