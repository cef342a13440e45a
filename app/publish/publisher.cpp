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
// The store goes to the disk at most this often while messages are added
// (a kill loses nothing written; a power cut at most this much).
constexpr auto kSyncEvery = std::chrono::seconds(10);
// The store is rewritten once it holds this much, when few of its messages
// are unconfirmed (at a reading a second: every few hours).
constexpr long long kCompactAt = 4 << 20;
constexpr std::size_t kCompactBelow = 10000;

std::int64_t nowMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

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
    if (!m_settings.enabled || m_settings.storeFolder.empty())
        return;
    std::vector<Outbox::Message> pending;
    std::string error;
    if (!m_outbox.open(m_settings.storeFolder, pending, error)) {
        // Said once the sender runs; the readings still go out from memory.
        fail("no store for unconfirmed messages: " + error);
        return;
    }
    m_nextReadingSeq = m_outbox.nextReadingSeq();
    m_lastSeq = m_outbox.nextSeq() - 1;
    for (Outbox::Message &m : pending) {
        m_unconfirmed.insert(m.seq);
        m_queue.push_back(Entry{topicIndex(m.topic), std::move(m.payload), false, m.seq, m.readingSeq, m.timeMs});
    }
    m_lastSync = std::chrono::steady_clock::now();
}

std::string Publisher::storePath() const
{
    std::lock_guard lock(m_mutex);
    return m_outbox.isOpen() ? m_outbox.path() : std::string();
}

const char *unitStateText(UnitState state)
{
    switch (state) {
    case UnitState::Answering: return "online";
    case UnitState::Silent: return "silent";
    case UnitState::Gone: return "gone";
    }
    return "gone";
}

void Publisher::setUnitState(UnitState state)
{
    bool wake;
    {
        std::lock_guard lock(m_mutex);
        setUnitStateLocked(state);
        wake = m_connected;
    }
    if (wake)
        m_wake.notify_all();
}

void Publisher::setUnitStateLocked(UnitState state)
{
    if (m_unitState == state)
        return;
    m_unitState = state;
    m_retained[topicIndex(topic("unit"))] = {unitStateText(state), true};
}

Publisher::~Publisher()
{
    stop();
}

std::string Publisher::where() const
{
    // An IPv6 address in brackets, so its port stands apart.
    const bool v6 = m_settings.host.find(':') != std::string::npos;
    return (v6 ? '[' + m_settings.host + ']' : m_settings.host) + ':' + std::to_string(m_settings.port);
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
        mosquitto_log_callback_set(mosq, &Publisher::onLog);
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
    // A thread of our own (pthread, so that stop() can cancel it in a name
    // lookup) runs the library's network loop and our own reconnection,
    // where mosquitto_loop_start would run mosquitto_loop_forever in one of
    // the library's: that one ends for good when the first connection is
    // refused at once or a TLS session fails (EPROTO), retries a TLS failure
    // without its back-off, and cannot be told to try again at once.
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
    // Cancellation only inside the library's connect (a name lookup or a
    // TCP connect may take minutes), never while a lock is held.
    pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, nullptr);
    bool first = true;
    std::unique_lock lock(m_mutex);
    while (!m_stopping) {
        m_tlsError.clear();
        lock.unlock();
        pthread_setcancelstate(PTHREAD_CANCEL_ENABLE, nullptr);
        int rc = first ? mosquitto_connect_async(m_mosq, m_settings.host.c_str(), m_settings.port,
                                                 m_settings.keepAliveSeconds)
                       : mosquitto_reconnect_async(m_mosq);
        int error = errno;
        pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, nullptr);
        const bool attempted = rc == MOSQ_ERR_SUCCESS;
        // Reads, writes and keeps the connection alive until it is lost or
        // stop() disconnects; the library says which in onDisconnect.
        while (rc == MOSQ_ERR_SUCCESS && !m_quit) {
            rc = mosquitto_loop(m_mosq, 1000, 1);
            error = errno;
        }
        lock.lock();
        if (m_stopping)
            break;
        if (!attempted || (!m_connected && !m_refused)) {
            std::string reason = errorText(rc, error);
            if (!m_tlsError.empty())
                reason += " (" + m_tlsError + ")";
            if (first || !m_everConnected)
                unreachable(reason);
            else if (!m_lost)
                fail("cannot reach broker " + where() + ": " + reason);
            else if (!m_tlsError.empty())
                fail("broker " + where() + ": " + reason);
        }
        first = false;
        m_connected = false;
        // The back-off of a refused login and of a failed TLS handshake
        // alike: the first delay, then the square of the attempts, up to the
        // last (1, 4, 9, 10 s by default).
        const unsigned low = static_cast<unsigned>(std::max(1, m_settings.reconnectDelayMin));
        const unsigned high = std::max(low, static_cast<unsigned>(std::max(1, m_settings.reconnectDelayMax)));
        const unsigned n = std::min(m_retries, 100u) + 1;
        const unsigned delay = m_grace ? low : std::min(high, low * n * n);
        ++m_retries;
        m_wake.notify_all();
        m_wake.wait_for(lock, std::chrono::seconds(delay), [this] { return m_stopping || m_hurry; });
        m_hurry = false;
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
        if (m_unsynced && std::chrono::steady_clock::now() - m_lastSync >= kSyncEvery) {
            // Outside the lock: a sync may take a tenth of a second on a
            // busy disk, and publish() must not wait for it.
            m_unsynced = false;
            m_lastSync = std::chrono::steady_clock::now();
            // Its own descriptor: publish() may close the store meanwhile.
            const int fd = m_outbox.isOpen() ? m_outbox.duplicate() : -1;
            lock.unlock();
            if (fd >= 0) {
                ::fdatasync(fd);
                ::close(fd);
            }
            lock.lock();
            continue;
        }
        if (m_outbox.isOpen() && m_outbox.bytes() > kCompactAt && m_unconfirmed.size() < kCompactBelow)
            compact();
        if (m_drainFirst && m_inFlight.empty())
            m_drainFirst = false;
        if (!canSend()) {
            if (m_everConnected || m_failureSaid) {
                if (m_unsynced)
                    m_wake.wait_until(lock, m_lastSync + kSyncEvery);
                else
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
            if (m_earlyAcks.erase(mid)) {
                ++m_acknowledged;
                confirmed(entry);
            } else {
                m_inFlight.emplace(mid, std::move(entry));
            }
        } else {
            // Never sendable (a topic the library refuses): kept, it would
            // hold back the store's confirmation mark for ever.
            fail("a message to " + topicName + " was refused: " + errorText(rc));
            ++m_dropped;
            ++m_droppedUnsaid;
            confirmed(entry);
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
        enqueue(topicIndex(topicName), std::move(payload), 0);
        wake = m_connected;
    }
    if (wake)
        m_wake.notify_all();
}

void Publisher::enqueue(std::uint32_t topicIndex, std::string payload, std::uint64_t readingSeq)
{
    const std::int64_t now = nowMs();
    dropOld(now);
    if (m_queue.size() >= m_bound) {
        confirmed(m_queue.front());
        m_queue.pop_front();
        ++m_dropped;
        ++m_droppedUnsaid;
    }
    Entry entry{topicIndex, std::move(payload), false, 0, readingSeq, now};
    if (m_outbox.isOpen()) {
        entry.seq = m_outbox.takeSeq();
        if (m_outbox.append(messageOf(entry))) {
            m_lastSeq = entry.seq;
            m_unconfirmed.insert(entry.seq);
            m_unsynced = true;
        } else {
            // From memory, as without a store: said once, the store dropped.
            const std::string reason = std::strerror(errno);
            fail("cannot write " + m_outbox.path() + ": " + reason + "; publishing from memory only");
            m_outbox.close();
            entry.seq = 0;
        }
    }
    m_queue.push_back(std::move(entry));
}

void Publisher::dropOld(std::int64_t now)
{
    const auto limit = static_cast<std::int64_t>(m_settings.storeDays * 86400e3);
    while (!m_queue.empty() && limit > 0 && now - m_queue.front().timeMs > limit) {
        confirmed(m_queue.front());
        m_queue.pop_front();
        ++m_dropped;
        ++m_droppedUnsaid;
    }
}

Outbox::Message Publisher::messageOf(const Entry &entry) const
{
    return Outbox::Message{entry.seq, entry.readingSeq, entry.timeMs, m_topics[entry.topic], entry.payload};
}

// A stored message reached the broker, or is gone for good: the mark moves
// up to just below the oldest one still waiting.
void Publisher::confirmed(const Entry &entry)
{
    if (entry.seq == 0 || !m_unconfirmed.erase(entry.seq) || !m_outbox.isOpen())
        return;
    const std::uint64_t upTo = m_unconfirmed.empty() ? m_lastSeq : *m_unconfirmed.begin() - 1;
    if (upTo > m_outbox.confirmed()) {
        m_outbox.confirm(upTo);
        m_unsynced = true;
    }
}

void Publisher::compact()
{
    std::vector<const Entry *> entries;
    for (const auto &f : m_inFlight)
        if (f.second.seq)
            entries.push_back(&f.second);
    for (const Entry &e : m_queue)
        if (e.seq)
            entries.push_back(&e);
    std::sort(entries.begin(), entries.end(), [](const Entry *a, const Entry *b) { return a->seq < b->seq; });
    std::vector<Outbox::Message> messages;
    messages.reserve(entries.size());
    for (const Entry *e : entries)
        messages.push_back(messageOf(*e));
    std::vector<const Outbox::Message *> pending;
    for (const Outbox::Message &m : messages)
        pending.push_back(&m);
    if (!m_outbox.compact(pending)) {
        fail("cannot rewrite " + m_outbox.path() + ": " + std::strerror(errno) + "; publishing from memory only");
        m_outbox.close();
    }
    m_unsynced = false;
    m_lastSync = std::chrono::steady_clock::now();
}

void Publisher::publishReading(const ReadingRow &row)
{
    bool wake;
    {
        // Numbered under the lock, so the numbers rise in the queue's order.
        std::lock_guard lock(m_mutex);
        // A reading is news that the unit answers, whether or not the
        // caller said so.
        setUnitStateLocked(UnitState::Answering);
        ReadingRow numbered = row;
        numbered.seq = m_nextReadingSeq++;
        if (m_outbox.isOpen())
            m_outbox.takeReadingSeq();
        enqueue(topicIndex(topic("reading")), readingJson(numbered), numbered.seq);
        wake = m_connected;
    }
    if (wake)
        m_wake.notify_all();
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
    if (m_settings.homeAssistant)
        for (Discovery &discovery : discoveryConfigs(m_prefix, device, unit))
            setRetained(discovery.topic, std::move(discovery.payload));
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
    p->m_retries = 0;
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
        p->post(Event::Dropped, p->m_droppedUnsaid, p->droppedText(p->m_droppedUnsaid));
        p->m_droppedUnsaid = 0;
    }
}

void Publisher::onDisconnect(mosquitto *, void *self, int rc)
{
    auto *p = static_cast<Publisher *>(self);
    std::lock_guard lock(p->m_mutex);
    // A connection that was never made (refused at the TCP level, timed
    // out, a failed TLS handshake) is said by the network loop, which knows
    // what the TLS library logged about it.
    if (p->m_connected && !p->m_stopping && !p->m_stopRequested) {
        p->m_lost = true;
        p->post(Event::ConnectionLost, 0, "connection to broker " + p->where() + " lost: " + errorText(rc));
    }
    p->m_connected = false;
    p->m_wake.notify_all();
}

void Publisher::onPublish(mosquitto *, void *self, int mid)
{
    auto *p = static_cast<Publisher *>(self);
    std::lock_guard lock(p->m_mutex);
    const auto it = p->m_inFlight.find(mid);
    if (it != p->m_inFlight.end()) {
        ++p->m_acknowledged;
        p->confirmed(it->second);
        p->m_inFlight.erase(it);
    } else {
        p->m_earlyAcks.insert(mid);
    }
    p->m_wake.notify_all();
}

void Publisher::onLog(mosquitto *, void *self, int level, const char *text)
{
    // "OpenSSL Error[0]: error:0A000086:SSL routines::certificate verify
    // failed": the reason is after the last colon.
    if (!(level & MOSQ_LOG_ERR) || !text || std::strncmp(text, "OpenSSL Error", 13) != 0)
        return;
    std::string reason = text;
    const std::size_t colon = reason.rfind(':');
    if (colon != std::string::npos)
        reason = reason.substr(colon + 1);
    while (!reason.empty() && reason.front() == ' ')
        reason.erase(0, 1);
    auto *p = static_cast<Publisher *>(self);
    std::lock_guard lock(p->m_mutex);
    if (p->m_tlsError.empty())
        p->m_tlsError = reason;
}

StopResult Publisher::stop(std::chrono::milliseconds drain)
{
    {
        std::unique_lock lock(m_mutex);
        if (!m_started || m_stopping)
            return m_result;
        // A connection that breaks from here on is part of the stop, no news.
        m_stopRequested = true;
        const auto deadline = std::chrono::steady_clock::now() + drain;
        const auto drained = [this] {
            return m_queue.empty() && m_inFlight.empty() && !m_publishing && !(m_connected && canSend());
        };
        if (drain.count() > 0 && !drained()) {
            // The back-off may have grown to its longest: the broker may be
            // back already, so it is tried now, then every second.
            m_grace = true;
            m_hurry = !m_connected;
            m_wake.notify_all();
        }
        m_wake.wait_until(lock, deadline, [&] { return drained() || m_networkEnded || !m_networkRunning; });
        m_grace = false;
        if (m_connected) {
            m_retained[kStatusTopic] = {"offline", true};
            m_wake.notify_all();
            // However short the grace, the status gets its moment.
            m_wake.wait_until(lock, std::max(deadline, std::chrono::steady_clock::now() + kStatusHandOver), [this] {
                return !m_connected || (!m_retained[kStatusTopic].second && !m_publishing && m_inFlight.empty());
            });
        }
        m_stopping = true;
        m_quit = true;
        m_wake.notify_all();
    }
    if (m_sender.joinable())
        m_sender.join();

    if (m_mosq) {
        // The DISCONNECT goes out after the messages handed over before it;
        // the loop sees it, or the stop, within its one-second poll.
        mosquitto_disconnect(m_mosq);
        if (m_networkRunning) {
            std::unique_lock lock(m_mutex);
            const bool ended = m_wake.wait_for(lock, std::chrono::seconds(2), [this] { return m_networkEnded; });
            lock.unlock();
            // Only a name lookup or a connect can hold it this long; the
            // thread allows cancelling there and nowhere else.
            if (!ended)
                pthread_cancel(m_network);
            pthread_join(m_network, nullptr);
            m_networkRunning = false;
        }
        mosquitto_destroy(m_mosq);
        m_mosq = nullptr;
    }

    std::vector<Event> events;
    StopResult result;
    {
        std::lock_guard lock(m_mutex);
        m_connected = false;
        events = std::move(m_events);
        m_events.clear();
        if (m_droppedUnsaid)
            events.push_back(Event{Event::Dropped, m_droppedUnsaid, droppedText(m_droppedUnsaid)});
        m_droppedUnsaid = 0;
        // Retained state is sent again on every connection: only history counts.
        std::uint64_t unsent = m_queue.size();
        for (const auto &f : m_inFlight)
            unsent += !f.second.retain;
        bool kept = false;
        if (unsent && m_outbox.isOpen()) {
            compact();
            kept = m_outbox.isOpen();
            if (kept)
                m_outbox.sync();
        }
        if (unsent)
            events.push_back(Event{Event::Unsent, unsent,
                                   std::to_string(unsent) + " messages not confirmed by broker " + where() +
                                       " at stop; " +
                                       (kept ? "kept in " + m_outbox.path() + " for the next start" : "lost"),
                                   kept});
        result.everConnected = m_everConnected;
        result.kept = kept ? unsent : 0;
        result.dropped = m_dropped + (kept ? 0 : unsent);
        result.outcome = result.dropped ? StopResult::Dropped : result.kept ? StopResult::Kept : StopResult::Confirmed;
        m_result = result;
        m_queue.clear();
        m_inFlight.clear();
        m_unconfirmed.clear();
        m_outbox.close();
    }
    if (m_onEvent)
        for (const Event &e : events)
            m_onEvent(e);
    return result;
}

std::string Publisher::droppedText(std::uint64_t count) const
{
    return std::to_string(count) + " queued messages dropped: older than " + jsonNumber(m_settings.storeDays) +
           " days, or past the queue's bound of " + std::to_string(m_bound);
}

}  // namespace publish
