// The "%f" text of a double, exactly and independently of the process locale.
#ifndef PROXSIM_OUTPUT_NUMBER_FORMAT_H
#define PROXSIM_OUTPUT_NUMBER_FORMAT_H

// Room for the longest fixed-point text of a double (309 integer digits, sign, point,
// six decimals) and a TAB.
enum : int { fixed_text_capacity = 330 };

// Writes the fixed-point text of `value` with six decimals, correctly rounded with ties
// to even, as "%f" gives it in the C locale ("nan", "-nan", "inf", "-inf" for the
// non-finite values), into `text`; returns its length.
int format_fixed6(double value, char* text);

#endif
