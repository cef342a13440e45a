// Store and forward: what the broker has not confirmed survives a stop, a
// crash and a kill -9 of the process, and the next start on the same store
// sends it first, in order, with its original time and number.
#include "publish/outbox.h"
#include "publish/publisher.h"

#include "helpers.h"
#include "support/broker.h"
#include "support/folders.h"
#include "support/wait.h"

#include <gtest/gtest.h>

#include <QJsonDocument>
#include <QJsonObject>

#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <fstream>
#include <set>

using namespace publish;
using namespace publishtest;
using testsupport::Broker;
using testsupport::Subscriber;
using testsupport::waitUntil;

namespace {

// 2026-12-16 05:00 UTC, and the n-th reading n seconds after it.
constexpr long long kBase = 1797397200;

ReadingRow reading(int n)
{
    ReadingRow row;
    row.timestamp.time = std::chrono::system_clock::time_point(std::chrono::seconds(kBase + n));
    row.temperature = n;
    row.unit = "C";
    return row;
}

std::string storeFor(const std::string &name)
{
    return testsupport::scratchFolder() + "/store-" + name;
}

Settings storeSettings(int port, const std::string &prefix)
{
    Settings s = settingsFor(port, prefix);
    s.storeFolder = storeFor(prefix);
    return s;
}

struct Seen {
    long long seq;
    long long temperature;
    std::string timestamp;
};

std::vector<Seen> readings(const Subscriber &sub, const std::string &topic)
{
    std::vector<Seen> out;
    for (const std::string &p : sub.payloads(topic)) {
        const QJsonObject o = QJsonDocument::fromJson(QByteArray::fromStdString(p)).object();
        out.push_back({o.value("seq").toInteger(-1), o.value("temperature").toInteger(-1),
                       o.value("timestamp").toString().toStdString()});
    }
    return out;
}

// Each reading n from `from` to `to` once, in order, numbered n, with its own
// time: what a subscriber that misses nothing sees.
void expectEveryReadingOnce(const std::vector<Seen> &got, int from, int to)
{
    std::vector<std::string> seqs, want;
    for (const Seen &s : got)
        seqs.push_back(std::to_string(s.seq));
    for (int n = from; n <= to; ++n)
        want.push_back(std::to_string(n));
    EXPECT_EQ(seqs, want) << departure(seqs, want);
    for (const Seen &s : got) {
        EXPECT_EQ(s.temperature, s.seq);
        EXPECT_EQ(s.timestamp, isoTimestamp(reading(static_cast<int>(s.seq)).timestamp)) << s.seq;
    }
}

// A child process holding a publisher on `store` (publish_child), killed
// with the test.
class Child {
public:
    explicit Child(const std::vector<std::string> &args)
    {
        int out[2];
        if (pipe(out) != 0)
            return;
        const pid_t parent = getpid();
        m_pid = fork();
        if (m_pid == 0) {
            if (prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || getppid() != parent)
                _exit(127);
            close(out[0]);
            dup2(out[1], STDOUT_FILENO);
            std::vector<char *> argv{const_cast<char *>("publish_child")};
            for (const std::string &a : args)
                argv.push_back(const_cast<char *>(a.c_str()));
            argv.push_back(nullptr);
            execv(TQ7XX_PUBLISH_CHILD, argv.data());
            _exit(127);
        }
        close(out[1]);
        m_out = out[0];
    }
    ~Child()
    {
        kill9();
        if (m_out >= 0)
            close(m_out);
    }
    // Whether it writes this line before it ends (other lines skipped).
    bool says(const std::string &line)
    {
        for (;;) {
            std::string text;
            char c;
            bool any = false;
            while (read(m_out, &c, 1) == 1 && (any = true) && c != '\n')
                text += c;
            if (!any)
                return false;
            if (text == line)
                return true;
        }
    }
    void kill9()
    {
        if (m_pid <= 0)
            return;
        kill(m_pid, SIGKILL);
        int status;
        waitpid(m_pid, &status, 0);
        m_pid = -1;
    }

private:
    pid_t m_pid = -1;
    int m_out = -1;
};

}  // namespace

// The broker goes away, readings keep coming, and the publisher is stopped
// cleanly before it is back: they wait in the store, and the next start
// sends them before anything newer. Nothing is missing and nothing twice.
TEST(PublisherStore, ACleanStopDuringAnOutageKeepsWhatIsUnconfirmedForTheNextStart)
{
    Broker broker(true);
    ASSERT_TRUE(broker.running()) << broker.log();
    Subscriber sub(broker.port(), "clean/reading", "clean-watcher", true);
    ASSERT_TRUE(sub.waitSubscribed(10000));

    {
        Events events;
        Publisher pub(storeSettings(broker.port(), "clean"), events.handler());
        EXPECT_EQ(pub.storePath(), storeFor("clean") + "/outbox");
        pub.start();
        for (int n = 1; n <= 10; ++n)
            pub.publishReading(reading(n));
        // The readings, `status` and `unit` (a reading says the unit answers).
        ASSERT_TRUE(waitUntil([&] { return idle(pub) && pub.stats().acknowledged == 12; }, 10000))
            << events.dump();
        ASSERT_TRUE(sub.waitFor([](auto &m) { return m.size() >= 10; }, 10000));
        ASSERT_TRUE(sub.sync(10000));

        broker.stop();
        ASSERT_TRUE(events.waitFor(Event::ConnectionLost, 1, 10000)) << events.dump();
        for (int n = 11; n <= 30; ++n)
            pub.publishReading(reading(n));
        const StopResult result = pub.stop(std::chrono::milliseconds(300));
        EXPECT_EQ(result.outcome, StopResult::Kept);
        EXPECT_EQ(result.kept, 20u);
        EXPECT_EQ(result.dropped, 0u);
        EXPECT_TRUE(result.everConnected);
        const auto unsent = events.of(Event::Unsent);
        ASSERT_EQ(unsent.size(), 1u) << events.dump();
        EXPECT_TRUE(unsent[0].kept);
        EXPECT_EQ(unsent[0].count, 20u);
    }

    ASSERT_TRUE(broker.start()) << broker.log();
    Events events;
    Publisher next(storeSettings(broker.port(), "clean"), events.handler());
    EXPECT_EQ(next.stats().queued, 20u);
    next.start();
    for (int n = 31; n <= 35; ++n)
        next.publishReading(reading(n));
    ASSERT_TRUE(sub.waitFor([](auto &m) { return m.size() >= 35; }, 20000)) << events.dump() << broker.log();
    ASSERT_TRUE(waitUntil([&] { return idle(next); }, 10000));
    expectEveryReadingOnce(readings(sub, "clean/reading"), 1, 35);
    const StopResult result = next.stop(std::chrono::milliseconds(1000));
    EXPECT_EQ(result.outcome, StopResult::Confirmed);
    EXPECT_TRUE(events.of(Event::Unsent).empty()) << events.dump();
}

// kill -9 of the process that holds the publisher, while the broker is away:
// what it queued was on disk the moment publishReading() returned.
TEST(PublisherStore, AKillDuringAnOutageLosesNothing)
{
    Broker broker(true);
    ASSERT_TRUE(broker.running()) << broker.log();
    Subscriber sub(broker.port(), "killed/reading", "killed-watcher", true);
    ASSERT_TRUE(sub.waitSubscribed(10000));
    ASSERT_TRUE(sub.sync(10000));
    broker.stop();

    {
        Child child({std::to_string(broker.port()), "killed", storeFor("killed"), "40"});
        ASSERT_TRUE(child.says("queued"));
        child.kill9();
    }
    ASSERT_TRUE(broker.start()) << broker.log();
    Events events;
    // The lock the killed process held went with it.
    Publisher next(storeSettings(broker.port(), "killed"), events.handler());
    EXPECT_EQ(next.storePath(), storeFor("killed") + "/outbox") << events.dump();
    next.start();
    next.publishReading(reading(41));
    ASSERT_TRUE(sub.waitFor([](auto &m) { return m.size() >= 41; }, 20000)) << events.dump() << broker.log();
    ASSERT_TRUE(waitUntil([&] { return idle(next); }, 10000));
    expectEveryReadingOnce(readings(sub, "killed/reading"), 1, 41);
    EXPECT_EQ(next.stop(std::chrono::milliseconds(1000)).outcome, StopResult::Confirmed);
}

// kill -9 while connected and sending: what was in flight comes again at the
// next start (at least once), recognisable by its number; nothing is missing.
TEST(PublisherStore, AKillInMidFlightLeavesOnlyRecognisableCopies)
{
    Broker broker(true);
    ASSERT_TRUE(broker.running()) << broker.log();
    Subscriber sub(broker.port(), "midkill/reading", "midkill-watcher", true);
    ASSERT_TRUE(sub.waitSubscribed(10000));
    constexpr int kCount = 3000;
    {
        Child child({std::to_string(broker.port()), "midkill", storeFor("midkill"), std::to_string(kCount)});
        ASSERT_TRUE(child.says("queued"));
        // Killed once some, not all, have arrived.
        ASSERT_TRUE(sub.waitFor([](auto &m) { return m.size() >= 100; }, 20000)) << broker.log();
        child.kill9();
    }
    Events events;
    Publisher next(storeSettings(broker.port(), "midkill"), events.handler());
    next.start();
    ASSERT_TRUE(waitUntil([&] { return next.stats().acknowledged > 0 && idle(next); }, 30000)) << events.dump();
    const long long last = kCount;
    ASSERT_TRUE(sub.waitFor(
        [&](auto &m) { return !m.empty() && m.back().payload.find("\"seq\":" + std::to_string(last) + ",") != std::string::npos; },
        20000));
    std::vector<Seen> firsts;
    std::set<long long> seen;
    int copies = 0;
    for (const Seen &s : readings(sub, "midkill/reading")) {
        if (seen.insert(s.seq).second)
            firsts.push_back(s);
        else
            ++copies;
    }
    expectEveryReadingOnce(firsts, 1, kCount);
    std::printf("killed in mid-flight: %d readings, %d seen twice\n", kCount, copies);
    next.stop(std::chrono::milliseconds(1000));
}

// The back-off may be long when the stop comes; the broker is back by then:
// the grace period tries again at once instead of waiting it out.
TEST(PublisherStore, TheGracePeriodReconnectsAtOnce)
{
    Broker broker(true);
    ASSERT_TRUE(broker.running()) << broker.log();
    Subscriber sub(broker.port(), "grace/reading", "grace-watcher", true);
    ASSERT_TRUE(sub.waitSubscribed(10000));
    ASSERT_TRUE(sub.sync(10000));
    broker.stop();

    Events events;
    Settings s = storeSettings(broker.port(), "grace");
    s.reconnectDelayMin = 30;
    s.reconnectDelayMax = 30;
    Publisher pub(s, events.handler());
    pub.start();
    ASSERT_TRUE(events.waitFor(Event::Failed, 1, 10000)) << events.dump();
    for (int n = 1; n <= 5; ++n)
        pub.publishReading(reading(n));
    ASSERT_TRUE(broker.start()) << broker.log();
    const double begin = testsupport::now();
    const StopResult result = pub.stop(kDefaultGrace);
    const double took = testsupport::now() - begin;
    EXPECT_EQ(result.outcome, StopResult::Confirmed) << events.dump();
    EXPECT_LT(took, 5.0);
    std::printf("stop with the broker back during a 30-s back-off: %.3f s\n", took);
    ASSERT_TRUE(sub.waitFor([](auto &m) { return m.size() >= 5; }, 10000));
    expectEveryReadingOnce(readings(sub, "grace/reading"), 1, 5);
}

// Readings older than the bound go, and are said once with their count; the
// outcome says so. Without a store, what is unsent at a stop is lost too.
TEST(PublisherStore, WhatTheBoundDropsIsSaidOnceAndIsTheOutcome)
{
    const int closed = testsupport::freeLoopbackPort();
    {
        Events events;
        Settings s = storeSettings(closed, "bound");
        s.storeDays = 0.5 / 86400;  // half a second
        Publisher pub(s, events.handler());
        pub.start();
        for (int n = 1; n <= 5; ++n)
            pub.publishReading(reading(n));
        usleep(700 * 1000);
        pub.publishReading(reading(6));
        const StopResult result = pub.stop();
        EXPECT_EQ(result.outcome, StopResult::Dropped);
        EXPECT_EQ(result.dropped, 5u);
        EXPECT_EQ(result.kept, 1u);
        EXPECT_FALSE(result.everConnected);
        const auto dropped = events.of(Event::Dropped);
        ASSERT_EQ(dropped.size(), 1u) << events.dump();
        EXPECT_EQ(dropped[0].count, 5u);
    }
    {
        Events events;
        Publisher pub(settingsFor(closed, "nostore"), events.handler());
        pub.start();
        pub.publishReading(reading(1));
        const StopResult result = pub.stop();
        EXPECT_EQ(result.outcome, StopResult::Dropped);
        EXPECT_EQ(result.dropped, 1u);
        const auto unsent = events.of(Event::Unsent);
        ASSERT_EQ(unsent.size(), 1u) << events.dump();
        EXPECT_FALSE(unsent[0].kept);
    }
}

// The numbers go on from where the last run left them, also once all was
// confirmed and the store was rewritten empty; a second publisher on the
// same store is refused it (and says so) rather than interleave numbers.
TEST(PublisherStore, NumbersRiseAcrossRestartsAndAStoreHasOneOwner)
{
    const std::string folder = storeFor("numbers");
    {
        std::ofstream(folder + "/outbox", std::ios::app);  // the folder does not exist yet: no file
    }
    Broker broker;
    ASSERT_TRUE(broker.running()) << broker.log();
    Subscriber sub(broker.port(), "numbers/reading");
    ASSERT_TRUE(sub.waitSubscribed(10000));
    for (int run = 0; run < 3; ++run) {
        Events events;
        Publisher pub(storeSettings(broker.port(), "numbers"), events.handler());
        Events otherEvents;
        Publisher other(storeSettings(broker.port(), "numbers"), otherEvents.handler());
        EXPECT_EQ(other.storePath(), "");
        other.start();
        ASSERT_TRUE(otherEvents.waitFor(Event::Failed, 1, 10000));
        EXPECT_NE(otherEvents.of(Event::Failed)[0].text.find("another publisher"), std::string::npos)
            << otherEvents.dump();
        other.stop();
        pub.start();
        for (int i = 1; i <= 3; ++i)
            pub.publishReading(reading(run * 3 + i));
        ASSERT_TRUE(waitUntil([&] { return idle(pub) && pub.stats().acknowledged >= 4; }, 10000)) << events.dump();
        EXPECT_EQ(pub.stop(std::chrono::milliseconds(1000)).outcome, StopResult::Confirmed);
    }
    ASSERT_TRUE(sub.waitFor([](auto &m) { return m.size() >= 9; }, 10000));
    expectEveryReadingOnce(readings(sub, "numbers/reading"), 1, 9);
}

// The file itself: whole lines only, a line cut short by a crash ignored,
// confirmed messages not loaded again, payload bytes kept as they were.
TEST(PublisherStore, TheOutboxLoadsWholeUnconfirmedLinesOnly)
{
    const std::string folder = storeFor("file");
    ASSERT_EQ(system(("mkdir -p '" + folder + "'").c_str()), 0);
    {
        std::ofstream f(folder + "/outbox", std::ios::binary);
        f << "S 5 3\n"
             "M 5 3 1000 p/reading\t{\"a\":\"x\\\\ny\"}\n"
             "M 6 0 1001 p/alarm\tline\\none\n"
             "A 5\n"
             "garbage line\n"
             "M 7 4 1002 p/reading\tlast\n"
             "M 8 5 1003 p/reading\tcut sho";
    }
    Outbox outbox;
    std::vector<Outbox::Message> pending;
    std::string error;
    ASSERT_TRUE(outbox.open(folder, pending, error)) << error;
    ASSERT_EQ(pending.size(), 2u);
    EXPECT_EQ(pending[0].seq, 6u);
    EXPECT_EQ(pending[0].topic, "p/alarm");
    EXPECT_EQ(pending[0].payload, "line\none");
    EXPECT_EQ(pending[0].timeMs, 1001);
    EXPECT_EQ(pending[1].seq, 7u);
    EXPECT_EQ(pending[1].readingSeq, 4u);
    EXPECT_EQ(outbox.nextSeq(), 8u);
    EXPECT_EQ(outbox.nextReadingSeq(), 5u);
    // Rewritten at open: the cut line and the confirmed one are gone.
    const std::string text = testsupport::fileBytes(folder + "/outbox");
    EXPECT_EQ(text, "S 8 5\nM 6 0 1001 p/alarm\tline\\none\nM 7 4 1002 p/reading\tlast\n");

    // A payload round-trips byte for byte.
    Outbox::Message m{8, 5, 1004, "p/reading", "back\\slash\nand\tTab"};
    ASSERT_TRUE(outbox.append(m));
    ASSERT_TRUE(outbox.confirm(7));
    outbox.close();
    Outbox again;
    ASSERT_TRUE(again.open(folder, pending, error)) << error;
    ASSERT_EQ(pending.size(), 1u);
    EXPECT_EQ(pending[0].payload, m.payload);
    EXPECT_EQ(again.nextSeq(), 9u);
}
