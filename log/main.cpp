// tq7xx-log: reads a TQ7xx unit on a machine without a display. Data goes to
// stdout when asked for with "-", messages to stderr. Exit status: 0 done,
// 1 the unit, the port or a file failed, 2 a usage error, 3 readings lost to
// the broker.
#include "logger.h"

#include "files/userfile.h"
#include "publish/publisher.h"

#include <QCoreApplication>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <optional>
#include <utility>
#include <string>
#include <vector>

namespace {

// Printed after every usage error and before the help text.
const char kUsage[] =
    "Usage: tq7xx-log probe (--com N | --device PATH)\n"
    "       tq7xx-log run (--com N | --device PATH) [--interval S] [--csv FILE|-]\n"
    "                 [--mqtt HOST[:PORT] [--topic PREFIX] [--tls [--cafile FILE]]\n"
    "                  [--user NAME [--password-file FILE]] [--store DIR]\n"
    "                  [--keep-days N] [--grace D] [--homeassistant]] [--duration D]\n"
    "       tq7xx-log download (--com N | --device PATH) FILE\n"
    "       tq7xx-log --help | --version\n";

// Printed only after kUsage, for --help or -h.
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
    "  --mqtt HOST[:PORT] publish to this MQTT broker (port 1883 unless given);\n"
    "                     an IPv6 address with a port in brackets: [::1]:1883\n"
    "  --topic PREFIX     topic prefix, no + or # (tq7xx/<host name>/<unit> unless\n"
    "                     given; <unit> is COM<n>, or with --device the device's\n"
    "                     /dev/serial/by-id name where it has one, else its own)\n"
    "  --tls              connect to the broker over TLS (usually port 8883)\n"
    "  --cafile FILE      the authorities to trust, PEM (the system's unless given)\n"
    "  --user NAME        the user name at the broker\n"
    "  --password-file FILE\n"
    "                     the password: the first line of FILE; without this\n"
    "                     option, TQ7XX_MQTT_PASSWORD in the environment\n"
    "  --store DIR        keep readings there until the broker confirms them; the\n"
    "                     next run on the unit sends what is left first\n"
    "                     ($STATE_DIRECTORY/<unit> under systemd, else\n"
    "                     $XDG_STATE_HOME/tq7xx-log/<unit> or ~/.local/state/...)\n"
    "  --keep-days N      drop unconfirmed readings older than N days (1)\n"
    "  --grace D          at the end, try the broker for up to D (10s) before\n"
    "                     leaving what is unconfirmed in the store\n"
    "  --homeassistant    publish Home Assistant discovery for the unit\n"
    "  --duration D       end the run after D seconds (suffix s, m, h or d)\n"
    "  -h, --help         this text\n"
    "  -V, --version      the version\n"
    "\n"
    "Exit status: 0 done (every reading published, or kept in the store for the\n"
    "next run), 1 the unit, the port or a file failed, 2 a usage error, 3\n"
    "readings were dropped, or the broker could never be reached.\n";

// Every command-line mistake leaves through here with status 2, the usage error of the exit status
// list.
int UsageError(const std::string &text)
{
    std::fprintf(stderr, "tq7xx-log: %s\n%s", text.c_str(), kUsage);
    return 2;
}

// Decimal only; strtol skips leading spaces and takes a sign, so " 5" and "+5" pass, while "5x",
// "", or any out-of-range value give nullopt, e.g. "65536" with high 65535.
std::optional<long> WholeNumber(const std::string &text, long low, long high)
{
    if (text.empty())
        return std::nullopt;
    char *end = nullptr;
    // strtol sets errno only on overflow, so it is cleared first to tell ERANGE from a stale
    // value.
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
    // One trailing suffix at most sets the scale: "15m" leaves "15" with scale 60, giving 900
    // seconds; no suffix means seconds.
    double scale = 1;
    std::string number = text;
    switch (text.back()) {
    case 's': scale = 1; number.pop_back(); break;
    case 'm': scale = 60; number.pop_back(); break;
    case 'h': scale = 3600; number.pop_back(); break;
    case 'd': scale = 86400; number.pop_back(); break;
    default: break;
    }
    // Only digits and dots remain, which rules out signs, spaces, exponents, "inf" and "nan"
    // before strtod sees the text.
    if (number.empty() || number.find_first_not_of("0123456789.") != std::string::npos)
        return std::nullopt;
    char *end = nullptr;
    const double value = std::strtod(number.c_str(), &end);
    // "1.2.3" stops strtod at the second dot and fails here; !(value > 0) rejects zero, so "0"
    // needs Grace; the cap keeps the result at or below 1e9 seconds.
    if (*end != '\0' || !(value > 0) || value * scale > 1e9)
        return std::nullopt;
    return value * scale;
}

// Seconds, as Duration, and also "0".
std::optional<double> Grace(const std::string &text)
{
    // Only these two spellings give zero; "0m" or "0.0" still reach Duration and are rejected.
    if (text == "0" || text == "0s")
        return 0.0;
    return Duration(text);
}

// A number of days, fractions allowed: "1", "0.5", "30".
std::optional<double> Days(const std::string &text)
{
    // The same digits-and-dots filter as Duration, without units; the accepted range is above 0
    // and up to 3650.
    if (text.empty() || text.find_first_not_of("0123456789.") != std::string::npos)
        return std::nullopt;
    char *end = nullptr;
    const double value = std::strtod(text.c_str(), &end);
    if (*end != '\0' || !(value > 0) || value > 3650)
        return std::nullopt;
    return value;
}

// "host", "host:port", "[v6]", "[v6]:port", or a bare IPv6 address (more
// than one colon, so no port). False when the port is not 1..65535.
bool BrokerAddress(const std::string &text, std::string *host, int *port)
{
    std::string rest;
    // `text` must not be empty, which main ensures; *port is left unchanged when no port is
    // written, so the caller's default of 1883 stands.
    if (text.front() == '[') {
        const size_t close = text.find(']');
        // "[]" holds no host (close == 1) and is refused; "[::1]:8883" gives host "::1" and port
        // 8883.
        if (close == std::string::npos || close == 1)
            return false;
        *host = text.substr(1, close - 1);
        rest = text.substr(close + 1);
        if (rest.empty())
            return true;
        if (rest[0] != ':')
            return false;
        rest.erase(0, 1);
    } else {
        // Zero or more than one colon means the whole text is the host, so "fe80::1" has no port.
        const size_t colon = text.rfind(':');
        if (colon == std::string::npos || text.find(':') != colon) {
            *host = text;
            return true;
        }
        // ":1883" has no host; "broker:" fails below because the port is empty.
        if (colon == 0)
            return false;
        *host = text.substr(0, colon);
        rest = text.substr(colon + 1);
    }
    const auto n = WholeNumber(rest, 1, 65535);
    if (!n)
        return false;
    *port = static_cast<int>(*n);
    return true;
}

// What a topic level may hold here: the name of a unit, made safe.
std::string TopicSafe(const std::string &name)
{
    // Each byte that is not an ASCII letter, digit, '-', '_' or '.' becomes '_', so '/', '+', '#'
    // and spaces cannot add topic levels or wildcards: "ttyUSB 0" becomes "ttyUSB_0".
    std::string out;
    for (char c : name) {
        const bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                          c == '_' || c == '.';
        out += keep ? c : '_';
    }
    // Names that are empty, "." or ".." fall back to "unit", since they would not make a usable
    // topic level or store folder name.
    return out.empty() || out == "." || out == ".." ? "unit" : out;
}

// The name a device keeps from boot to boot and port to port: its link in
// /dev/serial/by-id when it is one or has one, else its own name.
std::string StableDeviceName(const std::string &device)
{
    const std::string byId = "/dev/serial/by-id";
    const size_t slash = device.find_last_of('/');
    const std::string base = slash == std::string::npos ? device : device.substr(slash + 1);
    // A path already inside /dev/serial/by-id is used by its own last component, without resolving
    // it.
    if (device.rfind(byId + "/", 0) == 0)
        return base;
    // Otherwise the device is resolved, and every by-id link that resolves to the same target is a
    // candidate.
    char *target = ::realpath(device.c_str(), nullptr);
    if (target) {
        if (DIR *dir = ::opendir(byId.c_str())) {
            std::string found;
            while (const dirent *e = ::readdir(dir)) {
                // Skips ".", ".." and hidden entries.
                if (e->d_name[0] == '.')
                    continue;
                char *linked = ::realpath((byId + "/" + e->d_name).c_str(), nullptr);
                // When several links point to one device, the lexically smallest name wins, so the
                // choice does not depend on readdir order.
                if (linked && std::strcmp(linked, target) == 0 && (found.empty() || found > e->d_name))
                    found = e->d_name;
                std::free(linked);
            }
            ::closedir(dir);
            if (!found.empty()) {
                std::free(target);
                return found;
            }
        }
        std::free(target);
    }
    // No matching link, no by-id folder, or a path that does not resolve: the device's last path
    // component.
    return base;
}

// The unit's store: the service's state folder, else the user's.
std::string DefaultStore(const std::string &unitName)
{
    // Only absolute paths count; with "/var/lib/a:/var/lib/b" and unit COM3 the result is
    // "/var/lib/a/COM3".
    if (const char *state = std::getenv("STATE_DIRECTORY"); state && state[0] == '/') {
        // systemd may list several, separated by colons: the first is ours.
        std::string first = state;
        first = first.substr(0, first.find(':'));
        return first + "/" + unitName;
    }
    if (const char *state = std::getenv("XDG_STATE_HOME"); state && state[0] == '/')
        return std::string(state) + "/tq7xx-log/" + unitName;
    if (const char *home = std::getenv("HOME"); home && home[0] == '/')
        return std::string(home) + "/.local/state/tq7xx-log/" + unitName;
    // Empty when none of the three variables gives an absolute path.
    return "";
}

// A password file is at most this long; its first line is the password.
constexpr size_t kPasswordFileBound = 4096;

// The password from `file` when one is given, else from the environment:
// never from the command line, where any user could read it in ps. False,
// with the reason said, when the file cannot be read.
bool ReadPassword(const std::string &file, std::string *password)
{
    // Cleared first so a failed read or an unset variable leaves no previous value.
    password->clear();
    if (file.empty()) {
        if (const char *env = std::getenv("TQ7XX_MQTT_PASSWORD"))
            *password = env;
        return true;
    }
    std::string text;
    // Reads at most kPasswordFileBound bytes; EFBIG means the file is larger, reported as such
    // instead of through strerror.
    const int error = userfile::ReadRegular(file, text, kPasswordFileBound);
    if (error != 0) {
        std::fprintf(stderr, "tq7xx-log: cannot read the password file %s: %s\n", file.c_str(),
                     error == EFBIG ? "larger than 4 KiB" : std::strerror(error));
        return false;
    }
    // Only the first line counts; with no newline the whole text is kept, and a trailing CR from a
    // CRLF file is dropped.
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
    // Help and version win wherever they appear, even as an option's value: "run --csv -h" prints
    // the help.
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
    // Run-only options given to probe or download are not matched and fall through to the
    // unknown-option error.
    for (size_t i = 1; i < args.size(); ++i) {
        const std::string &a = args[i];
        // Consumes the next argument as the value and advances i past it; false when the option is
        // last.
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
            // A repeated --device or --com overwrites the earlier one; only the presence of both
            // kinds is checked below.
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
            if (!BrokerAddress(v, &run.mqttHost, &run.mqttPort))
                return UsageError("--mqtt takes HOST[:PORT] or [IPv6]:PORT, not '" + v + "'");
        } else if (command == "run" && a == "--topic") {
            if (!value(&v) || v.empty())
                return UsageError("--topic needs a prefix");
            // The broker would refuse every message to it, one by one.
            if (v.find_first_of("+#") != std::string::npos)
                return UsageError("--topic takes a prefix without the wildcards + and #, not '" + v + "'");
            run.topic = v;
        } else if (command == "run" && a == "--store") {
            if (!value(&v) || v.empty())
                return UsageError("--store needs a folder");
            run.storeFolder = v;
        } else if (command == "run" && a == "--keep-days") {
            if (!value(&v))
                return UsageError("--keep-days needs a number of days");
            const auto d = Days(v);
            if (!d)
                return UsageError("--keep-days takes days from 0 to 3650, not '" + v + "'");
            run.keepDays = *d;
        } else if (command == "run" && a == "--grace") {
            if (!value(&v))
                return UsageError("--grace needs a time");
            const auto d = Grace(v);
            if (!d || *d > 3600)
                return UsageError("--grace takes seconds up to an hour (or 0, 2m), not '" + v + "'");
            run.graceSeconds = *d;
        } else if (command == "run" && a == "--homeassistant") {
            run.homeAssistant = true;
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
    // Both or neither given are both errors.
    if (comGiven == !run.port.device.empty())
        return UsageError("give one of --com N and --device PATH");
    // download needs exactly one operand and the others none; operands[0] is read only when
    // non-empty.
    if (command == "download" ? operands.size() != 1 : !operands.empty())
        return UsageError(command == "download" ? "download needs one FILE"
                                                : "unexpected argument '" + operands[0] + "'");

    // TLS and login options mean nothing without a broker, and are refused rather than ignored.
    if (run.mqttHost.empty() && (run.tls || !run.caFile.empty() || !run.user.empty() || !passwordFile.empty()))
        return UsageError("--tls, --cafile, --user and --password-file go with --mqtt");
    if (!run.caFile.empty() && !run.tls)
        return UsageError("--cafile goes with --tls");
    if (!passwordFile.empty() && run.user.empty())
        return UsageError("--password-file goes with --user");
    const bool publishOnly = !run.topic.empty() || !run.storeFolder.empty() || run.homeAssistant;
    if (run.mqttHost.empty() && publishOnly)
        return UsageError("--topic, --store and --homeassistant go with --mqtt");
    // The CA file is opened and one byte read, so a missing, unreadable or empty file is a usage
    // error before the unit is started.
    if (!run.caFile.empty()) {
        // Known now, so said now: not as a refused connection once the run
        // has started the unit.
        const int fd = userfile::OpenRegular(run.caFile, O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            return UsageError("cannot read the CA file " + run.caFile + ": " + std::strerror(errno));
        char byte;
        const bool readable = ::read(fd, &byte, 1) == 1;
        const int error = errno;
        ::close(fd);
        // A read that returns no byte, with errno 0 or EAGAIN, is reported as an empty file.
        if (!readable)
            return UsageError("cannot read the CA file " + run.caFile + ": " +
                              (error == 0 || error == EAGAIN ? std::string("empty") : std::strerror(error)));
    }
    // The password is read only with --user; a failure here is a file error, status 1, with the
    // reason already printed.
    if (!run.user.empty() && !ReadPassword(passwordFile, &run.password))
        return 1;

    // "COM3" for a numbered port, else the device's stable name made topic-safe, e.g. a by-id link
    // name.
    run.unitName = run.port.device.empty() ? "COM" + std::to_string(run.port.com)
                                           : TopicSafe(StableDeviceName(run.port.device));
    if (!run.mqttHost.empty()) {
        // The host name is made topic-safe too; the client id combines host and unit, so two
        // loggers on one machine keep distinct ids.
        const std::string host = TopicSafe(publish::localHostName());
        if (run.topic.empty())
            run.topic = "tq7xx/" + host + "/" + run.unitName;
        run.clientId = "tq7xx-" + host + "-" + run.unitName;
        if (run.storeFolder.empty())
            run.storeFolder = DefaultStore(run.unitName);
    }

    // Created for every command, since Run's timers and event loop need the application instance.
    QCoreApplication app(argc, argv);
    if (command == "probe")
        return logger::Probe(run.port);
    if (command == "download")
        return logger::Download(run.port, operands[0]);
    return logger::Run(run);
}
