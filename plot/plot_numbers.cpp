/*
 * Formats a double as fixed-point text through std::to_chars.
 */
#include "plot_numbers.h"

#include <charconv>

namespace proxsim_plot {

std::string fixed_number(double value, int decimals) {
  char text[400];
  const std::to_chars_result result =
      std::to_chars(text, text + sizeof text, value, std::chars_format::fixed, decimals);
  std::string out(text, result.ptr);
  // A negative that rounds to zero loses its sign: -0.001 with 2 decimals gives "0.00".
  if (out.find_first_not_of("-0.") == std::string::npos && out[0] == '-') out.erase(0, 1);
  return out;
}

}  // namespace proxsim_plot
