/*
 * Implements engine/core/cp1252.h on top of the cp1252 code-page functions. Each byte is widened
 * through cp1252::ToUnicode into one QChar, and each UTF-16 unit is narrowed through
 * cp1252::FromUnicode. toCp1252String and copyCp1252 both build on toCp1252.
 */
#include "core/cp1252.h"

#include "engine/codepage.h"

#include <cstring>

namespace engine {

QString fromCp1252(const char *bytes, qsizetype length)
{
    QString out;
    // A null pointer gives an empty string whatever the length.
    if (!bytes)
        return out;
    out.resize(length);
    QChar *d = out.data();
    for (qsizetype i = 0; i < length; ++i)
        d[i] = QChar(char16_t(cp1252::ToUnicode(static_cast<unsigned char>(bytes[i]))));
    return out;
}

QString fromCp1252(const char *bytes)
{
    // Null gives a null QString; otherwise the length comes from the terminating zero.
    return bytes ? fromCp1252(bytes, qsizetype(std::strlen(bytes))) : QString();
}

QString fromCp1252(const QByteArray &bytes)
{
    return fromCp1252(bytes.constData(), bytes.size());
}

QByteArray toCp1252(const QString &text)
{
    QByteArray out;
    // One byte per UTF-16 unit is the most ever needed; surrogate pairs use fewer, and truncate
    // trims the rest.
    out.resize(text.size());
    char *d = out.data();
    qsizetype n = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        char16_t u = text.at(i).unicode();
        // A surrogate pair is one character and gets one '?'.
        if (QChar::isHighSurrogate(u) && i + 1 < text.size()
            && QChar::isLowSurrogate(text.at(i + 1).unicode()))
            ++i;
        // For a pair, u is the high surrogate, which is not in the table, so the pair yields '?'.
        d[n++] = cp1252::FromUnicode(u);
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
    // Leaves room for the zero: with capacity 5 and 8 bytes of text, 4 bytes are copied. With
    // capacity 1 only the zero is written.
    if (capacity > 0 && n > capacity - 1)
        n = capacity - 1;
    std::memcpy(dest, b.constData(), size_t(n));
    dest[n] = '\0';
    return int(n);
}

}  // namespace engine
