// What every picture of the plot library shares: its sizes and fonts, its axis grey, text
// placed by an anchor, and tick values at round numbers. Internal to plot/.
#pragma once

#include <cairo.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "colour_scale.h"

namespace proxsim_plot {

// Sizes in pixels.
constexpr double title_size = 18.0;
constexpr double subtitle_size = 14.0;
constexpr double label_size = 14.0;
constexpr double tick_size = 12.5;
constexpr double tick_length = 5.0;
constexpr double outer_margin = 18.0;
inline const char* const font_family = "sans-serif";
inline const rgb_colour axis_colour{0.2, 0.2, 0.2};

inline void set_font(cairo_t* cr, double size, bool bold = false) {
  cairo_select_font_face(cr, font_family, CAIRO_FONT_SLANT_NORMAL,
                         bold ? CAIRO_FONT_WEIGHT_BOLD : CAIRO_FONT_WEIGHT_NORMAL);
  cairo_set_font_size(cr, size);
}

inline void set_colour(cairo_t* cr, const rgb_colour& colour) {
  cairo_set_source_rgb(cr, colour.red, colour.green, colour.blue);
}

// Text in the current font, with every character it lacks (the Chinese, Japanese or
// Korean of a study's name, which DejaVu Sans has no glyph for) drawn in a font that has
// it, found through fontconfig, instead of as the empty box of a missing glyph. Where no
// installed font has a character, its box stays. UTF-8 throughout.
//
// The width of text (its advance), as show_text would draw it.
double text_width(cairo_t* cr, const std::string& text);
// Draws text from the current point, which it advances, as cairo_show_text does.
void show_text(cairo_t* cr, const std::string& text);
// Adds text's outline to the path from the current point, as cairo_text_path does.
void text_path(cairo_t* cr, const std::string& text);
// The font family fontconfig gives for a character the current font lacks; empty when no
// installed font has it (or without fontconfig).
std::string fallback_family(char32_t character);

// Height of a digit in the current font: what centres a label on a tick.
inline double digit_height(cairo_t* cr) {
  cairo_text_extents_t extents;
  cairo_text_extents(cr, "0", &extents);
  return extents.height;
}

// Draws text with its anchor (0 left/top .. 1 right/bottom of the digit box) at (x, y).
inline void put_text(cairo_t* cr, const std::string& text, double x, double y, double align_x,
                     double align_y) {
  cairo_move_to(cr, x - align_x * text_width(cr, text), y + (1.0 - align_y) * digit_height(cr));
  show_text(cr, text);
}

// Round values (1, 2 or 5 times a power of ten) inside [low, high], about `wanted` of
// them, and the decimals that print them exactly.
inline std::vector<double> round_values(double low, double high, double wanted, int& decimals) {
  std::vector<double> values;
  decimals = 0;
  const double span = high - low;
  if (!(span > 0.0) || !std::isfinite(span)) return values;
  const double raw = span / std::max(wanted, 1.5);
  const double power = std::pow(10.0, std::floor(std::log10(raw)));
  double step = power;
  for (const double mantissa : {1.0, 2.0, 5.0, 10.0}) {
    step = mantissa * power;
    if (step >= raw) break;
  }
  decimals = std::max(0, -static_cast<int>(std::floor(std::log10(step) + 1e-9)));
  const double slack = step * 1e-9;
  for (double k = std::ceil((low - slack) / step); k * step <= high + slack; k += 1.0) values.push_back(k * step);
  return values;
}

}  // namespace proxsim_plot
