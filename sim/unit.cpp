/*
 * Turns the command lines the program sends into actions and builds each outgoing record from the
 * options and the unit's current settings. The simulator feeds every complete command to command()
 * and acts on the returned Action; nextRecord() is called once per record and keeps the running
 * minimum, maximum and sum that "T" resets. The memory starts as the file from --memory-file or
 * the built-in text, and "De" empties it. noise() supplies junk for the garbage fault.
 */
#include "unit.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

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

// Accepts only a base-10 number that fills the whole text, with an optional sign, no leading space
// and no overflow; "95" gives 95, while "9x", " 9" and "" fail.
bool parseInt(const std::string &text, long &value)
{
    if (text.empty())
        return false;
    char *end = nullptr;
    errno = 0;
    value = std::strtol(text.c_str(), &end, 10);
    return *end == '\0' && errno == 0 && !std::isspace(static_cast<unsigned char>(text[0]));
}

// Whole values below 1e9 print without decimals and others with one: 75 gives "75" and 74.26 gives
// "74.3".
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

Unit::Unit(const Options &options)
    : m_options(options),
      m_memory(options.memoryGiven ? options.memory : std::string(kBuiltInMemory)),
      m_interval(options.interval),
      m_celsius(options.celsius)
{
    // A unit set to Celsius comes with its alarms and ambient in Celsius too.
    if (m_celsius) {
        // These replace the class's own defaults only when --celsius is given; a later "F0"
        // changes the unit but not these values.
        m_highAlarm = 38;
        m_lowAlarm = 10;
        m_ambient = 22;
    }
}

// A leading LF or space is dropped because the caller splits commands on CR alone, so the LF of a
// CR LF arrives at the start of the next command. Exact words are matched first, then a one-letter
// prefix with a number.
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
    // "H100" sets the high alarm to 100, "Hx" changes nothing, and "t0" or "t-5" sets the interval
    // to 1.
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

// A given list is stepped through and then holds its last value, so {70, 72} yields 70, 72, 72 and
// so on. Otherwise the reading drifts by at most 2 around 75, or 24 in Celsius, starting at the
// centre.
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
    // After "T" resets m_seen, the statistics cover only the records since that command.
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
    // Adds zeros to pass 400 bytes: a 300-byte record gets 120 zeros and the field "PAD:" plus its
    // ";", reaching 425 bytes.
    if (f.oversize)
        field("PAD", std::string(420 - std::min<size_t>(record.size(), 400), '0'));
    if (!f.noEnd)
        record += "End\r\n";
    return record;
}

// Each call advances the shared seed, so successive bursts differ but repeat the same way every
// run. The burst is 20 to 59 bytes of values 1 to 255. It never contains 'd', 'D' or ':', the
// letters records use in "End" and between a tag and its value.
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
