// Panels from a panel file: finding the panel, checking it whole, building it.

#include "core/cp1252.h"
#include "core/resourcedir.h"
#include "files/localpath.h"
#include "ui/accessible.h"
#include "ui/controldesc.h"
#include "ui/filekeys.h"
#include "ui/panel_internal.h"
#include "ui/panelwidget.h"
#include "engine/ui.h"
#include "testing/testing.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>

#include <map>
#include <mutex>
#include <set>
#include <variant>

namespace {
// Set by tests to load panel files from elsewhere; empty: the program's folder.
QString g_panelFolder;
// g_panelFolder is written by SetPanelFolder outside askOnGui and read by resolvePanelPath, so
// both go through this lock.
std::mutex g_panelFolderLock;
}  // namespace

void engine::testing::SetPanelFolder(const std::string &folder)
{
    std::lock_guard guard(g_panelFolderLock);
    // An empty folder brings back the default folder.
    g_panelFolder = QString::fromStdString(folder);
}

namespace engine::detail {

namespace {

QString resolvePanelPath(const QString &file)
{
    // An absolute path is used as given. A relative one is joined to the test folder, or when none
    // is set to dataDir(); "main.json" with no test folder becomes dataDir()/main.json.
    if (QDir::isAbsolutePath(file))
        return file;
    QString folder;
    {
        std::lock_guard guard(g_panelFolderLock);
        // Copied under the lock, which is released before any file access.
        folder = g_panelFolder;
    }
    if (folder.isEmpty())
        folder = dataDir();
    return QDir(folder).filePath(file);
}

// Checks a panel object of a panel file whole and reads its controls into
// *controls; returns 0 or a code with the detail in *why.
int validatePanel(const QJsonObject &root, const QJsonObject &panel, const QString &fileName,
                  const QString &dir, std::vector<ControlDescription> *controls, QString *why)
{
    const QString pname = panel.value(QLatin1String("name")).toString();
    // Every message starts with where, as "app.json: MAIN".
    const QString where = fileName + QStringLiteral(": ") + pname;
    for (const char *key : {"width", "height"}) {
        const QJsonValue v = panel.value(QLatin1String(key));
        // Checked before checkKeys so that a negative size, which is still an integer, gets its
        // own message. A missing size is allowed and 0 is accepted.
        if (!v.isUndefined() && (!hasKeyType(v, KeyType::Integer) || v.toInt() < 0)) {
            *why = where + QStringLiteral(": \"%1\" is not a size").arg(QLatin1String(key));
            return UIE_BAD_PANEL_FILE;
        }
    }
    static const std::vector<FileKey> panelKeys = {
        {"resource", KeyType::Integer}, {"name", KeyType::Text},     {"title", KeyType::Text},
        {"top", KeyType::Integer},      {"left", KeyType::Integer},  {"width", KeyType::Integer},
        {"height", KeyType::Integer},   {"menubar", KeyType::Text},  {"callback", KeyType::Text},
        {"backcolor", KeyType::Colour}, {"sizable", KeyType::Bool},  {"titlebar", KeyType::Bool},
        {"movable", KeyType::Bool},     {"frame", KeyType::Bool},    {"controls", KeyType::List},
    };
    if (int rc = checkKeys(panel, panelKeys, where, why); rc < 0)
        return rc;
    const QString pcb = panel.value(QLatin1String("callback")).toString();
    // Only whether the name is known; the callback itself is taken when the panel is built.
    if (!pcb.isEmpty() && !lookupPanelCallback(pcb, nullptr)) {
        *why = where + QStringLiteral(": unknown callback '%1'").arg(pcb);
        return UIE_UNKNOWN_CALLBACK;
    }
    const QString barName = panel.value(QLatin1String("menubar")).toString();
    if (!barName.isEmpty()) {
        bool found = false;
        // Every bar carrying the name is checked, not only the first.
        for (const QJsonValue &b : root.value(QLatin1String("menubars")).toArray()) {
            if (b.toObject().value(QLatin1String("name")).toString() == barName) {
                found = true;
                if (int rc = validateMenuBar(b.toObject(), where + QStringLiteral(": ") + barName,
                                             why);
                    rc < 0)
                    return rc;
            }
        }
        if (!found) {
            *why = where + QStringLiteral(": no menu bar named '%1'").arg(barName);
            return UIE_BAD_PANEL_FILE;
        }
    }
    // seen maps each control number to its name, so a duplicate message names both: "control
    // number 4 used twice (OK, CANCEL)", the first holder before the second.
    std::map<int, QString> seen;
    for (const QJsonValue &cv : panel.value(QLatin1String("controls")).toArray()) {
        // Rejected here because toObject would quietly turn it into an empty object.
        if (!cv.isObject()) {
            *why = where + QStringLiteral(": a control is not an object");
            return UIE_BAD_PANEL_FILE;
        }
        ControlDescription desc;
        // The first control that fails stops the check, with its message left in *why.
        if (int rc = readControlDescription(cv.toObject(), where, dir, &desc, why); rc < 0)
            return rc;
        const int id = desc.id;
        const QString cname = desc.name;
        if (auto it = seen.find(id); it != seen.end()) {
            *why = where + QStringLiteral(": control number %1 used twice (%2, %3)")
                               .arg(id)
                               .arg(it->second, cname);
            return UIE_DUPLICATE_CONTROL;
        }
        seen.emplace(id, cname);
        controls->push_back(std::move(desc));
    }
    // A name that reads another control's text must name one of this panel.
    std::set<QString> names;
    // The names come from every control of the panel, so a "labelfor" or "accessname" may refer to
    // a control later in the file; this is why these checks wait until all controls are read.
    for (const auto &[id, cname] : seen)
        names.insert(cname);
    for (const ControlDescription &desc : *controls) {
        if (const auto *t = std::get_if<TextDesc>(&desc.kind); t && !t->labelFor.isEmpty()
                                                               && !names.count(t->labelFor)) {
            *why = where + QStringLiteral(": ") + desc.name
                   + QStringLiteral(": \"labelfor\" names '%1', not a control of the panel").arg(t->labelFor);
            return UIE_BAD_PANEL_FILE;
        }
        if (!desc.accessName)
            continue;
        // Each control name that the access name template reads must belong to this panel.
        for (const QString &ref : accessTemplateRefs(*desc.accessName))
            if (!names.count(ref)) {
                *why = where + QStringLiteral(": ") + desc.name
                       + QStringLiteral(": \"accessname\" reads '%1', not a control of the panel").arg(ref);
                return UIE_BAD_PANEL_FILE;
            }
    }
    return 0;
}

}  // namespace

}  // namespace engine::detail

using namespace engine::detail;
using engine::fromCp1252;

namespace engine::detail {
namespace {

// One panel of a panel file, read and checked whole, not yet built.
struct PanelSource {
    // The file's whole object, kept so LoadPanel can find the panel's menu bar in it.
    QJsonObject root;
    // The chosen entry of "panels".
    QJsonObject panel;
    // The controls in file order, as validatePanel read them.
    std::vector<ControlDescription> controls;
};

// Reads panel `resource` of `file` into *source. Returns 0, or the code that
// LoadPanel gives for it with its text as the last error.
int readPanelSource(const char *file, int resource, PanelSource *source)
{
    const QString given = engine::fromLocalPath(file);
    const QString path = resolvePanelPath(given);
    QFile f(path);
    // An empty name is reported as not found even when the resolved path alone is a folder. This
    // message gives the full path; the later ones give only the file name.
    if (given.isEmpty() || !QFileInfo(path).isFile())
        return fail(UIE_FILE_NOT_FOUND, QStringLiteral("%1: not found").arg(path));
    // Messages name the file as the program knows it, without the folder.
    const QString fileName = QFileInfo(path).fileName();
    if (!f.open(QIODevice::ReadOnly))
        return fail(UIE_BAD_PANEL_FILE, QStringLiteral("%1: %2").arg(fileName, f.errorString()));
    QJsonParseError err;
    const QJsonDocument doc = QJsonDocument::fromJson(f.readAll(), &err);
    // A file that parses but is not an object, such as a top-level list, is reported with "no
    // object".
    if (err.error != QJsonParseError::NoError || !doc.isObject())
        return fail(UIE_BAD_PANEL_FILE,
                    QStringLiteral("%1: not a panel file (%2 at offset %3)")
                        .arg(fileName,
                             err.error != QJsonParseError::NoError ? err.errorString()
                                                                   : QStringLiteral("no object"))
                        .arg(err.offset));
    source->root = doc.object();
    // The top level may carry only "menubars" and "panels".
    static const std::vector<FileKey> rootKeys = {{"menubars", KeyType::List},
                                                  {"panels", KeyType::List}};
    QString why;
    if (int rc = checkKeys(source->root, rootKeys, fileName, &why); rc < 0)
        return fail(rc, why);
    bool found = false;
    for (const QJsonValue &v : source->root.value(QLatin1String("panels")).toArray()) {
        // toInt(-1) means a panel without "resource" never matches resource 0; the first panel
        // with the number wins.
        if (v.toObject().value(QLatin1String("resource")).toInt(-1) == resource) {
            source->panel = v.toObject();
            found = true;
            break;
        }
    }
    if (!found)
        return fail(UIE_NO_SUCH_RESOURCE,
                    QStringLiteral("%1: no panel with resource %2").arg(fileName).arg(resource));
    // The file's own folder is passed on to readControlDescription.
    const QString dir = QFileInfo(path).absolutePath();
    if (int rc = validatePanel(source->root, source->panel, fileName, dir, &source->controls, &why);
        rc < 0)
        return fail(rc, why);
    return 0;
}

}  // namespace
}  // namespace engine::detail

// Reads and checks a panel just as LoadPanel does, with the same codes and messages, without
// building anything.
int CheckPanel(const char *file, int resource)
{
    return askOnGui([=, file = HeldString(file)]() -> int {
        // The last error is cleared first, so a success leaves none behind.
        setLastError(0, QString());
        PanelSource source;
        return readPanelSource(file, resource, &source);
    });
}

int LoadPanel(int parent, const char *file, int resource)
{
    return askOnGui([=, file = HeldString(file)]() -> int {
        setLastError(0, QString());
        // Parent 0 makes a top-level panel; any other number must be a live panel.
        if (parent && !findPanel(parent))
            return fail(UIE_BAD_HANDLE, QStringLiteral("parent panel %1 does not exist").arg(parent));
        PanelSource source;
        if (int rc = readPanelSource(file, resource, &source); rc < 0)
            return rc;
        const QJsonObject &root = source.root;
        const QJsonObject &panelJson = source.panel;
        const std::vector<ControlDescription> &descs = source.controls;

        // Building starts only once the whole panel has passed its checks, so a bad file never
        // leaves a half-built panel.
        Panel &p = makePanel(parent, newHandle());
        p.name = panelJson.value(QLatin1String("name")).toString();
        // A missing key means true for all four of these.
        p.sizable = panelJson.value(QLatin1String("sizable")).toBool(true);
        p.movable = panelJson.value(QLatin1String("movable")).toBool(true);
        p.titlebar = panelJson.value(QLatin1String("titlebar")).toBool(true);
        p.frameStyle = panelJson.value(QLatin1String("frame")).toBool(true) ? VAL_OUTLINED_FRAME
                                                                            : VAL_NO_FRAME;
        const QString pcb = panelJson.value(QLatin1String("callback")).toString();
        if (!pcb.isEmpty())
            lookupPanelCallback(pcb, &p.callback);
        const QString barName = panelJson.value(QLatin1String("menubar")).toString();
        // The bar was checked with the panel, so buildMenuBar gets one it can trust.
        if (!barName.isEmpty())
            for (const QJsonValue &b : root.value(QLatin1String("menubars")).toArray())
                if (b.toObject().value(QLatin1String("name")).toString() == barName)
                    buildMenuBar(p, b.toObject());
        // The title goes through the public attribute call, which takes a CP1252 string, so it is
        // converted back from the file's text.
        SetPanelAttribute(p.handle, ATTR_TITLE,
                          engine::toCp1252String(panelJson.value(QLatin1String("title")).toString())
                              .c_str());
        SetPanelAttribute(p.handle, ATTR_TITLEBAR_VISIBLE, int(p.titlebar));
        SetPanelAttribute(p.handle, ATTR_FRAME_STYLE, p.frameStyle);
        const QString back = panelJson.value(QLatin1String("backcolor")).toString();
        SetPanelAttribute(p.handle, ATTR_BACKCOLOR,
                          back.isEmpty() ? p.backColor : colorToInt(QColor(back)));
        // Missing keys give a 400 by 300 panel at top 30, left 30.
        applyGeometry(p, panelJson.value(QLatin1String("top")).toInt(30),
                      panelJson.value(QLatin1String("left")).toInt(30),
                      panelJson.value(QLatin1String("height")).toInt(300),
                      panelJson.value(QLatin1String("width")).toInt(400));
        // All controls are created before the buddy pass, since setBuddy needs both the text and
        // its field to exist.
        for (const ControlDescription &desc : descs)
            createControlFromDescription(p, desc);
        // A text beside a field is its label: readers name the field by it.
        for (const ControlDescription &desc : descs)
            if (const auto *t = std::get_if<TextDesc>(&desc.kind); t && !t->labelFor.isEmpty())
                for (const ControlDescription &field : descs)
                    if (field.name == t->labelFor)
                        if (auto *label = qobject_cast<QLabel *>(engineControlWidget(p.handle, desc.id)))
                            label->setBuddy(engineControlWidget(p.handle, field.id));
        // Decorations sit behind every other control, stacked among themselves in
        // file order, so a box drawn inside a group box stays visible.
        for (auto it = descs.rbegin(); it != descs.rend(); ++it)
            if (it->style == CTRL_DECORATION)
                if (QWidget *w = engineControlWidget(p.handle, it->id))
                    w->lower();
        // The new panel's handle is the result of LoadPanel.
        return p.handle;
    });
}
