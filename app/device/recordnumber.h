// The number reading of the record parser, exposed for tests and the fuzzer.
#pragma once

#include <cstddef>

// Reads a decimal number from the start of text[0, length) as strtod does in
// the "C" locale: leading blanks, an optional sign, digits with an optional
// decimal point, an optional exponent. Reading stops at the first byte that
// cannot continue the number (a zero byte included); text without a number
// gives 0. Overflow gives +-HUGE_VAL, underflow a signed zero. Unlike strtod it
// reads no hexadecimal, "inf" or "nan" (so the result is never NaN), and the
// current locale plays no part.
double RecordNumber(const char *text, std::size_t length);
