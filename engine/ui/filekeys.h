// The keys of panel-file objects and the types of their values.
#pragma once

#include <QJsonObject>
#include <QString>

#include <vector>

namespace engine::detail {

enum class KeyType { Number, Integer, Text, Bool, Colour, Anchor, List };

struct FileKey {
    const char *name;
    KeyType type;
};

// The key of that name, or nullptr.
const FileKey *findKey(const std::vector<FileKey> &keys, const QString &name);
bool hasKeyType(const QJsonValue &v, KeyType type);
// "\"key\" is not a number" and the like.
QString keyTypeError(const QString &key, KeyType type);
// Checks that every key of `o` is one of `keys` with a value of its type.
// Returns 0, or UIE_BAD_PANEL_FILE with "<where>: unknown key 'k'" or the
// type error in *why.
int checkKeys(const QJsonObject &o, const std::vector<FileKey> &keys, const QString &where,
              QString *why);

}  // namespace engine::detail
