#include "colour_scale.h"

#include <cmath>

namespace proxsim_plot {
namespace {

const unsigned char colour_table[colour_table_size][3] = {
#include "colour_table.inc"
};

}  // namespace

rgb_colour colour_table_entry(int k) {
  if (k < 0) k = 0;
  if (k >= colour_table_size) k = colour_table_size - 1;
  return {colour_table[k][0] / 255.0, colour_table[k][1] / 255.0, colour_table[k][2] / 255.0};
}

rgb_colour colour_at(double t) {
  if (!(t > 0.0)) return colour_table_entry(0);  // also NaN
  if (t >= 1.0) return colour_table_entry(colour_table_size - 1);
  return colour_table_entry(static_cast<int>(std::floor(t * (colour_table_size - 1) + 0.5)));
}

}  // namespace proxsim_plot
