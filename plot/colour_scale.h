// The heat map's colour scale: dark blue-violet for no light through teal and green to
// pale yellow for the brightest, with lightness rising evenly (plot/colour_table.inc).
#pragma once

namespace proxsim_plot {

struct rgb_colour {
  double red, green, blue;  // 0..1
};

enum : int { colour_table_size = 256 };

// Entry k of the table, 0 (darkest) .. colour_table_size - 1 (brightest).
rgb_colour colour_table_entry(int k);

// The colour of fraction t of the scale (clamped to 0..1): the nearest table entry.
rgb_colour colour_at(double t);

}  // namespace proxsim_plot
