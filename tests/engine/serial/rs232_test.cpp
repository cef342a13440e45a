#include "portmap/portmap.h"
#include "engine/rs232.h"
#include "serial/serialaccess.h"

#include "support/folders.h"
#include "support/ptypeer.h"
#include "support/wait.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QProcessEnvironment>
#include <QThread>

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <set>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

using testsupport::PtyPeer;
using testsupport::pumpUntil;
using testsupport::waitUntil;

namespace {

constexpr int kPort = 7;

int openPort(int port = kPort, int inQueue = 32000, int outQueue = 32000)
{
    return OpenComConfig(port, "", 9600, NO_PARITY, 8, 1, inQueue, outQueue);
}

class Rs232Test : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(portmap::PublishComLink(kPort, peer.device()), 0); }
    void TearDown() override
    {
        CloseCom(kPort);
        portmap::RemoveComLink(kPort);
    }

    PtyPeer peer;
};

struct CallbackLog {
    std::vector<std::pair<int, int>> calls;  // port, event mask
    std::vector<int> queueLengths;           // GetInQLen seen inside the callback
};

void recordCallback(int port, int mask, void *data)
{
    auto *log = static_cast<CallbackLog *>(data);
    log->calls.emplace_back(port, mask);
    log->queueLengths.push_back(GetInQLen(port));
}

}  // namespace

TEST_F(Rs232Test, OpensThroughThePortMapAndCloses)
{
    // Bytes waiting before the port was opened belong to nobody.
    peer.write("stale");
    ASSERT_EQ(openPort(), 0);
    EXPECT_STREQ(GetRS232ErrorDetail(kPort), "");
    EXPECT_EQ(GetInQLen(kPort), 0);
    peer.write("fresh");
    char buffer[8] = {};
    ASSERT_EQ(SetComTime(kPort, 2.0), 0);
    EXPECT_EQ(ComRd(kPort, buffer, 5), 5);
    EXPECT_EQ(ReturnRS232Err(), 0);
    EXPECT_STREQ(buffer, "fresh");

    // Opening an open port again starts it afresh.
    EXPECT_EQ(openPort(), 0);
    EXPECT_EQ(CloseCom(kPort), 0);
    EXPECT_EQ(CloseCom(kPort), RS232_PORT_NOT_OPEN);
    EXPECT_EQ(ComRd(kPort, buffer, 1), RS232_PORT_NOT_OPEN);
    EXPECT_EQ(ReturnRS232Err(), RS232_PORT_NOT_OPEN);
    EXPECT_EQ(ComWrt(kPort, "x", 1), RS232_PORT_NOT_OPEN);
    EXPECT_EQ(openPort(0), RS232_INVALID_PORT);
    EXPECT_EQ(OpenComConfig(kPort, "", 9600, 9, 8, 1, 512, 512), RS232_BAD_PARAMETER);
}

TEST_F(Rs232Test, AMissingDeviceIsNamedInTheDetail)
{
    ASSERT_EQ(portmap::PublishComLink(kPort, "/dev/pts/99999"), 0);
    EXPECT_EQ(openPort(), RS232_DEVICE_NOT_FOUND);
    EXPECT_EQ(ReturnRS232Err(), RS232_DEVICE_NOT_FOUND);
    EXPECT_NE(std::strstr(GetRS232ErrorDetail(kPort), "/dev/pts/99999"), nullptr) << GetRS232ErrorDetail(kPort);
    // An explicit device name wins over the map.
    EXPECT_EQ(OpenComConfig(kPort, peer.device().c_str(), 9600, NO_PARITY, 8, 1, 512, 512), 0);
}

TEST_F(Rs232Test, ReadsWaitForTheTimeOutAndReportIt)
{
    ASSERT_EQ(openPort(), 0);
    ASSERT_EQ(SetComTime(kPort, 0.3), 0);
    char buffer[400];
    QElapsedTimer timer;
    timer.start();
    EXPECT_EQ(ComRd(kPort, buffer, 10), 0);
    EXPECT_EQ(ReturnRS232Err(), RS232_TIMEOUT);
    EXPECT_GE(timer.elapsed(), 280);
    EXPECT_LT(timer.elapsed(), 2000);

    // Fewer bytes than asked for: they are returned at the time-out, with -99.
    peer.write("0123456789");
    EXPECT_EQ(ComRd(kPort, buffer, 400), 10);
    EXPECT_EQ(ReturnRS232Err(), RS232_TIMEOUT);
    EXPECT_EQ(std::string(buffer, 10), "0123456789");

    // A read is complete as soon as its count has arrived, even if the bytes
    // come in pieces.
    ASSERT_EQ(SetComTime(kPort, 5.0), 0);
    std::thread writer([&] {
        for (const char *piece : {"ab", "cd", "ef"}) {
            QThread::msleep(50);
            peer.write(piece);
        }
    });
    timer.restart();
    EXPECT_EQ(ComRd(kPort, buffer, 6), 6);
    EXPECT_EQ(ReturnRS232Err(), 0);
    EXPECT_LT(timer.elapsed(), 2000);
    writer.join();
    EXPECT_EQ(std::string(buffer, 6), "abcdef");

    // A time-out of 0 takes what is there and never waits.
    ASSERT_EQ(SetComTime(kPort, 0.0), 0);
    EXPECT_EQ(ComRd(kPort, buffer, 1), 0);
    EXPECT_EQ(ReturnRS232Err(), RS232_TIMEOUT);
    EXPECT_EQ(SetComTime(kPort, -1.0), RS232_BAD_PARAMETER);
}

TEST_F(Rs232Test, TheInputQueueFillsWithoutReadsAndFlushes)
{
    ASSERT_EQ(openPort(kPort, 64), 0);
    peer.write(QByteArray(50, 'x'));
    // Nobody reads or processes events here: the queue fills all the same.
    EXPECT_TRUE(waitUntil([] { return GetInQLen(kPort) == 50; }, 3000)) << GetInQLen(kPort);
    ASSERT_EQ(FlushInQ(kPort), 0);
    EXPECT_EQ(GetInQLen(kPort), 0);

    // Beyond its size the queue drops what does not fit.
    peer.write(QByteArray(100, 'y'));
    EXPECT_TRUE(waitUntil([] { return GetInQLen(kPort) == 64; }, 3000)) << GetInQLen(kPort);
    QThread::msleep(100);
    EXPECT_EQ(GetInQLen(kPort), 64);
}

TEST_F(Rs232Test, TheEventCharacterCallbackRunsOncePerCharacterWhenEventsAreProcessed)
{
    ASSERT_EQ(openPort(), 0);
    CallbackLog log;
    ASSERT_EQ(InstallComCallback(kPort, LWRS_RXFLAG, 0, 'd', recordCallback, &log), 0);

    peer.write("TQ:753;End\r\n");
    peer.write("xxdyyd");
    ASSERT_TRUE(waitUntil([] { return GetInQLen(kPort) == 18; }, 3000));
    QThread::msleep(50);
    EXPECT_TRUE(log.calls.empty()) << "ran without the event loop";

    pumpUntil([&] { return log.calls.size() >= 3; }, 2000);
    pumpUntil([] { return false; }, 200);
    ASSERT_EQ(log.calls.size(), 3u);
    for (auto [port, mask] : log.calls) {
        EXPECT_EQ(port, kPort);
        EXPECT_EQ(mask, LWRS_RXFLAG);
    }
    EXPECT_EQ(log.queueLengths.front(), 18);

    // Removed, the callback no longer runs; nor does an event that was still
    // pending when its port closed.
    ASSERT_EQ(InstallComCallback(kPort, 0, 0, 0, nullptr, nullptr), 0);
    peer.write("d");
    ASSERT_TRUE(waitUntil([] { return GetInQLen(kPort) == 19; }, 3000));
    ASSERT_EQ(InstallComCallback(kPort, LWRS_RXFLAG, 0, 'd', recordCallback, &log), 0);
    peer.write("d");
    ASSERT_TRUE(waitUntil([] { return GetInQLen(kPort) == 20; }, 3000));
    ASSERT_EQ(CloseCom(kPort), 0);
    pumpUntil([] { return false; }, 200);
    EXPECT_EQ(log.calls.size(), 3u);
}

TEST_F(Rs232Test, WritesWithATimeOutOfZeroNeverBlock)
{
    ASSERT_EQ(openPort(kPort, 32000, 1000), 0);
    ASSERT_EQ(SetComTime(kPort, 0.0), 0);
    EXPECT_EQ(ComWrt(kPort, "T\r", 2), 2);
    EXPECT_EQ(ReturnRS232Err(), 0);
    EXPECT_EQ(peer.read(300), QByteArray("T\r"));

    // A write takes what fits in the output queue and returns at once. The
    // queue drains into the line while the write fills it, so on a busy
    // machine somewhat more than one queue's worth may go.
    const QByteArray block(4000, 'z');
    QElapsedTimer timer;
    timer.start();
    const int first = ComWrt(kPort, block.constData(), 4000);
    EXPECT_GE(first, 1000);
    EXPECT_LE(first, 4000);
    if (first < 4000) {
        EXPECT_EQ(ReturnRS232Err(), RS232_TIMEOUT);
    }
    EXPECT_LT(timer.elapsed(), 200);

    // The peer reads nothing: the queue drains into the line until the line is
    // full too; no write ever waits for it.
    int total = first, last = -1;
    qint64 slowest = 0;
    for (int i = 0; i < 200 && last != 0; ++i) {
        QThread::msleep(10);
        timer.restart();
        last = ComWrt(kPort, block.constData(), 4000);
        slowest = std::max(slowest, timer.elapsed());
        ASSERT_GE(last, 0);
        total += last;
    }
    EXPECT_EQ(last, 0) << "the line never filled";
    EXPECT_GT(total, 2000);
    EXPECT_LT(slowest, 100);
    ASSERT_EQ(FlushOutQ(kPort), 0);
}

// A flush that lands between the device's read notification and the read
// leaves the read with nothing; that is no loss of the device. Streaming far
// end, a core kept busy, and the program's own loop of flush, write and read.
TEST_F(Rs232Test, AHealthyPortStaysOpenThroughFlushesUnderLoad)
{
    ASSERT_EQ(openPort(), 0);
    ASSERT_EQ(SetComTime(kPort, 1.0), 0);
    std::atomic<bool> stop{false};
    std::thread busy([&] {
        volatile unsigned long spin = 0;
        while (!stop.load(std::memory_order_relaxed))
            spin = spin + 1;
    });
    std::thread farEnd([&] {
        const QByteArray record("TQ:753;IR:75;End\r\n");
        while (!stop) {
            peer.write(record);
            peer.read(1);  // keeps the line from filling with what the loop writes
        }
    });

    QElapsedTimer timer;
    timer.start();
    int loops = 0;
    std::string failure;
    while (timer.elapsed() < 3000 && failure.empty()) {
        ++loops;
        char buffer[8];
        if (FlushInQ(kPort) != 0)
            failure = "flush";
        else if (ComWrt(kPort, "P\r", 2) != 2)
            failure = "write";
        else if (ComRd(kPort, buffer, sizeof buffer) != static_cast<int>(sizeof buffer))
            failure = "read";
    }
    stop = true;
    busy.join();
    farEnd.join();
    EXPECT_EQ(failure, "") << "at loop " << loops << ": " << GetRS232ErrorString(ReturnRS232Err()) << " "
                           << GetRS232ErrorDetail(kPort);
    EXPECT_GT(loops, 10) << "the loop hardly ran";
    EXPECT_STREQ(GetRS232ErrorDetail(kPort), "");
}

TEST_F(Rs232Test, AVanishedPeerClosesThePortAndIsReported)
{
    testsupport::SocatPair pair(testsupport::scratchFolder());
    if (!pair.started())
        GTEST_SKIP() << "socat did not start";
    ASSERT_EQ(portmap::PublishComLink(kPort, pair.a()), 0);
    ASSERT_EQ(openPort(), 0);
    ASSERT_EQ(SetComTime(kPort, 5.0), 0);
    pair.kill();

    char buffer[16];
    QElapsedTimer timer;
    timer.start();
    EXPECT_EQ(ComRd(kPort, buffer, 16), RS232_DEVICE_GONE);
    EXPECT_LT(timer.elapsed(), 4000) << "the read waited out its time-out";
    EXPECT_EQ(ReturnRS232Err(), RS232_DEVICE_GONE);
    EXPECT_NE(std::strstr(GetRS232ErrorDetail(kPort), "has gone"), nullptr) << GetRS232ErrorDetail(kPort);
    EXPECT_EQ(ComWrt(kPort, "P\r", 2), RS232_DEVICE_GONE);
    EXPECT_EQ(GetInQLen(kPort), RS232_DEVICE_GONE);
    EXPECT_EQ(CloseCom(kPort), 0);
}

TEST_F(Rs232Test, ADeniedDeviceNamesItsOwnerGroupAndMode)
{
    ASSERT_EQ(::chmod(peer.device().c_str(), geteuid() == 0 ? 0600 : 0000), 0);
    int rc = 0;
    std::string detail;
    if (geteuid() != 0) {
        rc = openPort();
        detail = GetRS232ErrorDetail(kPort);
    } else {
        // Root passes every permission check: open from a child that has
        // become nobody.
        QProcess child;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("TQ7XX_ACCESS_PROBE", QString::fromStdString(peer.device()));
        env.insert("XDG_CONFIG_HOME", "/tmp");
        child.setProcessEnvironment(env);
        child.setChildProcessModifier([] {
            if (setgid(65534) != 0 || setuid(65534) != 0)
                _exit(3);
        });
        child.start(QCoreApplication::applicationFilePath(), {});
        ASSERT_TRUE(child.waitForFinished(10000));
        const QList<QByteArray> lines = child.readAllStandardOutput().split('\n');
        ASSERT_EQ(child.exitCode(), 0) << child.readAllStandardError().toStdString();
        ASSERT_GE(lines.size(), 2);
        rc = lines[0].toInt();
        detail = lines[1].toStdString();
    }
    EXPECT_EQ(rc, RS232_ACCESS_DENIED);
    // The pseudo-terminal's group may not read or write it, so joining a group
    // is no cure: the detail says whose it is instead.
    EXPECT_EQ(detail.rfind("COM7: access to " + peer.device() + " was denied. " + peer.device() + " belongs to user ", 0), 0u) << detail;
    EXPECT_NE(detail.find(geteuid() == 0 ? " with mode 0600" : " with mode 0000"), std::string::npos) << detail;
    EXPECT_EQ(detail.find("usermod"), std::string::npos) << detail;
    // The code's own text leaves the advice to the detail, so it is given once.
    EXPECT_EQ(std::string(GetRS232ErrorString(RS232_ACCESS_DENIED)).find("dialout"), std::string::npos);
}

struct AdviceCase {
    const char *name;
    serialaccess::DeviceAccess access;
    const char *advice;
};

void PrintTo(const AdviceCase &c, std::ostream *os)
{
    *os << c.name;
}

class DeniedAdviceTest : public ::testing::TestWithParam<AdviceCase> {};

TEST_P(DeniedAdviceTest, GroupAdviceOnlyWhereTheGroupWouldGrantAccess)
{
    EXPECT_EQ(serialaccess::DeniedAdvice("/dev/ttyUSB0", GetParam().access), GetParam().advice);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DeniedAdviceTest,
    ::testing::Values(
        AdviceCase{"dialoutDevice", {"root", "dialout", 0660, false, false},
                   "Add your user to the dialout group (sudo usermod -aG dialout $USER), then log out and in again."},
        AdviceCase{"otherGroupIsNamed", {"root", "uucp", 0660, false, false},
                   "Add your user to the uucp group (sudo usermod -aG uucp $USER), then log out and in again."},
        AdviceCase{"addedButNotLoggedInAgain", {"root", "dialout", 0660, true, false},
                   "Your user is in the dialout group, but this session began before it was added: log out and in again."},
        AdviceCase{"ownerOnly", {"root", "root", 0600, false, false},
                   "/dev/ttyUSB0 belongs to user root and group root with mode 0600, so no group membership would "
                   "grant access; its permissions must change (a udev rule, for example)."},
        AdviceCase{"groupMayOnlyRead", {"root", "dialout", 0640, false, false},
                   "/dev/ttyUSB0 belongs to user root and group dialout with mode 0640, so no group membership would "
                   "grant access; its permissions must change (a udev rule, for example)."},
        AdviceCase{"alreadyInTheGroup", {"root", "dialout", 0660, true, true},
                   "/dev/ttyUSB0 belongs to user root and group dialout with mode 0660, so no group membership would "
                   "grant access; its permissions must change (a udev rule, for example)."}),
    [](const ::testing::TestParamInfo<AdviceCase> &info) { return info.param.name; });


TEST(Rs232ErrorTexts, EveryCodeHasItsOwnText)
{
    const int codes[] = {RS232_UNKNOWN_SYSTEM_ERROR, RS232_INVALID_PORT, RS232_PORT_NOT_OPEN,
                         RS232_UNEXPECTED_ERROR, RS232_CANNOT_OPEN, RS232_ACCESS_DENIED,
                         RS232_DEVICE_NOT_FOUND, RS232_DEVICE_GONE, RS232_BAD_PARAMETER,
                         RS232_WRITE_FAILED, RS232_READ_FAILED, RS232_TIMEOUT,
                         RS232_FRAME_NOT_FOUND};
    const std::string unknown = GetRS232ErrorString(-12345);
    std::set<std::string> texts;
    for (int code : codes) {
        const std::string text = GetRS232ErrorString(code);
        EXPECT_NE(text, unknown) << code;
        texts.insert(text);
    }
    EXPECT_EQ(texts.size(), std::size(codes));
}
