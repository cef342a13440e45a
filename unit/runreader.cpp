// Reading run files back. Rows are parsed in place from a fixed buffer with
// std::from_chars: a month-long run is millions of rows, and a line copied
// into a string or parsed with a locale would cost most of the time.
#include "unit/runreader.h"

#include <algorithm>
#include <charconv>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <fcntl.h>
#include <limits>
#include <set>
#include <sys/stat.h>
#include <unistd.h>

namespace runreader {

namespace {

// A column a row lacks, or cannot read, is stored as NaN; Summary tests the levels with isnan
// before comparing with them.
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
// Each read asks for at most the free room. The buffer is this plus kMaxLine plus one, and
// ReadLine never holds more than kMaxLine unread bytes before moving them to the front, so a read
// always has more than a whole chunk of room.
constexpr std::size_t kChunk = 1 << 20;
// A sidecar larger than this is not read at all: ReadFacts leaves its text empty and returns
// false.
constexpr long long kMaxSidecarBytes = 64 * 1024;

// Blanks and tabs go from both ends, a carriage return only from the back, so the CR of a CRLF
// line end leaves the last field.
std::string_view Trim(std::string_view s)
{
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t'))
        s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r'))
        s.remove_suffix(1);
    return s;
}

// Plain decimals ("86", "-3", "1234.5"), the run file's own, without
// from_chars: six numbers a row over millions of rows.
bool Decimal(std::string_view s, double *out)
{
    // Example: "-3" sets negative, i becomes 1, whole 3 with one digit, no point, i equals the
    // size, and *out is -3.
    std::size_t i = 0;
    const bool negative = !s.empty() && s[0] == '-';
    i += negative;
    long long whole = 0;
    std::size_t digits = 0;
    // At most 15 whole digits are taken. A longer run leaves i short of the end, the final check
    // fails, and Number hands the text to from_chars.
    for (; i < s.size() && s[i] >= '0' && s[i] <= '9' && digits < 15; ++i, ++digits)
        whole = whole * 10 + (s[i] - '0');
    // An empty field, a bare "-" or ".5" has no leading digit and is left to the slower path.
    if (digits == 0)
        return false;
    double v = double(whole);
    if (i < s.size() && s[i] == '.') {
        long long fraction = 0, scale = 1;
        // At most nine fraction digits (scale stops at 10^9); a tenth also leaves i short of the
        // end. For "1234.5": whole 1234, fraction 5, scale 10, giving 1234.5.
        for (++i; i < s.size() && s[i] >= '0' && s[i] <= '9' && scale < 1000000000LL; ++i) {
            fraction = fraction * 10 + (s[i] - '0');
            scale *= 10;
        }
        v += double(fraction) / double(scale);
    }
    // Any byte after the number (a blank, an exponent, a CR) sends the text to from_chars rather
    // than being dropped.
    if (i != s.size())
        return false;
    *out = negative ? -v : v;
    return true;
}

// The fast path first; then trimmed text with one leading '+' removed, because from_chars takes no
// '+'. from_chars must use the whole field and give a finite value, so "inf", "nan", out-of-range
// values and trailing text all fail.
bool Number(std::string_view s, double *out)
{
    if (Decimal(s, out))
        return true;
    s = Trim(s);
    if (!s.empty() && s.front() == '+')
        s.remove_prefix(1);
    if (s.empty())
        return false;
    double v = 0;
    const auto r = std::from_chars(s.data(), s.data() + s.size(), v);
    if (r.ec != std::errc() || r.ptr != s.data() + s.size() || !std::isfinite(v))
        return false;
    *out = v;
    return true;
}

// Splits a CSV line into fields; a quoted field keeps its text without the
// quotes (a doubled quote stays doubled: no column the reader needs holds
// one). False when a quote is left open.
bool Split(std::string_view line, std::vector<std::string_view> *fields,
           std::size_t wanted = std::string_view::npos)
{
    fields->clear();
    std::size_t i = 0;
    while (true) {
        // A quoted field runs to the next lone quote; a doubled quote is stepped over as two
        // characters and stays in the field.
        if (i < line.size() && line[i] == '"') {
            std::size_t j = i + 1;
            while (true) {
                j = line.find('"', j);
                if (j == std::string_view::npos)
                    return false;
                if (j + 1 < line.size() && line[j + 1] == '"') {
                    j += 2;
                    continue;
                }
                break;
            }
            fields->push_back(line.substr(i + 1, j - i - 1));
            i = j + 1;
            // After the closing quote only a comma or the line's end may follow: a line holding
            // "ab"c fails as a whole.
            if (i < line.size() && line[i] != ',')
                return false;
        } else {
            // Fields are a few characters: a plain loop beats a memchr call each.
            std::size_t comma = i;
            while (comma < line.size() && line[comma] != ',')
                ++comma;
            fields->push_back(line.substr(i, comma - i));
            // The last field ends the split, an empty one included: "a," gives "a" and "".
            if (comma >= line.size())
                return true;
            i = comma;
        }
        // With `wanted` set, splitting stops once that many fields are held, so ParseRow never
        // scans the columns after the last one it reads.
        if (i >= line.size() || fields->size() >= wanted)
            return true;
        ++i;   // the comma
    }
}

// A negative result always means failure: the text is too short or one of the n bytes is not a
// digit.
int Digits(std::string_view s, std::size_t at, std::size_t n)
{
    if (at + n > s.size())
        return -1;
    int v = 0;
    for (std::size_t k = at; k < at + n; ++k) {
        if (s[k] < '0' || s[k] > '9')
            return -1;
        v = v * 10 + (s[k] - '0');
    }
    return v;
}

// Days since 1970-01-01 of a civil date (Howard Hinnant's algorithm): no
// time zone, no table.
long long DaysFromCivil(int y, int m, int d)
{
    // January and February count as months of the year before, so the year starts in March and a
    // leap day falls at its end.
    y -= m <= 2;
    const long long era = (y >= 0 ? y : y - 399) / 400;
    const long long yoe = y - era * 400;
    const long long doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const long long doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // Worked: 1970-01-01 gives y 1969, era 4, yoe 369, doy 306, doe 135080; 4 * 146097 + 135080 is
    // 719468, so the result is 0.
    return era * 146097 + doe - 719468;
}

// A minimal reader of the sidecar's flat JSON object.
class Json {
public:
    explicit Json(std::string_view s) : m_s(s) {}

    // Calls `member` with each key and the reader placed on its value; member must consume that
    // value. True only when the object closes and only whitespace follows; "{}" returns true at
    // its closing brace.
    bool Object(const std::function<bool(const std::string &, Json &)> &member)
    {
        Space();
        if (!Eat('{'))
            return false;
        Space();
        if (Eat('}'))
            return true;
        while (true) {
            std::string key;
            Space();
            if (!String(&key))
                return false;
            Space();
            if (!Eat(':'))
                return false;
            Space();
            if (!member(key, *this))
                return false;
            Space();
            if (Eat('}'))
                break;
            if (!Eat(','))
                return false;
        }
        Space();
        return m_i == m_s.size();
    }

    // A value: a string, number or null (as empty / NaN); nested values are
    // skipped.
    bool Value(std::string *text, double *number, bool *isNull)
    {
        *isNull = false;
        *number = std::numeric_limits<double>::quiet_NaN();
        text->clear();
        if (Peek() == '"')
            return String(text);
        if (m_s.substr(m_i, 4) == "null") {
            m_i += 4;
            *isNull = true;
            return true;
        }
        // true and false are consumed but give empty text and a NaN number, so no key takes them
        // as a value.
        if (m_s.substr(m_i, 4) == "true" || m_s.substr(m_i, 5) == "false") {
            m_i += m_s[m_i] == 't' ? 4 : 5;
            return true;
        }
        if (Peek() == '{' || Peek() == '[')
            return Skip();
        const std::size_t start = m_i;
        // A number is the longest run of sign, digit, point and exponent bytes; Number rejects the
        // run unless it reads whole, so "1-2" fails the whole object.
        while (m_i < m_s.size() && std::strchr("+-.0123456789eE", m_s[m_i]))
            ++m_i;
        return Number(m_s.substr(start, m_i - start), number);
    }

private:
    char Peek() const { return m_i < m_s.size() ? m_s[m_i] : '\0'; }
    bool Eat(char c)
    {
        if (Peek() != c)
            return false;
        ++m_i;
        return true;
    }
    void Space()
    {
        while (m_i < m_s.size() && std::strchr(" \t\r\n", m_s[m_i]))
            ++m_i;
    }
    bool String(std::string *out)
    {
        if (!Eat('"'))
            return false;
        while (m_i < m_s.size()) {
            const char c = m_s[m_i++];
            if (c == '"')
                return true;
            if (c != '\\') {
                out->push_back(c);
                continue;
            }
            if (m_i >= m_s.size())
                return false;
            const char e = m_s[m_i++];
            switch (e) {
            case 'n': out->push_back('\n'); break;
            case 't': out->push_back('\t'); break;
            case 'r': out->push_back('\r'); break;
            case 'b': out->push_back('\b'); break;
            case 'f': out->push_back('\f'); break;
            case 'u': {
                unsigned code = 0;
                if (m_i + 4 > m_s.size())
                    return false;
                // from_chars in base 16 must use all four digits, or the string fails.
                const auto r = std::from_chars(m_s.data() + m_i, m_s.data() + m_i + 4, code, 16);
                if (r.ptr != m_s.data() + m_i + 4)
                    return false;
                m_i += 4;
                // The writer escapes only control characters; others as '?'.
                out->push_back(code < 0x80 ? char(code) : '?');
                break;
            }
            // Any other escaped byte, such as a quote, a backslash or a slash, is kept as itself.
            default: out->push_back(e);
            }
        }
        return false;
    }
    // Skips a nested object or array, bounded by the text.
    bool Skip()
    {
        // Braces and brackets count together toward one depth, those inside strings excepted; the
        // first byte is always an opener, as Value calls this only on one.
        int depth = 0;
        bool inString = false;
        while (m_i < m_s.size()) {
            const char c = m_s[m_i++];
            if (inString) {
                if (c == '\\')
                    ++m_i;
                else if (c == '"')
                    inString = false;
            } else if (c == '"') {
                inString = true;
            } else if (c == '{' || c == '[') {
                ++depth;
            } else if (c == '}' || c == ']') {
                if (--depth == 0)
                    return true;
            }
        }
        return false;
    }

    std::string_view m_s;
    std::size_t m_i = 0;
};

// The folder keeps its trailing slash so a bare name can be appended directly; a path without a
// slash gives "".
std::string FolderOf(const std::string &path)
{
    const std::size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

// stat follows symbolic links, so a link to a regular file counts as one.
bool IsRegular(const std::string &path)
{
    struct stat st {};
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace

// ---- facts -----------------------------------------------------------------------

bool ParseTime(std::string_view t, time_t *out)
{
    // Accepts "YYYY-MM-DDTHH:MM:SS" (a space for the T too), an optional fraction that is dropped,
    // then nothing, "Z" or an offset "+HH:MM" / "-HH:MM". *out is written only on success.
    t = Trim(t);
    if (t.size() < 19 || t[4] != '-' || t[7] != '-' || (t[10] != 'T' && t[10] != ' ')
        || t[13] != ':' || t[16] != ':')
        return false;
    const int y = Digits(t, 0, 4), mo = Digits(t, 5, 2), d = Digits(t, 8, 2);
    const int h = Digits(t, 11, 2), mi = Digits(t, 14, 2), s = Digits(t, 17, 2);
    // The day is checked only against 31, not against its month; a second of 60 is let through.
    if (y < 0 || mo < 1 || mo > 12 || d < 1 || d > 31 || h < 0 || h > 23 || mi < 0 || mi > 59
        || s < 0 || s > 60)
        return false;
    std::size_t i = 19;
    if (i < t.size() && (t[i] == '.' || t[i] == ',')) {
        ++i;
        while (i < t.size() && t[i] >= '0' && t[i] <= '9')
            ++i;
    }
    // Seconds of the civil time as if it were UTC: "1970-01-02T01:00:00Z" gives 86400 + 3600 =
    // 90000.
    const long long civil = DaysFromCivil(y, mo, d) * 86400 + h * 3600 + mi * 60 + s;
    if (i == t.size()) {
        // No offset: the machine's local time, as the local_time column is.
        struct tm local {};
        local.tm_year = y - 1900;
        local.tm_mon = mo - 1;
        local.tm_mday = d;
        local.tm_hour = h;
        local.tm_min = mi;
        local.tm_sec = s;
        // -1 leaves it to mktime whether summer time applies on that date.
        local.tm_isdst = -1;
        const time_t v = mktime(&local);
        if (v == time_t(-1))
            return false;
        *out = v;
        return true;
    }
    if (t[i] == 'Z' && i + 1 == t.size()) {
        *out = time_t(civil);
        return true;
    }
    if ((t[i] != '+' && t[i] != '-') || i + 6 != t.size() || t[i + 3] != ':')
        return false;
    const int oh = Digits(t, i + 1, 2), om = Digits(t, i + 4, 2);
    if (oh < 0 || oh > 23 || om < 0 || om > 59)
        return false;
    // An offset east of UTC is subtracted: 12:00:00+02:00 becomes 10:00 UTC, 7200 s less than the
    // civil value.
    const long long offset = (oh * 3600LL + om * 60LL) * (t[i] == '-' ? -1 : 1);
    *out = time_t(civil - offset);
    return true;
}

bool ParseFacts(std::string_view json, Facts *out, std::string *why)
{
    Facts f;
    Json reader(json);
    // Unknown keys are read and dropped; a null leaves its field at its default.
    const bool ok = reader.Object([&f](const std::string &key, Json &j) {
        std::string text;
        double number;
        bool isNull;
        if (!j.Value(&text, &number, &isNull))
            return false;
        if (isNull)
            return true;
        // Clamped first so that a huge number cannot overflow the int conversion; a key given text
        // instead has a NaN number and is passed over.
        if (key == "model" && std::isfinite(number))
            f.model = int(std::clamp(number, -1e9, 1e9));
        else if (key == "port")
            f.port = text;
        else if (key == "device")
            f.device = text;
        else if (key == "print_interval_s" && std::isfinite(number) && number > 0)
            f.printInterval = std::min(number, 86400.0);
        else if (key == "program_version")
            f.version = text;
        else if (key == "start_time")
            f.hasStart = ParseTime(text, &f.start);
        else if (key == "end_time")
            f.hasEnd = ParseTime(text, &f.end);
        else if (key == "rows" && std::isfinite(number) && number >= 0)
            f.rows = (long long)std::min(number, 9e15);
        else if (key == "ended")
            f.ended = text;
        else if (key == "resumed_from")
            f.resumedFrom = text;
        return true;
    });
    // Any malformed member discards everything read so far, and *out keeps its old value.
    if (!ok) {
        if (why)
            *why = "not a JSON object";
        return false;
    }
    *out = f;
    return true;
}

// Swaps whatever the name's last extension is, not only ".csv": "a.txt" gives "a.json", while
// "runs/a.b/x", whose point lies before the last slash, gives "runs/a.b/x.json".
std::string SidecarOf(const std::string &csvPath)
{
    const std::size_t dot = csvPath.find_last_of('.');
    const std::size_t slash = csvPath.find_last_of('/');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash))
        return csvPath + ".json";
    return csvPath.substr(0, dot) + ".json";
}

bool ReadFacts(const std::string &jsonPath, Facts *out)
{
    // Non-blocking so a FIFO does not wait for a writer; the regular-file test then passes it
    // over.
    const int fd = open(jsonPath.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct stat st {};
    std::string text;
    if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size <= kMaxSidecarBytes) {
        text.resize(std::size_t(st.st_size));
        std::size_t got = 0;
        // Reads until the buffer is full, an error or the end; a file shrinking meanwhile yields
        // only what was read.
        while (got < text.size()) {
            const ssize_t n = read(fd, text.data() + got, text.size() - got);
            if (n <= 0)
                break;
            got += std::size_t(n);
        }
        text.resize(got);
    }
    close(fd);
    return !text.empty() && ParseFacts(text, out);
}

// Lists the parts of a resumed run oldest first, the given CSV among them.
std::vector<std::string> Chain(const std::string &csvPath, const std::map<std::string, Facts> &known)
{
    std::vector<std::string> chain{csvPath};
    std::set<std::string> seen{csvPath};
    // Facts come from `known` when it holds the CSV, else from its sidecar. A bare name is
    // resolved in the folder of the CSV naming it, as the writer strips the folder when both lie
    // together.
    const auto previousOf = [&known](const std::string &csv) -> std::string {
        Facts f;
        if (const auto it = known.find(csv); it != known.end())
            f = it->second;
        else if (!ReadFacts(SidecarOf(csv), &f))
            return std::string();
        if (f.resumedFrom.empty())
            return std::string();
        return f.resumedFrom.find('/') == std::string::npos ? FolderOf(csv) + f.resumedFrom
                                                            : f.resumedFrom;
    };
    // The walk back stops at a part that does not exist, has no predecessor, or was seen already,
    // so a cycle of names cannot loop.
    for (std::string p = previousOf(csvPath); !p.empty() && IsRegular(p) && seen.insert(p).second;
         p = previousOf(p))
        chain.insert(chain.begin(), p);
    // Later parts: the run that resumed from the chain's newest, in turn.
    for (bool grew = true; grew;) {
        grew = false;
        for (const auto &[csv, facts] : known) {
            if (seen.count(csv) || facts.resumedFrom.empty())
                continue;
            // Each pass adds at most one later part and starts the scan again, so n later parts
            // take n + 1 scans; only runs present in `known` can be found this way.
            if (previousOf(csv) == chain.back() && IsRegular(csv)) {
                chain.push_back(csv);
                seen.insert(csv);
                grew = true;
                break;
            }
        }
    }
    return chain;
}

// ---- the CSV file ----------------------------------------------------------------

struct RunFile::Columns {
    // -1 marks a column the header lacks.
    int timestamp = -1, localTime = -1, elapsed = -1, temperature = -1, thermocouple = -1;
    int unit = -1, highLevel = -1, lowLevel = -1, highAlarm = -1, lowAlarm = -1;
    int count = 0;
    std::size_t needed = 0;   // fields up to the last column read
};

// Joins the notes with "; ", e.g. "1 row could not be read and was skipped"; empty when everything
// was read.
std::string Report::Note() const
{
    std::string out;
    const auto add = [&out](const std::string &s) {
        if (!out.empty())
            out += "; ";
        out += s;
    };
    if (skipped > 0)
        add(std::to_string(skipped) + (skipped == 1 ? " row" : " rows") + " could not be read and "
            + (skipped == 1 ? "was" : "were") + " skipped");
    if (cutShort)
        add("the last row was cut short (the run did not end cleanly) and was left out");
    if (cancelled)
        add("reading was cancelled: only the start of the run is shown");
    return out;
}

RunFile::RunFile() = default;

RunFile::~RunFile()
{
    if (m_fd >= 0)
        close(m_fd);
}

bool RunFile::Open(const std::string &path, double offsetSeconds, time_t start)
{
    m_offset = offsetSeconds;
    m_start = start;
    // Non-blocking, so a named pipe given as a run does not wait for a writer.
    m_fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    // On this and the later failures an open descriptor stays in m_fd; the destructor closes it.
    if (m_fd < 0) {
        m_report.error = std::string("it cannot be opened: ") + std::strerror(errno);
        return false;
    }
    struct stat st {};
    if (fstat(m_fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        m_report.error = "it is not a regular file";
        return false;
    }
    m_size = st.st_size;
    if (m_size == 0) {
        m_report.error = "the file is empty";
        return false;
    }
    if (m_size > kMaxFileBytes) {
        m_report.error = "the file is larger than 32 GB";
        return false;
    }
    m_buffer.resize(kChunk + kMaxLine + 1);

    std::string_view header;
    if (!ReadLine(&header)) {
        // An error set by a failed read is kept over the plainer message.
        m_report.error = m_report.error.empty() ? "it has no header line" : m_report.error;
        return false;
    }
    if (header.substr(0, 3) == "\xEF\xBB\xBF")
        header.remove_prefix(3);
    m_header.assign(header.substr(0, header.size() - (header.ends_with('\r') ? 1 : 0)));
    if (!Split(header, &m_fields)) {
        m_report.error = "its first line is no CSV header";
        return false;
    }
    m_columns = std::make_unique<Columns>();
    Columns &c = *m_columns;
    c.count = int(m_fields.size());
    for (int i = 0; i < c.count; ++i) {
        // Trim also removes the CR still on the last name of a CRLF header.
        const std::string_view name = Trim(m_fields[std::size_t(i)]);
        int *slot = name == "timestamp"          ? &c.timestamp
                    : name == "local_time"       ? &c.localTime
                    : name == "elapsed_s"        ? &c.elapsed
                    : name == "temperature"      ? &c.temperature
                    : name == "thermocouple"     ? &c.thermocouple
                    : name == "unit"             ? &c.unit
                    : name == "high_alarm_level" ? &c.highLevel
                    : name == "low_alarm_level"  ? &c.lowLevel
                    : name == "high_alarm"       ? &c.highAlarm
                    : name == "low_alarm"        ? &c.lowAlarm
                                                 : nullptr;
        // When a name appears twice, its first column is used.
        if (slot && *slot < 0)
            *slot = i;
    }
    // needed is one past the highest column read: temperature at 3 and unit at 5 give 6, and
    // ParseRow's Split stops there.
    for (const int i : {c.timestamp, c.localTime, c.elapsed, c.temperature, c.thermocouple, c.unit,
                        c.highLevel, c.lowLevel, c.highAlarm, c.lowAlarm})
        c.needed = std::max(c.needed, std::size_t(i + 1));
    // Only the temperature and at least one time column are required; every other column may be
    // absent.
    if (c.temperature < 0) {
        m_report.error = "it has no temperature column: it is not a run file";
        return false;
    }
    if (c.elapsed < 0 && c.timestamp < 0 && c.localTime < 0) {
        m_report.error = "it has no time column (elapsed_s, timestamp or local_time)";
        return false;
    }
    return true;
}

// The next line without its line end, from the buffer (refilled as needed).
// Lines longer than kMaxLine are skipped whole and counted.
bool RunFile::ReadLine(std::string_view *line)
{
    while (!m_report.cancelled) {
        const char *from = m_buffer.data() + m_begin;
        // m_begin to m_end holds the bytes read but not yet returned.
        const void *nl = std::memchr(from, '\n', m_end - m_begin);
        if (nl) {
            const std::size_t len = std::size_t(static_cast<const char *>(nl) - from);
            m_begin += len + 1;
            m_consumed += (long long)len + 1;
            // m_skipping means the start of this line was dropped earlier. The line counts once as
            // skipped and once as long, and is never returned.
            if (m_skipping || len > kMaxLine) {
                m_skipping = false;
                ++m_report.skipped;
                ++m_report.longLines;
                continue;
            }
            *line = std::string_view(from, len);
            return true;
        }
        // More than kMaxLine bytes without a line end: they are dropped, and the rest of that line
        // goes when its line end arrives.
        if (m_end - m_begin > kMaxLine) {
            // Neither a line end nor an end in sight: drop what is held.
            m_consumed += (long long)(m_end - m_begin);
            m_begin = m_end = 0;
            m_skipping = true;
        }
        // At the end, text without a line end (or the tail of a dropped line) is the cut-short
        // last row; it is counted in the report, never returned.
        if (m_eof) {
            if (m_end > m_begin || m_skipping) {
                m_report.cutShort = true;
                m_consumed += (long long)(m_end - m_begin);
                m_begin = m_end;
                m_skipping = false;
            }
            return false;
        }
        // The unread bytes move to the front so the read can fill everything after them.
        std::memmove(m_buffer.data(), m_buffer.data() + m_begin, m_end - m_begin);
        m_end -= m_begin;
        m_begin = 0;
        const ssize_t n = read(m_fd, m_buffer.data() + m_end, m_buffer.size() - m_end);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            m_report.error = std::string("reading failed: ") + std::strerror(errno);
            m_eof = true;
            return false;
        }
        if (n == 0)
            m_eof = true;
        m_end += std::size_t(n);
        // The callback gets the bytes taken in so far, consumed plus held; false cancels, and the
        // loop test ends the reading.
        if (n > 0 && m_keepGoing && !m_keepGoing(m_consumed + (long long)(m_end - m_begin)))
            m_report.cancelled = true;
    }
    return false;
}

bool RunFile::ParseRow(std::string_view line, Sample *out)
{
    const Columns &c = *m_columns;
    if (!line.empty() && line.back() == '\r')
        line.remove_suffix(1);
    // A blank line or an unclosed quote rejects the row.
    if (line.empty() || !Split(line, &m_fields, c.needed))
        return false;
    const auto field = [this](int i) -> std::string_view {
        return i >= 0 && std::size_t(i) < m_fields.size() ? m_fields[std::size_t(i)]
                                                           : std::string_view();
    };
    double v;
    // Only the temperature must read; the other numbers become NaN when missing or unreadable.
    if (!Number(field(c.temperature), &v))
        return false;
    out->temperature = float(v);
    out->thermocouple = Number(field(c.thermocouple), &v) ? float(v) : kNaN;
    out->highLevel = Number(field(c.highLevel), &v) ? float(v) : kNaN;
    out->lowLevel = Number(field(c.lowLevel), &v) ? float(v) : kNaN;
    // An alarm counts as up only for exactly "1" after trimming.
    out->highAlarm = Trim(field(c.highAlarm)) == "1";
    out->lowAlarm = Trim(field(c.lowAlarm)) == "1";

    double seconds;
    // Example: a first row stamped 1000 with elapsed 2.0 sets the base to 998; a later row at 12.4
    // s gets when llround(1010.4) = 1010.
    if (c.elapsed >= 0 && Number(field(c.elapsed), &seconds) && seconds >= 0) {
        // The time of day follows from the elapsed time: a month of rows is
        // millions of timestamps not worth parsing one by one.
        if (!m_whenKnown) {
            time_t when = 0;
            if ((c.timestamp >= 0 && ParseTime(field(c.timestamp), &when))
                || (c.localTime >= 0 && ParseTime(field(c.localTime), &when))) {
                m_firstTime = when;
                m_whenBase = double(when) - seconds;
            } else if (m_start) {
                m_whenBase = double(m_start);
            }
            m_whenKnown = true;
        }
        // With neither a stamp on the first row nor a start, the base stays 0 and every when is 0,
        // unknown.
        out->when = m_whenBase > 0 ? time_t(std::llround(m_whenBase + seconds)) : 0;
        out->seconds = seconds + m_offset;
        // The unit letter comes from the first row holding "C" or "F" and is kept after that.
        if (m_unit == 0 && c.unit >= 0) {
            const std::string_view u = Trim(field(c.unit));
            if (u == "C" || u == "F")
                m_unit = u[0];
        }
        return true;
    }
    // Without a usable elapsed time, the row needs a timestamp or local_time that parses, or it is
    // rejected.
    time_t when = 0;
    const bool hasWhen = (c.timestamp >= 0 && ParseTime(field(c.timestamp), &when))
                         || (c.localTime >= 0 && ParseTime(field(c.localTime), &when));
    out->when = hasWhen ? when : 0;
    if (hasWhen && m_firstTime == 0)
        m_firstTime = when;
    if (hasWhen) {
        // No elapsed time: from the run's start, else from the first row.
        const time_t base = m_start ? m_start : m_firstTime;
        seconds = double(when - base);
    } else {
        return false;
    }
    out->seconds = seconds + m_offset;
    if (m_unit == 0 && c.unit >= 0) {
        const std::string_view u = Trim(field(c.unit));
        if (u == "C" || u == "F")
            m_unit = u[0];
    }
    return true;
}

bool RunFile::Next(Sample *out)
{
    if (!m_columns || m_report.cancelled)
        return false;
    std::string_view line;
    while (ReadLine(&line)) {
        // A row going back in time is rejected and counted as skipped, so the seconds returned
        // never decrease.
        if (ParseRow(line, out) && out->seconds >= m_lastSeconds) {
            m_lastSeconds = out->seconds;
            m_line = line.ends_with('\r') ? line.substr(0, line.size() - 1) : line;
            ++m_report.rows;
            return true;
        }
        // Blank lines are passed over without being counted.
        if (!Trim(line).empty())
            ++m_report.skipped;
    }
    return false;
}

// ---- summary ---------------------------------------------------------------------

void Summary::Add(const Sample &s)
{
    const double t = s.temperature;
    if (m_count == 0) {
        m_min = m_max = t;
        m_firstSeconds = s.seconds;
        m_first = s.when;
    } else {
        // The state since the last sample lasted until this one; across a
        // gap (a silent unit, the pause between two parts) only one interval.
        double dt = s.seconds - m_lastSeconds;
        // A negative, NaN or overlong step counts as one interval: with a 1 s interval, a 10 s
        // silence adds 1 s.
        if (!(dt >= 0) || dt > 2.5 * m_interval)
            dt = m_interval;
        // The time is credited to the state of the previous sample, which lasted until this one.
        if (m_wasAbove)
            m_aboveHigh += dt;
        if (m_wasBelow)
            m_belowLow += dt;
        m_min = std::min(m_min, t);
        m_max = std::max(m_max, t);
    }
    m_sum += t;
    ++m_count;
    // Above and below compare with the level, not the alarm flags; a NaN level is never crossed.
    m_wasAbove = !std::isnan(s.highLevel) && t > s.highLevel;
    m_wasBelow = !std::isnan(s.lowLevel) && t < s.lowLevel;
    // Counts rises of each flag, so an alarm held over many rows counts once.
    if (s.highAlarm && !m_wasHigh)
        ++m_alarms;
    if (s.lowAlarm && !m_wasLow)
        ++m_alarms;
    m_wasHigh = s.highAlarm;
    m_wasLow = s.lowAlarm;
    m_lastSeconds = s.seconds;
    // A row without a time leaves the last time as it was.
    if (s.when)
        m_last = s.when;
    if (!m_first && s.when)
        m_first = s.when;
}

// ---- resampling ------------------------------------------------------------------

Resampler::Resampler(double interval, int values, Emit emit, double gapIntervals)
    : m_interval(interval > 0 ? interval : 1.0),
      m_values(std::max(1, values)),
      m_emit(std::move(emit)),
      m_gap(gapIntervals),
      m_last(std::size_t(m_values), kNaN),
      m_nan(std::size_t(m_values), kNaN)
{
}

// Emits the points from m_next up to k - 1, advancing m_next each time.
void Resampler::EmitUpTo(long long k)
{
    // Points after the last sample: held while the gap is short, NaN after.
    while (m_next < k) {
        const double since = double(m_next) * m_interval - m_lastSeconds;
        // The last values are held while within m_gap intervals of the last sample, NaN after;
        // before any sample, NaN.
        m_emit(m_have && since <= m_gap * m_interval ? m_last.data() : m_nan.data());
        ++m_next;
    }
}

void Resampler::Add(double seconds, const float *values)
{
    // A NaN fails the first test; earlier seconds are dropped, so time never runs back.
    if (!(seconds >= m_lastSeconds) || !std::isfinite(seconds))
        return;
    // The nearest point: interval 2, seconds 5 gives llround(2.5) = 3.
    const long long k = std::llround(seconds / m_interval);
    const bool gap = m_have && seconds - m_lastSeconds > m_gap * m_interval;
    if (gap) {
        // The whole stretch between is a gap, up to this sample's point.
        while (m_next < k) {
            const double since = double(m_next) * m_interval - m_lastSeconds;
            // Inside a gap only a point within half an interval of the last sample keeps its
            // values; the rest are NaN.
            m_emit(since < m_interval * 0.5 ? m_last.data() : m_nan.data());
            ++m_next;
        }
    } else {
        EmitUpTo(k);
    }
    m_last.assign(values, values + m_values);
    m_lastSeconds = seconds;
    m_have = true;
    // The sample's own point is emitted only when it is the one due. A second sample rounding to a
    // point already emitted only replaces m_last, which later held points use.
    if (m_next == k) {
        m_emit(m_last.data());
        ++m_next;
    }
}

}  // namespace runreader
