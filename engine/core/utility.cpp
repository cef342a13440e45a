// Clocks (with the test clock), the program's folder and modules, launching
// programs, the beep.

#include "engine/utility.h"

#include "core/blockingwait.h"
#include "core/marshal.h"
#include "core/resourcedir.h"
#include "testing/testing.h"
#include "engine/ui.h"
#include "files/localpath.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDateTime>
#include <QDesktopServices>
#include <QLibrary>
#include <QProcess>
#include <QUrl>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <mutex>
#include <thread>

using namespace engine::detail;

namespace {

// Set during static initialisation, so Timer counts seconds from program start on a monotonic
// clock that changes to the wall clock do not move.
const auto g_start = std::chrono::steady_clock::now();

// Guards the three test-clock fields below, which tests change while the date functions may read
// them from other threads.
std::mutex g_clockLock;
bool g_fixed = false;
QDateTime g_fixedTime;
bool g_clockFails = false;

// The wall clock as the date and time functions see it.
bool now(QDateTime *out)
{
    std::lock_guard guard(g_clockLock);
    // A failing clock leaves *out untouched; otherwise the fixed local time is used when set, else
    // the current one.
    if (g_clockFails)
        return false;
    *out = g_fixed ? g_fixedTime : QDateTime::currentDateTime();
    return true;
}

}  // namespace

double Timer(void)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - g_start).count();
}

void SyncWait(double beginTime, double interval)
{
    // left is what remains of the interval: begin 10.0, interval 0.5 and now 10.2 give a Delay of
    // 0.3 s, and a deadline already past returns at once.
    const double left = beginTime + interval - Timer();
    if (left > 0)
        Delay(left);
}

int GetSystemDate(int *month, int *day, int *year)
{
    QDateTime t;
    if (!now(&t))
        return -1;
    const QDate d = t.date();
    // Any output pointer may be null to skip that field.
    if (month) *month = d.month();
    if (day) *day = d.day();
    if (year) *year = d.year();
    return 0;
}

int CVI_GetSystemTime(int *hours, int *minutes, int *seconds)
{
    QDateTime t;
    if (!now(&t))
        return -1;
    const QTime tm = t.time();
    if (hours) *hours = tm.hour();
    if (minutes) *minutes = tm.minute();
    if (seconds) *seconds = tm.second();
    return 0;
}

time_t CVI_Time(void)
{
    QDateTime t;
    if (!now(&t))
        return time_t(-1);
    return time_t(t.toSecsSinceEpoch());
}

int GetProjectDir(char *directory)
{
    if (!directory)
        return -1;
    const QByteArray bytes = engine::toLocalPath(engine::detail::dataDir());
    // The copy includes the terminator, so at most 260 bytes reach the caller's buffer; a longer
    // path fails with nothing written.
    if (bytes.size() > 259)
        return -1;
    std::memcpy(directory, bytes.constData(), static_cast<size_t>(bytes.size()) + 1);
    return 0;
}

void *GetModuleFunction(const char *moduleName, const char *functionName, char *reason, int reasonSize)
{
    auto say = [&](const QString &why) {
        // The reason is cut to reasonSize - 1 bytes plus a terminator; a null reason or a size of
        // 0 or less gets nothing.
        if (!reason || reasonSize <= 0)
            return;
        const QByteArray text = why.toLocal8Bit();
        const int n = std::min<int>(int(text.size()), reasonSize - 1);
        std::memcpy(reason, text.constData(), size_t(n));
        reason[n] = '\0';
    };
    // A slash is refused, so only a file directly in moduleDir can be loaded.
    if (!moduleName || !*moduleName || !functionName || !*functionName
        || std::strchr(moduleName, '/')) {
        say(QStringLiteral("no such module"));
        return nullptr;
    }
    // Never unloaded: what it made may outlive any owner here, and a module's
    // threads may still be in its code.
    QLibrary library(engine::detail::moduleDir() + QLatin1Char('/') + QString::fromLocal8Bit(moduleName));
    if (!library.load()) {
        say(library.errorString());
        return nullptr;
    }
    const QFunctionPointer fn = library.resolve(functionName);
    // A failed resolve leaves fn null, so the call returns null with the loader's reason.
    if (!fn)
        say(library.errorString());
    return reinterpret_cast<void *>(fn);
}

int LaunchExecutableEx(const char *program, const char *const *arguments, int, int *handle)
{
    if (!program || !*program)
        return -4;
    // A program is handed file names: its arguments go as the file system's
    // bytes, as a shell would pass them.
    QStringList args;
    // arguments is a null-terminated array; a null array means no arguments.
    for (const char *const *a = arguments; a && *a; ++a)
        args << engine::fromLocalPath(*a);
    qint64 pid = 0;
    // The child is started detached and never waited on; its pid becomes the handle.
    if (!QProcess::startDetached(engine::fromLocalPath(program), args, QString(), &pid))
        return -1;
    if (handle)
        *handle = int(pid);
    return 0;
}

namespace {
// Atomic because any thread may beep; tests read it through BeepCount.
std::atomic<unsigned> g_beeps{0};
}

unsigned int engine::testing::BeepCount()
{
    return g_beeps;
}

void CVI_Beep(void)
{
    // Counted before the application check, so a beep without an application still counts.
    ++g_beeps;
    if (!hasApplication())
        return;
    // The sound is made on the GUI thread, queued when the call comes from another thread.
    changeOnGui([] { QApplication::beep(); });
}

namespace engine::testing {

void SetFixedClock(int year, int month, int day, int hour, int minute, int second)
{
    std::lock_guard guard(g_clockLock);
    g_fixed = true;
    // The fixed local time does not advance: every date and time call returns it until
    // ClearFixedClock.
    g_fixedTime = QDateTime(QDate(year, month, day), QTime(hour, minute, second));
}

void ClearFixedClock()
{
    std::lock_guard guard(g_clockLock);
    g_fixed = false;
}

void SetClockFailure(bool fail)
{
    std::lock_guard guard(g_clockLock);
    // While set, GetSystemDate, CVI_GetSystemTime and CVI_Time fail, even with a fixed clock.
    g_clockFails = fail;
}

}  // namespace engine::testing
