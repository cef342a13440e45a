// The registry kept in a text file in the registry-export format. The file is
// small and read only at start-up and quit, so every call reads it afresh (an
// edit by hand between two runs is always seen) and every write rewrites it
// through a temporary file and a rename.
#include "engine/toolbox.h"

#include "portmap/portmap.h"
#include "files/userfile.h"

#include <QDir>
#include <QFileInfo>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

namespace {

// RegReadString accepts this type alongside _REG_SZ. dataSize and RegEnumerateValue do not add a
// terminating zero for it.
constexpr int kRegExpandSz = 2;
// Far above what any program keeps in its registry; a larger file is not one.
constexpr size_t kMaxFileSize = 1 << 20;
// A four-byte value written with bigEndian set is tagged with this type, and a bigEndian read
// accepts only this type, so the two byte orders never read each other's values.
constexpr int kRegDwordBigEndian = 5;
// The type given to a value kept only as its unreadableLine, with empty data.
constexpr int kRegNone = 0;

// One value in file order. data holds raw bytes: a DWORD is four bytes least significant first, a
// kRegDwordBigEndian value four bytes most significant first, and anything else the bytes as
// parsed.
struct Value {
    std::string name;
    int type = _REG_SZ;
    std::string data;  // REG_SZ: the text without its zero
    // A value whose data could not be read, as the file had it: it still
    // counts and keeps its place, reads of it fail, and a rewrite of the file
    // gives it back unchanged until it is written.
    std::string unreadableLine;
};

// Keys are found by path compared case-insensitively. A key with both its own section and deeper
// keys is a separate entry from each of those deeper keys.
struct Key {
    std::string path;  // root name included: HKEY_LOCAL_MACHINE\SOFTWARE\...
    std::vector<Value> values;
    // Lines inside the key that are not values at all (no name can be read):
    // kept so that a rewrite does not lose what the user typed.
    std::vector<std::string> strayLines;
};

// Keys stay in the order the file first named them, and save writes them back in that order.
struct Store {
    std::vector<Key> keys;
};

// Each public function that reads or writes the file holds this lock from load through save, so
// two threads cannot interleave a read-modify-write of the file.
std::mutex g_mutex;

const char *const kHeader = "Windows Registry Editor Version 5.00";
const char *const kSerialMap = "HARDWARE\\DEVICEMAP\\SERIALCOMM";

// The file sits in the parent of the link folder, so ".../x/dosdevices" gives
// ".../x/registry.reg". A folder with no slash gets "/registry.reg" appended whole.
std::string registryPath()
{
    const std::string links = portmap::LinkFolder();  // .../tq7xx-access/dosdevices
    return links.substr(0, links.find_last_of('/')) + "/registry.reg";
}

// ASCII only: bytes above 0x7F are compared exactly, so names in other letters are case-sensitive.
char lower(char c)
{
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

// Key paths and value names match case-insensitively, as registry names do.
bool sameName(const std::string &a, const std::string &b)
{
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return lower(x) == lower(y); });
}

bool startsWithNoCase(const std::string &text, const std::string &prefix)
{
    return text.size() >= prefix.size() && sameName(text.substr(0, prefix.size()), prefix);
}

// Only these two roots exist here. Any other rootKey gives null, which fullPath turns into an
// empty path and the callers into REG_ERR_BAD_ARGUMENT.
const char *rootName(int rootKey)
{
    switch (rootKey) {
    case REGKEY_HKLM: return "HKEY_LOCAL_MACHINE";
    case REGKEY_HKCU: return "HKEY_CURRENT_USER";
    default: return nullptr;
    }
}

// The full path of rootKey\subKey, or empty for a bad argument.
std::string fullPath(int rootKey, const char *subKey)
{
    const char *root = rootName(rootKey);
    if (!root || !subKey)
        return {};
    // Stripping the outer backslashes makes "\SOFTWARE\X\" and "SOFTWARE\X" the same key. An empty
    // subKey names the root itself. Doubled backslashes inside the path are left as they are.
    std::string sub = subKey;
    while (!sub.empty() && sub.front() == '\\')
        sub.erase(0, 1);
    while (!sub.empty() && sub.back() == '\\')
        sub.pop_back();
    return sub.empty() ? std::string(root) : std::string(root) + "\\" + sub;
}

// The serial map is built from the ports portmap lists, never from the file. Going through
// fullPath lets outer backslashes and letter case differ.
bool isSerialMap(int rootKey, const char *subKey)
{
    return rootKey == REGKEY_HKLM && subKey && sameName(fullPath(rootKey, subKey),
                                                        std::string("HKEY_LOCAL_MACHINE\\") + kSerialMap);
}

// ---- reading the file ------------------------------------------------------------

int hexDigit(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    c = lower(c);
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// Reads comma-separated pairs of hex digits with optional blanks. For example, " 0a, ff" gives
// bytes 0x0a 0xff, and a trailing comma is accepted. A lone digit, or two pairs without a comma
// between them, fails. Empty text gives empty data.
bool parseHexBytes(const std::string &text, std::string &out)
{
    out.clear();
    size_t i = 0;
    while (i < text.size()) {
        while (i < text.size() && (text[i] == ' ' || text[i] == '\t'))
            ++i;
        if (i == text.size())
            break;
        // Each byte needs exactly two digits, so "a" or "0g" fails the whole line.
        if (i + 1 >= text.size() || hexDigit(text[i]) < 0 || hexDigit(text[i + 1]) < 0)
            return false;
        out.push_back(static_cast<char>(hexDigit(text[i]) * 16 + hexDigit(text[i + 1])));
        i += 2;
        while (i < text.size() && (text[i] == ' ' || text[i] == '\t'))
            ++i;
        if (i < text.size()) {
            if (text[i] != ',')
                return false;
            ++i;
        }
    }
    return true;
}

// Reads a quoted, escaped text starting at text[pos] == '"'; pos ends past it.
bool parseQuoted(const std::string &text, size_t &pos, std::string &out)
{
    if (pos >= text.size() || text[pos] != '"')
        return false;
    out.clear();
    for (++pos; pos < text.size(); ++pos) {
        char c = text[pos];
        if (c == '\\' && pos + 1 < text.size()) {
            out.push_back(text[++pos]);
        } else if (c == '"') {
            ++pos;
            return true;
        } else {
            out.push_back(c);
        }
    }
    return false;
}

// The name of a value line, and the position just past its "=". False when
// the line does not name a value.
bool parseName(const std::string &line, std::string &name, size_t &pos)
{
    pos = 0;
    // Precondition: line is not empty, since load skips blank lines. "@" names the default value,
    // stored as the empty name.
    if (line[0] == '@') {
        name.clear();
        pos = 1;
    } else if (!parseQuoted(line, pos, name)) {
        return false;
    }
    // The "=" must follow the name directly; "\"a\" = 1" does not name a value.
    if (pos >= line.size() || line[pos] != '=')
        return false;
    ++pos;
    return true;
}

// The data of a value line from `pos` on; false when it cannot be read.
bool parseData(const std::string &line, size_t pos, Value &value, bool &deletion)
{
    deletion = false;
    const std::string data = line.substr(pos);
    // "name=-" asks load to remove an earlier value of that name; value is left untouched.
    if (data == "-") {
        deletion = true;
        return true;
    }
    if (!data.empty() && data[0] == '"') {
        size_t p = 0;
        value.type = _REG_SZ;
        // Nothing may follow the closing quote, so "\"a\"x" is unreadable.
        return parseQuoted(data, p, value.data) && p == data.size();
    }
    if (startsWithNoCase(data, "dword:")) {
        // The editor writes eight digits; people write fewer by hand.
        const std::string digits = data.substr(6);
        if (digits.empty() || digits.size() > 8
            || !std::all_of(digits.begin(), digits.end(), [](char c) { return hexDigit(c) >= 0; }))
            return false;
        // At most eight digits always fit 32 bits. The bytes are stored least significant first:
        // "dword:1234" gives 34 12 00 00.
        unsigned long v = std::strtoul(digits.c_str(), nullptr, 16);
        value.type = _REG_DWORD;
        value.data.assign(4, '\0');
        for (int i = 0; i < 4; ++i)
            value.data[i] = static_cast<char>((v >> (8 * i)) & 0xFF);
        return true;
    }
    if (startsWithNoCase(data, "hex:")) {
        value.type = _REG_BINARY;
        return parseHexBytes(data.substr(4), value.data);
    }
    // "hex(N):" carries its type as hex digits, so "hex(7):" gives type 7. "hex():" or a non-hex N
    // fails. "hex:" is tested first, so it never reaches here.
    if (startsWithNoCase(data, "hex(")) {
        size_t close = data.find("):");
        if (close == std::string::npos)
            return false;
        char *end = nullptr;
        const std::string number = data.substr(4, close - 4);
        long type = std::strtol(number.c_str(), &end, 16);
        if (number.empty() || *end != '\0' || type < 0)
            return false;
        value.type = static_cast<int>(type);
        if (!parseHexBytes(data.substr(close + 2), value.data))
            return false;
        // A string written as hex carries its zero; ours are kept without it.
        if (value.type == _REG_SZ && !value.data.empty() && value.data.back() == '\0')
            value.data.pop_back();
        return true;
    }
    return false;
}

// Only blanks and tabs count as space; an all-blank line gives the empty string.
std::string trimmed(const std::string &line)
{
    const size_t first = line.find_first_not_of(" \t");
    if (first == std::string::npos)
        return {};
    return line.substr(first, line.find_last_not_of(" \t") - first + 1);
}

Key *findKey(Store &store, const std::string &path);

// Returns 0, or REG_ERR_BAD_FILE for a file that is not a registry export at
// all. A missing file is an empty registry.
int load(Store &store)
{
    store.keys.clear();
    std::string text;
    // A missing file is an empty store. Any other read error, or a file past kMaxFileSize under
    // ReadRegular's limit, counts as a bad file.
    if (int err = userfile::ReadRegular(registryPath(), text, kMaxFileSize); err != 0)
        return err == ENOENT ? 0 : REG_ERR_BAD_FILE;
    // A UTF-8 byte-order mark before the header is dropped so the header still compares equal.
    if (text.compare(0, 3, "\xEF\xBB\xBF") == 0)
        text.erase(0, 3);

    std::vector<std::string> lines;
    std::string pending;
    size_t start = 0;
    // Using <= keeps a last line that has no newline; text ending in "\n" adds one empty line,
    // which is later skipped.
    while (start <= text.size()) {
        size_t end = text.find('\n', start);
        std::string line = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        // The continued line loses its leading blanks and joins the pending text, so "hex:01,\"
        // followed by "  02" becomes "hex:01,02".
        if (!pending.empty()) {
            size_t first = line.find_first_not_of(" \t");
            line = pending + (first == std::string::npos ? std::string() : line.substr(first));
            pending.clear();
        }
        // A long hex value continues on the next line after a backslash.
        if (!line.empty() && line.back() == '\\' && line.find("=hex") != std::string::npos) {
            // Only lines holding "=hex" continue, so a backslash at the end of any other line
            // stays part of that line.
            line.pop_back();
            pending = line;
        } else {
            lines.push_back(line);
        }
        if (end == std::string::npos)
            break;
        start = end + 1;
    }
    // A file ending inside a continuation keeps what was gathered so far.
    if (!pending.empty())
        lines.push_back(pending);

    size_t i = 0;
    while (i < lines.size() && trimmed(lines[i]).empty())
        ++i;
    // The header must be the first non-blank line, and either version's header is accepted and
    // read the same way.
    if (i == lines.size() || (trimmed(lines[i]) != kHeader && trimmed(lines[i]) != "REGEDIT4"))
        return REG_ERR_BAD_FILE;

    // From here on, a line that cannot be read costs only itself: one value
    // typed wrongly by hand must not take the others with it.
    Key *current = nullptr;
    bool skipping = false;  // inside a [-KEY] deletion section, or a header that cannot be read
    for (++i; i < lines.size(); ++i) {
        const std::string line = trimmed(lines[i]);
        if (line.empty() || line[0] == ';')
            continue;
        if (line[0] == '[') {
            current = nullptr;
            // "[-KEY]" deletion sections, "[]" and headers without a closing "]" are skipped up to
            // the next header, and nothing under them is stored.
            skipping = line.back() != ']' || line.size() < 3 || line[1] == '-';
            if (skipping)
                continue;
            const std::string path = line.substr(1, line.size() - 2);
            // A key named twice, in any letter case, merges into its first entry.
            current = findKey(store, path);
            if (!current) {
                store.keys.push_back({path, {}, {}});
                current = &store.keys.back();
            }
            continue;
        }
        // Value lines before the first key header are ignored.
        if (skipping || !current)
            continue;
        Value value;
        size_t dataStart = 0;
        // The trimmed line is kept, and save writes it after the key's values.
        if (!parseName(line, value.name, dataStart)) {
            current->strayLines.push_back(line);
            continue;
        }
        bool deletion = false;
        // An unreadable value keeps only its raw line, so a later save writes it back as the file
        // had it.
        if (!parseData(line, dataStart, value, deletion)) {
            value.type = kRegNone;
            value.data.clear();
            value.unreadableLine = line;
        }
        // A later line with the same name replaces the earlier value in its place, and "-" removes
        // it.
        auto it = std::find_if(current->values.begin(), current->values.end(),
                               [&](const Value &v) { return sameName(v.name, value.name); });
        if (deletion) {
            if (it != current->values.end())
                current->values.erase(it);
        } else if (it != current->values.end()) {
            *it = value;
        } else {
            current->values.push_back(value);
        }
    }
    return 0;
}

// ---- writing the file ------------------------------------------------------------

std::string quoted(const std::string &text)
{
    // Escapes only backslash and quote, the two characters parseQuoted undoes, so quoted text
    // reads back exactly.
    std::string out = "\"";
    for (char c : text) {
        if (c == '\\' || c == '"')
            out.push_back('\\');
        out.push_back(c);
    }
    out.push_back('"');
    return out;
}

// Lowercase pairs joined by commas, all on one line: bytes 0x0a 0xff give "0a,ff".
std::string hexBytes(const std::string &data)
{
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (size_t i = 0; i < data.size(); ++i) {
        if (i)
            out.push_back(',');
        const auto b = static_cast<unsigned char>(data[i]);
        out.push_back(digits[b >> 4]);
        out.push_back(digits[b & 15]);
    }
    return out;
}

std::string valueLine(const Value &v)
{
    // Until written, an unreadable value goes back out exactly as it was read.
    if (!v.unreadableLine.empty())
        return v.unreadableLine;
    std::string line = v.name.empty() ? std::string("@") : quoted(v.name);
    line.push_back('=');
    // Any byte below 0x20 forces a string into hex, because a quoted string cannot carry line
    // breaks. Bytes 0x80 and above are written as they are.
    const bool plainText = std::none_of(v.data.begin(), v.data.end(), [](char c) {
        return static_cast<unsigned char>(c) < 0x20;
    });
    if (v.type == _REG_SZ && plainText) {
        line += quoted(v.data);
    } else if (v.type == _REG_DWORD && v.data.size() == 4) {
        unsigned long n = 0;
        for (int i = 3; i >= 0; --i)
            n = (n << 8) | static_cast<unsigned char>(v.data[i]);
        char text[16];
        std::snprintf(text, sizeof text, "dword:%08lx", n);
        line += text;
    } else if (v.type == _REG_BINARY) {
        line += "hex:" + hexBytes(v.data);
    } else {
        // A string with line breaks or control characters cannot be quoted in
        // this format; it goes as hex with its zero, as the format does for
        // strings it cannot show.
        char prefix[16];
        // Every other type, kRegDwordBigEndian included, goes out as "hex(N):" with N in hex. A
        // string gets its zero added here, and load pops it again.
        std::snprintf(prefix, sizeof prefix, "hex(%x):", v.type);
        line += prefix + hexBytes(v.type == _REG_SZ ? v.data + std::string(1, '\0') : v.data);
    }
    return line;
}

int save(const Store &store)
{
    // Each key is preceded by a blank line, and the file ends with one, with CRLF line ends as in
    // an editor export.
    std::string text = std::string(kHeader) + "\r\n";
    for (const Key &key : store.keys) {
        text += "\r\n[" + key.path + "]\r\n";
        for (const Value &v : key.values)
            text += valueLine(v) + "\r\n";
        for (const std::string &line : key.strayLines)
            text += line + "\r\n";
    }
    text += "\r\n";

    const std::string path = registryPath();
    // The parent folder is made first, so the first save works even where no folder exists yet.
    if (!QDir().mkpath(QFileInfo(QString::fromStdString(path)).absolutePath()))
        return REG_ERR_WRITE_FAILED;
    return userfile::Replace(path, text) == 0 ? 0 : REG_ERR_WRITE_FAILED;
}

// ---- keys and values ---------------------------------------------------------------

Key *findKey(Store &store, const std::string &path)
{
    // Returns the first match. A pointer into store.keys becomes invalid once a key is pushed, so
    // none is kept across an addition.
    for (Key &key : store.keys)
        if (sameName(key.path, path))
            return &key;
    return nullptr;
}

const Value *findValue(const Key &key, const char *name)
{
    // name must not be null; lookUp checks it before calling.
    for (const Value &v : key.values)
        if (sameName(v.name, name))
            return &v;
    return nullptr;
}

// The serial-port map as a key.
Key serialMapKey()
{
    // Built afresh on each call from the current ports, so it always reflects them and is never
    // saved.
    Key key{std::string("HKEY_LOCAL_MACHINE\\") + kSerialMap, {}, {}};
    // Each port is one string value named by its device, with data such as "COM3" for number 3.
    for (const portmap::PortEntry &e : portmap::ListSerialPorts())
        key.values.push_back({e.device, _REG_SZ, "COM" + std::to_string(e.number), {}});
    return key;
}

// The value for a read: 0 and *value set, or a code.
int lookUp(int rootKey, const char *subKey, const char *valueName, Store &store, Key &mapKey,
           const Value **value)
{
    // The caller supplies store and mapKey so that *value can point into them; the pointer is
    // valid only while both live.
    if (!valueName || fullPath(rootKey, subKey).empty())
        return REG_ERR_BAD_ARGUMENT;
    const Key *key;
    if (isSerialMap(rootKey, subKey)) {
        mapKey = serialMapKey();
        key = &mapKey;
    } else {
        // Since a missing file loads as empty, a missing file gives REG_ERR_NO_KEY here, not a
        // file error.
        if (int rc = load(store); rc != 0)
            return rc;
        key = findKey(store, fullPath(rootKey, subKey));
        if (!key)
            return REG_ERR_NO_KEY;
    }
    *value = findValue(*key, valueName);
    return *value ? 0 : REG_ERR_NO_VALUE;
}

int writeValue(int rootKey, const char *subKey, const char *valueName, int type, std::string data)
{
    const std::string path = fullPath(rootKey, subKey);
    if (!valueName || path.empty())
        return REG_ERR_BAD_ARGUMENT;
    // The serial map is derived from the ports, so writing it is refused before the file is
    // touched.
    if (isSerialMap(rootKey, subKey))
        return REG_ERR_READ_ONLY;
    Store store;
    if (int rc = load(store); rc != 0)
        return rc;
    // Writing into a key that does not exist yet adds it at the end of the file.
    Key *key = findKey(store, path);
    if (!key) {
        store.keys.push_back({path, {}, {}});
        key = &store.keys.back();
    }
    auto it = std::find_if(key->values.begin(), key->values.end(),
                           [&](const Value &v) { return sameName(v.name, valueName); });
    if (it != key->values.end()) {
        it->type = type;
        it->data = std::move(data);
        // Clearing the raw line makes valueLine write the new data instead of the old unreadable
        // text.
        it->unreadableLine.clear();
    } else {
        key->values.push_back({valueName, type, std::move(data), {}});
    }
    return save(store);
}

unsigned int dataSize(const Value &v)
{
    // A string counts its terminating zero, so "COM3" gives 5. The other types give their byte
    // count as stored.
    return static_cast<unsigned int>(v.data.size() + (v.type == _REG_SZ ? 1 : 0));
}

}  // namespace

int RegQueryInfoOnKey(int rootKey, const char *subKey, int *subKeys, int *values,
                      int *maxSubKeyLength, int *maxValueNameLength, int *maxValueDataLength)
{
    const std::string path = fullPath(rootKey, subKey);
    if (path.empty())
        return REG_ERR_BAD_ARGUMENT;
    std::lock_guard lock(g_mutex);
    Store store;
    Key mapKey;
    const Key *key = nullptr;
    std::vector<std::string> children;
    if (isSerialMap(rootKey, subKey)) {
        mapKey = serialMapKey();
        key = &mapKey;
    } else {
        if (int rc = load(store); rc != 0)
            return rc;
        key = findKey(store, path);
        // Child names come from deeper key paths. Under HKLM\A, the keys HKLM\A\B\C and HKLM\a\b
        // give one child, spelled as first found.
        const std::string prefix = path + "\\";
        for (const Key &k : store.keys) {
            if (!startsWithNoCase(k.path, prefix))
                continue;
            std::string child = k.path.substr(prefix.size());
            child = child.substr(0, child.find('\\'));
            if (std::none_of(children.begin(), children.end(),
                             [&](const std::string &c) { return sameName(c, child); }))
                children.push_back(child);
        }
        // A key that only has keys below it exists too.
        if (!key && children.empty())
            return REG_ERR_NO_KEY;
    }
    // Name lengths exclude a terminator, while data lengths follow dataSize, so a string's zero is
    // included.
    int maxChild = 0, maxName = 0, maxData = 0;
    for (const std::string &c : children)
        maxChild = std::max(maxChild, static_cast<int>(c.size()));
    if (key) {
        for (const Value &v : key->values) {
            maxName = std::max(maxName, static_cast<int>(v.name.size()));
            maxData = std::max(maxData, static_cast<int>(dataSize(v)));
        }
    }
    if (subKeys) *subKeys = static_cast<int>(children.size());
    // A key known only from the keys below it reports no values.
    if (values) *values = key ? static_cast<int>(key->values.size()) : 0;
    if (maxSubKeyLength) *maxSubKeyLength = maxChild;
    if (maxValueNameLength) *maxValueNameLength = maxName;
    if (maxValueDataLength) *maxValueDataLength = maxData;
    return 0;
}

int RegReadULong(int rootKey, const char *subKey, const char *valueName, unsigned int *value,
                 int bigEndian)
{
    if (!value)
        return REG_ERR_BAD_ARGUMENT;
    std::lock_guard lock(g_mutex);
    Store store;
    Key mapKey;
    const Value *v = nullptr;
    if (int rc = lookUp(rootKey, subKey, valueName, store, mapKey, &v); rc != 0)
        return rc;
    // bigEndian picks both the type accepted and the byte order, so each value reads back only
    // with the same setting it was written with.
    const int wanted = bigEndian ? kRegDwordBigEndian : _REG_DWORD;
    if (v->type != wanted || v->data.size() != 4)
        return REG_ERR_WRONG_TYPE;
    unsigned int n = 0;
    // For the least-significant-first order the loop starts from the last byte, so 44 33 22 11
    // reads as 0x11223344.
    for (int i = 0; i < 4; ++i) {
        const auto b = static_cast<unsigned char>(v->data[bigEndian ? i : 3 - i]);
        n = (n << 8) | b;
    }
    *value = n;
    return 0;
}

int RegReadString(int rootKey, const char *subKey, const char *valueName, unsigned char *buffer,
                  unsigned int bufferSize, unsigned int *realSize)
{
    std::lock_guard lock(g_mutex);
    Store store;
    Key mapKey;
    const Value *v = nullptr;
    if (int rc = lookUp(rootKey, subKey, valueName, store, mapKey, &v); rc != 0)
        return rc;
    if (v->type != _REG_SZ && v->type != kRegExpandSz)
        return REG_ERR_WRONG_TYPE;
    // The size includes the zero added after the text; "COM3" needs 5.
    const unsigned int needed = static_cast<unsigned int>(v->data.size() + 1);
    if (!buffer || needed > bufferSize) {
        if (realSize)
            *realSize = needed;
        // A null buffer with realSize is a size query and returns 0. A null buffer without
        // realSize is a bad argument. A buffer that is too small reports BUFFER_TOO_SMALL with
        // realSize still set.
        return buffer ? REG_ERR_BUFFER_TOO_SMALL : (realSize ? 0 : REG_ERR_BAD_ARGUMENT);
    }
    std::memcpy(buffer, v->data.data(), v->data.size());
    buffer[v->data.size()] = 0;
    if (realSize)
        *realSize = needed;
    return 0;
}

int RegWriteULong(int rootKey, const char *subKey, const char *valueName, unsigned int value,
                  int bigEndian)
{
    // 0x11223344 is stored as 44 33 22 11, or as 11 22 33 44 when bigEndian is set. The arguments
    // are checked later, in writeValue.
    std::string data(4, '\0');
    for (int i = 0; i < 4; ++i) {
        const int shift = bigEndian ? 8 * (3 - i) : 8 * i;
        data[i] = static_cast<char>((value >> shift) & 0xFF);
    }
    std::lock_guard lock(g_mutex);
    return writeValue(rootKey, subKey, valueName, bigEndian ? kRegDwordBigEndian : _REG_DWORD,
                      std::move(data));
}

int RegWriteString(int rootKey, const char *subKey, const char *valueName, const char *value)
{
    // The text up to its first zero is stored, and without that zero.
    if (!value)
        return REG_ERR_BAD_ARGUMENT;
    std::lock_guard lock(g_mutex);
    return writeValue(rootKey, subKey, valueName, _REG_SZ, value);
}

int RegKeepUnreadableFile(void)
{
    std::lock_guard lock(g_mutex);
    Store store;
    // load succeeds for a missing file too, so there is then nothing to rename.
    if (load(store) == 0)
        return 0;   // readable after all: nothing to set aside
    const std::string path = registryPath();
    // An unreadable file is set aside under ".bad", replacing any earlier one, so that the next
    // write starts an empty store.
    if (::rename(path.c_str(), (path + ".bad").c_str()) != 0)
        return REG_ERR_WRITE_FAILED;
    return 0;
}

int RegMakePrivate(void)
{
    std::lock_guard lock(g_mutex);
    const std::string path = registryPath();
    if (!QDir().mkpath(QFileInfo(QString::fromStdString(path)).absolutePath()))
        return REG_ERR_WRITE_FAILED;
    // O_EXCL creates the file only where none exists, so a file already there is never
    // overwritten.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd >= 0) {
        // A new file starts as an empty export, so it reads back as one.
        const std::string text = std::string(kHeader) + "\r\n\r\n";
        const bool ok = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
        return ::close(fd) == 0 && ok ? 0 : REG_ERR_WRITE_FAILED;
    }
    if (errno != EEXIST)
        return REG_ERR_WRITE_FAILED;
    struct stat st{};
    // Not a regular file: the writes refuse it anyway, so it is left alone.
    if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        return REG_ERR_WRITE_FAILED;
    // Mode bits are changed only when they differ from owner read and write.
    if ((st.st_mode & 07777) != 0600 && ::chmod(path.c_str(), 0600) != 0)
        return REG_ERR_WRITE_FAILED;
    return 0;
}

int RegEnumerateValue(int rootKey, const char *subKey, int index, char *valueName,
                      int *valueNameSize, unsigned char *data, unsigned int *dataSizeInOut,
                      int *type)
{
    const std::string path = fullPath(rootKey, subKey);
    // The arguments are checked before the lock is taken.
    if (path.empty() || index < 0)
        return REG_ERR_BAD_ARGUMENT;
    std::lock_guard lock(g_mutex);
    Store store;
    // The key is copied, so the serial map and a key from the file are handled alike.
    Key key;
    if (isSerialMap(rootKey, subKey)) {
        key = serialMapKey();
    } else {
        if (int rc = load(store); rc != 0)
            return rc;
        const Key *found = findKey(store, path);
        if (!found)
            return REG_ERR_NO_KEY;
        key = *found;
    }
    if (static_cast<size_t>(index) >= key.values.size())
        return REG_ERR_NO_MORE_VALUES;
    const Value &v = key.values[static_cast<size_t>(index)];
    // Index order is file order. The name needs room for its zero, so "Port" needs 5.
    const int nameNeeded = static_cast<int>(v.name.size()) + 1;
    const unsigned int dataNeeded = dataSize(v);
    // A null name or data pointer skips that part. A buffer given without its size never fits.
    const bool nameFits = !valueName || (valueNameSize && *valueNameSize >= nameNeeded);
    const bool dataFits = !data || (dataSizeInOut && *dataSizeInOut >= dataNeeded);
    if (!nameFits || !dataFits) {
        // On return, the name size excludes the zero, and the data size follows dataSize.
        if (valueNameSize) *valueNameSize = nameNeeded - 1;
        if (dataSizeInOut) *dataSizeInOut = dataNeeded;
        return REG_ERR_BUFFER_TOO_SMALL;
    }
    if (valueName)
        std::memcpy(valueName, v.name.c_str(), v.name.size() + 1);
    if (data) {
        std::memcpy(data, v.data.data(), v.data.size());
        // Only a _REG_SZ value gets a zero after its data; other types are copied as their bytes
        // alone.
        if (v.type == _REG_SZ)
            data[v.data.size()] = 0;
    }
    if (valueNameSize) *valueNameSize = nameNeeded - 1;
    if (dataSizeInOut) *dataSizeInOut = dataNeeded;
    if (type) *type = v.type;
    return 0;
}

const char *GetRegErrorString(int code)
{
    // Each text is static. Any code not listed, positive or negative, gets the generic text.
    switch (code) {
    case 0: return "No error.";
    case REG_ERR_NO_KEY: return "The registry key does not exist.";
    case REG_ERR_NO_VALUE: return "The registry value does not exist.";
    case REG_ERR_WRONG_TYPE: return "The registry value has another type.";
    case REG_ERR_BUFFER_TOO_SMALL: return "The buffer is too small for the registry value.";
    case REG_ERR_BAD_ARGUMENT: return "Invalid argument.";
    case REG_ERR_WRITE_FAILED: return "The registry file could not be written.";
    case REG_ERR_READ_ONLY: return "The registry key cannot be written.";
    case REG_ERR_NO_MORE_VALUES: return "No value with that index.";
    case REG_ERR_BAD_FILE: return "The registry file cannot be read or is not in the registry-export format.";
    default: return "Unknown registry error.";
    }
}
