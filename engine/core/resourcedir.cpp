/*
 * Finds the program's data and module folders from the folder that holds the executable. When
 * "../share/tq7xx-access" exists beside that folder, both resolve into the installed tree.
 * Otherwise both are the executable's folder itself.
 */
#include "core/resourcedir.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

namespace engine::detail {

namespace {

// The installed tree's folders, relative to the one holding the executable.
constexpr char kInstalledData[] = "../share/tq7xx-access";
constexpr char kInstalledModules[] = "../lib/tq7xx-access";

bool installedLayout(const QString &exeDir)
{
    // Only the data folder is tested; the module folder follows whatever layout this answer picks.
    return QFileInfo(QDir(exeDir).filePath(QLatin1String(kInstalledData))).isDir();
}

}  // namespace

QString executableDir()
{
    if (QCoreApplication::instance())
        return QCoreApplication::applicationDirPath();
    // The /proc/self/exe link is resolved and its last part cut off, e.g. /opt/app/bin/prog gives
    // /opt/app/bin.
    return QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath().section(QLatin1Char('/'), 0, -2);
}

QString dataDir()
{
    const QString exeDir = executableDir();
    if (installedLayout(exeDir))
        return QDir::cleanPath(QDir(exeDir).filePath(QLatin1String(kInstalledData)));
    return exeDir;
}

QString moduleDir()
{
    const QString exeDir = executableDir();
    if (installedLayout(exeDir))
        return QDir::cleanPath(QDir(exeDir).filePath(QLatin1String(kInstalledModules)));
    return exeDir;
}

}  // namespace engine::detail
