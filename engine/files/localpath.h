// Paths cross the engine's API as the file system's own bytes, in the
// locale's encoding (UTF-8 here), never as the CP1252 of the program's texts:
// a name the user chose must reach the disk, the settings and the programs
// launched on it as the file system spells it. Only a path shown inside a
// text (a message, an error detail) goes through CP1252, letters it lacks
// becoming '?'.
#pragma once

#include <QByteArray>
#include <QFile>
#include <QString>

namespace engine {

inline QString fromLocalPath(const char *bytes)
{
    return bytes ? QFile::decodeName(bytes) : QString();
}

inline QByteArray toLocalPath(const QString &path)
{
    return QFile::encodeName(path);
}

}  // namespace engine
