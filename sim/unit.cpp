#include "unit.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

namespace sim {

namespace {

// A built-in memory: a dozen stored readings, one a line. It holds no 'd', so
// the program's event character never fires in the middle of a download.
const char *const kBuiltInMemory =
    "MEM,TQ7xx,12\r\n"
    "01,03/14/2024,10:00:01,IR,75,F,E,0.95\r\n"
    "02,03/14/2024,10:00:11,IR,76,F,E,0.95\r\n"
    "03,03/14/2024,10:00:21,IR,76,F,E,0.95\r\n"
    "04,03/14/2024,10:00:31,IR,77,F,E,0.95\r\n"
    "05,03/14/2024,10:00:41,IR,78,F,E,0.95\r\n"
    "06,03/14/2024,10:00:51,IR,77,F,E,0.95\r\n"
    "07,03/14/2024,10:01:01,IR,75,F,E,0.95\r\n"
    "08,03/14/2024,10:01:11,IR,74,F,E,0.95\r\n"
    "09,03/14/2024,10:01:21,IR,74,F,E,0.95\r\n"
    "10,03/14/2024,10:01:31,IR,73,F,E,0.95\r\n"
    "11,03/14/2024,10:01:41,IR,74,F,E,0.95\r\n";

bool parseInt(const std::string &text, long &value)
{
    if (text.empty())
        return false;
    char *end = nullptr;
    errno = 0;
    value = std::strtol(text.c_str(), &end, 10);
    return *end == '\0' && errno == 0 && !std::isspace(static_cast<unsigned char>(text[0]));
}

bool parseTemps(const std::string &text, std::vector<double> &temps)
{
    std::string normalised = text;
    for (char &c : normalised)
        if (c == ',' || c == ';' || std::isspace(static_cast<unsigned char>(c)))
            c = ' ';
    std::istringstream in(normalised);
    std::string item;
    while (in >> item) {
        char *end = nullptr;
        double v = std::strtod(item.c_str(), &end);
        if (*end != '\0' || !std::isfinite(v))
            return false;
        temps.push_back(v);
    }
    return !temps.empty();
}

bool readFile(const std::string &path, std::string &out)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return false;
    std::ostringstream s;
    s << in.rdbuf();
    out = s.str();
    return true;
}

std::string number(double v)
{
    char text[32];
    if (v == std::floor(v) && std::fabs(v) < 1e9)
        std::snprintf(text, sizeof text, "%.0f", v);
    else
        std::snprintf(text, sizeof text, "%.1f", v);
    return text;
}

}  // namespace

const char *Usage()
{
    return "usage: tq7xx-sim --com N [--model CODE] [--interval S] [--celsius]\n"
           "                 [--temps T1,T2,... | --temps-file F] [--memory-file F]\n"
           "                 [--transmitting] [--fault KIND]... [--wire-log F] [--exit-on-close]\n"
           "faults: silent, vanish:N, garbage, split, lowercase, oversize, flood, no-end, bad,\n"
           "        partial\n";
}

bool ParseOptions(int argc, char **argv, Options &o, std::string &error)
{
    bool comGiven = false, tempsGiven = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        auto value = [&](std::string &out) {
            if (i + 1 >= argc) {
                error = arg + " needs a value";
                return false;
            }
            out = argv[++i];
            return true;
        };
        std::string v;
        long n = 0;
        if (arg == "--com") {
            if (!value(v) || !parseInt(v, n) || n < 1 || n > 1000) {
                error = error.empty() ? "--com needs a port number from 1 to 1000" : error;
                return false;
            }
            o.com = static_cast<int>(n);
            comGiven = true;
        } else if (arg == "--model") {
            if (!value(v) || !parseInt(v, n) || n < 0) {
                error = error.empty() ? "--model needs a model code such as 753" : error;
                return false;
            }
            o.model = static_cast<int>(n);
        } else if (arg == "--interval") {
            if (!value(v) || !parseInt(v, n) || n < 1 || n > 3600) {
                error = error.empty() ? "--interval needs whole seconds from 1 to 3600" : error;
                return false;
            }
            o.interval = static_cast<int>(n);
        } else if (arg == "--celsius") {
            o.celsius = true;
        } else if (arg == "--temps" || arg == "--temps-file") {
            if (tempsGiven) {
                error = "--temps and --temps-file are given once, one or the other";
                return false;
            }
            tempsGiven = true;
            if (!value(v))
                return false;
            std::string text = v;
            if (arg == "--temps-file" && !readFile(v, text)) {
                error = "cannot read " + v;
                return false;
            }
            if (!parseTemps(text, o.temps)) {
                error = arg + ": expected numbers separated by commas";
                return false;
            }
        } else if (arg == "--memory-file") {
            if (!value(v))
                return false;
            if (!readFile(v, o.memory)) {
                error = "cannot read " + v;
                return false;
            }
            o.memoryGiven = true;
        } else if (arg == "--transmitting") {
            o.transmitting = true;
        } else if (arg == "--exit-on-close") {
            o.exitOnClose = true;
        } else if (arg == "--wire-log") {
            if (!value(v))
                return false;
            o.wireLog = v;
        } else if (arg == "--fault") {
            if (!value(v))
                return false;
            Faults &f = o.faults;
            if (v == "silent") f.silent = true;
            else if (v == "garbage") f.garbage = true;
            else if (v == "split") f.split = true;
            else if (v == "lowercase") f.lowercase = true;
            else if (v == "oversize") f.oversize = true;
            else if (v == "flood") f.flood = true;
            else if (v == "no-end") f.noEnd = true;
            else if (v == "bad") f.bad = true;
            else if (v == "partial") f.partial = true;
            else if (v.rfind("vanish:", 0) == 0 && parseInt(v.substr(7), n) && n >= 0)
                f.vanishAfter = static_cast<int>(n);
            else {
                error = "unknown fault " + v;
                return false;
            }
        } else if (arg == "--help" || arg == "-h") {
            error.clear();
            return false;
        } else {
            error = "unknown option " + arg;
            return false;
        }
    }
    if (!comGiven) {
        error = "--com is required";
        return false;
    }
    return true;
}

Unit::Unit(const Options &options)
    : m_options(options),
      m_memory(options.memoryGiven ? options.memory : std::string(kBuiltInMemory)),
      m_interval(options.interval),
      m_celsius(options.celsius)
{
    // A unit set to Celsius comes with its alarms and ambient in Celsius too.
    if (m_celsius) {
        m_highAlarm = 38;
        m_lowAlarm = 10;
        m_ambient = 22;
    }
}

Action Unit::command(const std::string &raw)
{
    std::string text = raw;
    while (!text.empty() && (text.front() == '\n' || text.front() == ' '))
        text.erase(0, 1);
    if (text == "T") {
        m_seen = 0;
        return Action::StartRecords;
    }
    if (text == "P")
        return Action::StopRecords;
    if (text == "D0")
        return Action::SendMemory;
    if (text == "De") {
        m_memory.clear();
        return Action::None;
    }
    if (text == "F0") {
        m_celsius = true;
        return Action::None;
    }
    if (text == "F1") {
        m_celsius = false;
        return Action::None;
    }
    long n = 0;
    if (text.size() >= 2 && parseInt(text.substr(1), n)) {
        switch (text[0]) {
        case 'E': m_emissivity = static_cast<int>(n); break;
        case 'A': m_ambient = static_cast<int>(n); break;
        case 'L': m_lowAlarm = static_cast<int>(n); break;
        case 'H': m_highAlarm = static_cast<int>(n); break;
        case 't': m_interval = n < 1 ? 1 : static_cast<int>(n); break;
        default: break;
        }
    }
    // "IR", "S" and anything unknown are taken without an effect.
    return Action::None;
}

double Unit::nextTemperature()
{
    const std::vector<double> &temps = m_options.temps;
    if (!temps.empty()) {
        double t = temps[std::min(m_tempIndex, temps.size() - 1)];
        ++m_tempIndex;
        return t;
    }
    const double centre = m_celsius ? 24 : 75;
    return centre + std::round(2.0 * std::sin(static_cast<double>(m_recordCount) / 8.0));
}

std::string Unit::nextRecord()
{
    const double t = nextTemperature();
    ++m_recordCount;
    if (m_seen == 0) {
        m_min = m_max = t;
        m_sum = 0;
    }
    m_min = std::min(m_min, t);
    m_max = std::max(m_max, t);
    m_sum += t;
    ++m_seen;

    const Faults &f = m_options.faults;
    const int model = m_options.model;
    const bool distance = model == 723 || model == 724 || model == 733 || model == 734;
    const bool thermocouple = model == 733 || model == 734;
    std::string record;
    auto field = [&](std::string tag, const std::string &value) {
        if (f.lowercase)
            for (char &c : tag)
                c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        record += tag + ":" + value + ";";
    };
    field("TQ", std::to_string(model));
    field("E", std::to_string(m_emissivity));
    field("MAX", number(m_max));
    field("MIN", number(m_min));
    field("DIF", number(m_max - m_min));
    field("AVG", number(std::round(m_sum / static_cast<double>(m_seen))));
    if (distance)
        field("DIS", "12");
    field("HAL", std::to_string(m_highAlarm));
    if (thermocouple) {
        field("TC", number(t - 3));
        field("TEF", "0");
    }
    if (!f.partial)
        field("LAL", std::to_string(m_lowAlarm));
    field("AMB", std::to_string(m_ambient));
    field("PRN", std::to_string(m_interval));
    if (!f.bad)
        field("IR", number(t));
    field("CF", m_celsius ? "1" : "0");
    field("LF", "0");
    if (f.oversize)
        field("PAD", std::string(420 - std::min<size_t>(record.size(), 400), '0'));
    if (!f.noEnd)
        record += "End\r\n";
    return record;
}

std::string Unit::noise()
{
    std::string text;
    m_noiseSeed = m_noiseSeed * 1103515245u + 12345u;
    const size_t length = 20 + (m_noiseSeed >> 16) % 40;
    while (text.size() < length) {
        m_noiseSeed = m_noiseSeed * 1103515245u + 12345u;
        const char c = static_cast<char>(1 + (m_noiseSeed >> 16) % 255);
        if (c != 'd' && c != 'D' && c != ':')
            text.push_back(c);
    }
    return text;
}

}  // namespace sim
