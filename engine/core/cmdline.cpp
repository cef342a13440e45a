// The command line of the program: QCommandLineParser over the raw
// arguments, before any application object exists (a QApplication would need
// a display just to print --help).

#include "engine/cmdline.h"

#include "core/identity.h"
#include "core/resourcedir.h"

#include <QCommandLineParser>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QFileInfo>
#include <QIcon>
#include <QStandardPaths>
#include <QStringList>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>
#include <unistd.h>

namespace {

// The options QGuiApplication, QApplication and the X11 platform take out of
// argv themselves. The parser must know them so as not to call them unknown;
// it leaves them in argv for the application object.
const char *const kQtValueOptions[] = {
    "platform", "platformpluginpath", "platformtheme", "plugin", "qwindowgeometry",
    "qwindowicon", "qwindowtitle", "session", "display", "geometry", "title", "icon", "name",
    "style", "stylesheet", "qmljsdebugger", "dialogs",
};
// Value-less Qt options; like the value options they are added hidden, so the help text leaves
// them out.
const char *const kQtFlagOptions[] = {"reverse", "widgetcount", "sync", "nograb", "dograb",
                                      "testability"};

// The parser names the program from the application object, which does not
// exist yet.
QString helpText(const QCommandLineParser &parser, const QString &program)
{
    return parser.helpText().replace(QLatin1String("<executable_name>"), program);
}

// Writes "program: reason" and then the full help to stderr; every caller then returns 2.
void printUsageError(const QCommandLineParser &parser, const QString &program, const QString &why)
{
    std::fprintf(stderr, "%s: %s\n%s", qPrintable(program), qPrintable(why),
                 qPrintable(helpText(parser, program)));
}

// Makes `dir` (with its parents) and moves into it; on failure says why.
bool enterFolder(const QString &program, const QString &dir)
{
    // encodeName gives the bytes the file system expects, which both std::filesystem and chdir
    // receive.
    const QByteArray path = QFile::encodeName(dir);
    std::error_code error;
    std::filesystem::create_directories(std::filesystem::path(path.toStdString()), error);
    // An error only counts if the path is still not a directory afterwards, so a folder that
    // exists despite the error is accepted.
    if (error && !std::filesystem::is_directory(std::filesystem::path(path.toStdString()))) {
        std::fprintf(stderr, "%s: cannot create the working folder %s: %s\n", qPrintable(program),
                     path.constData(), error.message().c_str());
        return false;
    }
    // chdir moves the whole process, so every relative name opened later resolves inside this
    // folder.
    if (chdir(path.constData()) != 0) {
        std::fprintf(stderr, "%s: cannot work in %s: %s\n", qPrintable(program), path.constData(),
                     std::strerror(errno));
        return false;
    }
    return true;
}

// Set by SetDesktopFileName and read by applyDesktopIdentity and applyWindowIcon.
QString g_desktopFileName;
// Absolute, file-system-encoded names from the last ReadCommandLine; CommandLineFile returns
// pointers into it.
std::vector<std::string> g_files;

}  // namespace

// Returns 2 on a usage error, 0 after printing help or the version, and -1 when the program should
// go on. For example, "prog -C out a.csv" records a.csv as absolute, moves into out and returns
// -1.
int ReadCommandLine(int argc, char *argv[], const char *program, const char *version,
                    const char *summary)
{
    const QString name = QString::fromUtf8(program ? program : "");
    QStringList arguments;
    // Stops at the first null entry even if argc is larger.
    for (int i = 0; i < argc && argv && argv[i]; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);
    // The parser takes the first argument as the program's name, so an empty argv gets the given
    // name.
    if (arguments.isEmpty())
        arguments << name;

    QCommandLineParser parser;
    // Qt's own options are single-dash words (-platform, -style).
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    parser.setApplicationDescription(
        QString::fromUtf8(summary ? summary : "")
        + QStringLiteral("\n\nQt's own options (-platform NAME, -style NAME, -display HOST:N ...) "
                         "are accepted too."));
    const QCommandLineOption help(QStringList{QStringLiteral("h"), QStringLiteral("help")},
                                  QStringLiteral("Show this help and exit."));
    const QCommandLineOption showVersion(QStringList{QStringLiteral("v"), QStringLiteral("version")},
                                         QStringLiteral("Show the version and exit."));
    const QCommandLineOption directory(
        QStringList{QStringLiteral("C"), QStringLiteral("directory")},
        QStringLiteral("Work in DIR, made if missing: the event log (hist.dat), the chart data "
                       "log (localfile.txt) and the print file go there."),
        QStringLiteral("DIR"));
    const QCommandLineOption dataHome(
        QStringLiteral("data-home"),
        QStringLiteral("Work in $XDG_DATA_HOME/%1 (~/.local/share/%1), made if missing; the "
                       "menu entry starts the program so.")
            .arg(name));
    parser.addPositionalArgument(QStringLiteral("FILE.csv"),
                                 QStringLiteral("A run's CSV file to open in a review window of its own."),
                                 QStringLiteral("[FILE.csv...]"));
    parser.addOption(help);
    parser.addOption(showVersion);
    parser.addOption(directory);
    parser.addOption(dataHome);
    // Given a value name, "-style Fusion" consumes Fusion, so it is not taken as a FILE.csv.
    for (const char *qtOption : kQtValueOptions) {
        QCommandLineOption option(QString::fromLatin1(qtOption), QString(), QStringLiteral("value"));
        option.setFlags(QCommandLineOption::HiddenFromHelp);
        parser.addOption(option);
    }
    for (const char *qtOption : kQtFlagOptions) {
        QCommandLineOption option(QString::fromLatin1(qtOption), QString());
        option.setFlags(QCommandLineOption::HiddenFromHelp);
        parser.addOption(option);
    }

    // parse() neither prints nor exits; unknown options and missing values come back through
    // errorText.
    if (!parser.parse(arguments)) {
        printUsageError(parser, name, parser.errorText());
        return 2;
    }
    // Cleared so that a second call does not add to the first call's files.
    g_files.clear();
    // Checked before help, so an empty name fails with 2 even when -h is given.
    for (const QString &file : parser.positionalArguments()) {
        if (file.isEmpty()) {
            printUsageError(parser, name, QStringLiteral("an empty file name"));
            return 2;
        }
        // Made absolute here: -C changes the folder a relative name means.
        g_files.push_back(QFile::encodeName(QFileInfo(file).absoluteFilePath()).toStdString());
    }
    // Help wins when both -h and -v are given.
    if (parser.isSet(help)) {
        std::fputs(qPrintable(helpText(parser, name)), stdout);
        return 0;
    }
    if (parser.isSet(showVersion)) {
        std::printf("%s %s\nQt %s\n", qPrintable(name), version ? version : "", qVersion());
        return 0;
    }
    // Rejected before any folder is made or entered.
    if (parser.isSet(directory) && parser.isSet(dataHome)) {
        printUsageError(parser, name, QStringLiteral("-C and --data-home name two working folders"));
        return 2;
    }
    QString folder;
    if (parser.isSet(directory)) {
        // With -C given more than once, the last value wins.
        folder = parser.values(directory).constLast();
        if (folder.isEmpty()) {
            printUsageError(parser, name, QStringLiteral("-C needs a folder"));
            return 2;
        }
    } else if (parser.isSet(dataHome)) {
        // Empty when no writable home location is known.
        folder = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
        if (folder.isEmpty()) {
            std::fprintf(stderr, "%s: no home folder to keep the files in\n", qPrintable(name));
            return 2;
        }
        folder = QDir(folder).filePath(name);
    }
    // With neither option, the process stays in its current folder.
    if (!folder.isEmpty() && !enterFolder(name, folder))
        return 2;
    return -1;
}

int CommandLineFileCount(void)
{
    return int(g_files.size());
}

const char *CommandLineFile(int index)
{
    // Null when out of range; a pointer is only good until the next ReadCommandLine clears the
    // list.
    return index >= 0 && index < int(g_files.size()) ? g_files[std::size_t(index)].c_str() : nullptr;
}

void SetDesktopFileName(const char *id)
{
    // Null gives an empty id, which leaves the desktop name and icon untouched.
    g_desktopFileName = QString::fromUtf8(id ? id : "");
}

namespace engine::detail {

namespace {
bool g_iconPending = false;   // GUI thread
}  // namespace

void applyDesktopIdentity()
{
    // With no id, neither the desktop file name nor the window icon is set.
    if (g_desktopFileName.isEmpty())
        return;
    QGuiApplication::setDesktopFileName(g_desktopFileName);
    // The icon is left to applyWindowIcon, which RunUserInterface calls before its loop starts.
    g_iconPending = true;
}

void applyWindowIcon()
{
    if (!g_iconPending)
        return;
    // Cleared first, so the icon is set once for each applyDesktopIdentity.
    g_iconPending = false;
    // Where the theme lacks it (a tree unpacked outside the icon theme's
    // folders, the build tree), the copy among the program's files.
    const QIcon fallback(QDir(dataDir()).filePath(g_desktopFileName + QStringLiteral(".png")));
    QGuiApplication::setWindowIcon(QIcon::fromTheme(g_desktopFileName, fallback));
}

}  // namespace engine::detail
