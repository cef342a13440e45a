// Conversion between the CP1252 bytes that cross the engine's API and the
// Unicode text of Qt, on the code page of engine/codepage.h: every byte maps
// to exactly one character and back, so any byte string survives a round
// trip unchanged. Characters with no CP1252 byte become '?', a surrogate pair
// one '?'.
#pragma once

#include <QByteArray>
#include <QString>

#include <string>

namespace engine {

QString fromCp1252(const char *bytes);
QString fromCp1252(const char *bytes, qsizetype length);
QString fromCp1252(const QByteArray &bytes);
QByteArray toCp1252(const QString &text);
std::string toCp1252String(const QString &text);

// Copies text as CP1252 with a terminating zero into dest, cut so that it
// fits in capacity bytes (capacity <= 0: no limit, the caller vouches for the
// room). Returns the number of bytes written without the zero.
int copyCp1252(const QString &text, char *dest, int capacity = 0);

}  // namespace engine
