#include "output/number_format.h"

#include <charconv>

int format_fixed6(double value, char* text) {
  // to_chars in fixed form with precision 6 is the exact decimal value rounded to six
  // places, as printf("%f") prints it, and never consults the locale.
  const auto result =
      std::to_chars(text, text + fixed_text_capacity, value, std::chars_format::fixed, 6);
  return static_cast<int>(result.ptr - text);
}
