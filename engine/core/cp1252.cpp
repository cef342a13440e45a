#include "core/cp1252.h"

#include <QHash>

#include <cstring>

namespace engine {

namespace {

// Code points of the bytes 0x80..0x9F. The undefined ones keep their own
// value so that the mapping stays one to one.
constexpr char16_t kHigh[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,
    0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,
};

const QHash<char16_t, char> &reverseTable()
{
    static const QHash<char16_t, char> table = [] {
        QHash<char16_t, char> t;
        for (int i = 0; i < 32; ++i)
            t.insert(kHigh[i], static_cast<char>(0x80 + i));
        return t;
    }();
    return table;
}

char toByte(char16_t u)
{
    if (u < 0x80 || (u >= 0xA0 && u <= 0xFF))
        return static_cast<char>(u);
    auto it = reverseTable().constFind(u);
    return it == reverseTable().cend() ? '?' : *it;
}

}  // namespace

QString fromCp1252(const char *bytes, qsizetype length)
{
    QString out;
    if (!bytes)
        return out;
    out.resize(length);
    QChar *d = out.data();
    for (qsizetype i = 0; i < length; ++i) {
        auto b = static_cast<unsigned char>(bytes[i]);
        d[i] = (b >= 0x80 && b < 0xA0) ? QChar(kHigh[b - 0x80]) : QChar(char16_t(b));
    }
    return out;
}

QString fromCp1252(const char *bytes)
{
    return bytes ? fromCp1252(bytes, qsizetype(std::strlen(bytes))) : QString();
}

QString fromCp1252(const QByteArray &bytes)
{
    return fromCp1252(bytes.constData(), bytes.size());
}

QByteArray toCp1252(const QString &text)
{
    QByteArray out;
    out.resize(text.size());
    char *d = out.data();
    qsizetype n = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        char16_t u = text.at(i).unicode();
        // A surrogate pair is one character and gets one '?'.
        if (QChar::isHighSurrogate(u) && i + 1 < text.size()
            && QChar::isLowSurrogate(text.at(i + 1).unicode()))
            ++i;
        d[n++] = toByte(u);
    }
    out.truncate(n);
    return out;
}

std::string toCp1252String(const QString &text)
{
    QByteArray b = toCp1252(text);
    return std::string(b.constData(), size_t(b.size()));
}

int copyCp1252(const QString &text, char *dest, int capacity)
{
    if (!dest)
        return 0;
    QByteArray b = toCp1252(text);
    qsizetype n = b.size();
    if (capacity > 0 && n > capacity - 1)
        n = capacity - 1;
    std::memcpy(dest, b.constData(), size_t(n));
    dest[n] = '\0';
    return int(n);
}

}  // namespace engine
