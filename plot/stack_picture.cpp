#include "stack_picture.h"

#include <algorithm>
#include <cmath>
#include <charconv>
#include <limits>

#include "colour_scale.h"
#include "map_picture.h"
#include "picture_text.h"
#include "platform/numbers.h"
#include "plot_numbers.h"
#include "stack/film_stack.h"
#include "study_picture.h"

namespace proxsim_plot {
namespace {

constexpr double plot_width = 620.0;
constexpr double plot_height = 340.0;
constexpr double left_margin = 78.0;
constexpr double colour_bar_width = 18.0;
const rgb_colour grid_colour{0.9, 0.9, 0.9};
const rgb_colour above_colour{0.86, 0.92, 0.97};  // air: a pale sky
const rgb_colour below_colour{0.45, 0.45, 0.5};   // the films beneath and the substrate: slate

std::string length_unit(const proxsim::StudyDefinition& definition) {
  return definition.unit == "um" ? "\xC2\xB5m" : definition.unit;  // µm
}

cairo_status_t append_bytes(void* closure, const unsigned char* data, unsigned int length) {
  static_cast<std::string*>(closure)->append(reinterpret_cast<const char*>(data), length);
  return CAIRO_STATUS_SUCCESS;
}

bool write_surface(cairo_surface_t* surface, const std::string& png_path, std::string& reason) {
  std::string png;
  cairo_status_t status = cairo_surface_status(surface);
  if (status == CAIRO_STATUS_SUCCESS) status = cairo_surface_write_to_png_stream(surface, append_bytes, &png);
  cairo_surface_destroy(surface);
  if (status != CAIRO_STATUS_SUCCESS) {
    reason = std::string("cannot draw the picture: ") + cairo_status_to_string(status);
    return false;
  }
  return write_text_file(png_path, png, reason);  // through a temporary file, atomically
}

void fill_white(cairo_t* cr) {
  cairo_set_source_rgb(cr, 1, 1, 1);
  cairo_paint(cr);
}

// The axes' frame, ticks and labels of a plot area from (left, top), with x from x0 to x1
// and y from y0 (bottom) to y1 (top) unless y_down.
struct Frame {
  double left, top, width, height;
  double x0, x1, y0, y1;
  bool y_down = false;
  double below = 0;  // room under the area before the x ticks (the section's substrate band)
  double px(double x) const { return left + (x - x0) / (x1 - x0) * width; }
  double py(double y) const {
    const double f = (y - y0) / (y1 - y0);
    return y_down ? top + f * height : top + height - f * height;
  }
};

void draw_axes(cairo_t* cr, const Frame& f, const std::string& x_label, const std::string& y_label, bool grid) {
  int decimals = 0;
  set_font(cr, tick_size);
  for (const double v : round_values(f.x0, f.x1, f.width / 80.0, decimals)) {
    const double x = f.px(v);
    if (grid) {
      set_colour(cr, grid_colour);
      cairo_move_to(cr, x, f.top);
      cairo_line_to(cr, x, f.top + f.height);
      cairo_set_line_width(cr, 1);
      cairo_stroke(cr);
    }
    set_colour(cr, axis_colour);
    cairo_move_to(cr, x, f.top + f.height + f.below);
    cairo_line_to(cr, x, f.top + f.height + f.below + tick_length);
    cairo_set_line_width(cr, 1);
    cairo_stroke(cr);
    put_text(cr, fixed_number(v, decimals), x, f.top + f.height + f.below + tick_length + 4, 0.5, 0.0);
  }
  const double low = std::min(f.y0, f.y1), high = std::max(f.y0, f.y1);
  for (const double v : round_values(low, high, f.height / 45.0, decimals)) {
    const double y = f.py(v);
    if (grid) {
      set_colour(cr, grid_colour);
      cairo_move_to(cr, f.left, y);
      cairo_line_to(cr, f.left + f.width, y);
      cairo_set_line_width(cr, 1);
      cairo_stroke(cr);
    }
    set_colour(cr, axis_colour);
    cairo_move_to(cr, f.left - tick_length, y);
    cairo_line_to(cr, f.left, y);
    cairo_set_line_width(cr, 1);
    cairo_stroke(cr);
    put_text(cr, fixed_number(v, decimals), f.left - tick_length - 4, y, 1.0, 0.5);
  }
  set_colour(cr, axis_colour);
  cairo_rectangle(cr, f.left, f.top, f.width, f.height);
  cairo_set_line_width(cr, 1);
  cairo_stroke(cr);
  set_font(cr, label_size);
  put_text(cr, x_label, f.left + f.width / 2, f.top + f.height + tick_length + tick_size + 14, 0.5, 0.0);
  cairo_save(cr);
  cairo_translate(cr, f.left - 58, f.top + f.height / 2);
  cairo_rotate(cr, -proxsim::pi / 2);
  put_text(cr, y_label, 0, 0, 0.5, 0.5);
  cairo_restore(cr);
}

// Four significant figures, '.' whatever the locale: an interpolated index to what its
// tables hold.
std::string four_figures(double value) {
  char text[32];
  return std::string(text, std::to_chars(text, text + sizeof text, value, std::chars_format::general, 4).ptr);
}

// The key's words for each contour level of a section: the dose whose edge it is (threshold
// / level), in mJ/cm² too when the study gives absolute doses; the level alone without a resist.
std::vector<std::string> section_key_texts(const proxsim::StudyDefinition& definition, const std::vector<double>& levels) {
  std::vector<std::string> texts;
  for (const double level : levels) {
    if (!definition.resist || !(level > 0)) {
      texts.push_back("I = " + shortest(level));
      continue;
    }
    const double dose = definition.resist->threshold / level;
    std::string text = "dose " + shortest(std::round(dose * 1e6) / 1e6);
    if (definition.resist->nominal_dose)
      text += " (" + shortest(std::round(dose * *definition.resist->nominal_dose * 1e3) / 1e3) + " mJ/cm\xC2\xB2)";
    texts.push_back(text);
  }
  return texts;
}

// A value that is NaN or infinite has no colour or place in a picture: "NaN", "+Inf" or "-Inf".
std::string non_finite_name(double v) { return std::isnan(v) ? "NaN" : v > 0 ? "+Inf" : "-Inf"; }

// Why the swing curve cannot be drawn: the first value of it that is not finite, named by
// its curve and thickness; empty when all are.
std::string swing_fault(const proxsim::SwingResult& swing) {
  const struct {
    const std::vector<double>* values;
    const char* name;
  } curves[] = {{&swing.mean_intensity, "mean intensity"}, {&swing.absorbed, "absorbed fraction"},
                {&swing.reflected, "reflected fraction"}};
  for (const auto& c : curves)
    for (std::size_t k = 0; k < c.values->size(); ++k)
      if (!std::isfinite((*c.values)[k]))
        return std::string("the swing curve's ") + c.name + " is " + non_finite_name((*c.values)[k]) +
               (k < swing.thickness.size() ? " at thickness " + shortest(swing.thickness[k]) : std::string()) +
               "; a picture of it would show no value there";
  return {};
}

// The same for a section at one gap: the first value not finite, named by its place.
std::string section_fault(const proxsim::SectionResult& section, std::size_t gap_index, double gap) {
  const std::size_t na = section.along.size(), nd = section.depth.size(), base = gap_index * na * nd;
  for (std::size_t k = 0; k < na * nd && base + k < section.intensity.size(); ++k)
    if (!std::isfinite(section.intensity[base + k]))
      return "section " + section.name + " holds " + non_finite_name(section.intensity[base + k]) + " at " +
             shortest(section.along[k % na]) + " along it, depth " + shortest(section.depth[k / na]) + " of gap " +
             shortest(gap) + "; a picture of it would show no value there";
  return {};
}

}  // namespace

std::string swing_optics(const proxsim::StudyDefinition& definition) {
  const std::string unit = length_unit(definition);
  std::string text;
  const std::vector<proxsim::SpectralLine>& lines = definition.spectrum.lines;
  constexpr std::size_t shown = 3;  // more would not fit the picture's width
  for (std::size_t k = 0; k < lines.size() && k < shown; ++k) {
    text += (k ? ";  " : "") + std::string("\xCE\xBB = ") + shortest(lines[k].wavelength) + " " + unit;
    proxsim::complex index;
    if (definition.stack && proxsim::stack::index_at(definition.stack->layers[definition.stack->resist].index,
                                                       lines[k].wavelength, index))
      text += ": " + definition.stack->layers[definition.stack->resist].name + " n = " + four_figures(index.real()) +
              ", k = " + four_figures(index.imag());
  }
  if (lines.size() > shown) text += ";  and " + std::to_string(lines.size() - shown) + " more lines";
  return text;
}

cairo_surface_t* render_swing(const std::string& name, const proxsim::StudyDefinition& definition,
                              const proxsim::SwingResult& swing) {
  const double top = 100.0, legend_height = 30.0;
  const double width = left_margin + plot_width + outer_margin;
  const double height = top + plot_height + 60.0 + legend_height;
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, int(width), int(height));
  cairo_t* cr = cairo_create(surface);
  fill_white(cr);
  set_colour(cr, axis_colour);
  set_font(cr, title_size, true);
  put_text(cr, "Swing curve" + (name.empty() ? std::string() : ": " + name), outer_margin, 28, 0.0, 0.5);
  set_font(cr, subtitle_size);
  if (definition.stack) put_text(cr, stack_summary(definition), outer_margin, 54, 0.0, 0.5);
  put_text(cr, swing_optics(definition), outer_margin, 76, 0.0, 0.5);

  Frame f{left_margin, top, plot_width, plot_height, 0, 1, 0, 1};
  if (!swing.thickness.empty()) {
    f.x0 = swing.thickness.front();
    f.x1 = swing.thickness.back();
    if (!(f.x1 > f.x0)) f.x0 -= 0.5, f.x1 += 0.5;
  }
  double high = 1.0;
  for (const std::vector<double>* v : {&swing.mean_intensity, &swing.absorbed, &swing.reflected})
    for (const double value : *v) high = std::max(high, value);
  f.y1 = std::ceil(high * 10.0) / 10.0;
  draw_axes(cr, f, "resist thickness (" + length_unit(definition) + ")", "fraction of the incident", true);
  const struct {
    const std::vector<double>* values;
    const char* label;
    rgb_colour colour;
  } curves[] = {{&swing.mean_intensity, "mean intensity in the resist", colour_at(0.15)},
                {&swing.absorbed, "absorbed in the resist", colour_at(0.55)},
                {&swing.reflected, "reflected", {0.85, 0.33, 0.1}}};
  double legend_x = f.left;
  const double legend_y = f.top + f.height + 58.0;
  for (const auto& c : curves) {
    set_colour(cr, c.colour);
    cairo_set_line_width(cr, 2.2);
    for (std::size_t k = 0; k < c.values->size(); ++k) {
      const double x = f.px(swing.thickness[k]), y = f.py((*c.values)[k]);
      if (k == 0)
        cairo_move_to(cr, x, y);
      else
        cairo_line_to(cr, x, y);
    }
    cairo_stroke(cr);
    cairo_move_to(cr, legend_x, legend_y);
    cairo_line_to(cr, legend_x + 26, legend_y);
    cairo_stroke(cr);
    set_colour(cr, axis_colour);
    set_font(cr, tick_size);
    put_text(cr, c.label, legend_x + 32, legend_y, 0.0, 0.5);
    legend_x += 32 + text_width(cr, c.label) + 24;
  }
  cairo_destroy(cr);
  return surface;
}

bool write_swing_png(const std::string& name, const proxsim::StudyDefinition& definition,
                     const proxsim::SwingResult& swing, const std::string& png_path, std::string& reason) {
  reason = swing_fault(swing);
  if (!reason.empty()) return false;
  return write_surface(render_swing(name, definition, swing), png_path, reason);
}

constexpr double section_band = 26.0;  // the bands above and below the resist

section_layout plan_section(const proxsim::StudyDefinition& definition, const proxsim::SectionResult& section) {
  section_layout l;
  const double thickness = definition.stack ? definition.stack->layers[definition.stack->resist].thickness : 1.0;
  const double span = section.along.size() > 1 ? section.along.back() - section.along.front() : 1.0;
  const double true_height = plot_width * thickness / span;
  l.map_height = std::round(std::clamp(true_height, plot_width / 3.0, plot_width));
  l.stretch = l.map_height / true_height;
  l.map_left = left_margin;
  l.map_top = 84.0 + section_band;
  l.map_width = plot_width;
  // Right of the map: the colour bar, its tick labels and its rotated label.
  l.width = left_margin + plot_width + 24 + colour_bar_width + 60 + label_size + 8 + outer_margin;
  l.height = l.map_top + l.map_height + section_band + 60.0;
  return l;
}

namespace {

// The title and the lines under it: the study, its gap, its stack, and how much the depth is
// stretched to be seen.
void draw_section_titles(cairo_t* cr, const std::string& name, const proxsim::StudyDefinition& definition,
                         const proxsim::SectionResult& section, double gap, double stretch) {
  set_colour(cr, axis_colour);
  set_font(cr, title_size, true);
  put_text(cr, "Section " + section.name + (name.empty() ? std::string() : ": " + name) + " \xE2\x80\x94 " +
                   model_text(&definition, ""),
           outer_margin, 28, 0.0, 0.5);
  set_font(cr, subtitle_size);
  std::string subtitle = study_subtitle(definition, gap);
  put_text(cr, subtitle, outer_margin, 52, 0.0, 0.5);
  if (definition.stack) {
    std::string line = stack_summary(definition);
    if (std::fabs(stretch - 1.0) > 1e-3) line += "; depth drawn " + shortest(std::round(stretch * 10) / 10) + "x";
    put_text(cr, line, outer_margin, 74, 0.0, 0.5);
  }
}

// The brightest sample of the gap's section (1 for a dark one), the top of the colour scale.
double section_peak(const proxsim::SectionResult& section, std::size_t base) {
  double high = 0;
  const std::size_t count = section.depth.size() * section.along.size();
  for (std::size_t k = 0; k < count && base + k < section.intensity.size(); ++k)
    high = std::max(high, section.intensity[base + k]);
  return high > 0 ? high : 1;
}

// The heat map: each sample a cell centred on it.
void draw_section_cells(cairo_t* cr, const Frame& f, const proxsim::SectionResult& section, std::size_t base,
                        double high, double thickness) {
  const std::size_t na = section.along.size(), nd = section.depth.size();
  for (std::size_t j = 0; j < nd; ++j) {
    const double d0 = j == 0 ? 0.0 : 0.5 * (section.depth[j - 1] + section.depth[j]);
    const double d1 = j + 1 == nd ? thickness : 0.5 * (section.depth[j] + section.depth[j + 1]);
    for (std::size_t i = 0; i < na; ++i) {
      const double a0 = i == 0 ? f.x0 : 0.5 * (section.along[i - 1] + section.along[i]);
      const double a1 = i + 1 == na ? f.x1 : 0.5 * (section.along[i] + section.along[i + 1]);
      set_colour(cr, colour_at(section.intensity[base + j * na + i] / high));
      cairo_rectangle(cr, std::floor(f.px(a0)), std::floor(f.py(d0)), std::ceil(f.px(a1)) - std::floor(f.px(a0)),
                      std::ceil(f.py(d1)) - std::floor(f.py(d0)));
      cairo_fill(cr);
    }
  }
}

// What a threshold resist prints: the contour at threshold / dose, each level in its own
// colour and dash, as the maps' contours are, so that the standing wave's islands of
// neighbouring doses stay apart.
void draw_section_contours(cairo_t* cr, const Frame& f, const proxsim::SectionResult& section, std::size_t base,
                           const std::vector<double>& contour_levels) {
  const std::size_t count = section.depth.size() * section.along.size();
  intensity_map map;
  map.x = section.along;
  map.y = section.depth;
  map.values.assign(section.intensity.begin() + static_cast<std::ptrdiff_t>(base),
                    section.intensity.begin() + static_cast<std::ptrdiff_t>(base + count));
  cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
  for (std::size_t k = 0; k < contour_levels.size(); ++k) {
    for (const contour_segment& s : contour_segments(map, contour_levels[k])) {
      cairo_move_to(cr, f.px(s.x0), f.py(s.y0));
      cairo_line_to(cr, f.px(s.x1), f.py(s.y1));
    }
    stroke_contour_line(cr, k, 1.4);
  }
}

// The stack's boundaries: bands for what is above the resist (air, or the films over it)
// and below it (the films under it and the substrate), named, with the resist between.
void draw_stack_bands(cairo_t* cr, const Frame& f, const proxsim::StudyDefinition& definition, double gap) {
  const proxsim::FilmStack& s = *definition.stack;
  std::string above = "air, gap " + shortest(gap) + " " + length_unit(definition);
  if (s.resist > 0) {
    above.clear();
    for (std::size_t j = 0; j < s.resist; ++j) above += (j ? " / " : "") + s.layers[j].name;
  }
  std::string below;
  for (std::size_t j = s.resist + 1; j < s.layers.size(); ++j) below += s.layers[j].name + " / ";
  below += s.substrate.preset.empty() ? "substrate" : s.substrate.preset;
  set_colour(cr, above_colour);
  cairo_rectangle(cr, f.left, f.top - section_band, f.width, section_band);
  cairo_fill(cr);
  set_colour(cr, below_colour);
  cairo_rectangle(cr, f.left, f.top + f.height, f.width, section_band);
  cairo_fill(cr);
  set_colour(cr, axis_colour);
  cairo_set_line_width(cr, 1);
  cairo_rectangle(cr, f.left, f.top - section_band, f.width, f.height + 2 * section_band);
  cairo_stroke(cr);
  set_font(cr, tick_size);
  put_text(cr, above, f.left + 8, f.top - section_band / 2, 0.0, 0.5);
  set_colour(cr, {1, 1, 1});
  put_text(cr, below, f.left + 8, f.top + f.height + section_band / 2, 0.0, 0.5);
  put_text(cr, s.layers[s.resist].name, f.left + f.width - 8, f.top + 12, 1.0, 0.5);
}

// The label of the cut's axis, x or y, under the lower band.
void draw_section_along_label(cairo_t* cr, const Frame& f, const proxsim::StudyDefinition& definition,
                              const proxsim::SectionResult& section) {
  const proxsim::Cut* cut = nullptr;
  for (const proxsim::Section& s : definition.sections)
    if (s.name == section.name) cut = &s.cut;
  const std::string axis = cut && !cut->horizontal ? "y" : "x";
  set_font(cr, label_size);
  set_colour(cr, axis_colour);
  put_text(cr, axis + " (" + length_unit(definition) + ")", f.left + f.width / 2, f.top + f.height + section_band + tick_length + tick_size + 14, 0.5, 0.0);
}

// The colour bar right of the map, from 0 to the section's peak, and its rotated label.
void draw_section_colour_bar(cairo_t* cr, const Frame& f, double high) {
  const double bar_left = f.left + f.width + 24;
  for (int k = 0; k < 256; ++k) {
    set_colour(cr, colour_table_entry(255 - k));
    cairo_rectangle(cr, bar_left, f.top + f.height * k / 256.0, colour_bar_width, f.height / 256.0 + 1);
    cairo_fill(cr);
  }
  Frame bar{bar_left, f.top, colour_bar_width, f.height, 0, 1, 0, high};
  int decimals = 0;
  set_font(cr, tick_size);
  set_colour(cr, axis_colour);
  double labels = 0;
  for (const double v : round_values(0, high, f.height / 45.0, decimals)) {
    put_text(cr, fixed_number(v, decimals), bar_left + colour_bar_width + 6, bar.py(v), 0.0, 0.5);
    labels = std::max(labels, text_width(cr, fixed_number(v, decimals)));
  }
  set_font(cr, label_size);
  cairo_save(cr);
  cairo_translate(cr, bar_left + colour_bar_width + 6 + labels + 8 + label_size / 2, f.top + f.height / 2);
  cairo_rotate(cr, -proxsim::pi / 2);
  put_text(cr, "intensity (1 = incident wave)", 0, 0, 0.5, 0.5);
  cairo_restore(cr);
}

}  // namespace

cairo_surface_t* render_section(const std::string& name, const proxsim::StudyDefinition& definition,
                                const proxsim::SectionResult& section, std::size_t gap_index,
                                const std::vector<double>& contour_levels) {
  const double thickness = definition.stack ? definition.stack->layers[definition.stack->resist].thickness : 1.0;
  const section_layout layout = plan_section(definition, section);
  // The contours' key under the picture: a threshold resist's edge at each dose.
  picture_layout keyed;
  keyed.width = static_cast<int>(layout.width);
  keyed.height = static_cast<int>(layout.height);
  contour_key key;
  if (!contour_levels.empty()) key = plan_key_below(section_key_texts(definition, contour_levels), false, keyed);
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, int(layout.width), int(keyed.height));
  cairo_t* cr = cairo_create(surface);
  fill_white(cr);
  const double gap = gap_index < definition.gaps.size() ? definition.gaps[gap_index] : 0.0;
  draw_section_titles(cr, name, definition, section, gap, layout.stretch);

  Frame f{left_margin, layout.map_top, plot_width, layout.map_height, 0, 1, 0, thickness, true};
  if (section.along.size() > 1) f.x0 = section.along.front(), f.x1 = section.along.back();
  const std::size_t base = gap_index * section.depth.size() * section.along.size();
  const double high = section_peak(section, base);
  draw_section_cells(cr, f, section, base, high, thickness);
  draw_section_contours(cr, f, section, base, contour_levels);
  Frame axes{f.left, f.top, f.width, f.height, f.x0, f.x1, 0, thickness, true};
  axes.below = section_band;
  draw_axes(cr, axes, "", "depth (" + length_unit(definition) + ")", false);
  if (definition.stack) draw_stack_bands(cr, f, definition, gap);
  draw_section_along_label(cr, f, definition, section);
  draw_section_colour_bar(cr, f, high);
  if (!contour_levels.empty()) draw_key_below(cr, key);
  cairo_destroy(cr);
  return surface;
}

bool write_section_png(const std::string& name, const proxsim::StudyDefinition& definition,
                       const proxsim::SectionResult& section, std::size_t gap_index,
                       const std::vector<double>& contour_levels, const std::string& png_path, std::string& reason) {
  reason = section_fault(section, gap_index, gap_index < definition.gaps.size() ? definition.gaps[gap_index] : 0.0);
  if (!reason.empty()) return false;
  return write_surface(render_section(name, definition, section, gap_index, contour_levels), png_path, reason);
}

}  // namespace proxsim_plot
