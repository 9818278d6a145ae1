#include "map_picture.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

#include "colour_scale.h"
#include "platform/atomic_files.h"
#include "platform/files.h"
#include "platform/numbers.h"
#include "picture_text.h"
#include "plot_numbers.h"

namespace proxsim_plot {
namespace {

// Sizes in pixels. The map's longer side fills most of a screen-sized picture.
constexpr double max_map_width = 640.0;
constexpr double max_map_height = 520.0;
constexpr double bar_gap = 24.0;
constexpr double bar_width = 18.0;
constexpr double min_bar_height = 180.0;
constexpr double profile_height = 220.0;
constexpr double min_profile_width = 360.0;
const char* const level_one_label = "|A|\xC2\xB2 = 1";

const rgb_colour profile_colour{0.84, 0.15, 0.16};

struct tick {
  double value;
  std::string text;
};

// Ticks at round values (1, 2 or 5 times a power of ten) inside [low, high], about
// `wanted` of them.
std::vector<tick> nice_ticks(double low, double high, double wanted) {
  int decimals = 0;
  std::vector<tick> ticks;
  for (const double value : round_values(low, high, wanted, decimals)) ticks.push_back({value, fixed_number(value, decimals)});
  return ticks;
}

void put_text_rotated(cairo_t* cr, const std::string& text, double x, double y) {
  cairo_save(cr);
  cairo_translate(cr, x, y);
  cairo_rotate(cr, -proxsim::pi / 2);  // a quarter turn anticlockwise
  put_text(cr, text, 0.0, 0.0, 0.5, 0.5);
  cairo_restore(cr);
}

double max_text_width(cairo_t* cr, const std::vector<tick>& ticks) {
  double width = 0.0;
  for (const tick& t : ticks) width = std::max(width, text_width(cr, t.text));
  return width;
}

// The cell edges of grid coordinates: midway between neighbours, half a step beyond
// the ends, so that each grid point is drawn as the cell around it.
std::vector<double> cell_edges(const std::vector<double>& c) {
  std::vector<double> edges;
  const std::size_t n = c.size();
  edges.push_back(c[0] - (c[1] - c[0]) / 2.0);
  for (std::size_t k = 1; k < n; ++k) edges.push_back((c[k - 1] + c[k]) / 2.0);
  edges.push_back(c[n - 1] + (c[n - 1] - c[n - 2]) / 2.0);
  return edges;
}

void value_range(const std::vector<double>& values, double& low, double& high) {
  low = 0.0;
  high = 0.0;
  for (const double v : values) {
    low = std::min(low, v);
    high = std::max(high, v);
  }
  if (!(high > low)) high = low + 1.0;  // an all-dark map still gets a scale
}

std::string unit_suffix(const picture_request& request) {
  if (request.sheet == nullptr || request.sheet->unit.empty()) return {};
  return " " + request.sheet->unit;
}

std::string axis_label(const picture_request& request, const char* axis) {
  if (request.sheet == nullptr || request.sheet->unit.empty()) return axis;
  return std::string(axis) + " (" + request.sheet->unit + ")";
}

// Where v of [low, high] falls on a pixel span that starts at start (a negative length
// runs upwards, as the value axes do).
double span_pixel(double start, double length, double low, double high, double v) {
  return start + (v - low) / (high - low) * length;
}

double along_pixel(const picture_layout& l, double v) {
  return span_pixel(l.profile_area.left, l.profile_area.width, l.along_low, l.along_high, v);
}

double level_pixel(const picture_layout& l, double v) {
  const pixel_rect& a = l.profile_area;
  return span_pixel(a.top + a.height, -a.height, l.level_low, l.level_high, v);
}

std::vector<tick> x_ticks(const picture_layout& l) {
  return nice_ticks(std::min(l.x_low, l.x_high), std::max(l.x_low, l.x_high), l.map_area.width / 90.0);
}
std::vector<tick> y_ticks(const picture_layout& l) {
  return nice_ticks(std::min(l.y_low, l.y_high), std::max(l.y_low, l.y_high), l.map_area.height / 60.0);
}
std::vector<tick> bar_ticks(const picture_layout& l) {
  return nice_ticks(l.colour_low, l.colour_high, l.colour_bar.height / 50.0);
}
std::vector<tick> along_ticks(const picture_layout& l) {
  return nice_ticks(l.along_low, l.along_high, l.profile_area.width / 90.0);
}
std::vector<tick> level_ticks(const picture_layout& l) {
  return nice_ticks(l.level_low, l.level_high, l.profile_area.height / 45.0);
}

struct scratch_context {
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 1, 1);
  cairo_t* cr = cairo_create(surface);
  ~scratch_context() {
    cairo_destroy(cr);
    cairo_surface_destroy(surface);
  }
};

// Space below a plot area for its tick labels and axis label.
constexpr double below_axis = tick_length + 8.0 + tick_size + 12.0 + label_size + 6.0;

}  // namespace

double map_pixel_x(const picture_layout& l, double x) {
  return span_pixel(l.map_area.left, l.map_area.width, l.x_low, l.x_high, x);
}

double map_pixel_y(const picture_layout& l, double y) {
  const pixel_rect& a = l.map_area;
  return span_pixel(a.top + a.height, -a.height, l.y_low, l.y_high, y);
}

picture_layout plan_picture(const intensity_map& map, const picture_request& request) {
  picture_layout l;
  scratch_context scratch;
  cairo_t* cr = scratch.cr;

  // Equal aspect: one scale for both axes; y grows upwards as on the mask.
  const std::vector<double> x_edges = cell_edges(map.x);
  const std::vector<double> y_edges = cell_edges(map.y);
  l.x_low = std::min(x_edges.front(), x_edges.back());
  l.x_high = std::max(x_edges.front(), x_edges.back());
  l.y_low = std::min(y_edges.front(), y_edges.back());
  l.y_high = std::max(y_edges.front(), y_edges.back());
  const double scale =
      std::min(max_map_width / (l.x_high - l.x_low), max_map_height / (l.y_high - l.y_low));
  l.map_area.width = std::max(1.0, std::round((l.x_high - l.x_low) * scale));
  l.map_area.height = std::max(1.0, std::round((l.y_high - l.y_low) * scale));
  value_range(map.values, l.colour_low, l.colour_high);
  if (request.fixed_colours && request.colour_high > request.colour_low) {
    l.colour_low = request.colour_low;
    l.colour_high = request.colour_high;
  }

  const sheet_facts* sheet = request.sheet;
  l.title = sheet != nullptr && !sheet->title.empty() ? sheet->title : request.map_name;
  if (sheet != nullptr) {
    const std::string unit = unit_suffix(request);
    l.subtitle = "\xCE\xBB = " + shortest(sheet->wavelength) + unit + "     gap = " +
                 shortest(sheet->gap) + unit + "     half-angle = " +
                 shortest(sheet->half_angle) + " rad";
  }

  l.colour_bar.height = std::max(l.map_area.height, min_bar_height);
  l.colour_bar.width = bar_width;
  l.has_profile = request.profile != nullptr;
  if (l.has_profile) {
    const profile_line& p = *request.profile;
    l.profile_area.width = std::max(l.map_area.width, min_profile_width);
    l.profile_area.height = profile_height;
    l.along_low = p.axis == 'y' ? l.x_low : l.y_low;
    l.along_high = p.axis == 'y' ? l.x_high : l.y_high;
    value_range(p.values, l.level_low, l.level_high);
    l.level_low = std::min(l.level_low, 0.0);
    l.level_high = std::max(l.level_high, 1.0) * 1.08;  // room above the |A|^2 = 1 level
    const char* line_name = p.axis == 'y' ? "row" : "column";
    const std::string where = std::string(1, p.axis) + " = " + shortest(p.at) + unit_suffix(request);
    l.caption = "Intensity along the grid " + std::string(line_name) + " " + where;
    if (p.at != p.requested) {
      l.caption += ", the nearest to the requested " + std::string(1, p.axis) + " = " +
                   shortest(p.requested) + unit_suffix(request);
    }
  }

  // Margins from the widest labels.
  set_font(cr, tick_size);
  double left_labels = max_text_width(cr, y_ticks(l));
  const double bar_labels = max_text_width(cr, bar_ticks(l));
  if (l.has_profile) left_labels = std::max(left_labels, max_text_width(cr, level_ticks(l)));
  const double left = std::ceil(outer_margin + label_size + 12.0 + left_labels + 6.0 + tick_length);
  double top = outer_margin;
  set_font(cr, title_size, true);
  const double title_width = text_width(cr, l.title);
  top += digit_height(cr);
  l.title_baseline = top;
  set_font(cr, subtitle_size);
  const double subtitle_width = text_width(cr, l.subtitle);
  if (!l.subtitle.empty()) {
    top += 10.0 + digit_height(cr);
    l.subtitle_baseline = top;
  }
  top = std::ceil(top + 20.0);

  l.map_area.left = left;
  l.map_area.top = top;
  l.colour_bar.left = left + l.map_area.width + bar_gap;
  l.colour_bar.top = top + std::round((l.map_area.height - l.colour_bar.height) / 2.0);
  if (l.colour_bar.top < top) l.colour_bar.top = top;
  const double right_of_bar = tick_length + 6.0 + bar_labels + 12.0 + label_size + outer_margin;
  double width = l.colour_bar.left + bar_width + right_of_bar;
  double bottom = top + std::max(l.map_area.height, l.colour_bar.height) + below_axis;
  if (l.has_profile) {
    l.profile_area.left = left;
    l.profile_area.top = std::ceil(bottom + 28.0);
    set_font(cr, tick_size);
    width = std::max(width, left + l.profile_area.width + 6.0 + text_width(cr, level_one_label) + outer_margin);
    bottom = l.profile_area.top + l.profile_area.height + below_axis;
    set_font(cr, subtitle_size);
    l.caption_baseline = bottom + 8.0 + digit_height(cr);
    width = std::max(width, left + text_width(cr, l.caption) + outer_margin);
    bottom = l.caption_baseline;
  }
  width = std::max({width, title_width + 2.0 * outer_margin, subtitle_width + 2.0 * outer_margin});
  l.width = static_cast<int>(std::ceil(width));
  l.height = static_cast<int>(std::ceil(bottom + outer_margin));
  return l;
}

namespace {

void draw_heat_map(cairo_t* cr, const intensity_map& map, const picture_layout& l) {
  const std::vector<double> x_edges = cell_edges(map.x);
  const std::vector<double> y_edges = cell_edges(map.y);
  std::vector<double> px(x_edges.size());
  std::vector<double> py(y_edges.size());
  // Edges on whole pixels, so that neighbouring cells meet without seams.
  for (std::size_t k = 0; k < px.size(); ++k) px[k] = std::round(map_pixel_x(l, x_edges[k]));
  for (std::size_t k = 0; k < py.size(); ++k) py[k] = std::round(map_pixel_y(l, y_edges[k]));
  const double span = l.colour_high - l.colour_low;
  cairo_save(cr);
  cairo_set_antialias(cr, CAIRO_ANTIALIAS_NONE);
  for (std::size_t j = 0; j < map.y.size(); ++j) {
    for (std::size_t i = 0; i < map.x.size(); ++i) {
      set_colour(cr, colour_at((map.value(i, j) - l.colour_low) / span));
      const double x0 = std::min(px[i], px[i + 1]);
      const double y0 = std::min(py[j], py[j + 1]);
      cairo_rectangle(cr, x0, y0, std::fabs(px[i + 1] - px[i]), std::fabs(py[j + 1] - py[j]));
      cairo_fill(cr);
    }
  }
  cairo_restore(cr);
}

// A dark line under a light one: visible on every colour of the scale.
void stroke_two_tone(cairo_t* cr, const rgb_colour& light, double width) {
  cairo_set_source_rgba(cr, 0.0, 0.0, 0.0, 0.75);
  cairo_set_line_width(cr, width + 2.0);
  cairo_stroke_preserve(cr);
  set_colour(cr, light);
  cairo_set_line_width(cr, width);
  cairo_stroke(cr);
}

void draw_outlines(cairo_t* cr, const picture_request& request, const picture_layout& l) {
  const pixel_rect& a = l.map_area;
  cairo_save(cr);
  cairo_rectangle(cr, a.left, a.top, a.width, a.height);
  cairo_clip(cr);
  const double dash[] = {6.0, 4.0};
  for (const aperture_outline& o : request.sheet->apertures) {
    const double x0 = map_pixel_x(l, o.x_low);
    const double x1 = map_pixel_x(l, o.x_high);
    const double y0 = map_pixel_y(l, o.y_high);
    const double y1 = map_pixel_y(l, o.y_low);
    cairo_rectangle(cr, x0, y0, x1 - x0, y1 - y0);
    // Phase-shifting openings are dashed, plain ones solid.
    cairo_set_dash(cr, dash, o.phase_shifted ? 2 : 0, 0.0);
    stroke_two_tone(cr, {1.0, 1.0, 1.0}, 1.4);
  }
  cairo_restore(cr);
}

void draw_profile_marker(cairo_t* cr, const profile_line& p, const picture_layout& l) {
  const pixel_rect& a = l.map_area;
  cairo_save(cr);
  const double dash[] = {8.0, 5.0};
  cairo_set_dash(cr, dash, 2, 0.0);
  if (p.axis == 'y') {
    const double y = map_pixel_y(l, p.at);
    cairo_move_to(cr, a.left, y);
    cairo_line_to(cr, a.left + a.width, y);
  } else {
    const double x = map_pixel_x(l, p.at);
    cairo_move_to(cr, x, a.top);
    cairo_line_to(cr, x, a.top + a.height);
  }
  stroke_two_tone(cr, profile_colour, 1.6);
  cairo_restore(cr);
}

void draw_frame(cairo_t* cr, const pixel_rect& a) {
  set_colour(cr, axis_colour);
  cairo_set_line_width(cr, 1.0);
  cairo_rectangle(cr, std::round(a.left) - 0.5, std::round(a.top) - 0.5, a.width + 1.0, a.height + 1.0);
  cairo_stroke(cr);
}

// Ticks and their labels below (horizontal) or left of (vertical) a plot area, or right
// of it (for the colour bar).
enum class tick_side { below, left, right };

template <typename ToPixel>
void draw_ticks(cairo_t* cr, const pixel_rect& a, const std::vector<tick>& ticks, tick_side side,
                ToPixel to_pixel) {
  set_colour(cr, axis_colour);
  set_font(cr, tick_size);
  cairo_set_line_width(cr, 1.0);
  for (const tick& t : ticks) {
    const double p = std::round(to_pixel(t.value)) + 0.5;
    if (side == tick_side::below) {
      const double y = a.top + a.height + 0.5;
      cairo_move_to(cr, p, y);
      cairo_line_to(cr, p, y + tick_length);
      cairo_stroke(cr);
      put_text(cr, t.text, p, y + tick_length + 6.0, 0.5, 0.0);
    } else if (side == tick_side::left) {
      const double x = a.left - 0.5;
      cairo_move_to(cr, x, p);
      cairo_line_to(cr, x - tick_length, p);
      cairo_stroke(cr);
      put_text(cr, t.text, x - tick_length - 5.0, p, 1.0, 0.5);
    } else {
      const double x = a.left + a.width + 0.5;
      cairo_move_to(cr, x, p);
      cairo_line_to(cr, x + tick_length, p);
      cairo_stroke(cr);
      put_text(cr, t.text, x + tick_length + 5.0, p, 0.0, 0.5);
    }
  }
}

void draw_axis_labels(cairo_t* cr, const pixel_rect& a, double left_of_labels,
                      const std::string& below, const std::string& beside) {
  set_colour(cr, axis_colour);
  set_font(cr, label_size);
  put_text(cr, below, a.left + a.width / 2.0, a.top + a.height + below_axis - 6.0, 0.5, 1.0);
  put_text_rotated(cr, beside, left_of_labels, a.top + a.height / 2.0);
}

void draw_colour_bar(cairo_t* cr, const picture_layout& l) {
  const pixel_rect& b = l.colour_bar;
  cairo_pattern_t* gradient = cairo_pattern_create_linear(0.0, b.top + b.height, 0.0, b.top);
  for (int k = 0; k < colour_table_size; ++k) {
    const rgb_colour c = colour_table_entry(k);
    cairo_pattern_add_color_stop_rgb(gradient, k / double(colour_table_size - 1), c.red, c.green, c.blue);
  }
  cairo_rectangle(cr, b.left, b.top, b.width, b.height);
  cairo_set_source(cr, gradient);
  cairo_fill(cr);
  cairo_pattern_destroy(gradient);
  draw_frame(cr, b);
  const auto to_pixel = [&](double v) {
    return span_pixel(b.top + b.height, -b.height, l.colour_low, l.colour_high, v);
  };
  const std::vector<tick> ticks = bar_ticks(l);
  draw_ticks(cr, b, ticks, tick_side::right, to_pixel);
  set_font(cr, tick_size);
  const double labels = max_text_width(cr, ticks);
  set_font(cr, label_size);
  put_text_rotated(cr, "intensity (1 = incident wave)",
                   b.left + b.width + tick_length + 6.0 + labels + 12.0 + label_size / 2.0,
                   b.top + b.height / 2.0);
}

void draw_profile(cairo_t* cr, const profile_line& p, const picture_request& request,
                  const picture_layout& l) {
  const pixel_rect& a = l.profile_area;
  const std::vector<tick> across = along_ticks(l);
  const std::vector<tick> levels = level_ticks(l);
  // Light grid lines at the ticks.
  cairo_set_source_rgb(cr, 0.9, 0.9, 0.9);
  cairo_set_line_width(cr, 1.0);
  for (const tick& t : across) {
    const double x = std::round(along_pixel(l, t.value)) + 0.5;
    cairo_move_to(cr, x, a.top);
    cairo_line_to(cr, x, a.top + a.height);
  }
  for (const tick& t : levels) {
    const double y = std::round(level_pixel(l, t.value)) + 0.5;
    cairo_move_to(cr, a.left, y);
    cairo_line_to(cr, a.left + a.width, y);
  }
  cairo_stroke(cr);

  // The dark level and the level of the unobstructed wave, |A|^2 = 1.
  set_font(cr, tick_size);
  const double dash[] = {6.0, 4.0};
  for (const double level : {0.0, 1.0}) {
    const double y = std::round(level_pixel(l, level)) + 0.5;
    cairo_set_source_rgb(cr, 0.35, 0.35, 0.35);
    cairo_set_line_width(cr, 1.2);
    cairo_set_dash(cr, dash, level == 0.0 ? 0 : 2, 0.0);
    cairo_move_to(cr, a.left, y);
    cairo_line_to(cr, a.left + a.width, y);
    cairo_stroke(cr);
    cairo_set_dash(cr, dash, 0, 0.0);
    // Named just outside the panel, where the curve cannot cover the words.
    put_text(cr, level == 0.0 ? "0" : level_one_label, a.left + a.width + 6.0, y, 0.0, 0.5);
  }

  cairo_save(cr);
  cairo_rectangle(cr, a.left, a.top, a.width, a.height);
  cairo_clip(cr);
  for (std::size_t k = 0; k < p.along.size(); ++k) {
    const double x = along_pixel(l, p.along[k]);
    const double y = level_pixel(l, p.values[k]);
    if (k == 0) {
      cairo_move_to(cr, x, y);
    } else {
      cairo_line_to(cr, x, y);
    }
  }
  set_colour(cr, profile_colour);
  cairo_set_line_width(cr, 1.8);
  cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
  cairo_stroke(cr);
  cairo_restore(cr);

  draw_frame(cr, a);
  draw_ticks(cr, a, across, tick_side::below, [&](double v) { return along_pixel(l, v); });
  draw_ticks(cr, a, levels, tick_side::left, [&](double v) { return level_pixel(l, v); });
  draw_axis_labels(cr, a, outer_margin + label_size / 2.0,
                   axis_label(request, p.axis == 'y' ? "x" : "y"), "intensity");
  set_font(cr, subtitle_size);
  set_colour(cr, axis_colour);
  cairo_move_to(cr, a.left, l.caption_baseline);
  show_text(cr, l.caption);
}

void draw_titles(cairo_t* cr, const picture_layout& l) {
  set_colour(cr, {0.1, 0.1, 0.1});
  // Centred over the map, but never pushed out of the picture.
  const double centre = l.map_area.left + l.map_area.width / 2.0;
  const auto put_centred = [&](const std::string& text, double baseline) {
    const double width = text_width(cr, text);
    const double x = std::clamp(centre - width / 2.0, outer_margin,
                                std::max(outer_margin, l.width - outer_margin - width));
    cairo_move_to(cr, x, baseline);
    show_text(cr, text);
  };
  set_font(cr, title_size, true);
  put_centred(l.title, l.title_baseline);
  if (!l.subtitle.empty()) {
    set_font(cr, subtitle_size);
    cairo_set_source_rgb(cr, 0.3, 0.3, 0.3);
    put_centred(l.subtitle, l.subtitle_baseline);
  }
}

// Cairo's PNG stream, onto the descriptor write_files_atomically gives.
cairo_status_t write_to_descriptor(void* closure, const unsigned char* data, unsigned int length) {
  return write_descriptor(*static_cast<int*>(closure), data, length) ? CAIRO_STATUS_SUCCESS
                                                                     : CAIRO_STATUS_WRITE_ERROR;
}

bool write_png(int descriptor, void* surface) {
  return cairo_surface_write_to_png_stream(static_cast<cairo_surface_t*>(surface), write_to_descriptor,
                                           &descriptor) == CAIRO_STATUS_SUCCESS;
}

// Writes through a temporary file beside path that replaces path only when complete.
bool write_atomically(const atomic_file& file, std::string& reason) {
  atomic_write_status status;
  if (write_files_atomically(&file, 1, &status)) return true;
  reason = status.reason;
  return false;
}

}  // namespace

cairo_surface_t* render_picture(const intensity_map& map, const picture_request& request,
                                const picture_layout& l) {
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, l.width, l.height);
  cairo_t* cr = cairo_create(surface);
  cairo_set_source_rgb(cr, 1.0, 1.0, 1.0);
  cairo_paint(cr);

  draw_heat_map(cr, map, l);
  if (request.outline && request.sheet != nullptr) draw_outlines(cr, request, l);
  if (request.profile != nullptr) draw_profile_marker(cr, *request.profile, l);
  draw_frame(cr, l.map_area);
  draw_ticks(cr, l.map_area, x_ticks(l), tick_side::below, [&](double v) { return map_pixel_x(l, v); });
  draw_ticks(cr, l.map_area, y_ticks(l), tick_side::left, [&](double v) { return map_pixel_y(l, v); });
  draw_axis_labels(cr, l.map_area, outer_margin + label_size / 2.0, axis_label(request, "x"),
                   axis_label(request, "y"));
  draw_colour_bar(cr, l);
  draw_titles(cr, l);
  if (request.profile != nullptr) draw_profile(cr, *request.profile, request, l);

  cairo_destroy(cr);
  cairo_surface_flush(surface);
  return surface;
}

bool write_picture_png(const intensity_map& map, const picture_request& request,
                       const std::string& png_path, std::string& reason) {
  const picture_layout layout = plan_picture(map, request);
  cairo_surface_t* surface = render_picture(map, request, layout);
  const cairo_status_t drawn = cairo_surface_status(surface);
  if (drawn != CAIRO_STATUS_SUCCESS) {
    reason = std::string("cannot draw the picture: ") + cairo_status_to_string(drawn);
    cairo_surface_destroy(surface);
    return false;
  }
  const bool ok = write_atomically({png_path.c_str(), nullptr, 0, write_png, surface}, reason);
  cairo_surface_destroy(surface);
  return ok;
}

bool write_text_file(const std::string& path, const std::string& text, std::string& reason) {
  return write_atomically({path.c_str(), text.data(), text.size(), nullptr, nullptr}, reason);
}

}  // namespace proxsim_plot
