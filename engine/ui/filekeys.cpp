// The keys of panel-file objects and the types of their values.

#include "ui/filekeys.h"

#include "engine/ui.h"

#include <QColor>

#include <cmath>

namespace engine::detail {

const FileKey *findKey(const std::vector<FileKey> &keys, const QString &name)
{
    // A linear search by exact, case-sensitive name; with repeated names the first wins. The
    // pointer points into `keys` and lives as long as that vector does.
    for (const FileKey &k : keys)
        if (name == QLatin1String(k.name))
            return &k;
    return nullptr;
}

bool hasKeyType(const QJsonValue &v, KeyType type)
{
    switch (type) {
    case KeyType::Number: return v.isDouble();
    // JSON has a single number kind, so a whole number is a double with no fraction: 3.0 passes,
    // 3.5 fails.
    case KeyType::Integer: return v.isDouble() && v.toDouble() == std::trunc(v.toDouble());
    case KeyType::Text:
    // An Anchor value is checked only for being a string, like Text.
    case KeyType::Anchor: return v.isString();
    case KeyType::Bool: return v.isBool();
    case KeyType::Colour: {
        // The length and '#' tests hold the value to "#RRGGBB"; QColor alone would also take
        // colour names and other digit counts. A non-string gives an empty string here and fails
        // the length test.
        const QString s = v.toString();
        return v.isString() && s.size() == 7 && s.startsWith(QLatin1Char('#'))
               && QColor(s).isValid();
    }
    case KeyType::List: return v.isArray();
    }
    // Reached only for a value outside the enum.
    return false;
}

QString keyTypeError(const QString &key, KeyType type)
{
    switch (type) {
    case KeyType::Number: return QStringLiteral("\"%1\" is not a number").arg(key);
    case KeyType::Integer: return QStringLiteral("\"%1\" is not a whole number").arg(key);
    case KeyType::Text: return QStringLiteral("\"%1\" is not a text").arg(key);
    case KeyType::Bool: return QStringLiteral("\"%1\" is not true or false").arg(key);
    case KeyType::Colour: return QStringLiteral("\"%1\" is not a #RRGGBB colour").arg(key);
    case KeyType::Anchor: return QStringLiteral("\"%1\" is not a list of edges").arg(key);
    case KeyType::List: return QStringLiteral("\"%1\" is not a list").arg(key);
    }
    return {};
}

int checkKeys(const QJsonObject &o, const std::vector<FileKey> &keys, const QString &where,
              QString *why)
{
    // Stops at the first bad key, so *why names that one alone; `why` must point somewhere. Keys
    // absent from `o` are not checked.
    for (auto it = o.begin(); it != o.end(); ++it) {
        const FileKey *key = findKey(keys, it.key());
        if (!key || !hasKeyType(it.value(), key->type)) {
            *why = where + QStringLiteral(": ")
                   + (key ? keyTypeError(it.key(), key->type)
                          : QStringLiteral("unknown key '%1'").arg(it.key()));
            return UIE_BAD_PANEL_FILE;
        }
    }
    return 0;
}

}  // namespace engine::detail
