// tq7xx-sim's command line.
#include "unit.h"

#include <QCommandLineParser>
#include <QRegularExpression>
#include <QStringList>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <sstream>

namespace sim {

namespace {

// Splits on any run of commas, semicolons or whitespace and skips empty pieces, so "70, 72;;74"
// gives 70, 72 and 74. Any piece that is not a finite number, such as "inf" or "x", fails the
// whole text. The values are appended to temps, and a text with no numbers at all is a failure.
bool parseTemps(const QString &text, std::vector<double> &temps)
{
    const QStringList items = text.split(QRegularExpression(QStringLiteral("[,;\\s]+")),
                                         Qt::SkipEmptyParts);
    for (const QString &item : items) {
        bool ok = false;
        const double v = item.toDouble(&ok);
        if (!ok || !std::isfinite(v))
            return false;
        temps.push_back(v);
    }
    return !temps.empty();
}

// Reads the whole file as raw bytes; only a failure to open it counts as an error, so an empty
// file succeeds with an empty out.
bool readFile(const QString &path, std::string &out)
{
    std::ifstream in(path.toLocal8Bit().toStdString(), std::ios::binary);
    if (!in)
        return false;
    std::ostringstream s;
    s << in.rdbuf();
    out = s.str();
    return true;
}

// A whole number from `low` to `high`, nothing around it.
bool wholeNumber(const QString &text, long low, long high, long &value)
{
    bool ok = false;
    value = text.toLong(&ok);
    // toLong fails on text it cannot take as a whole number, and the explicit checks also turn
    // away empty text and a leading space. For example, "7" passes for 1 to 1000, while " 7", "0"
    // and "1001" fail.
    return ok && !text.isEmpty() && !text.front().isSpace() && value >= low && value <= high;
}

// Ties a --fault name to a bool member of Faults through a member pointer, so ReadCommandLine can
// set the flag without a branch per name; what is the help line.
struct FaultName {
    const char *name;
    bool Faults::*flag;
    const char *what;
};

// The help list and the parser both read this table, so an added entry is at once accepted and
// documented. vanish:N is handled apart because it carries a number.
const FaultName kFaults[] = {
    {"silent", &Faults::silent, "answer nothing and send nothing"},
    {"garbage", &Faults::garbage, "send noise before every record"},
    {"split", &Faults::split, "send each record in two halves, 1.5 s apart"},
    {"lowercase", &Faults::lowercase, "write the records' tags in lower case"},
    {"oversize", &Faults::oversize, "make records longer than 400 bytes"},
    {"flood", &Faults::flood, "send records back to back at line rate"},
    {"no-end", &Faults::noEnd, "leave out the records' \"End\" (back to back)"},
    {"bad", &Faults::bad, "send records without \"IR:\""},
    {"partial", &Faults::partial, "send records without \"LAL:\""},
};

QString faultList()
{
    QString text = QStringLiteral("Faults (--fault KIND, as many as wanted):\n");
    for (const FaultName &f : kFaults)
        text += QStringLiteral("  %1  %2\n").arg(QString::fromLatin1(f.name), -10).arg(QString::fromLatin1(f.what));
    text += QStringLiteral("  %1  %2\n").arg(QStringLiteral("vanish:N"), -10)
                .arg(QStringLiteral("close the line after N records (0: at once)"));
    return text;
}

// The parser names the program from the application object; the simulator
// makes none.
QString helpText(const QCommandLineParser &parser)
{
    return parser.helpText().replace(QLatin1String("<executable_name>"), QLatin1String("tq7xx-sim"));
}

}  // namespace

// Returns -1 when the options are complete and the simulator should run, 0 after printing help or
// the version, and 2 after a usage error, which is printed with the help text to stderr. main
// exits with any value that is 0 or more. Options not given keep the values o already holds.
int ReadCommandLine(int argc, char **argv, Options &o)
{
    QStringList arguments;
    // A null argv or zero argc still gives a list, because the parser takes the first entry as the
    // program's name and would otherwise treat a real option as that name.
    for (int i = 0; i < argc && argv && argv[i]; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);
    if (arguments.isEmpty())
        arguments << QStringLiteral("tq7xx-sim");

    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("A simulated TQ7xx thermometer on a pseudo-terminal, published as COM N in "
                       "the port map ($XDG_CONFIG_HOME/tq7xx-access/dosdevices/comN). It prints "
                       "\"ready COMn DEVICE\" once the program can open it."));
    const QCommandLineOption help(QStringList{QStringLiteral("h"), QStringLiteral("help")},
                                  QStringLiteral("Show this help and exit."));
    const QCommandLineOption version(QStringList{QStringLiteral("v"), QStringLiteral("version")},
                                     QStringLiteral("Show the version and exit."));
    const QCommandLineOption com(QStringLiteral("com"),
                                 QStringLiteral("The port number to publish, 1 to 1000 (required)."),
                                 QStringLiteral("N"));
    const QCommandLineOption model(QStringLiteral("model"),
                                   QStringLiteral("The unit's model code (default 753)."),
                                   QStringLiteral("CODE"));
    const QCommandLineOption interval(
        QStringLiteral("interval"), QStringLiteral("Seconds between records, 1 to 3600 (default 1)."),
        QStringLiteral("S"));
    const QCommandLineOption celsius(QStringLiteral("celsius"),
                                     QStringLiteral("The unit measures in Celsius."));
    const QCommandLineOption temps(
        QStringLiteral("temps"),
        QStringLiteral("The temperatures to send, in turn, the last one held (default: a gentle drift)."),
        QStringLiteral("T1,T2,..."));
    const QCommandLineOption tempsFile(QStringLiteral("temps-file"),
                                       QStringLiteral("The temperatures to send, read from F."),
                                       QStringLiteral("F"));
    const QCommandLineOption memoryFile(
        QStringLiteral("memory-file"),
        QStringLiteral("The unit's memory, sent as it stands (default: a dozen readings)."),
        QStringLiteral("F"));
    const QCommandLineOption transmitting(
        QStringLiteral("transmitting"),
        QStringLiteral("Send records from the start, as a unit left transmitting."));
    const QCommandLineOption fault(QStringLiteral("fault"),
                                   QStringLiteral("Misbehave on purpose: see the faults below."),
                                   QStringLiteral("KIND"));
    const QCommandLineOption wireLog(
        QStringLiteral("wire-log"),
        QStringLiteral("Write every byte received (rx) and sent (tx) to F, one chunk a line."),
        QStringLiteral("F"));
    const QCommandLineOption recordLog(
        QStringLiteral("record-log"),
        QStringLiteral("Write each whole record sent to F, one a line, after the steady-clock time "
                       "the write of its last byte (the \"d\" of \"End\") began and its number."),
        QStringLiteral("F"));
    const QCommandLineOption exitOnClose(
        QStringLiteral("exit-on-close"), QStringLiteral("End when the far end closes the port."));
    parser.addOptions({help, version, com, model, interval, celsius, temps, tempsFile, memoryFile,
                       transmitting, fault, wireLog, recordLog, exitOnClose});

    auto usageError = [&](const QString &why) {
        std::fprintf(stderr, "tq7xx-sim: %s\n%s", qPrintable(why), qPrintable(helpText(parser)));
        return 2;
    };
    if (!parser.parse(arguments))
        return usageError(parser.errorText());
    // The simulator takes no plain arguments, so a stray word is an error and is not ignored.
    if (!parser.positionalArguments().isEmpty())
        return usageError(QStringLiteral("unexpected argument \"%1\"").arg(parser.positionalArguments().first()));
    if (parser.isSet(help)) {
        std::printf("%s\n%s", qPrintable(helpText(parser)), qPrintable(faultList()));
        return 0;
    }
    if (parser.isSet(version)) {
        std::printf("tq7xx-sim %s\nQt %s\n", TQ7XX_VERSION, qVersion());
        return 0;
    }

    // One scratch value serves every numeric option in turn; each use follows a successful
    // wholeNumber.
    long n = 0;
    if (!parser.isSet(com))
        return usageError(QStringLiteral("--com is required"));
    if (!wholeNumber(parser.value(com), 1, 1000, n))
        return usageError(QStringLiteral("--com needs a port number from 1 to 1000"));
    o.com = static_cast<int>(n);
    if (parser.isSet(model)) {
        if (!wholeNumber(parser.value(model), 0, 1000000, n))
            return usageError(QStringLiteral("--model needs a model code such as 753"));
        o.model = static_cast<int>(n);
    }
    if (parser.isSet(interval)) {
        if (!wholeNumber(parser.value(interval), 1, 3600, n))
            return usageError(QStringLiteral("--interval needs whole seconds from 1 to 3600"));
        o.interval = static_cast<int>(n);
    }
    o.celsius = parser.isSet(celsius);
    // Counts every occurrence of both options, so "--temps 1 --temps 2" is rejected as firmly as
    // giving --temps with --temps-file.
    const int tempsGiven = int(parser.values(temps).size() + parser.values(tempsFile).size());
    if (tempsGiven > 1)
        return usageError(QStringLiteral("--temps and --temps-file are given once, one or the other"));
    if (parser.isSet(temps) && !parseTemps(parser.value(temps), o.temps))
        return usageError(QStringLiteral("--temps: expected numbers separated by commas"));
    if (parser.isSet(tempsFile)) {
        std::string text;
        if (!readFile(parser.value(tempsFile), text))
            return usageError(QStringLiteral("cannot read %1").arg(parser.value(tempsFile)));
        // A file uses the same separators as --temps, so numbers on separate lines work as well as
        // commas.
        if (!parseTemps(QString::fromLocal8Bit(text.c_str()), o.temps))
            return usageError(QStringLiteral("--temps-file: expected numbers separated by commas"));
    }
    if (parser.isSet(memoryFile)) {
        if (!readFile(parser.value(memoryFile), o.memory))
            return usageError(QStringLiteral("cannot read %1").arg(parser.value(memoryFile)));
        // An empty memory file still sets memoryGiven, so the unit starts with that empty memory
        // and not the built-in one.
        o.memoryGiven = true;
    }
    o.transmitting = parser.isSet(transmitting);
    o.exitOnClose = parser.isSet(exitOnClose);
    if (parser.isSet(wireLog))
        o.wireLog = parser.value(wireLog).toLocal8Bit().toStdString();
    if (parser.isSet(recordLog))
        o.recordLog = parser.value(recordLog).toLocal8Bit().toStdString();
    // Each --fault gives one kind. Flags accumulate, a repeated kind does nothing more, and a
    // later vanish:N replaces an earlier one. mid(7) drops the "vanish:" prefix, so "vanish:3"
    // closes the line after three records and "vanish:0" closes it at once.
    for (const QString &kind : parser.values(fault)) {
        bool known = false;
        for (const FaultName &f : kFaults)
            if (kind == QLatin1String(f.name)) {
                o.faults.*f.flag = true;
                known = true;
            }
        if (!known && kind.startsWith(QLatin1String("vanish:"))
            && wholeNumber(kind.mid(7), 0, 1000000000, n)) {
            o.faults.vanishAfter = static_cast<int>(n);
            known = true;
        }
        if (!known)
            return usageError(QStringLiteral("unknown fault %1").arg(kind));
    }
    // -1 tells main that parsing is done and the run goes ahead with o.
    return -1;
}

}  // namespace sim
