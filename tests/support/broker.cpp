/*
 * Runs private MQTT brokers and subscribers for tests. A Broker gets its own numbered folder under
 * the scratch folder and a free loopback port. It writes a mosquitto configuration there, with an
 * optional password file and a self-signed TLS certificate made by external tools, and runs
 * mosquitto as a child that is killed if this process dies; stop, kill and start end it and run it
 * again on the same folder and port. A Subscriber drives a libmosquitto client on the library's
 * own thread, whose callbacks record messages and subscription state under a mutex that the
 * waiting methods poll through waitUntil. SilentEndpoint holds a port whose connection queue stays
 * full, so new connections hang.
 */
#include "broker.h"

#include "folders.h"
#include "wait.h"

#include <mosquitto.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <pwd.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <vector>

namespace testsupport {

namespace {

// Runs a tool to its end; false when it could not run or failed.
bool runTool(const char *path, const std::vector<std::string> &arguments)
{
    // argv is built before fork; execv takes char *, hence the casts.
    if (!path || !*path)
        return false;
    std::vector<char *> argv;
    argv.push_back(const_cast<char *>(path));
    for (const std::string &a : arguments)
        argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    const pid_t child = fork();
    // In the child, output and errors go to /dev/null, and 127 is the exit code when exec fails.
    if (child == 0) {
        const int null = ::open("/dev/null", O_WRONLY);
        if (null >= 0) {
            dup2(null, STDOUT_FILENO);
            dup2(null, STDERR_FILENO);
        }
        execv(path, argv.data());
        _exit(127);
    }
    int status = 0;
    // True only for a normal exit with status 0; a failed fork gives a negative child and false.
    return child > 0 && waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

void initLibrary()
{
    // The library is set up once per process, however many subscribers are made and from whichever
    // thread.
    static std::once_flag once;
    std::call_once(once, [] { mosquitto_lib_init(); });
}

}  // namespace

bool acceptsConnections(int port)
{
    // A blocking connect on loopback: true when something listens on the port, which is how start
    // tells that the broker is up.
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool ok = connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) == 0;
    close(fd);
    return ok;
}

int freeLoopbackPort()
{
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        throw std::runtime_error("socket failed");
    sockaddr_in addr{};
    // Port 0, left zero by {}, lets the kernel choose; getsockname reads the choice back before
    // the socket is closed and the number returned.
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr *>(&addr), &len) != 0) {
        close(fd);
        throw std::runtime_error("no free port");
    }
    close(fd);
    return ntohs(addr.sin_port);
}

SilentEndpoint::SilentEndpoint()
{
    m_listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    // The listener is bound to a kernel-chosen loopback port with a backlog of 0 and never
    // accepts.
    if (m_listener < 0 || bind(m_listener, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0 ||
        listen(m_listener, 0) != 0 || getsockname(m_listener, reinterpret_cast<sockaddr *>(&addr), &len) != 0)
        throw std::runtime_error("cannot make a silent endpoint");
    m_port = ntohs(addr.sin_port);
    // The filler connects and is never accepted, taking the listen queue so that later connections
    // stay unfinished.
    m_filler = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (connect(m_filler, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0)
        throw std::runtime_error("cannot fill the silent endpoint's queue");
}

SilentEndpoint::~SilentEndpoint()
{
    close(m_filler);
    close(m_listener);
}

bool SilentEndpoint::silentFor(int milliseconds) const
{
    // Non-blocking connect: EINPROGRESS means not yet complete, and poll returning 0 means it was
    // still incomplete after the time. An immediate success or any other error gives false.
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(m_port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const int rc = connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr);
    bool pending = rc != 0 && errno == EINPROGRESS;
    if (pending) {
        pollfd p{fd, POLLOUT, 0};
        pending = poll(&p, 1, milliseconds) == 0;
    }
    close(fd);
    return pending;
}

// No password file and no TLS listener.
Broker::Broker(bool persistence) : Broker(BrokerOptions{persistence, {}, {}, false}) {}

Broker::Broker(const BrokerOptions &options)
{
    const bool persistence = options.persistence;
    const std::string &user = options.user;
    // Counter shared by every broker in the process, giving each its own folder: broker-1,
    // broker-2 and so on.
    static int serial = 0;
    m_folder = scratchFolder() + "/broker-" + std::to_string(++serial);
    std::filesystem::create_directories(m_folder);
    m_port = freeLoopbackPort();
    const passwd *pw = getpwuid(geteuid());
    const std::string passwords = m_folder + "/passwords";
    // -c creates the password file and -b takes the password from the arguments. An empty tool
    // path means the tool was not found at configure time, which the message reports.
    if (!user.empty() &&
        !runTool(TQ7XX_MOSQUITTO_PASSWD_PATH, {"-c", "-b", passwords, user, options.password}))
        throw std::runtime_error(*TQ7XX_MOSQUITTO_PASSWD_PATH
                                     ? "mosquitto_passwd failed"
                                     : "mosquitto_passwd was not found when the tests were configured "
                                       "(Debian package mosquitto)");
    std::string tlsListener;
    if (options.tls) {
        m_tlsPort = freeLoopbackPort();
        m_caFile = m_folder + "/cert.pem";
        const std::string key = m_folder + "/key.pem";
        // Self-signed: the certificate is its own authority.
        if (!runTool(TQ7XX_OPENSSL_PATH, {"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", key, "-out",
                                          m_caFile, "-days", "2", "-subj", "/CN=127.0.0.1", "-addext",
                                          "subjectAltName=IP:127.0.0.1"}))
            throw std::runtime_error(*TQ7XX_OPENSSL_PATH ? "openssl could not make a certificate"
                                                         : "openssl was not found when the tests were "
                                                           "configured (Debian package openssl)");
        tlsListener = "listener " + std::to_string(m_tlsPort) + " 127.0.0.1\ncertfile " + m_caFile +
                      "\nkeyfile " + key + "\n";
    }
    std::ofstream config(m_folder + "/mosquitto.conf");
    // Anonymous clients are allowed only when no user was given. Persistent state goes into the
    // broker's own folder, where a restart through start finds it.
    config << "listener " << m_port << " 127.0.0.1\n"
           << "allow_anonymous " << (user.empty() ? "true" : "false") << "\n"
           << (user.empty() ? std::string() : "password_file " + passwords + "\n")
           // Run as root, the broker would change to its own user and could
           // no longer write into this folder.
           << "user " << (pw ? pw->pw_name : "root") << "\n"
           << "log_dest file " << m_folder << "/mosquitto.log\n"
           << "log_type error\nlog_type warning\nlog_type notice\nlog_type information\n"
           << "connection_messages true\n"
           << "max_queued_messages 0\n"
           << "persistence " << (persistence ? "true" : "false") << "\n"
           << "persistence_location " << m_folder << "/\n"
           << tlsListener;
    config.close();
    // The result is not checked here; tests can call start again or check the port.
    start();
}

Broker::~Broker()
{
    kill();
}

bool Broker::start()
{
    // Already running: nothing to do.
    if (m_pid > 0)
        return true;
    const std::string conf = m_folder + "/mosquitto.conf";
    // The parent id is taken before fork. If this process dies before prctl takes effect, the
    // child is reparented, sees a different parent and exits instead of running on unwatched.
    const pid_t parent = getpid();
    m_pid = fork();
    if (m_pid < 0)
        return false;
    if (m_pid == 0) {
        if (prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || getppid() != parent)
            _exit(127);
        execl(TQ7XX_MOSQUITTO_PATH, "mosquitto", "-c", conf.c_str(), static_cast<char *>(nullptr));
        _exit(127);
    }
    // Waits up to 10 s. If the child has already exited, it is reaped, m_pid becomes -1 and the
    // wait ends early; the trailing m_pid > 0 turns that into false.
    return waitUntil(
        [this] {
            int status;
            if (waitpid(m_pid, &status, WNOHANG) == m_pid) {
                m_pid = -1;
                return true;
            }
            return acceptsConnections(m_port);
        },
        10000) &&
           m_pid > 0;
}

// Sends the signal and waits up to 5 s to reap the broker, then falls back to SIGKILL and a
// blocking wait; m_pid = -1 lets start run again.
void Broker::end(int signal)
{
    if (m_pid <= 0)
        return;
    ::kill(m_pid, signal);
    int status;
    const bool ended = waitUntil([this, &status] { return waitpid(m_pid, &status, WNOHANG) == m_pid; }, 5000);
    if (!ended) {
        ::kill(m_pid, SIGKILL);
        waitpid(m_pid, &status, 0);
    }
    m_pid = -1;
}

// SIGTERM lets the broker shut down in order, unlike kill, which the destructor uses.
void Broker::stop()
{
    end(SIGTERM);
}

void Broker::kill()
{
    end(SIGKILL);
}

std::string Broker::log() const
{
    return fileBytes(m_folder + "/mosquitto.log");
}

Subscriber::Subscriber(int port, const std::string &filter, const std::string &clientId, bool persistentSession,
                       const std::string &user, const std::string &password)
    : m_filter(filter)
{
    initLibrary();
    // An empty client id passes null so the library picks one; clean session is the opposite of
    // persistentSession; this object is the callbacks' user data.
    m_mosq = mosquitto_new(clientId.empty() ? nullptr : clientId.c_str(), !persistentSession, this);
    if (!m_mosq)
        throw std::runtime_error("mosquitto_new failed");
    mosquitto_int_option(m_mosq, MOSQ_OPT_PROTOCOL_VERSION, MQTT_PROTOCOL_V311);
    // Reconnects every second, with no back-off.
    mosquitto_reconnect_delay_set(m_mosq, 1, 1, false);
    mosquitto_connect_callback_set(m_mosq, &Subscriber::onConnect);
    mosquitto_subscribe_callback_set(m_mosq, &Subscriber::onSubscribe);
    mosquitto_message_callback_set(m_mosq, &Subscriber::onMessage);
    // A lost connection clears m_subscribed, so waitSubscribed waits again until the next
    // subscription is acknowledged.
    mosquitto_disconnect_callback_set(m_mosq, [](mosquitto *, void *self, int) {
        auto *s = static_cast<Subscriber *>(self);
        std::lock_guard lock(s->m_mutex);
        s->m_subscribed = false;
    });
    if (!user.empty())
        mosquitto_username_pw_set(m_mosq, user.c_str(), password.c_str());
    // Connects in the background; the library thread started next does the connecting and runs
    // every callback.
    mosquitto_connect_async(m_mosq, "127.0.0.1", port, 30);
    mosquitto_loop_start(m_mosq);
}

Subscriber::~Subscriber()
{
    // Not forced: a thread cancelled inside the library can leave one of its
    // mutexes locked. Its longest wait is the one-second reconnection delay.
    mosquitto_disconnect(m_mosq);
    mosquitto_loop_stop(m_mosq, false);
    mosquitto_destroy(m_mosq);
}

void Subscriber::onConnect(mosquitto *m, void *self, int rc)
{
    // Subscribes at QoS 1 on each successful connection, so a reconnect subscribes again.
    if (rc == 0)
        mosquitto_subscribe(m, nullptr, static_cast<Subscriber *>(self)->m_filter.c_str(), 1);
}

void Subscriber::onSubscribe(mosquitto *, void *self, int mid, int, const int *)
{
    auto *s = static_cast<Subscriber *>(self);
    std::lock_guard lock(s->m_mutex);
    // Every acknowledgement is kept by message id; sync looks for its own among them.
    s->m_subscribed = true;
    s->m_subacks.push_back(mid);
}

bool Subscriber::sync(int milliseconds)
{
    int mid = 0;
    // Subscribes to a throwaway topic and waits for the broker to acknowledge that message id;
    // false if the request cannot be sent or no acknowledgement comes in time.
    if (mosquitto_subscribe(m_mosq, &mid, "tq7xx-test/sync", 0) != MOSQ_ERR_SUCCESS)
        return false;
    return waitUntil(
        [this, mid] {
            std::lock_guard lock(m_mutex);
            return std::find(m_subacks.begin(), m_subacks.end(), mid) != m_subacks.end();
        },
        milliseconds);
}

void Subscriber::onMessage(mosquitto *, void *self, const mosquitto_message *message)
{
    auto *s = static_cast<Subscriber *>(self);
    std::lock_guard lock(s->m_mutex);
    // The payload is copied by its length, as it need not be text or end in a null byte.
    s->m_messages.push_back(Received{message->topic,
                                     std::string(static_cast<const char *>(message->payload),
                                                 static_cast<std::size_t>(message->payloadlen)),
                                     message->retain});
}

bool Subscriber::waitSubscribed(int milliseconds)
{
    return waitUntil(
        [this] {
            std::lock_guard lock(m_mutex);
            return m_subscribed;
        },
        milliseconds);
}

std::vector<Received> Subscriber::messages() const
{
    std::lock_guard lock(m_mutex);
    // Returns a copy taken under the lock, so callers can read it while the network thread
    // appends.
    return m_messages;
}

std::vector<std::string> Subscriber::payloads(const std::string &topic) const
{
    std::vector<std::string> out;
    // Payloads on exactly that topic, in the order they arrived.
    for (const Received &r : messages())
        if (r.topic == topic)
            out.push_back(r.payload);
    return out;
}

bool Subscriber::waitFor(const std::function<bool(const std::vector<Received> &)> &done, int milliseconds) const
{
    // Calls done with a fresh copy at each poll until it returns true or the time runs out.
    return waitUntil([&] { return done(messages()); }, milliseconds);
}

}  // namespace testsupport
