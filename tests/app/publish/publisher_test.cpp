// The publisher against a real Mosquitto broker started by the test.
#include "publish/publisher.h"

#include "helpers.h"
#include "support/broker.h"
#include "support/folders.h"
#include "support/wait.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>

using namespace publish;
using namespace publishtest;
using testsupport::Broker;
using testsupport::Subscriber;
using testsupport::waitUntil;


TEST(Publisher, EveryMessageArrivesOnceInOrder)
{
    Broker broker;
    ASSERT_TRUE(broker.running()) << broker.log();
    Subscriber sub(broker.port(), "order/#");
    ASSERT_TRUE(sub.waitSubscribed(10000));

    Events events;
    Publisher pub(settingsFor(broker.port(), "order"), events.handler());
    // Some before the connection exists, the rest while it comes up and after.
    constexpr int kCount = 2000;
    for (int i = 0; i < 100; ++i)
        pub.publish(pub.topic("reading"), std::to_string(i));
    pub.start();
    for (int i = 100; i < kCount; ++i)
        pub.publish(pub.topic("reading"), std::to_string(i));

    ASSERT_TRUE(sub.waitFor([](auto &m) { return m.size() >= kCount + 1; }, 30000)) << events.dump();
    ASSERT_TRUE(waitUntil([&] { return idle(pub); }, 10000));
    EXPECT_EQ(sub.payloads("order/reading"), numbers(0, kCount))
        << departure(sub.payloads("order/reading"), numbers(0, kCount));
    EXPECT_EQ(sub.payloads("order/status"), std::vector<std::string>{"online"});
    // Counted as sent only on the broker's acknowledgement: the readings and
    // the status.
    EXPECT_EQ(pub.stats().acknowledged, kCount + 1u);
    EXPECT_EQ(pub.stats().dropped, 0u);
    EXPECT_EQ(events.of(Event::Connected).size(), 1u) << events.dump();
    EXPECT_EQ(events.all().size(), 1u) << events.dump();
}

TEST(Publisher, StatusAndDeviceAreRetainedAndACleanStopSaysOffline)
{
    Broker broker;
    ASSERT_TRUE(broker.running()) << broker.log();
    Events events;
    auto pub = std::make_unique<Publisher>(settingsFor(broker.port(), "kept"), events.handler());
    pub->setRetained(pub->topic("device"), "{\"model\":\"first\"}");
    pub->start();
    ASSERT_TRUE(events.waitFor(Event::Connected, 1, 10000)) << events.dump();
    // Only the latest value of a retained topic is kept.
    pub->setRetained(pub->topic("device"), "{\"model\":\"TQ750\"}");
    ASSERT_TRUE(waitUntil([&] { return idle(*pub); }, 10000));

    {
        // A subscriber that comes later gets both from the broker.
        Subscriber late(broker.port(), "kept/#");
        ASSERT_TRUE(late.waitFor([](auto &m) { return m.size() >= 2; }, 10000));
        for (const auto &m : late.messages())
            EXPECT_TRUE(m.retain) << m.topic;
        EXPECT_EQ(late.payloads("kept/status"), std::vector<std::string>{"online"});
        EXPECT_EQ(late.payloads("kept/device"), std::vector<std::string>{"{\"model\":\"TQ750\"}"});
    }

    pub->stop(std::chrono::milliseconds(2000));
    pub.reset();
    Subscriber after(broker.port(), "kept/status");
    ASSERT_TRUE(after.waitFor([](auto &m) { return !m.empty(); }, 10000));
    EXPECT_EQ(after.payloads("kept/status"), std::vector<std::string>{"offline"});
    // A clean stop is no outage.
    EXPECT_TRUE(events.of(Event::ConnectionLost).empty()) << events.dump();
}

// The will is the broker's to send: only a publisher that vanishes without a
// DISCONNECT makes it, so the publisher runs in a child that is killed.
TEST(Publisher, AKilledPublisherLeavesItsWillOffline)
{
    Broker broker;
    ASSERT_TRUE(broker.running()) << broker.log();
    Subscriber sub(broker.port(), "will/status");
    ASSERT_TRUE(sub.waitSubscribed(10000));

    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    const std::string port = std::to_string(broker.port());
    const pid_t parent = getpid();
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        if (prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || getppid() != parent)
            _exit(127);
        close(ready[0]);
        dup2(ready[1], STDOUT_FILENO);
        execl(TQ7XX_PUBLISH_CHILD, "publish_child", port.c_str(), "will", static_cast<char *>(nullptr));
        _exit(127);
    }
    close(ready[1]);
    char line[32] = {};
    const ssize_t n = read(ready[0], line, sizeof line - 1);
    close(ready[0]);
    ASSERT_GT(n, 0);
    ASSERT_EQ(std::string(line, static_cast<std::size_t>(n)), "connected\n");
    ASSERT_TRUE(sub.waitFor([](auto &m) { return m.size() >= 1; }, 10000));
    EXPECT_EQ(sub.payloads("will/status"), std::vector<std::string>{"online"});

    kill(child, SIGKILL);
    int status;
    waitpid(child, &status, 0);
    ASSERT_TRUE(sub.waitFor([](auto &m) { return m.size() >= 2; }, 10000)) << broker.log();
    EXPECT_EQ(sub.payloads("will/status"), (std::vector<std::string>{"online", "offline"}));
    Subscriber late(broker.port(), "will/status");
    ASSERT_TRUE(late.waitFor([](auto &m) { return !m.empty(); }, 10000));
    EXPECT_EQ(late.messages().front().payload, "offline");
    EXPECT_TRUE(late.messages().front().retain);
}

// The broker stops (as a service stop does: it saves its sessions) while
// messages wait, and starts again. The subscriber's session persists, so it
// sees what the broker took in whichever order the two clients come back.
TEST(Publisher, ABrokerOutageLosesAndDuplicatesNothing)
{
    Broker broker(true);
    ASSERT_TRUE(broker.running()) << broker.log();
    Subscriber sub(broker.port(), "outage/reading", "outage-watcher", true);
    ASSERT_TRUE(sub.waitSubscribed(10000));

    Events events;
    Publisher pub(settingsFor(broker.port(), "outage"), events.handler());
    pub.start();
    for (int i = 0; i < 100; ++i)
        pub.publish(pub.topic("reading"), std::to_string(i));
    ASSERT_TRUE(waitUntil([&] { return idle(pub) && pub.stats().acknowledged == 101; }, 10000));
    // The broker's own redelivery to the subscriber is not under test.
    ASSERT_TRUE(sub.waitFor([](auto &m) { return m.size() >= 100; }, 10000));
    ASSERT_TRUE(sub.sync(10000));

    broker.stop();
    ASSERT_TRUE(events.waitFor(Event::ConnectionLost, 1, 10000)) << events.dump();
    for (int i = 100; i < 300; ++i)
        pub.publish(pub.topic("reading"), std::to_string(i));
    EXPECT_EQ(pub.stats().queued, 200u);
    ASSERT_TRUE(broker.start()) << broker.log();

    ASSERT_TRUE(sub.waitFor([](auto &m) { return m.size() >= 300; }, 20000))
        << sub.messages().size() << " received\n" << events.dump() << broker.log();
    ASSERT_TRUE(waitUntil([&] { return idle(pub); }, 10000));
    EXPECT_EQ(sub.payloads("outage/reading"), numbers(0, 300))
        << departure(sub.payloads("outage/reading"), numbers(0, 300));
    EXPECT_EQ(events.of(Event::ConnectionLost).size(), 1u) << events.dump();
    EXPECT_EQ(events.of(Event::ConnectionBack).size(), 1u) << events.dump();
    EXPECT_TRUE(events.of(Event::Dropped).empty()) << events.dump();
}

// The same while messages are in flight at the moment the broker goes: the
// library resends those it had no PUBACK for, with DUP set, before anything
// newer. QoS 1 allows a subscriber to see such a message twice; nothing may
// be missing and the first copies keep their order. Copies come from two
// places the subscriber cannot tell apart: the publisher's resend (at most
// its window), and the broker's redelivery to the persistent subscriber of
// what it sent after saving its state on SIGTERM (seen up to 71 here). Both
// are of messages sent before the outage: one first sent after it, from the
// queue, is never copied.
TEST(Publisher, AnOutageInMidFlightLosesNothing)
{
    Broker broker(true);
    ASSERT_TRUE(broker.running()) << broker.log();
    Subscriber sub(broker.port(), "flight/reading", "flight-watcher", true);
    ASSERT_TRUE(sub.waitSubscribed(10000));

    Events events;
    Publisher pub(settingsFor(broker.port(), "flight"), events.handler());
    pub.start();
    ASSERT_TRUE(events.waitFor(Event::Connected, 1, 10000)) << events.dump();

    std::atomic<int> published{0};
    std::atomic<bool> go{true};
    std::thread producer([&] {
        while (go) {
            pub.publish(pub.topic("reading"), std::to_string(published.load()));
            ++published;
            usleep(200);
        }
    });
    ASSERT_TRUE(sub.waitFor([](auto &m) { return m.size() >= 500; }, 10000));
    broker.stop();
    ASSERT_TRUE(events.waitFor(Event::ConnectionLost, 1, 10000)) << events.dump();
    // Nothing from here on reached the library before the outage.
    const int queuedFrom = published.load();
    ASSERT_TRUE(broker.start()) << broker.log();
    ASSERT_TRUE(events.waitFor(Event::ConnectionBack, 1, 20000)) << events.dump();
    go = false;
    producer.join();
    const int total = published.load();
    ASSERT_TRUE(waitUntil([&] { return idle(pub); }, 20000));
    // In order, so the last one published arrives last.
    const std::string last = std::to_string(total - 1);
    ASSERT_TRUE(sub.waitFor([&](auto &m) { return !m.empty() && m.back().payload == last; }, 20000))
        << events.dump();

    std::vector<std::string> firsts;
    std::set<std::string> seen;
    int copies = 0;
    std::string copied;
    for (const std::string &p : sub.payloads("flight/reading")) {
        if (seen.insert(p).second) {
            firsts.push_back(p);
        } else {
            ++copies;
            copied += p + ' ';
            EXPECT_LT(std::stoi(p), queuedFrom) << "a message queued during the outage came twice";
        }
    }
    EXPECT_EQ(firsts, numbers(0, total)) << departure(firsts, numbers(0, total));
    std::printf("%d messages, %d sent before the outage; %d seen twice: %s\n", total, queuedFrom, copies,
                copied.c_str());
}

// Nobody listening, or a peer that never answers: publish() returns at once,
// the queue keeps the newest `bound` messages, and the drops are said once.
TEST(Publisher, AnUnreachableBrokerNeverHoldsTheCaller)
{
    testsupport::SilentEndpoint silent;
    ASSERT_TRUE(silent.silentFor(300));
    struct Case {
        const char *name;
        std::string host;
        int port;
    };
    const Case cases[] = {
        {"closed port", "127.0.0.1", testsupport::freeLoopbackPort()},
        {"closed port elsewhere on the loopback range", "127.0.0.2", testsupport::freeLoopbackPort()},
        {"a port that never answers", "127.0.0.1", silent.port()},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Events events;
        Settings s = settingsFor(c.port, "away");
        s.host = c.host;
        auto pub = std::make_unique<Publisher>(s, events.handler(), 100);
        pub->start();
        const double begin = testsupport::now();
        for (int i = 0; i < 1000; ++i)
            pub->publish(pub->topic("reading"), std::to_string(i));
        const double took = testsupport::now() - begin;
        // Microseconds each in fact; a bound this loose only fails when a
        // call waits on the network.
        EXPECT_LT(took, 1.0);
        const Stats st = pub->stats();
        EXPECT_FALSE(st.connected);
        EXPECT_EQ(st.queued, 100u);
        EXPECT_EQ(st.dropped, 900u);

        const double stopBegin = testsupport::now();
        pub->stop();
        const double stopTook = testsupport::now() - stopBegin;
        EXPECT_LT(stopTook, 5.0);
        std::printf("%s: 1000 publish() calls %.3f ms, stop() %.3f ms\n", c.name, took * 1e3, stopTook * 1e3);
        pub.reset();
        const auto dropped = events.of(Event::Dropped);
        ASSERT_EQ(dropped.size(), 1u) << events.dump();
        EXPECT_EQ(dropped[0].count, 900u);
        const auto unsent = events.of(Event::Unsent);
        ASSERT_EQ(unsent.size(), 1u) << events.dump();
        EXPECT_EQ(unsent[0].count, 100u);
        EXPECT_TRUE(events.of(Event::Connected).empty()) << events.dump();
    }
}

// A full queue drops its oldest: when the broker comes, the newest arrive,
// in order, and the count of the others is said once.
TEST(Publisher, AFullQueueKeepsTheNewest)
{
    Broker broker(true);
    ASSERT_TRUE(broker.running()) << broker.log();
    {
        Subscriber sub(broker.port(), "full/reading", "full-watcher", true);
        ASSERT_TRUE(sub.waitSubscribed(10000));
    }
    broker.stop();

    Events events;
    Publisher pub(settingsFor(broker.port(), "full"), events.handler(), 10);
    pub.start();
    for (int i = 0; i < 50; ++i)
        pub.publish(pub.topic("reading"), std::to_string(i));
    ASSERT_TRUE(broker.start()) << broker.log();
    ASSERT_TRUE(events.waitFor(Event::Connected, 1, 20000)) << events.dump();
    ASSERT_TRUE(waitUntil([&] { return idle(pub); }, 10000));

    Subscriber sub(broker.port(), "full/reading", "full-watcher", true);
    ASSERT_TRUE(sub.waitFor([](auto &m) { return m.size() >= 10; }, 10000));
    EXPECT_EQ(sub.payloads("full/reading"), numbers(40, 50));
    const auto dropped = events.of(Event::Dropped);
    ASSERT_EQ(dropped.size(), 1u) << events.dump();
    EXPECT_EQ(dropped[0].count, 40u);
    pub.stop(std::chrono::milliseconds(1000));
    EXPECT_EQ(events.of(Event::Dropped).size(), 1u) << events.dump();
}

// A peer that answers CONNECT with a packet of the reserved type 0: the
// library calls that a protocol error, one of the errors after which its
// network loop returns for good.
class GarbageBroker {
public:
    GarbageBroker()
    {
        m_listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof addr;
        if (bind(m_listener, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0 || listen(m_listener, 8) != 0 ||
            getsockname(m_listener, reinterpret_cast<sockaddr *>(&addr), &len) != 0)
            throw std::runtime_error("cannot listen");
        m_port = ntohs(addr.sin_port);
        m_thread = std::thread([this] {
            while (!m_done) {
                pollfd p{m_listener, POLLIN, 0};
                if (poll(&p, 1, 50) != 1)
                    continue;
                const int fd = accept(m_listener, nullptr, nullptr);
                if (fd < 0)
                    continue;
                ++m_connections;
                char buf[256];
                pollfd c{fd, POLLIN, 0};
                if (poll(&c, 1, 2000) == 1 && read(fd, buf, sizeof buf) > 0) {
                    const char reply[] = {0x00, 0x00};
                    (void)!write(fd, reply, sizeof reply);
                }
                // Left open: the client is the one that must give up.
                m_open.push_back(fd);
            }
        });
    }
    ~GarbageBroker()
    {
        m_done = true;
        m_thread.join();
        for (int fd : m_open)
            close(fd);
        close(m_listener);
    }
    int port() const { return m_port; }
    int connections() const { return m_connections; }

private:
    int m_listener = -1;
    int m_port = 0;
    std::atomic<bool> m_done{false};
    std::atomic<int> m_connections{0};
    std::vector<int> m_open;
    std::thread m_thread;
};

TEST(Publisher, ANetworkLoopThatGivesUpIsStartedAgain)
{
    GarbageBroker garbage;
    Events events;
    Publisher pub(settingsFor(garbage.port(), "garbage"), events.handler());
    pub.start();
    ASSERT_TRUE(waitUntil([&] { return garbage.connections() >= 3; }, 15000))
        << garbage.connections() << " connections\n" << events.dump();
    pub.stop();
    // Said once, however often it happened.
    EXPECT_EQ(events.of(Event::Failed).size(), 1u) << events.dump();
    EXPECT_TRUE(events.of(Event::Connected).empty()) << events.dump();
}

// TLS asked for but impossible to set up: no connection at all, rather than
// one in plain text with the password in it; and the password is in no event.
TEST(Publisher, TlsThatCannotBeSetUpNeverFallsBackToPlainText)
{
    Broker broker;
    ASSERT_TRUE(broker.running()) << broker.log();
    Subscriber sub(broker.port(), "#");
    ASSERT_TRUE(sub.waitSubscribed(10000));
    Events events;
    Settings s = settingsFor(broker.port(), "secret");
    s.user = "someone";
    s.password = "pw-7f3a9c";
    s.tls = true;
    s.caFile = testsupport::scratchFolder() + "/no-such-ca.pem";
    Publisher pub(s, events.handler());
    pub.start();
    pub.publish(pub.topic("reading"), "1");
    ASSERT_TRUE(events.waitFor(Event::Failed, 1, 10000)) << events.dump();
    EXPECT_NE(events.of(Event::Failed)[0].text.find("no-such-ca.pem"), std::string::npos) << events.dump();
    // Long enough for a connection to a broker on this machine (a few ms).
    EXPECT_FALSE(sub.waitFor([](auto &m) { return !m.empty(); }, 1500));
    pub.stop();
    EXPECT_TRUE(events.of(Event::Connected).empty()) << events.dump();
    for (const Event &e : events.all())
        EXPECT_EQ(e.text.find("pw-7f3a9c"), std::string::npos) << e.text;
    EXPECT_EQ(broker.log().find("someone"), std::string::npos) << broker.log();
}

TEST(Publisher, HomeAssistantDiscoveryIsRetainedWhenAskedFor)
{
    Broker broker;
    ASSERT_TRUE(broker.running()) << broker.log();
    for (bool on : {false, true}) {
        SCOPED_TRACE(on ? "on" : "off");
        Events events;
        Settings s = settingsFor(broker.port(), on ? "ha-on" : "ha-off");
        s.homeAssistant = on;
        Publisher pub(s, events.handler());
        pub.setDevice(DeviceInfo{"TQ750", {"laser"}, 1, 0.95, "1.2"}, "C");
        pub.start();
        ASSERT_TRUE(events.waitFor(Event::Connected, 1, 10000)) << events.dump();
        // The status, the device and, when on, three configs (no probe).
        ASSERT_TRUE(waitUntil([&] { return idle(pub) && pub.stats().acknowledged >= (on ? 5u : 2u); }, 10000));
        pub.stop(std::chrono::milliseconds(1000));
    }
    Subscriber late(broker.port(), "homeassistant/#");
    ASSERT_TRUE(late.waitFor([](auto &m) { return !m.empty(); }, 10000));
    ASSERT_TRUE(late.sync(10000));
    const auto got = late.messages();
    ASSERT_EQ(got.size(), 3u);
    std::set<std::string> topics;
    for (const auto &m : got) {
        topics.insert(m.topic);
        EXPECT_TRUE(m.retain) << m.topic;
        EXPECT_NE(m.payload.find("\"state_topic\":\"ha-on/reading\""), std::string::npos) << m.payload;
    }
    EXPECT_EQ(topics, (std::set<std::string>{"homeassistant/sensor/ha-on/temperature/config",
                                              "homeassistant/binary_sensor/ha-on/high_alarm/config",
                                              "homeassistant/binary_sensor/ha-on/low_alarm/config"}));
    Subscriber device(broker.port(), "ha-on/device");
    ASSERT_TRUE(device.waitFor([](auto &m) { return !m.empty(); }, 10000));
    EXPECT_EQ(device.messages()[0].payload, deviceJson(DeviceInfo{"TQ750", {"laser"}, 1, 0.95, "1.2"}));
}

TEST(Publisher, DisabledStartsNothing)
{
    Broker broker;
    Subscriber sub(broker.port(), "#");
    ASSERT_TRUE(sub.waitSubscribed(10000));
    Events events;
    Settings s = settingsFor(broker.port(), "off");
    s.enabled = false;
    Publisher pub(s, events.handler());
    pub.start();
    pub.publish(pub.topic("reading"), "1");
    pub.stop(std::chrono::milliseconds(500));
    EXPECT_TRUE(events.all().empty()) << events.dump();
    EXPECT_FALSE(sub.waitFor([](auto &m) { return !m.empty(); }, 500));
}

TEST(PublisherNames, DefaultsNameTheMachineAndPort)
{
    EXPECT_EQ(defaultTopicPrefix("bench-2", 3), "tq7xx/bench-2/COM3");
    EXPECT_EQ(defaultClientId("bench-2", 12), "tq7xx-bench-2-COM12");
    EXPECT_FALSE(localHostName().empty());
    Settings s;
    EXPECT_FALSE(s.enabled);
    EXPECT_EQ(s.port, 1883);
    EXPECT_FALSE(s.homeAssistant);
    Publisher pub(Settings{}, {});
    EXPECT_EQ(pub.prefix(), "tq7xx/" + localHostName());
    Settings p;
    p.topicPrefix = "plant/line1/";
    EXPECT_EQ(Publisher(p, {}).topic("reading"), "plant/line1/reading");
}

// A broker whose certificate no trusted authority signed: the failure says
// what the TLS library found, once, and the attempts back off as after a
// refused login (1, 4, 9 s) instead of coming every second.
TEST(Publisher, ATlsFailureSaysWhatFailedAndBacksOff)
{
    testsupport::BrokerOptions options;
    options.tls = true;
    Broker broker(options);
    ASSERT_TRUE(broker.running()) << broker.log();
    Events events;
    Settings s = settingsFor(broker.tlsPort(), "untrusted");
    s.tls = true;  // the system's authorities only
    s.reconnectDelayMax = 10;
    Publisher pub(s, events.handler());
    const double begin = testsupport::now();
    pub.start();
    ASSERT_TRUE(events.waitFor(Event::Failed, 1, 10000)) << events.dump();
    EXPECT_NE(events.of(Event::Failed)[0].text.find("certificate verify failed"), std::string::npos)
        << events.dump();
    // Attempts at 0, 1 and 5 s; a retry every second would make seven.
    usleep(static_cast<useconds_t>((6.5 - (testsupport::now() - begin)) * 1e6));
    const std::string log = broker.log();
    int attempts = 0;
    for (std::size_t at = log.find("New connection from"); at != std::string::npos;
         at = log.find("New connection from", at + 1))
        ++attempts;
    EXPECT_GE(attempts, 2) << log;
    EXPECT_LE(attempts, 4) << log;
    pub.stop();
    EXPECT_EQ(events.of(Event::Failed).size(), 1u) << events.dump();
    EXPECT_TRUE(events.of(Event::Connected).empty()) << events.dump();
}

// The unit's availability is state: retained, the latest only, beside the
// publisher's own status.
TEST(Publisher, TheUnitsAvailabilityIsRetained)
{
    Broker broker;
    ASSERT_TRUE(broker.running()) << broker.log();
    Events events;
    Publisher pub(settingsFor(broker.port(), "avail"), events.handler());
    pub.setUnitState(UnitState::Answering);
    pub.start();
    ASSERT_TRUE(events.waitFor(Event::Connected, 1, 10000)) << events.dump();
    pub.setUnitState(UnitState::Silent);
    ASSERT_TRUE(waitUntil([&] { return idle(pub) && pub.stats().acknowledged >= 2; }, 10000));
    {
        Subscriber late(broker.port(), "avail/+");
        ASSERT_TRUE(late.waitFor([](auto &m) { return m.size() >= 2; }, 10000));
        EXPECT_EQ(late.payloads("avail/unit"), std::vector<std::string>{"silent"});
        EXPECT_EQ(late.payloads("avail/status"), std::vector<std::string>{"online"});
    }
    // A reading says it answers again, without being told.
    pub.publishReading(ReadingRow{});
    ASSERT_TRUE(waitUntil([&] { return idle(pub) && pub.stats().acknowledged >= 4; }, 10000));
    {
        Subscriber late(broker.port(), "avail/unit");
        ASSERT_TRUE(late.waitFor([](auto &m) { return !m.empty(); }, 10000));
        EXPECT_EQ(late.payloads("avail/unit"), std::vector<std::string>{"online"});
    }
    pub.setUnitState(UnitState::Gone);
    pub.stop(std::chrono::milliseconds(2000));
    Subscriber after(broker.port(), "avail/unit");
    ASSERT_TRUE(after.waitFor([](auto &m) { return !m.empty(); }, 10000));
    EXPECT_EQ(after.payloads("avail/unit"), std::vector<std::string>{"gone"});
}
