// The Device record parser: tagged fields of MsgRx into the Reading set.

#include "unit/unit.h"
#include "unit/recordnumber.h"
#include "unit/comms.h"
#include "unit/tq7xx.h"

#include <algorithm>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string_view>

bool irTempReceived = false;

namespace {

// A value's ";" must lie within this many bytes from the tag's first byte.
constexpr int kFieldWindow = 10;

bool IsBlank(unsigned char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

bool IsDigit(unsigned char c)
{
    return c >= '0' && c <= '9';
}

unsigned char AsciiUpper(unsigned char c)
{
    return (c >= 'a' && c <= 'z') ? static_cast<unsigned char>(c - 'a' + 'A') : c;
}

// First occurrence of tag in MsgRx, ignoring ASCII letter case; -1 if none.
// The whole buffer is searched: zero bytes inside it do not end the search.
int FindTag(std::string_view tag)
{
    const int n = static_cast<int>(tag.size());
    for (int i = 0; i + n <= MSG_RX_SIZE; ++i) {
        int k = 0;
        while (k < n && AsciiUpper(MsgRx[i + k]) == static_cast<unsigned char>(tag[k]))
            ++k;
        if (k == n)
            return i;
    }
    return -1;
}

// Position of the first ";" in the window that begins at tagPos, or -1.
int FindTerminator(int tagPos)
{
    const int end = std::min(tagPos + kFieldWindow, MSG_RX_SIZE);
    for (int i = tagPos; i < end; ++i) {
        if (MsgRx[i] == ';')
            return i;
    }
    return -1;
}

double Convert(int from, int to)
{
    // At most 7 bytes fit between a tag and its ";".
    char text[kFieldWindow];
    const int len = to - from;
    for (int i = 0; i < len; ++i)
        text[i] = static_cast<char>(MsgRx[from + i]);
    return RecordNumber(text, static_cast<std::size_t>(len));
}

enum class Field { Found, Missing, Unterminated };

// Looks up tag and converts its value text.
Field ReadField(std::string_view tag, double *value)
{
    const int pos = FindTag(tag);
    if (pos < 0)
        return Field::Missing;
    const int semi = FindTerminator(pos);
    if (semi < 0)
        return Field::Unterminated;
    *value = Convert(pos + static_cast<int>(tag.size()), semi);
    return Field::Found;
}

// A mandatory field: false when it is missing or unterminated.
bool Mandatory(std::string_view tag, double *value)
{
    return ReadField(tag, value) == Field::Found;
}

}  // namespace

// Truncation toward zero. Casting a double outside int's range is undefined,
// and a seven-byte value such as 9e99 gets there, so it saturates instead.
// The scanner never yields NaN, but a conversion must not be undefined for it
// either: it reads as no number at all, 0.
int RecordInt(double v)
{
    if (std::isnan(v))
        return 0;
    if (v >= 2147483648.0)
        return INT_MAX;
    if (v <= -2147483649.0)
        return INT_MIN;
    return static_cast<int>(v);
}

// Saturates like RecordInt: a float cannot hold 9e99 either.
float RecordFloat(double v)
{
    constexpr double kMax = std::numeric_limits<float>::max();
    if (std::isnan(v))
        return 0.0f;
    if (v > kMax)
        return std::numeric_limits<float>::max();
    if (v < -kMax)
        return -std::numeric_limits<float>::max();
    return static_cast<float>(v);
}

// Truncated toward zero, taken as an unsigned 32-bit integer (modulo 2^32, as
// the conversion of a negative or large integer wraps), low 8 bits kept.
// Every double of magnitude 2^61 or more is a multiple of 256, so the low
// bits of the infinities, their limit, are 0; NaN is no number, so 0 as well.
uint8_t RecordUnitByte(double v)
{
    if (!std::isfinite(v))
        return 0;
    const double wrapped = std::fmod(std::trunc(v), 4294967296.0);   // exact
    return static_cast<uint8_t>(static_cast<uint32_t>(static_cast<int64_t>(wrapped)));
}

namespace {

void Identify()
{
    const int family = FindTag("TQ:75");
    int from = 0;
    int to = 0;
    if (family >= 0) {
        const int semi = FindTerminator(family);
        if (semi < 0)
            return;
        // The 75x family: exactly three characters name the model, whatever
        // follows them (TQ:753A; is a 753).
        from = family + 3;
        to = family + 6;
    } else {
        const int pos = FindTag("TQ:");
        if (pos < 0)
            return;
        const int semi = FindTerminator(pos);
        if (semi < 0)
            return;
        from = pos + 3;
        to = semi;
    }
    comMgr.modelCode = RecordInt(Convert(from, to));
    SetFeatures(comMgr.modelCode);
}

}  // namespace

double RecordNumber(const char *text, std::size_t length)
{
    std::size_t i = 0;
    while (i < length && IsBlank(static_cast<unsigned char>(text[i])))
        ++i;
    bool negative = false;
    if (i < length && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }
    // The extent of the number is found here so that from_chars never sees a
    // second sign, a hexadecimal prefix or "inf".
    const std::size_t start = i;
    std::size_t digits = 0;
    while (i < length && IsDigit(static_cast<unsigned char>(text[i]))) {
        ++i;
        ++digits;
    }
    if (i < length && text[i] == '.') {
        ++i;
        while (i < length && IsDigit(static_cast<unsigned char>(text[i]))) {
            ++i;
            ++digits;
        }
    }
    if (digits == 0)
        return 0.0;
    bool negativeExponent = false;
    if (i < length && (text[i] == 'e' || text[i] == 'E')) {
        std::size_t j = i + 1;
        bool expNegative = false;
        if (j < length && (text[j] == '+' || text[j] == '-')) {
            expNegative = text[j] == '-';
            ++j;
        }
        if (j < length && IsDigit(static_cast<unsigned char>(text[j]))) {
            while (j < length && IsDigit(static_cast<unsigned char>(text[j])))
                ++j;
            i = j;
            negativeExponent = expNegative;
        }
    }
    double value = 0.0;
    const auto [ptr, ec] = std::from_chars(text + start, text + i, value, std::chars_format::general);
    if (ec == std::errc::result_out_of_range)
        value = negativeExponent ? 0.0 : HUGE_VAL;
    else if (ec != std::errc() || ptr != text + i)
        value = 0.0;
    return negative ? -value : value;
}

void SetFeatures(int modelCode)
{
    comMgr.features = 0;
    switch (modelCode) {
    case 723:
    case 724:
        comMgr.features = FEATURE_DISTANCE | FEATURE_MEMORY;
        break;
    case 733:
        comMgr.features = FEATURE_TC | FEATURE_DISTANCE;
        break;
    case 734:
        comMgr.features = FEATURE_TC | FEATURE_DISTANCE | FEATURE_MEMORY;
        break;
    case 753:
    case 754:
    case 755:
        comMgr.features = FEATURE_MEMORY;
        break;
    default:
        break;
    }
}

int ProcessTQ750Data(void)
{
    Identify();

    double v = 0.0;
    if (!Mandatory("E:", &v))
        return RECORD_BAD;
    comMgr.emissivity = RecordFloat(v);
    if (!Mandatory("MAX:", &v))
        return RECORD_PARTIAL;
    comMgr.maxTemp = RecordInt(v);
    if (!Mandatory("MIN:", &v))
        return RECORD_PARTIAL;
    comMgr.minTemp = RecordInt(v);
    if (!Mandatory("DIF:", &v))
        return RECORD_PARTIAL;
    comMgr.difTemp = RecordInt(v);
    if (!Mandatory("AVG:", &v))
        return RECORD_PARTIAL;
    comMgr.avgTemp = RecordInt(v);

    switch (ReadField("DIS:", &v)) {
    case Field::Found: comMgr.distance = RecordInt(v); break;
    case Field::Unterminated: return RECORD_PARTIAL;
    case Field::Missing: break;
    }

    if (!Mandatory("HAL:", &v))
        return RECORD_PARTIAL;
    comMgr.hiAlarmLevel = RecordInt(v);

    // TEF: belongs to TC: and is not looked for without it.
    switch (ReadField("TC:", &v)) {
    case Field::Found:
        comMgr.tcTemp = RecordInt(v);
        switch (ReadField("TEF:", &v)) {
        case Field::Found: comMgr.tcError = RecordInt(v); break;
        case Field::Unterminated: return RECORD_PARTIAL;
        case Field::Missing: break;
        }
        break;
    case Field::Unterminated: return RECORD_PARTIAL;
    case Field::Missing: break;
    }

    if (!Mandatory("LAL:", &v))
        return RECORD_PARTIAL;
    comMgr.loAlarmLevel = RecordInt(v);
    if (!Mandatory("AMB:", &v))
        return RECORD_PARTIAL;
    comMgr.ambientTemp = RecordInt(v);
    if (!Mandatory("PRN:", &v))
        return RECORD_PARTIAL;
    comMgr.printInterval = RecordInt(v);
    if (!Mandatory("IR:", &v))
        return RECORD_BAD;
    comMgr.irTemp = RecordInt(v);
    irTempReceived = true;
    if (!Mandatory("CF:", &v))
        return RECORD_BAD;
    comMgr.tempUnit = RecordUnitByte(v);
    if (!Mandatory("LF:", &v))
        return RECORD_PARTIAL;
    comMgr.statusFlags = RecordInt(v);
    return RECORD_OK;
}

float GetAlarmDeadband(void)
{
    return 5.0f;
}

bool TempUnitIsCelsius(void)
{
    return comMgr.tempUnit == 1;
}

const char *TempUnitLetter(void)
{
    return TempUnitIsCelsius() ? "C" : "F";
}
