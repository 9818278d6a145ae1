// Locale-independent text-to-number conversions with the syntax of atof and atoi.
//
// A spreadsheet host may have switched the process to a locale with a decimal comma;
// the sheet is always read with '.', so these never consult the locale.
#ifndef PROXSIM_INPUT_NUMBER_TEXT_H
#define PROXSIM_INPUT_NUMBER_TEXT_H

#include <cstdint>

// Skips leading white space and converts the longest prefix that strtod accepts
// (sign, decimal or hexadecimal significand, exponent, inf, infinity, nan, nan(...)),
// correctly rounded; 0.0 when there is none. Overflow gives +-inf, underflow +-0 or a
// subnormal, as strtod does. *consumed (optional) receives the length of the number
// text including the skipped white space, or 0 when there is no number.
double parse_double_text(const char* text, int* consumed = nullptr);

// Skips leading white space, takes an optional sign and the decimal digits after it;
// 0 when there is no digit. Values beyond 32 bits saturate to INT32_MAX / INT32_MIN.
std::int32_t parse_int_text(const char* text, int* consumed = nullptr);

#endif
