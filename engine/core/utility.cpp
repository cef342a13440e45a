// Waits, clocks (with the test clock), file helpers, launching programs,
// the beep, the help viewer and the mouse cursor.

#include "engine/utility.h"

#include "core/blockingwait.h"
#include "core/resourcedir.h"
#include "testing/testing.h"
#include "engine/ui.h"
#include "ui/ui_internal.h"
#include "files/localpath.h"
#include "files/userfile.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDateTime>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLibrary>
#include <QMessageAuthenticationCode>
#include <QProcess>
#include <QUrl>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <mutex>
#include <thread>

using namespace engine::detail;

namespace {

const auto g_start = std::chrono::steady_clock::now();

std::mutex g_clockLock;
bool g_fixed = false;
QDateTime g_fixedTime;
bool g_clockFails = false;

// The wall clock as the date and time functions see it.
bool now(QDateTime *out)
{
    std::lock_guard guard(g_clockLock);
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
    if (bytes.size() > 259)
        return -1;
    std::memcpy(directory, bytes.constData(), static_cast<size_t>(bytes.size()) + 1);
    return 0;
}

void *GetModuleFunction(const char *moduleName, const char *functionName, char *reason, int reasonSize)
{
    auto say = [&](const QString &why) {
        if (!reason || reasonSize <= 0)
            return;
        const QByteArray text = why.toLocal8Bit();
        const int n = std::min<int>(int(text.size()), reasonSize - 1);
        std::memcpy(reason, text.constData(), size_t(n));
        reason[n] = '\0';
    };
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
    if (!fn)
        say(library.errorString());
    return reinterpret_cast<void *>(fn);
}

int CVI_CopyFile(const char *source, const char *target)
{
    if (!source || !target || !*source || !*target)
        return -4;
    const int in = userfile::OpenRegular(source, O_RDONLY);
    if (in < 0)
        return errno == ENOENT ? -1 : -2;
    struct stat st {};
    ::fstat(in, &st);
    // A new target gets the source's mode; one that exists keeps its own.
    userfile::ReplaceOptions options;
    options.newFileMode = st.st_mode & 0777;
    options.sizeHint = st.st_size;
    bool readFailed = false;
    // The source is copied as long as it was when opened, so a file that
    // keeps growing cannot keep the copy going.
    const int rc = userfile::Replace(
        target,
        [&](int out) {
            char chunk[1 << 16];
            for (off_t left = st.st_size; left > 0;) {
                const ssize_t n = ::read(in, chunk, static_cast<size_t>(std::min<off_t>(left, sizeof chunk)));
                if (n < 0 && errno == EINTR)
                    continue;
                if (n < 0)
                    readFailed = true;
                if (n <= 0)
                    return n == 0;
                if (!userfile::WriteAll(out, chunk, static_cast<size_t>(n)))
                    return false;
                left -= n;
            }
            return true;
        },
        options);
    ::close(in);
    if (rc == 0)
        return 0;
    const bool writeFailed = rc == ENOSPC || rc == EFBIG || rc == EIO || rc == EDQUOT;
    return readFailed || writeFailed ? -3 : -2;
}

int CVI_DeleteFile(const char *path)
{
    if (!path || !*path)
        return -4;
    QFile f(engine::fromLocalPath(path));
    if (!f.exists())
        return -1;
    return f.remove() ? 0 : -2;
}

int SetFileAttrs(const char *path, int readOnly, int, int, int)
{
    if (!path || !*path)
        return -4;
    const QString p = engine::fromLocalPath(path);
    if (!QFileInfo::exists(p))
        return -1;
    // Hidden, system and archive flags have no Linux counterpart (a hidden
    // file would have to be renamed to a dot name): they are accepted as given.
    if (readOnly == -1)
        return 0;
    QFile::Permissions perms = QFile::permissions(p);
    const QFile::Permissions write = QFile::WriteOwner | QFile::WriteUser;
    perms = readOnly ? (perms & ~(write | QFile::WriteGroup | QFile::WriteOther)) : (perms | write);
    return QFile::setPermissions(p, perms) ? 0 : -2;
}

int LaunchExecutableEx(const char *program, const char *const *arguments, int, int *handle)
{
    if (!program || !*program)
        return -4;
    // A program is handed file names: its arguments go as the file system's
    // bytes, as a shell would pass them.
    QStringList args;
    for (const char *const *a = arguments; a && *a; ++a)
        args << engine::fromLocalPath(*a);
    qint64 pid = 0;
    if (!QProcess::startDetached(engine::fromLocalPath(program), args, QString(), &pid))
        return -1;
    if (handle)
        *handle = int(pid);
    return 0;
}

int DerivePasswordKey(const char *password, const char *saltHex, int iterations, char keyHex[65])
{
    if (!password || !saltHex || !keyHex || iterations < 1 || iterations > PASSWORD_KEY_MAX_ITERATIONS)
        return -1;
    const QByteArray salt = QByteArray::fromHex(saltHex);
    if (salt.isEmpty() || salt.toHex() != QByteArray(saltHex).toLower())
        return -1;
    const QByteArray key(password);
    QMessageAuthenticationCode mac(QCryptographicHash::Sha256, key);
    mac.addData(salt + QByteArray("\x00\x00\x00\x01", 4));
    QByteArray u = mac.result();
    QByteArray t = u;
    for (int i = 1; i < iterations; ++i) {
        mac.reset();
        mac.addData(u);
        u = mac.result();
        for (int j = 0; j < t.size(); ++j)
            t[j] = char(t[j] ^ u[j]);
    }
    const QByteArray hex = t.toHex();
    std::memcpy(keyHex, hex.constData(), 64);
    keyHex[64] = '\0';
    return 0;
}

namespace {
std::atomic<unsigned> g_beeps{0};
}

unsigned int engine::testing::BeepCount()
{
    return g_beeps;
}

void CVI_Beep(void)
{
    ++g_beeps;
    if (!hasApplication())
        return;
    changeOnGui([] { QApplication::beep(); });
}

int SystemHelp(const char *helpFile, int command, int, const char *)
{
    if (!hasApplication())
        return -1;
    if (command == HELP_QUIT) {
        changeOnGui([] { closeHelp(); });
        return 0;
    }
    if (!helpFile || !*helpFile)
        return -1;
    const QString name = engine::fromLocalPath(helpFile);
    return askOnGui([name]() -> int {
        // Beside the working folder's copy, the one installed with the program.
        QStringList candidates{name};
        if (!QDir::isAbsolutePath(name))
            candidates << QDir(engine::detail::dataDir()).filePath(name);
        for (const QString &candidate : candidates) {
            const QString contents = helpContents(candidate);
            if (!contents.isEmpty())
                return showHelp(contents) ? 0 : -1;
        }
        return -1;
    });
}

int SetMouseCursor(int cursor)
{
    return askOnGui([=]() -> int {
        Qt::CursorShape shape;
        switch (cursor) {
        case VAL_DEFAULT_CURSOR:
            while (QApplication::overrideCursor())
                QApplication::restoreOverrideCursor();
            return 0;
        case VAL_HOUR_GLASS_CURSOR: shape = Qt::WaitCursor; break;
        case VAL_CHECK_CURSOR: shape = Qt::PointingHandCursor; break;
        default: return UIE_BAD_VALUE;
        }
        if (QApplication::overrideCursor())
            QApplication::changeOverrideCursor(QCursor(shape));
        else
            QApplication::setOverrideCursor(QCursor(shape));
        return 0;
    });
}

namespace engine::testing {

void SetFixedClock(int year, int month, int day, int hour, int minute, int second)
{
    std::lock_guard guard(g_clockLock);
    g_fixed = true;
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
    g_clockFails = fail;
}

}  // namespace engine::testing
