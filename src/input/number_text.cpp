#include "input/number_text.h"

#include <charconv>
#include <cstring>
#include <limits>
#include <system_error>

namespace {

// White space of the C locale, as atof and atoi skip it.
bool is_c_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

bool is_hex_digit(char c) {
  return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

int digit_value(char c) {
  if (is_digit(c)) return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return c - 'A' + 10;
}

// from_chars reports a value out of double range without giving it; strtod gives +-inf
// for overflow and +-0 for underflow. Which one it is follows from the magnitude of the
// number text: in range would have been representable, so the sign of its (binary or
// decimal) exponent decides. `first` .. `last` is the number text without its sign.
bool magnitude_overflows(const char* first, const char* last, bool hex) {
  const char exponent_letter = hex ? 'p' : 'e';
  bool seen_nonzero = false;
  bool after_point = false;
  long long integer_digits = 0;
  long long leading_fraction_zeros = 0;
  const char* c = first;
  for (; c < last; ++c) {
    if (*c == '.') {
      after_point = true;
      continue;
    }
    if ((*c | 0x20) == exponent_letter) break;
    if (!after_point) {
      if (seen_nonzero || digit_value(*c) != 0) {
        seen_nonzero = true;
        ++integer_digits;
      }
    } else if (!seen_nonzero) {
      if (digit_value(*c) != 0)
        seen_nonzero = true;
      else
        ++leading_fraction_zeros;
    }
  }
  // Power of the radix of the leading nonzero digit.
  const long long position =
      integer_digits > 0 ? integer_digits - 1 : -(leading_fraction_zeros + 1);
  long long exponent = 0;
  if (c < last) {
    ++c;  // exponent letter
    bool negative = false;
    if (c < last && (*c == '+' || *c == '-')) negative = (*c++ == '-');
    for (; c < last; ++c) {
      if (exponent < 1000000000LL) exponent = exponent * 10 + (*c - '0');
    }
    if (negative) exponent = -exponent;
  }
  // For hexadecimal text the exponent counts powers of two, the digits powers of 16.
  const long long scaled = hex ? position * 4 + exponent : position + exponent;
  return scaled > 0;
}

// The end of the hexadecimal number text at `digits` (just after "0x"): hex digits with
// at most one point, then a binary exponent only if a 'p', an optional single sign and
// at least one decimal digit follow.
const char* hex_number_end(const char* digits) {
  const char* c = digits;
  while (is_hex_digit(*c)) ++c;
  if (*c == '.') {
    ++c;
    while (is_hex_digit(*c)) ++c;
  }
  if (*c == 'p' || *c == 'P') {
    const char* exponent = c + 1;
    if (*exponent == '+' || *exponent == '-') ++exponent;
    if (is_digit(*exponent)) {
      c = exponent;
      while (is_digit(*c)) ++c;
    }
  }
  return c;
}

}  // namespace

double parse_double_text(const char* text, int* consumed) {
  const char* c = text;
  while (is_c_space(*c)) ++c;
  bool negative = false;
  if (*c == '+' || *c == '-') negative = (*c++ == '-');
  // from_chars would take a second minus sign; strtod takes only one sign.
  if (*c == '-') {
    if (consumed) *consumed = 0;
    return 0.0;
  }
  const char* end = c + std::strlen(c);

  double value = 0.0;
  const char* stop = nullptr;
  if (c[0] == '0' && (c[1] == 'x' || c[1] == 'X') &&
      (is_hex_digit(c[2]) || (c[2] == '.' && is_hex_digit(c[3])))) {
    // libstdc++'s hexadecimal from_chars takes an exponent with two signs ("p+-1");
    // strtod stops before such a 'p', so the number text is bounded here first.
    const auto result =
        std::from_chars(c + 2, hex_number_end(c + 2), value, std::chars_format::hex);
    stop = result.ptr;
    if (result.ec == std::errc::result_out_of_range) {
      value =
          magnitude_overflows(c + 2, stop, true) ? std::numeric_limits<double>::infinity() : 0.0;
    }
  } else {
    const auto result = std::from_chars(c, end, value, std::chars_format::general);
    if (result.ec == std::errc::invalid_argument) {
      if (consumed) *consumed = 0;
      return 0.0;
    }
    stop = result.ptr;
    if (result.ec == std::errc::result_out_of_range) {
      value = magnitude_overflows(c, stop, false) ? std::numeric_limits<double>::infinity() : 0.0;
    }
  }
  if (consumed) *consumed = static_cast<int>(stop - text);
  return negative ? -value : value;
}

std::int32_t parse_int_text(const char* text, int* consumed) {
  const char* c = text;
  while (is_c_space(*c)) ++c;
  bool negative = false;
  if (*c == '+' || *c == '-') negative = (*c++ == '-');
  if (!is_digit(*c)) {
    if (consumed) *consumed = 0;
    return 0;
  }
  // Accumulate the magnitude with saturation just past the 32-bit range.
  const long long limit = 1LL << 31;
  long long magnitude = 0;
  for (; is_digit(*c); ++c) {
    if (magnitude <= limit) magnitude = magnitude * 10 + (*c - '0');
  }
  if (consumed) *consumed = static_cast<int>(c - text);
  if (negative)
    return magnitude >= limit ? std::numeric_limits<std::int32_t>::min()
                              : static_cast<std::int32_t>(-magnitude);
  return magnitude >= limit ? std::numeric_limits<std::int32_t>::max()
                            : static_cast<std::int32_t>(magnitude);
}
