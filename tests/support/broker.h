// A private Mosquitto broker for a test, and a subscriber to watch it.
// The broker listens on 127.0.0.1 only, on a port free when it starts, with a
// configuration, log and persistence file of its own in the scratch folder;
// it gets SIGKILL if the test process dies, so none outlives a crash.
#pragma once

#include <sys/types.h>

#include <functional>
#include <mutex>
#include <string>
#include <vector>

struct mosquitto;
struct mosquitto_message;

namespace testsupport {

struct BrokerOptions {
    // The broker saves its state (sessions, queued and retained messages)
    // when stopped and loads it when started again, as a packaged broker
    // does across a restart.
    bool persistence = false;
    // With a user, the broker accepts that user with `password` only, and no
    // anonymous client (its password file is made with mosquitto_passwd).
    std::string user;
    std::string password;
    // A second listener, on tlsPort(), speaks TLS with a certificate for
    // 127.0.0.1 made for this broker alone (by openssl), which caFile()
    // holds; a client that trusts only the system's authorities refuses it.
    bool tls = false;
};

class Broker {
public:
    explicit Broker(bool persistence = false);
    explicit Broker(const BrokerOptions &options);
    ~Broker();
    Broker(const Broker &) = delete;
    Broker &operator=(const Broker &) = delete;

    int port() const { return m_port; }
    int tlsPort() const { return m_tlsPort; }
    const std::string &caFile() const { return m_caFile; }
    // Starts it (again, on the same port) and waits until it accepts
    // connections; false when it did not within 10 s.
    bool start();
    // SIGTERM and a wait for it to end (it writes its persistence file).
    void stop();
    // SIGKILL: gone without saving anything.
    void kill();
    bool running() const { return m_pid > 0; }
    // The broker's log so far, for a failing test's message.
    std::string log() const;

private:
    void end(int signal);

    std::string m_folder;
    int m_port = 0;
    int m_tlsPort = 0;
    std::string m_caFile;
    pid_t m_pid = -1;
};

// A free TCP port on 127.0.0.1 at the time of the call.
int freeLoopbackPort();
// Whether something listens on this port of 127.0.0.1 now.
bool acceptsConnections(int port);

// A port on 127.0.0.1 that never answers: a listener with a backlog of
// zero whose one queue place is taken, so the kernel drops every further
// SYN and a connect() waits out its retries (about two minutes). A closed
// port, on 127.0.0.1 or anywhere in 127/8, answers at once with a reset.
class SilentEndpoint {
public:
    SilentEndpoint();
    ~SilentEndpoint();
    SilentEndpoint(const SilentEndpoint &) = delete;
    SilentEndpoint &operator=(const SilentEndpoint &) = delete;
    int port() const { return m_port; }
    // Whether a connect() to it is still pending after `milliseconds`.
    bool silentFor(int milliseconds) const;

private:
    int m_listener = -1;
    int m_filler = -1;
    int m_port = 0;
};

struct Received {
    std::string topic;
    std::string payload;
    bool retain;
};

// A libmosquitto client subscribed to `filter` at QoS 1. It (re)subscribes
// on every connection and reconnects within a second of a broker restart.
// With a client id and `persistentSession`, the broker keeps its
// subscription and queues its messages while it is away. A `user` (and
// `password`) for a broker that wants them.
class Subscriber {
public:
    Subscriber(int port, const std::string &filter, const std::string &clientId = {},
               bool persistentSession = false, const std::string &user = {}, const std::string &password = {});
    ~Subscriber();
    Subscriber(const Subscriber &) = delete;
    Subscriber &operator=(const Subscriber &) = delete;

    // Waits until it is connected and subscribed.
    bool waitSubscribed(int milliseconds);
    std::vector<Received> messages() const;
    // Payloads received on one topic, in order.
    std::vector<std::string> payloads(const std::string &topic) const;
    // A round trip through the broker: it handles a client's packets in
    // order, so once this returns true it has taken the acknowledgements of
    // every message received before the call, and a persistent session will
    // not deliver them again after a restart.
    bool sync(int milliseconds);
    // Waits, without processing Qt events, until `done` holds for the
    // messages received so far.
    bool waitFor(const std::function<bool(const std::vector<Received> &)> &done, int milliseconds) const;

private:
    static void onConnect(mosquitto *, void *self, int rc);
    static void onSubscribe(mosquitto *, void *self, int mid, int count, const int *granted);
    static void onMessage(mosquitto *, void *self, const mosquitto_message *message);

    std::string m_filter;
    mosquitto *m_mosq = nullptr;
    mutable std::mutex m_mutex;
    std::vector<Received> m_messages;
    bool m_subscribed = false;
    std::vector<int> m_subacks;
};

}  // namespace testsupport
