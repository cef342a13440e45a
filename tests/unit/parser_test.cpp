// The Device record parser: records in MsgRx -> result code and Reading set.

#include "device/device.h"
#include "unit/recordnumber.h"
#include "unit/tq7xx.h"
#include "unit/comms.h"
#include "comma_locale.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <climits>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <ostream>
#include <string>
#include <string_view>

namespace {

// The Reading set, compared as a whole so that a row also proves which fields
// a parse left alone.
struct Reading {
    int modelCode, features;
    float emissivity;
    int maxTemp, minTemp, difTemp, avgTemp, distance, hiAlarmLevel, tcTemp, tcError;
    int loAlarmLevel, ambientTemp, printInterval, irTemp;
    int tempUnit;
    int statusFlags;

    bool operator==(const Reading &) const = default;
};

void PrintTo(const Reading &r, std::ostream *os)
{
    *os << "{TQ " << r.modelCode << " feat " << r.features << " E " << r.emissivity
        << " MAX " << r.maxTemp << " MIN " << r.minTemp << " DIF " << r.difTemp
        << " AVG " << r.avgTemp << " DIS " << r.distance << " HAL " << r.hiAlarmLevel
        << " TC " << r.tcTemp << " TEF " << r.tcError << " LAL " << r.loAlarmLevel
        << " AMB " << r.ambientTemp << " PRN " << r.printInterval << " IR " << r.irTemp
        << " CF " << r.tempUnit << " LF " << r.statusFlags << "}";
}

Reading Current()
{
    return {comMgr.modelCode, comMgr.features, comMgr.emissivity, comMgr.maxTemp,
            comMgr.minTemp, comMgr.difTemp, comMgr.avgTemp, comMgr.distance,
            comMgr.hiAlarmLevel, comMgr.tcTemp, comMgr.tcError, comMgr.loAlarmLevel,
            comMgr.ambientTemp, comMgr.printInterval, comMgr.irTemp, comMgr.tempUnit,
            comMgr.statusFlags};
}

// Values no record below produces, so an untouched field is recognised.
const Reading kBefore = {-1, 0x40, -1.0f, -2, -3, -4, -5, -6, -7, -8, -9, -10, -11, -12,
                         -13, 0xAA, -14};

void SetReading(const Reading &r)
{
    comMgr.modelCode = r.modelCode;
    comMgr.features = r.features;
    comMgr.emissivity = r.emissivity;
    comMgr.maxTemp = r.maxTemp;
    comMgr.minTemp = r.minTemp;
    comMgr.difTemp = r.difTemp;
    comMgr.avgTemp = r.avgTemp;
    comMgr.distance = r.distance;
    comMgr.hiAlarmLevel = r.hiAlarmLevel;
    comMgr.tcTemp = r.tcTemp;
    comMgr.tcError = r.tcError;
    comMgr.loAlarmLevel = r.loAlarmLevel;
    comMgr.ambientTemp = r.ambientTemp;
    comMgr.printInterval = r.printInterval;
    comMgr.irTemp = r.irTemp;
    comMgr.tempUnit = static_cast<uint8_t>(r.tempUnit);
    comMgr.statusFlags = r.statusFlags;
}

// Fills MsgRx as the receive path does and copies the record bytes in at
// `offset`.
void Load(std::string_view bytes, unsigned char fill = 0xFF, int offset = 0)
{
    std::memset(MsgRx, fill, sizeof MsgRx);
    ASSERT_LE(offset + bytes.size(), sizeof MsgRx);
    std::memcpy(MsgRx + offset, bytes.data(), bytes.size());
}

const std::string kRecord =
    "TQ:753;E:95;MAX:81;MIN:70;DIF:11;AVG:75;HAL:100;TC:72;TEF:0;LAL:50;AMB:72;PRN:1;"
    "IR:75;CF:0;LF:0;End";

// kRecord's Reading set.
Reading Full()
{
    Reading r = kBefore;
    r.modelCode = 753;
    r.features = FEATURE_MEMORY;
    r.emissivity = 95.0f;
    r.maxTemp = 81;
    r.minTemp = 70;
    r.difTemp = 11;
    r.avgTemp = 75;
    r.hiAlarmLevel = 100;
    r.tcTemp = 72;
    r.tcError = 0;
    r.loAlarmLevel = 50;
    r.ambientTemp = 72;
    r.printInterval = 1;
    r.irTemp = 75;
    r.tempUnit = 0;
    r.statusFlags = 0;
    return r;
}

// `record` with its first field `tag` (e.g. "AMB:") removed, or replaced by
// `replacement`.
std::string Edit(std::string record, std::string_view tag, std::string_view replacement)
{
    const auto pos = record.find(tag);
    const auto end = record.find(';', pos);
    record.replace(pos, end - pos + 1, replacement);
    return record;
}

std::string Edit(std::string_view tag, std::string_view replacement = "")
{
    return Edit(kRecord, tag, replacement);
}

struct Case {
    const char *name;
    std::string record;
    int code;
    std::function<void(Reading &)> expect;   // applied to kBefore
};

void PrintTo(const Case &c, std::ostream *os)
{
    *os << c.name;
}

class ParserCases : public ::testing::TestWithParam<Case> {};

TEST_P(ParserCases, ResultAndFields)
{
    const Case &c = GetParam();
    for (unsigned char fill : {0xFF, 0x00}) {
        SCOPED_TRACE(fill == 0 ? "zero fill" : "0xFF fill");
        SetReading(kBefore);
        Load(c.record, fill);
        Reading want = kBefore;
        c.expect(want);
        EXPECT_EQ(ProcessTQ750Data(), c.code);
        EXPECT_EQ(Current(), want);
    }
}

// Sets every field of kRecord.
void AllOf(Reading &r)
{
    r = Full();
}

// Everything up to and including printInterval, as kRecord has it.
void UpToPrn(Reading &r)
{
    const Reading f = Full();
    r = f;
    r.irTemp = kBefore.irTemp;
    r.tempUnit = kBefore.tempUnit;
    r.statusFlags = kBefore.statusFlags;
}

const Case kCases[] = {
    {"full_record", kRecord, RECORD_OK, AllOf},
    {"any_order",
     "LF:0;CF:0;IR:75;PRN:1;AMB:72;LAL:50;TEF:0;TC:72;HAL:100;AVG:75;DIF:11;MIN:70;MAX:81;"
     "E:95;TQ:753;End",
     RECORD_OK, AllOf},
    {"blanks_and_unknown_fields_between",
     "XX:1; TQ:753; E:95; MAX:81; MIN:70; DIF:11; AVG:75; HAL:100; TC:72; TEF:0; LAL:50; "
     "AMB:72; PRN:1; IR:75; CF:0; LF:0; End",
     RECORD_OK, AllOf},
    {"distance_stored", Edit("TQ:753;", "TQ:753;DIS:12;"), RECORD_OK,
     [](Reading &r) { r = Full(); r.distance = 12; }},
    {"no_tc_no_tef", Edit(Edit("TC:"), "TEF:", ""), RECORD_OK,
     [](Reading &r) { r = Full(); r.tcTemp = kBefore.tcTemp; r.tcError = kBefore.tcError; }},
    {"tc_without_tef", Edit("TEF:"), RECORD_OK,
     [](Reading &r) { r = Full(); r.tcError = kBefore.tcError; }},
    {"tef_ignored_without_tc", Edit("TC:"), RECORD_OK,
     [](Reading &r) { r = Full(); r.tcTemp = kBefore.tcTemp; r.tcError = kBefore.tcError; }},
    {"no_amb_partial", Edit("AMB:"), RECORD_PARTIAL,
     [](Reading &r) {
         r = Full();
         r.ambientTemp = kBefore.ambientTemp;
         r.printInterval = kBefore.printInterval;
         r.irTemp = kBefore.irTemp;
         r.tempUnit = kBefore.tempUnit;
         r.statusFlags = kBefore.statusFlags;
     }},
    {"no_ir_bad_after_prn", Edit("IR:"), RECORD_BAD, UpToPrn},
    {"no_cf_bad", Edit("CF:"), RECORD_BAD,
     [](Reading &r) { UpToPrn(r); r.irTemp = 75; }},
    {"no_lf_partial", Edit("LF:"), RECORD_PARTIAL,
     [](Reading &r) { r = Full(); r.statusFlags = kBefore.statusFlags; }},
    // Identification comes before everything, so a bad record still names the model.
    {"no_e_bad_but_identified", Edit("E:"), RECORD_BAD,
     [](Reading &r) { r.modelCode = 753; r.features = FEATURE_MEMORY; }},
    {"no_max_partial_stops_there", Edit("MAX:"), RECORD_PARTIAL,
     [](Reading &r) { r.modelCode = 753; r.features = FEATURE_MEMORY; r.emissivity = 95.0f; }},
    {"dis_unterminated_partial", Edit("HAL:", "DIS:123456;HAL:100;"), RECORD_PARTIAL,
     [](Reading &r) {
         const Reading f = Full();
         r.modelCode = f.modelCode; r.features = f.features; r.emissivity = f.emissivity;
         r.maxTemp = f.maxTemp; r.minTemp = f.minTemp; r.difTemp = f.difTemp;
         r.avgTemp = f.avgTemp;
     }},
    {"tc_unterminated_partial", Edit("TC:", "TC:1234567;"), RECORD_PARTIAL,
     [](Reading &r) {
         r = Full();
         r.tcTemp = kBefore.tcTemp; r.tcError = kBefore.tcError;
         r.loAlarmLevel = kBefore.loAlarmLevel; r.ambientTemp = kBefore.ambientTemp;
         r.printInterval = kBefore.printInterval; r.irTemp = kBefore.irTemp;
         r.tempUnit = kBefore.tempUnit; r.statusFlags = kBefore.statusFlags;
     }},
    {"tef_unterminated_partial_after_tc", Edit("TEF:", "TEF:123456;"), RECORD_PARTIAL,
     [](Reading &r) {
         r = Full();
         r.tcError = kBefore.tcError;
         r.loAlarmLevel = kBefore.loAlarmLevel; r.ambientTemp = kBefore.ambientTemp;
         r.printInterval = kBefore.printInterval; r.irTemp = kBefore.irTemp;
         r.tempUnit = kBefore.tempUnit; r.statusFlags = kBefore.statusFlags;
     }},
    // The ";" may be the tenth byte from the tag's start, not the eleventh.
    {"max_five_digits", Edit("MAX:", "MAX:12345;"), RECORD_OK,
     [](Reading &r) { r = Full(); r.maxTemp = 12345; }},
    {"max_six_digits_partial", Edit("MAX:", "MAX:123456;"), RECORD_PARTIAL,
     [](Reading &r) { r.modelCode = 753; r.features = FEATURE_MEMORY; r.emissivity = 95.0f; }},
    {"e_seven_characters", Edit("E:", "E:1234567;"), RECORD_OK,
     [](Reading &r) { r = Full(); r.emissivity = 1234567.0f; }},
    {"e_eight_characters_bad", Edit("E:", "E:12345678;"), RECORD_BAD,
     [](Reading &r) { r.modelCode = 753; r.features = FEATURE_MEMORY; }},
    {"lower_case_tags", Edit("HAL:", "hal:40;"), RECORD_OK,
     [](Reading &r) { r = Full(); r.hiAlarmLevel = 40; }},
    {"whole_record_lower_case",
     "tq:753;e:95;max:81;min:70;dif:11;avg:75;hal:100;tc:72;tef:0;lal:50;amb:72;prn:1;"
     "ir:75;cf:0;lf:0;end",
     RECORD_OK, AllOf},
    // First occurrence wins, also when it is unusable and a later one is not.
    {"repeated_tag_first_wins", Edit("MAX:", "MAX:1;MAX:2;"), RECORD_OK,
     [](Reading &r) { r = Full(); r.maxTemp = 1; }},
    {"repeated_tag_first_unterminated", Edit("MAX:", "MAX:123456;MAX:2;"), RECORD_PARTIAL,
     [](Reading &r) { r.modelCode = 753; r.features = FEATURE_MEMORY; r.emissivity = 95.0f; }},
    // "E:" also ends "MODE:": a field the parser does not know, sent first, wins.
    {"tag_inside_unknown_tag", "MODE:3;" + kRecord, RECORD_OK,
     [](Reading &r) { r = Full(); r.emissivity = 3.0f; }},
    // A tag that appears inside another field's value is still the first one.
    {"tag_inside_value", Edit("AMB:", "AMB:IR:9;"), RECORD_OK,
     [](Reading &r) { r = Full(); r.ambientTemp = 0; r.irTemp = 9; }},
    {"tc_not_found_in_tq", Edit(Edit(Edit("TC:"), "TEF:", ""), "TQ:", "TQ:733;"),
     RECORD_OK,
     [](Reading &r) {
         r = Full(); r.modelCode = 733; r.features = FEATURE_TC | FEATURE_DISTANCE;
         r.tcTemp = kBefore.tcTemp; r.tcError = kBefore.tcError;
     }},
    // Zero bytes neither end the search nor a value's window; a value stops at one.
    {"zero_bytes_before_and_inside",
     std::string("\0\0\0", 3) + Edit("MAX:", std::string("MAX:8\0" "1;", 8)), RECORD_OK,
     [](Reading &r) { r = Full(); r.maxTemp = 8; }},
    // strtod-style conversion.
    {"exponent", Edit("E:", "E:9.5e1;"), RECORD_OK, AllOf},
    {"negative_fraction_truncates", Edit("MAX:", "MAX:-12.9;"), RECORD_OK,
     [](Reading &r) { r = Full(); r.maxTemp = -12; }},
    {"empty_value_is_zero", Edit("MAX:", "MAX:;"), RECORD_OK,
     [](Reading &r) { r = Full(); r.maxTemp = 0; }},
    {"leading_blanks_and_plus", Edit("MAX:", "MAX: +42;"), RECORD_OK,
     [](Reading &r) { r = Full(); r.maxTemp = 42; }},
    {"stops_at_first_non_number", Edit("MAX:", "MAX:4 2x;"), RECORD_OK,
     [](Reading &r) { r = Full(); r.maxTemp = 4; }},
    {"exponent_without_digits", Edit("MAX:", "MAX:7e;"), RECORD_OK,
     [](Reading &r) { r = Full(); r.maxTemp = 7; }},
    {"text_is_zero", Edit("MAX:", "MAX:abc;"), RECORD_OK,
     [](Reading &r) { r = Full(); r.maxTemp = 0; }},
    {"hex_inf_nan_are_not_numbers", Edit(Edit(Edit("MAX:", "MAX:0x1F;"), "MIN:", "MIN:inf;"), "DIF:", "DIF:nan;"),
     RECORD_OK,
     [](Reading &r) { r = Full(); r.maxTemp = 0; r.minTemp = 0; r.difTemp = 0; }},
    // Out of range for the field: saturated, never undefined.
    {"huge_values_saturate", Edit(Edit(Edit("E:", "E:9e99;"), "MAX:", "MAX:9e99;"), "MIN:", "MIN:-9e99;"),
     RECORD_OK,
     [](Reading &r) {
         r = Full(); r.emissivity = FLT_MAX; r.maxTemp = INT_MAX; r.minTemp = INT_MIN;
     }},
    // Past double's range the number reads as an infinity; each field still
    // gets a defined value.
    {"infinite_values_saturate",
     Edit(Edit(Edit(Edit(Edit("E:", "E:-1e999;"), "TC:", "TC:1e999;"), "IR:", "IR:-1e999;"), "CF:", "cf:5E734;"),
          "TQ:", "TQ:9e999;"),
     RECORD_OK,
     [](Reading &r) {
         r = Full(); r.emissivity = -FLT_MAX; r.tcTemp = INT_MAX; r.irTemp = INT_MIN; r.tempUnit = 0;
         r.modelCode = INT_MAX; r.features = 0;
     }},
    {"just_beyond_int", Edit(Edit("MAX:", "MAX:3e9;"), "MIN:", "MIN:-3e9;"), RECORD_OK,
     [](Reading &r) { r = Full(); r.maxTemp = INT_MAX; r.minTemp = INT_MIN; }},
    {"tiny_value_is_zero", Edit("E:", "E:1e-99;"), RECORD_OK,
     [](Reading &r) { r = Full(); r.emissivity = 0.0f; }},
    {"celsius", Edit("CF:", "CF:1;"), RECORD_OK, [](Reading &r) { r = Full(); r.tempUnit = 1; }},
    {"cf_low_eight_bits", Edit("CF:", "CF:257;"), RECORD_OK,
     [](Reading &r) { r = Full(); r.tempUnit = 1; }},
    {"cf_negative_wraps", Edit("CF:", "CF:-1;"), RECORD_OK,
     [](Reading &r) { r = Full(); r.tempUnit = 255; }},
    {"cf_fraction_truncates", Edit("CF:", "CF:1.9;"), RECORD_OK,
     [](Reading &r) { r = Full(); r.tempUnit = 1; }},
    // Identification.
    {"tq75_three_characters", Edit("TQ:", "TQ:75;"), RECORD_OK,
     [](Reading &r) { r = Full(); r.modelCode = 75; r.features = 0; }},
    {"tq753a", Edit("TQ:", "TQ:753A;"), RECORD_OK, AllOf},
    {"tq75_four_digits", Edit("TQ:", "TQ:7531;"), RECORD_OK, AllOf},
    {"tq723_all_characters", Edit("TQ:", "TQ:723;"), RECORD_OK,
     [](Reading &r) { r = Full(); r.modelCode = 723; r.features = FEATURE_DISTANCE | FEATURE_MEMORY; }},
    {"tq_unterminated_skipped", Edit("TQ:", "TQ:7231234;"), RECORD_OK,
     [](Reading &r) { r = Full(); r.modelCode = kBefore.modelCode; r.features = kBefore.features; }},
    {"tq75_unterminated_skipped", Edit("TQ:", "TQ:7531234;"), RECORD_OK,
     [](Reading &r) { r = Full(); r.modelCode = kBefore.modelCode; r.features = kBefore.features; }},
    // A later "TQ:75" takes precedence over an earlier "TQ:".
    {"tq75_later_than_tq", Edit("TQ:", "TQ:723;TQ:754;"), RECORD_OK,
     [](Reading &r) { r = Full(); r.modelCode = 754; r.features = FEATURE_MEMORY; }},
    {"no_tq_keeps_model", Edit("TQ:"), RECORD_OK,
     [](Reading &r) { r = Full(); r.modelCode = kBefore.modelCode; r.features = kBefore.features; }},
    {"only_fill", "", RECORD_BAD, [](Reading &) {}},
};

INSTANTIATE_TEST_SUITE_P(Records, ParserCases, ::testing::ValuesIn(kCases),
                         [](const auto &info) { return std::string(info.param.name); });

class ParserTest : public ::testing::Test {
protected:
    void SetUp() override { SetReading(kBefore); }
};

// The window never reaches past the buffer's last byte; a field that ends
// exactly there is whole.
TEST_F(ParserTest, FieldAtTheEndOfTheBuffer)
{
    const std::string head = Edit("LF:");
    struct Row {
        std::string tail;
        int code;
        int statusFlags;
    } rows[] = {
        {"LF:5;", RECORD_OK, 5},          // ";" is byte 400
        {"LF:1234", RECORD_PARTIAL, kBefore.statusFlags},   // window cut at 400
        {"LF:", RECORD_PARTIAL, kBefore.statusFlags},
        {"LF", RECORD_PARTIAL, kBefore.statusFlags},        // tag cut off
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.tail);
        SetReading(kBefore);
        Load(head);
        std::memcpy(MsgRx + MSG_RX_SIZE - row.tail.size(), row.tail.data(), row.tail.size());
        EXPECT_EQ(ProcessTQ750Data(), row.code);
        EXPECT_EQ(comMgr.statusFlags, row.statusFlags);
        EXPECT_EQ(comMgr.irTemp, 75);
    }
}

// The 75x rule reads three bytes after the tag; at the buffer's end they must
// still lie inside it.
TEST_F(ParserTest, ModelTagAtTheEndOfTheBuffer)
{
    for (const std::string tail : {"TQ:75;", "TQ:75"}) {
        SCOPED_TRACE(tail);
        SetReading(kBefore);
        Load(kRecord.substr(7));
        std::memcpy(MsgRx + MSG_RX_SIZE - tail.size(), tail.data(), tail.size());
        EXPECT_EQ(ProcessTQ750Data(), RECORD_OK);
        EXPECT_EQ(comMgr.modelCode, tail == "TQ:75;" ? 75 : kBefore.modelCode);
    }
}

// A record cut at 400 bytes by the receive path: fields beyond count as
// missing, and a tag cut in two is no tag.
TEST_F(ParserTest, FieldsBeyondTheBufferAreMissing)
{
    const std::string record = std::string(330, ' ') + kRecord;
    ASSERT_EQ(record.find("AMB:"), 397u);   // "AMB:" ends at byte 401
    Load(std::string_view(record).substr(0, MSG_RX_SIZE));
    EXPECT_EQ(ProcessTQ750Data(), RECORD_PARTIAL);
    EXPECT_EQ(comMgr.loAlarmLevel, 50);
    EXPECT_EQ(comMgr.ambientTemp, kBefore.ambientTemp);
}

// Every byte value (zero and those above 0x7F among them) before a record:
// none ends the search or is taken for a tag letter.
TEST_F(ParserTest, AnyByteValueBeforeTheRecord)
{
    std::string noise;
    for (int i = 0; i < 256; ++i)
        if (i != ';' && i != ':')
            noise.push_back(static_cast<char>(i));
    Load(noise + kRecord);
    EXPECT_EQ(ProcessTQ750Data(), RECORD_OK);
    EXPECT_EQ(Current(), Full());
}

TEST(SetFeatures, ModelTable)
{
    const struct {
        int model;
        int features;
    } rows[] = {
        {723, 6}, {724, 6}, {733, 3}, {734, 7}, {752, 0}, {753, 4}, {754, 4}, {755, 4},
        {0, 0},   {75, 0},  {725, 0}, {-1, 0},
    };
    for (const auto &row : rows) {
        comMgr.features = 0x70;   // cleared first, not or-ed into
        SetFeatures(row.model);
        EXPECT_EQ(comMgr.features, row.features) << "model " << row.model;
    }
}

// The conversions are total: NaN cannot come out of the scanner, but a value
// that reaches them some other way must not be undefined behaviour.
TEST(RecordConversions, NonFiniteValues)
{
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const struct {
        double in;
        int asInt;
        float asFloat;
        int asUnit;
    } rows[] = {
        {inf, INT_MAX, FLT_MAX, 0},
        {-inf, INT_MIN, -FLT_MAX, 0},
        {nan, 0, 0.0f, 0},
        {-nan, 0, 0.0f, 0},
        {1e300, INT_MAX, FLT_MAX, 0},
        {4294967297.0, INT_MAX, 4294967296.0f, 1},
        {-1.5, -1, -1.5f, 255},
    };
    for (const auto &row : rows) {
        EXPECT_EQ(RecordInt(row.in), row.asInt) << row.in;
        EXPECT_EQ(RecordFloat(row.in), row.asFloat) << row.in;
        EXPECT_EQ(RecordUnitByte(row.in), row.asUnit) << row.in;
    }
}

// Conversion is locale independent: a comma-decimal C locale, as Qt installs
// from the environment, must not turn 9.5 into 9.
TEST(ParserLocale, CommaDecimalLocaleChangesNothing)
{
    int code = 0;
    Reading got{};
    {
        CommaDecimalLocale locale;
        if (!locale.active())
            GTEST_SKIP() << "no de_DE locale available";
        SetReading(kBefore);
        Load(Edit(Edit("E:", "E:9.5e1;"), "MAX:", "MAX:-12.9;"));
        code = ProcessTQ750Data();
        got = Current();
        EXPECT_EQ(RecordNumber("0.95", 4), 0.95);
    }
    Reading want = Full();
    want.maxTemp = -12;
    EXPECT_EQ(code, RECORD_OK);
    EXPECT_EQ(got, want);
}

}  // namespace
