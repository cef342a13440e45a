// The number reading of the record parser, exposed for tests and the fuzzer.
#pragma once

#include <cstddef>
#include <cstdint>

// Reads a decimal number from the start of text[0, length) as strtod does in
// the "C" locale: leading blanks, an optional sign, digits with an optional
// decimal point, an optional exponent. Reading stops at the first byte that
// cannot continue the number (a zero byte included); text without a number
// gives 0. Overflow gives +-HUGE_VAL, underflow a signed zero. Unlike strtod it
// reads no hexadecimal, "inf" or "nan" (so the result is never NaN), and the
// current locale plays no part.
double RecordNumber(const char *text, std::size_t length);

// The conversions of a read number to the record's fields. Each is defined for
// every double: out-of-range values saturate, the infinities give the nearest
// bound (the unit byte, 0), and NaN gives 0.
int RecordInt(double v);               // truncated toward zero
float RecordFloat(double v);           // nearest float
uint8_t RecordUnitByte(double v);      // truncated, modulo 2^32, low 8 bits
