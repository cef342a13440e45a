// tq7xx-log: reads a TQ7xx unit on a machine without a display. Data goes to
// stdout when asked for with "-", messages to stderr. Exit status: 0 done,
// 1 the unit, the port or a file failed, 2 a usage error.
#include "logger.h"

#include "files/userfile.h"

#include <QCoreApplication>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <utility>
#include <string>
#include <vector>

namespace {

const char kUsage[] =
    "Usage: tq7xx-log probe (--com N | --device PATH)\n"
    "       tq7xx-log run (--com N | --device PATH) [--interval S] [--csv FILE|-]\n"
    "                 [--mqtt HOST[:PORT] [--topic PREFIX] [--tls [--cafile FILE]]\n"
    "                  [--user NAME [--password-file FILE]]] [--duration D]\n"
    "       tq7xx-log download (--com N | --device PATH) FILE\n"
    "       tq7xx-log --help | --version\n";

const char kHelp[] =
    "\n"
    "Commands:\n"
    "  probe      look for the unit once and print its record as JSON\n"
    "  run        start the unit and log every record until SIGINT, SIGTERM\n"
    "             or the duration; the unit is stopped at the end\n"
    "  download   save the unit's memory to FILE\n"
    "\n"
    "Options:\n"
    "  --com N            the port COMN of the port map\n"
    "  --device PATH      the serial device itself (/dev/ttyUSB0)\n"
    "  --interval S       the unit's print interval in seconds, set before the start\n"
    "  --csv FILE|-       append one CSV row per record to FILE, or write to stdout\n"
    "  --mqtt HOST[:PORT] publish to this MQTT broker (port 1883 unless given)\n"
    "  --topic PREFIX     topic prefix (tq7xx/<host name>/COM<n> unless given)\n"
    "  --tls              connect to the broker over TLS (usually port 8883)\n"
    "  --cafile FILE      the authorities to trust, PEM (the system's unless given)\n"
    "  --user NAME        the user name at the broker\n"
    "  --password-file FILE\n"
    "                     the password: the first line of FILE; without this\n"
    "                     option, TQ7XX_MQTT_PASSWORD in the environment\n"
    "  --duration D       end the run after D seconds (suffix s, m, h or d)\n"
    "  -h, --help         this text\n"
    "  -V, --version      the version\n";

int UsageError(const std::string &text)
{
    std::fprintf(stderr, "tq7xx-log: %s\n%s", text.c_str(), kUsage);
    return 2;
}

std::optional<long> WholeNumber(const std::string &text, long low, long high)
{
    if (text.empty())
        return std::nullopt;
    char *end = nullptr;
    errno = 0;
    const long n = std::strtol(text.c_str(), &end, 10);
    if (errno != 0 || *end != '\0' || n < low || n > high)
        return std::nullopt;
    return n;
}

// Seconds, with an optional unit: "90", "90s", "15m", "2h", "1d".
std::optional<double> Duration(const std::string &text)
{
    if (text.empty())
        return std::nullopt;
    double scale = 1;
    std::string number = text;
    switch (text.back()) {
    case 's': scale = 1; number.pop_back(); break;
    case 'm': scale = 60; number.pop_back(); break;
    case 'h': scale = 3600; number.pop_back(); break;
    case 'd': scale = 86400; number.pop_back(); break;
    default: break;
    }
    if (number.empty() || number.find_first_not_of("0123456789.") != std::string::npos)
        return std::nullopt;
    char *end = nullptr;
    const double value = std::strtod(number.c_str(), &end);
    if (*end != '\0' || !(value > 0) || value * scale > 1e9)
        return std::nullopt;
    return value * scale;
}

// A password file is at most this long; its first line is the password.
constexpr size_t kPasswordFileBound = 4096;

// The password from `file` when one is given, else from the environment:
// never from the command line, where any user could read it in ps. False,
// with the reason said, when the file cannot be read.
bool ReadPassword(const std::string &file, std::string *password)
{
    password->clear();
    if (file.empty()) {
        if (const char *env = std::getenv("TQ7XX_MQTT_PASSWORD"))
            *password = env;
        return true;
    }
    std::string text;
    const int error = userfile::ReadRegular(file, text, kPasswordFileBound);
    if (error != 0) {
        std::fprintf(stderr, "tq7xx-log: cannot read the password file %s: %s\n", file.c_str(),
                     error == EFBIG ? "larger than 4 KiB" : std::strerror(error));
        return false;
    }
    text = text.substr(0, text.find('\n'));
    if (!text.empty() && text.back() == '\r')
        text.pop_back();
    *password = std::move(text);
    return true;
}

}  // namespace

int main(int argc, char **argv)
{
    std::vector<std::string> args(argv + 1, argv + argc);
    for (const std::string &a : args) {
        if (a == "--help" || a == "-h") {
            std::printf("%s%s", kUsage, kHelp);
            return 0;
        }
        if (a == "--version" || a == "-V") {
            std::printf("tq7xx-log %s\n", TQ7XX_LOG_VERSION);
            return 0;
        }
    }
    if (args.empty())
        return UsageError("a command is needed");
    const std::string command = args[0];
    if (command != "probe" && command != "run" && command != "download")
        return UsageError("unknown command '" + command + "'");

    logger::RunOptions run;
    std::vector<std::string> operands;
    bool comGiven = false;
    std::string passwordFile;
    for (size_t i = 1; i < args.size(); ++i) {
        const std::string &a = args[i];
        auto value = [&](std::string *out) {
            if (i + 1 >= args.size())
                return false;
            *out = args[++i];
            return true;
        };
        std::string v;
        if (a == "--com") {
            if (!value(&v))
                return UsageError("--com needs a port number");
            const auto n = WholeNumber(v, 1, 1000);
            if (!n)
                return UsageError("--com takes a number from 1 to 1000, not '" + v + "'");
            run.port.com = static_cast<int>(*n);
            comGiven = true;
        } else if (a == "--device") {
            if (!value(&v) || v.empty())
                return UsageError("--device needs a path");
            run.port.device = v;
        } else if (command == "run" && a == "--interval") {
            if (!value(&v))
                return UsageError("--interval needs seconds");
            const auto n = WholeNumber(v, 1, 3600);
            if (!n)
                return UsageError("--interval takes whole seconds from 1 to 3600, not '" + v + "'");
            run.interval = static_cast<int>(*n);
        } else if (command == "run" && a == "--csv") {
            if (!value(&v) || v.empty())
                return UsageError("--csv needs a file name or -");
            run.csv = v;
        } else if (command == "run" && a == "--mqtt") {
            if (!value(&v) || v.empty())
                return UsageError("--mqtt needs HOST[:PORT]");
            const size_t colon = v.rfind(':');
            if (colon != std::string::npos && v.find(':') == colon) {
                const auto port = WholeNumber(v.substr(colon + 1), 1, 65535);
                if (!port || colon == 0)
                    return UsageError("--mqtt takes HOST[:PORT], not '" + v + "'");
                run.mqttPort = static_cast<int>(*port);
                run.mqttHost = v.substr(0, colon);
            } else {
                run.mqttHost = v;
            }
        } else if (command == "run" && a == "--topic") {
            if (!value(&v) || v.empty())
                return UsageError("--topic needs a prefix");
            run.topic = v;
        } else if (command == "run" && a == "--tls") {
            run.tls = true;
        } else if (command == "run" && a == "--cafile") {
            if (!value(&v) || v.empty())
                return UsageError("--cafile needs a file name");
            run.caFile = v;
        } else if (command == "run" && a == "--user") {
            if (!value(&v) || v.empty())
                return UsageError("--user needs a name");
            run.user = v;
        } else if (command == "run" && a == "--password-file") {
            if (!value(&v) || v.empty())
                return UsageError("--password-file needs a file name");
            passwordFile = v;
        } else if (command == "run" && a == "--duration") {
            if (!value(&v))
                return UsageError("--duration needs a time");
            const auto d = Duration(v);
            if (!d)
                return UsageError("--duration takes seconds (or 15m, 2h, 1d), not '" + v + "'");
            run.duration = *d;
        } else if (a.size() > 1 && a[0] == '-') {
            return UsageError("unknown option '" + a + "' for " + command);
        } else {
            operands.push_back(a);
        }
    }
    if (comGiven == !run.port.device.empty())
        return UsageError("give one of --com N and --device PATH");
    if (command == "download" ? operands.size() != 1 : !operands.empty())
        return UsageError(command == "download" ? "download needs one FILE"
                                                : "unexpected argument '" + operands[0] + "'");

    if (run.mqttHost.empty() && (run.tls || !run.caFile.empty() || !run.user.empty() || !passwordFile.empty()))
        return UsageError("--tls, --cafile, --user and --password-file go with --mqtt");
    if (!run.caFile.empty() && !run.tls)
        return UsageError("--cafile goes with --tls");
    if (!passwordFile.empty() && run.user.empty())
        return UsageError("--password-file goes with --user");
    if (!run.user.empty() && !ReadPassword(passwordFile, &run.password))
        return 1;

    QCoreApplication app(argc, argv);
    if (command == "probe")
        return logger::Probe(run.port);
    if (command == "download")
        return logger::Download(run.port, operands[0]);
    return logger::Run(run);
}
