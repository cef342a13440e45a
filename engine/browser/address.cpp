/*
 * Converts a Windows-style address into a QUrl by trying its forms in a fixed order: a UNC path, a
 * drive-letter path resolved through a per-user link folder, an absolute local path, a recognised
 * scheme kept as written, and finally a bare host read as http. One check at the end rejects any
 * result that is invalid or has no host under a scheme that needs one.
 */
#include "browser/address.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStandardPaths>

namespace engine::browser {

namespace {

// Taken by value, so the caller's string is left as it was.
QString slashed(QString text)
{
    return text.replace(QLatin1Char('\\'), QLatin1Char('/'));
}

// The folder a drive letter stands for, as Wine lays drives out.
QString driveFolder(QChar letter)
{
    QString config = qEnvironmentVariable("XDG_CONFIG_HOME");
    if (config.isEmpty())
        config = QDir::homePath() + QStringLiteral("/.config");
    // With XDG_CONFIG_HOME unset and the letter C, this looks at
    // ~/.config/tq7xx-access/dosdevices/c: and returns the path that link resolves to.
    const QFileInfo link(config + QStringLiteral("/tq7xx-access/dosdevices/")
                         + letter.toLower() + QLatin1Char(':'));
    if (link.exists())
        return link.canonicalFilePath();
    return QStringLiteral("/");
}

QUrl invalid(QString *whyNot, const QString &reason)
{
    if (whyNot)
        *whyNot = reason;
    return {};
}

}  // namespace

QUrl addressToUrl(const QString &address, QString *whyNot)
{
    const QString text = address.trimmed();
    if (text.isEmpty())
        return invalid(whyNot, QStringLiteral("the address is empty"));

    // The scheme name needs at least two characters, so a single letter and a colon are left to
    // the drive pattern.
    static const QRegularExpression scheme(QStringLiteral("^([A-Za-z][A-Za-z0-9+.-]+):"));
    static const QRegularExpression drive(QStringLiteral("^([A-Za-z]):(.*)$"));
    QUrl url;
    if (text.startsWith(QLatin1String("\\\\"))) {
        const QString rest = slashed(text.mid(2));
        const qsizetype cut = rest.indexOf(QLatin1Char('/'));
        url.setScheme(QStringLiteral("file"));
        // For \\host\share\p, rest is host/share/p and cut is 4, giving the host "host" and the
        // path /share/p; with no slash, cut is -1, the whole rest is the host and the path is /.
        url.setHost(rest.left(cut));
        url.setPath(cut < 0 ? QStringLiteral("/") : rest.mid(cut));
    } else if (const auto m = drive.match(text); m.hasMatch()) {
        QString path = slashed(m.captured(2));
        if (!path.startsWith(QLatin1Char('/')))
            path.prepend(QLatin1Char('/'));
        url = QUrl::fromLocalFile(QDir::cleanPath(driveFolder(m.captured(1).at(0)) + path));
    } else if (text.startsWith(QLatin1Char('/'))) {
        url = QUrl::fromLocalFile(slashed(text));
    } else if (const auto m = scheme.match(text);
               m.hasMatch() && (text.mid(m.capturedEnd()).startsWith(QLatin1String("//"))
                                || text.mid(m.capturedEnd()).startsWith(QLatin1String("\\\\"))
                                || m.captured(1).compare(QLatin1String("about"), Qt::CaseInsensitive) == 0
                                || m.captured(1).compare(QLatin1String("file"), Qt::CaseInsensitive) == 0
                                || m.captured(1).compare(QLatin1String("data"), Qt::CaseInsensitive) == 0)) {
        const QString name = m.captured(1).toLower();
        const bool hierarchical = name == QLatin1String("http") || name == QLatin1String("https")
                                  || name == QLatin1String("file") || name == QLatin1String("ftp");
        url = QUrl(hierarchical ? slashed(text) : text, QUrl::TolerantMode);
    } else {
        url = QUrl(QStringLiteral("http://") + slashed(text), QUrl::TolerantMode);
    }
    if (!url.isValid() || (url.scheme() != QLatin1String("file") && url.scheme() != QLatin1String("about")
                           && url.scheme() != QLatin1String("data") && url.host().isEmpty()))
        return invalid(whyNot, QStringLiteral("\"%1\" is not a web address or a file").arg(text));
    return url;
}

}  // namespace engine::browser
