#include "study_picture.h"

#include <cairo.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <type_traits>

#include "colour_scale.h"
#include "layout/layout.h"
#include "map_picture.h"
#include "picture_text.h"
#include "platform/files.h"
#include "platform/numbers.h"
#include "plot_numbers.h"
#include "resist/contour_measure.h"
#include "sheet_facts.h"
#include "study/study_output.h"

namespace proxsim_plot {
namespace {

// Contour colours, each drawn over a dark line: the colour-blind-safe hues of Okabe and Ito
// (2008) that stand apart from the map's violet-to-yellow scale (its blue and black left
// out), with white and a light grey; cycled together with three dash patterns, so that
// neighbouring levels differ in both and a reader who tells no hues apart still has the dash.
const rgb_colour contour_colours[] = {
    {0.90, 0.62, 0.0}, {0.34, 0.71, 0.91}, {1.0, 1.0, 1.0},   {0.84, 0.37, 0.0},
    {0.94, 0.89, 0.26}, {0.80, 0.47, 0.65}, {0.0, 0.62, 0.45}, {0.75, 0.75, 0.75},
};
constexpr std::size_t contour_colour_count = sizeof contour_colours / sizeof contour_colours[0];

// The cut lines of [[measure]]: dashed, dark under light, as the outlines are drawn.
const rgb_colour cut_colour = {1.0, 0.9, 0.2};

std::string unit_name(const std::string& unit) { return unit == "um" ? "\xC2\xB5m" : unit; }

// Block means along one axis: block k holds points k*step .. k*step + step - 1.
std::vector<double> block_means(const std::vector<double>& values, std::size_t step) {
  std::vector<double> means;
  for (std::size_t start = 0; start < values.size(); start += step) {
    const std::size_t end = std::min(values.size(), start + step);
    double sum = 0.0;
    for (std::size_t k = start; k < end; ++k) sum += values[k];
    means.push_back(sum / static_cast<double>(end - start));
  }
  return means;
}

std::size_t block_step(std::size_t points) {
  return (points + max_picture_points - 1) / max_picture_points;
}

// A grid of one point along an axis is drawn as a strip one step of the other axis wide
// (one unit when both have one point): two columns (or rows) of the same values, half a
// step either side of the point.
void widen_single_points(intensity_map& map) {
  const auto step = [](const std::vector<double>& c) { return c.size() > 1 ? std::fabs(c[1] - c[0]) : 1.0; };
  if (map.x.size() == 1) {
    const double half = step(map.y) / 2;
    map.x = {map.x[0] - half, map.x[0] + half};
    std::vector<double> values;
    for (const double v : map.values) values.insert(values.end(), {v, v});
    map.values = values;
  }
  if (map.y.size() == 1) {
    const double half = step(map.x) / 2;
    map.y = {map.y[0] - half, map.y[0] + half};
    map.values.insert(map.values.end(), map.values.begin(), map.values.end());
  }
}

std::string number_list(const std::vector<proxsim::SpectralLine>& lines) {
  std::string text;
  for (const proxsim::SpectralLine& line : lines)
    text += (text.empty() ? "" : ", ") + shortest(line.wavelength);
  return text;
}

std::string source_text(const proxsim::Source& s) {
  using proxsim::SourceShape;
  const auto rad = [](double v) { return shortest(v) + " rad"; };
  switch (s.shape) {
    case SourceShape::sheet:
      return "sheet source, half-angle " + rad(s.half_angle);
    case SourceShape::disc:
      return "disc source, half-angle " + rad(s.half_angle);
    case SourceShape::annulus:
      return "annular source, " + shortest(s.inner) + " to " + rad(s.outer);
    case SourceShape::quadrupole:
      return std::string("quadrupole, poles of ") + rad(s.radius) + " at " + rad(s.centre) +
             (s.diagonal ? " on the diagonals" : " on the axes");
    case SourceShape::gaussian:
      return "gaussian source, \xCF\x83 = " + rad(s.sigma);
    case SourceShape::points:
      return std::to_string(s.points.size()) + " source directions";
  }
  return {};
}

// A transmission that shifts the phase: a negative real part or any imaginary part, as on
// the sheet's outlines.
bool phase_shifted(proxsim::complex t) { return t.real() < 0.0 || t.imag() != 0.0; }

void stroke_two_tone(cairo_t* cr, const rgb_colour& light, double width) {
  cairo_set_source_rgba(cr, 0.0, 0.0, 0.0, 0.75);
  cairo_set_line_width(cr, width + 2.0);
  cairo_stroke_preserve(cr);
  cairo_set_source_rgb(cr, light.red, light.green, light.blue);
  cairo_set_line_width(cr, width);
  cairo_stroke(cr);
}

void draw_shape_outlines(cairo_t* cr, const std::vector<proxsim::Shape>& shapes, const picture_layout& l) {
  const double dash[] = {6.0, 4.0};
  for (const proxsim::Shape& shape : shapes) {
    std::visit(
        [&](const auto& s) {
          using S = std::decay_t<decltype(s)>;
          if constexpr (std::is_same_v<S, proxsim::Rectangle>) {
            const double x0 = map_pixel_x(l, s.x1), x1 = map_pixel_x(l, s.x2);
            const double y0 = map_pixel_y(l, s.y1), y1 = map_pixel_y(l, s.y2);
            cairo_rectangle(cr, std::min(x0, x1), std::min(y0, y1), std::fabs(x1 - x0), std::fabs(y1 - y0));
          } else if constexpr (std::is_same_v<S, proxsim::Circle>) {
            const double cx = map_pixel_x(l, s.centre.x), cy = map_pixel_y(l, s.centre.y);
            const double rx = std::fabs(map_pixel_x(l, s.centre.x + s.radius) - cx);
            const double ry = std::fabs(map_pixel_y(l, s.centre.y + s.radius) - cy);
            cairo_save(cr);
            cairo_translate(cr, cx, cy);
            cairo_scale(cr, std::max(rx, 1e-9), std::max(ry, 1e-9));
            cairo_new_sub_path(cr);
            cairo_arc(cr, 0, 0, 1, 0, 2 * proxsim::pi);
            cairo_restore(cr);
          } else {
            for (std::size_t k = 0; k < s.points.size(); ++k) {
              const double x = map_pixel_x(l, s.points[k].x), y = map_pixel_y(l, s.points[k].y);
              if (k == 0) {
                cairo_move_to(cr, x, y);
              } else {
                cairo_line_to(cr, x, y);
              }
            }
            cairo_close_path(cr);
          }
          cairo_set_dash(cr, dash, phase_shifted(s.transmission) ? 2 : 0, 0.0);
          stroke_two_tone(cr, {1.0, 1.0, 1.0}, 1.4);
        },
        shape);
  }
  cairo_set_dash(cr, dash, 0, 0.0);
}

void set_contour_dash(cairo_t* cr, int dash) {
  const double dashed[] = {7.0, 4.0};
  const double dotted[] = {1.0, 4.0};
  if (dash == 1) {
    cairo_set_dash(cr, dashed, 2, 0.0);
  } else if (dash == 2) {
    cairo_set_dash(cr, dotted, 2, 0.0);
  } else {
    cairo_set_dash(cr, dashed, 0, 0.0);
  }
}

void stroke_contour(cairo_t* cr, std::size_t k) { stroke_contour_line(cr, k, 1.6); }

void draw_contours(cairo_t* cr, const intensity_map& map, const std::vector<double>& levels,
                   const picture_layout& l) {
  cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
  cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
  for (std::size_t k = 0; k < levels.size(); ++k) {
    for (const contour_segment& s : contour_segments(map, levels[k])) {
      cairo_move_to(cr, map_pixel_x(l, s.x0), map_pixel_y(l, s.y0));
      cairo_line_to(cr, map_pixel_x(l, s.x1), map_pixel_y(l, s.y1));
    }
    stroke_contour(cr, k);
  }
  cairo_set_line_cap(cr, CAIRO_LINE_CAP_BUTT);
}

constexpr double key_row = 18.0, key_swatch = 26.0, key_pad = 6.0, key_font = 12.0;

contour_key plan_contour_key(const study_picture_request& request, picture_layout& l) {
  std::vector<std::string> texts;
  for (std::size_t k = 0; k < request.contour_levels.size(); ++k) texts.push_back(contour_key_text(request, k));
  return plan_key_below(texts, false, l);
}

// The name of a measurement, dark on a light halo, just above and right of (x, y).
void draw_measure_name(cairo_t* cr, const std::string& name, double x, double y) {
  cairo_move_to(cr, x + 3.0, y - 5.0);
  text_path(cr, name);
  cairo_set_source_rgba(cr, 1.0, 1.0, 1.0, 0.85);
  cairo_set_line_width(cr, 3.0);
  cairo_stroke_preserve(cr);
  cairo_set_source_rgb(cr, 0.1, 0.1, 0.1);
  cairo_fill(cr);
}

// Each [[measure]] where it measures: a cut as the line along which its CD is measured, a
// hole's drawn centre as a cross, each with its name at its place.
void draw_cuts(cairo_t* cr, const proxsim::StudyDefinition& definition, const picture_layout& l) {
  const double dash[] = {5.0, 3.0};
  set_font(cr, key_font);
  for (const proxsim::Measurement& m : definition.measurements) {
    const std::optional<proxsim::Point> place = measure_place(definition, m);
    if (!place) continue;
    const double px = map_pixel_x(l, place->x), py = map_pixel_y(l, place->y);
    if (m.feature == proxsim::Feature::hole) {
      constexpr double arm = 6.0;  // the cross's half width in pixels, a small mark beside the hole's print
      cairo_move_to(cr, px - arm, py);
      cairo_line_to(cr, px + arm, py);
      cairo_move_to(cr, px, py - arm);
      cairo_line_to(cr, px, py + arm);
      stroke_two_tone(cr, cut_colour, 1.4);
    } else if (m.feature != proxsim::Feature::edges) {
      const proxsim::Cut& c = m.cut;
      cairo_move_to(cr, map_pixel_x(l, c.horizontal ? c.from : c.at), map_pixel_y(l, c.horizontal ? c.at : c.from));
      cairo_line_to(cr, map_pixel_x(l, c.horizontal ? c.to : c.at), map_pixel_y(l, c.horizontal ? c.at : c.to));
      cairo_set_dash(cr, dash, 2, 0.0);
      stroke_two_tone(cr, cut_colour, 1.4);
      cairo_set_dash(cr, dash, 0, 0.0);
    }
    draw_measure_name(cr, m.name, px, py);
  }
}

cairo_status_t append_bytes(void* closure, const unsigned char* data, unsigned int length) {
  static_cast<std::string*>(closure)->append(reinterpret_cast<const char*>(data), length);
  return CAIRO_STATUS_SUCCESS;
}

double subtitle_width(const std::string& text) {
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 1, 1);
  cairo_t* cr = cairo_create(surface);
  set_font(cr, subtitle_size);
  const double width = text_width(cr, text);
  cairo_destroy(cr);
  cairo_surface_destroy(surface);
  return width;
}

// The colour scale the pictures of a study share: 0 (or the lowest value) to the brightest.
struct shared_colours {
  bool fixed = false;
  double low = 0, high = 1;
};

// The PNG of one gap's map (at one depth below a film stack), encoded in memory.
bool draw_study_picture(const proxsim::StudyResult& result, std::size_t gap_index, std::size_t plane,
                        const study_picture_request& request, const shared_colours& shared,
                        const std::vector<proxsim::Shape>& outlines, std::string& png, std::string& reason) {
  const intensity_map map = study_picture_map(result, gap_index, plane);
  // The map picture lays out a title, a subtitle and axes in the sheet's unit; the study's
  // subtitle replaces the sheet's and the picture widens to it.
  sheet_facts facts;
  facts.title = request.name.empty() ? "study" : request.name;
  const std::string model = model_text(request.definition, request.model);
  if (!model.empty()) facts.title += " \xE2\x80\x94 " + model;  // "name — exact model"
  const proxsim::StudyDefinition* definition = request.definition;
  facts.unit = unit_name(definition != nullptr ? definition->unit : request.unit);
  picture_request picture;
  picture.map_name = facts.title;
  picture.sheet = &facts;
  picture.fixed_colours = shared.fixed;
  picture.colour_low = shared.low;
  picture.colour_high = shared.high;
  picture_layout layout = plan_picture(map, picture);
  const double gap = result.gaps.empty() ? 0.0 : result.gaps[gap_index];
  if (definition != nullptr) {
    layout.subtitle = study_subtitle(*definition, gap);
  } else {
    const std::string gap_text =
        result.gaps.empty() ? std::string() : "gap = " + shortest(gap) + (facts.unit.empty() ? "" : " " + facts.unit);
    layout.subtitle = request.subtitle.empty() || gap_text.empty() ? request.subtitle + gap_text
                                                                   : request.subtitle + "     " + gap_text;
  }
  // Below a film stack, the plane's depth and the stack.
  const std::optional<double> depth =
      result.depths.empty() ? std::nullopt : std::optional<double>(result.depths.at(plane));
  const std::string below = depth_text(definition, request.unit, depth);
  if (!below.empty()) layout.subtitle += (layout.subtitle.empty() ? "" : "     ") + below;
  layout.width = std::max(layout.width, static_cast<int>(std::ceil(subtitle_width(layout.subtitle) + 2 * outer_margin)));
  contour_key key;
  if (!request.contour_levels.empty()) key = plan_contour_key(request, layout);

  cairo_surface_t* surface = render_picture(map, picture, layout);
  cairo_t* cr = cairo_create(surface);
  const pixel_rect& a = layout.map_area;
  cairo_save(cr);
  cairo_rectangle(cr, a.left, a.top, a.width, a.height);
  cairo_clip(cr);
  draw_shape_outlines(cr, outlines, layout);
  if (!request.contour_levels.empty()) draw_contours(cr, map, request.contour_levels, layout);
  if (definition != nullptr) draw_cuts(cr, *definition, layout);
  cairo_restore(cr);
  if (!request.contour_levels.empty()) draw_key_below(cr, key);
  cairo_destroy(cr);
  cairo_surface_flush(surface);
  cairo_status_t status = cairo_surface_status(surface);
  if (status == CAIRO_STATUS_SUCCESS) status = cairo_surface_write_to_png_stream(surface, append_bytes, &png);
  cairo_surface_destroy(surface);
  if (status != CAIRO_STATUS_SUCCESS) reason = std::string("cannot draw the picture: ") + cairo_status_to_string(status);
  return status == CAIRO_STATUS_SUCCESS;
}

}  // namespace

void stroke_contour_line(cairo_t* cr, std::size_t k, double width) {
  const contour_style style = contour_style_of(k);
  set_contour_dash(cr, style.dash);
  stroke_two_tone(cr, style.colour, width);
  set_contour_dash(cr, 0);
}

void stroke_drawn_outline(cairo_t* cr) {
  const double dash[] = {6.0, 4.0};
  cairo_set_dash(cr, dash, 2, 0.0);
  stroke_two_tone(cr, {0.92, 0.92, 0.92}, 1.2);
  cairo_set_dash(cr, dash, 0, 0.0);
}

contour_key plan_key_below(const std::vector<std::string>& texts, bool drawn_entry, picture_layout& l) {
  contour_key key;
  key.texts = texts;
  key.drawn_entry = drawn_entry;
  if (drawn_entry) key.texts.push_back("drawn mask");
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 1, 1);
  cairo_t* cr = cairo_create(surface);
  set_font(cr, key_font);
  double widest = 0.0;
  for (const std::string& text : key.texts) widest = std::max(widest, text_width(cr, text));
  cairo_destroy(cr);
  cairo_surface_destroy(surface);
  key.entry_width = key_swatch + 2 * key_pad + widest + 12.0;
  const double room = std::max(key.entry_width, l.width - 2 * outer_margin);
  key.columns = std::max<std::size_t>(1, static_cast<std::size_t>(room / key.entry_width));
  const std::size_t rows = (key.texts.size() + key.columns - 1) / key.columns;
  key.top = l.height - outer_margin + 8.0;
  l.height = static_cast<int>(std::ceil(key.top + key_row * static_cast<double>(rows) + outer_margin));
  return key;
}

void draw_key_below(cairo_t* cr, const contour_key& key) {
  set_font(cr, key_font);
  for (std::size_t k = 0; k < key.texts.size(); ++k) {
    const double left = outer_margin + key.entry_width * static_cast<double>(k % key.columns);
    const double y = key.top + key_row * (static_cast<double>(k / key.columns) + 0.5);
    cairo_move_to(cr, left, y);
    cairo_line_to(cr, left + key_swatch, y);
    if (key.drawn_entry && k + 1 == key.texts.size()) {
      stroke_drawn_outline(cr);
    } else {
      stroke_contour(cr, k);
    }
    cairo_set_source_rgb(cr, 0.1, 0.1, 0.1);
    cairo_move_to(cr, left + key_swatch + key_pad, y + 4.0);
    show_text(cr, key.texts[k]);
  }
}

contour_style contour_style_of(std::size_t k) {
  // 8 colours and 3 dashes: k mod 8 and k mod 3 together repeat only after 24 levels.
  return {contour_colours[k % contour_colour_count], static_cast<int>(k % 3)};
}

std::string contour_key_text(const study_picture_request& request, std::size_t k) {
  char level[32];
  std::snprintf(level, sizeof level, "I = %.4g", request.contour_levels[k]);
  if (k < request.contour_doses.size()) return "dose " + shortest(request.contour_doses[k]) + ": " + level;
  return level;
}

intensity_map study_picture_map(const proxsim::StudyResult& result, std::size_t gap_index, std::size_t plane) {
  const std::size_t nx = result.nx(), ny = result.ny();
  const std::size_t step_x = block_step(nx), step_y = block_step(ny);
  intensity_map map;
  map.x = block_means(result.x, step_x);
  map.y = block_means(result.y, step_y);
  map.values.assign(map.x.size() * map.y.size(), 0.0);
  // Sums over each block of rows and columns, then divided by the block's count.
  for (std::size_t j = 0; j < ny; ++j)
    for (std::size_t i = 0; i < nx; ++i)
      map.values[(j / step_y) * map.x.size() + i / step_x] += result.at(gap_index, plane, j, i);
  for (std::size_t bj = 0; bj < map.y.size(); ++bj) {
    const std::size_t rows = std::min(ny, (bj + 1) * step_y) - bj * step_y;
    for (std::size_t bi = 0; bi < map.x.size(); ++bi) {
      const std::size_t columns = std::min(nx, (bi + 1) * step_x) - bi * step_x;
      map.values[bj * map.x.size() + bi] /= static_cast<double>(rows * columns);
    }
  }
  widen_single_points(map);
  return map;
}

std::string study_subtitle(const proxsim::StudyDefinition& definition, double gap) {
  const std::string unit = " " + unit_name(definition.unit);
  const std::vector<proxsim::SpectralLine>& lines = definition.spectrum.lines;
  std::string light;
  if (!definition.spectrum.name.empty()) {
    light = definition.spectrum.name + (lines.size() == 1 ? " line, \xCE\xBB = " : " lines, \xCE\xBB = ") +
            number_list(lines) + unit;
  } else if (lines.size() <= 4) {
    light = "\xCE\xBB = " + number_list(lines) + unit;
  } else {
    const auto [low, high] = std::minmax_element(lines.begin(), lines.end(), [](const auto& a, const auto& b) {
      return a.wavelength < b.wavelength;
    });
    light = std::to_string(lines.size()) + " lines, \xCE\xBB = " + shortest(low->wavelength) + " to " +
            shortest(high->wavelength) + unit;
  }
  return light + "     gap = " + shortest(gap) + unit + "     " + source_text(definition.source);
}

std::optional<proxsim::Point> measure_place(const proxsim::StudyDefinition& definition, const proxsim::Measurement& m) {
  if (m.feature == proxsim::Feature::hole) return m.at;
  if (m.feature == proxsim::Feature::edges) {
    if (!m.shape || *m.shape >= definition.mask.shapes.size()) return std::nullopt;
    const std::vector<proxsim::Point> outline = proxsim::contour_measure::drawn_outline(definition.mask.shapes[*m.shape]);
    if (outline.empty()) return std::nullopt;
    proxsim::Point corner{outline.front().x, outline.front().y};
    for (const proxsim::Point& p : outline) corner = {std::min(corner.x, p.x), std::max(corner.y, p.y)};
    return corner;
  }
  const proxsim::Cut& c = m.cut;
  return c.horizontal ? proxsim::Point{std::min(c.from, c.to), c.at} : proxsim::Point{c.at, std::min(c.from, c.to)};
}

std::string stack_summary(const proxsim::StudyDefinition& definition) {
  if (!definition.stack) return {};
  const proxsim::FilmStack& s = *definition.stack;
  const std::string unit = " " + unit_name(definition.unit);
  std::string text;
  for (std::size_t j = 0; j < s.layers.size(); ++j)
    text += (j ? " / " : "") + s.layers[j].name + " " + shortest(s.layers[j].thickness) + unit;
  text += " on " + (s.substrate.preset.empty() ? std::string("the substrate") : s.substrate.preset);
  switch (s.polarisation) {
    case proxsim::Polarisation::te: return text + ", TE";
    case proxsim::Polarisation::tm: return text + ", TM";
    case proxsim::Polarisation::x: return text + ", polarised along x";
    case proxsim::Polarisation::y: return text + ", polarised along y";
    case proxsim::Polarisation::unpolarised: break;
  }
  return text + ", unpolarised";
}

std::string model_text(const proxsim::StudyDefinition* definition, const std::string& model) {
  const std::string name =
      definition != nullptr ? (definition->model == proxsim::Model::exact ? "exact" : "fresnel") : model;
  return name == "exact" ? "exact model" : name == "fresnel" ? "Fresnel model" : "";
}

std::string depth_text(const proxsim::StudyDefinition* definition, const std::string& unit, std::optional<double> depth) {
  if (!depth) return {};
  const std::string length = unit_name(definition != nullptr ? definition->unit : unit);
  std::string text = std::isnan(*depth) ? std::string("averaged through the resist's depth")
                                        : "depth " + shortest(*depth) + (length.empty() ? "" : " " + length);
  if (definition != nullptr && definition->stack) return text + (std::isnan(*depth) ? ": " : " into ") + stack_summary(*definition);
  return std::isnan(*depth) ? text : text + " into the resist";
}

std::string plane_prefix(const proxsim::StudyResult& result, std::size_t plane, const std::string& prefix) {
  if (result.depths.empty()) return prefix;
  const double depth = result.depths.at(plane);
  return prefix + (std::isnan(depth) ? std::string("_depth_average") : "_depth" + shortest(depth));
}

proxsim::StudyResult result_plane(const proxsim::StudyResult& result, std::size_t plane) {
  proxsim::StudyResult one;
  one.x = result.x;
  one.y = result.y;
  one.gaps = result.gaps;
  one.source_error = result.source_error;
  one.threads = result.threads;
  one.seconds = result.seconds;
  if (!result.depths.empty()) one.depths = {result.depths.at(plane)};
  const std::size_t cells = result.nx() * result.ny();
  const std::size_t maps = result.gaps.size() > 1 ? result.gaps.size() : 1;
  for (std::size_t g = 0; g < maps; ++g) {
    const auto first = result.intensity.begin() + static_cast<std::ptrdiff_t>((g * result.planes() + plane) * cells);
    one.intensity.insert(one.intensity.end(), first, first + static_cast<std::ptrdiff_t>(cells));
  }
  return one;
}

std::string non_finite_value(const proxsim::StudyResult& result) {
  const std::size_t cells = result.nx() * result.ny();
  for (std::size_t k = 0; k < result.intensity.size(); ++k) {
    const double v = result.intensity[k];
    if (std::isfinite(v)) continue;
    const std::size_t map = cells ? k / cells : 0, plane = map % result.planes(), gap = map / result.planes();
    const std::size_t row = cells ? (k % cells) / result.nx() : 0, column = cells ? k % result.nx() : 0;
    std::string where = std::string(std::isnan(v) ? "NaN" : v > 0 ? "+Inf" : "-Inf") + " at x = " +
                        shortest(result.x.at(column)) + ", y = " + shortest(result.y.at(row));
    if (gap < result.gaps.size()) where += " of gap " + shortest(result.gaps[gap]);
    if (!result.depths.empty()) where += ", depth " + shortest(result.depths.at(plane));
    return where;
  }
  return {};
}

std::vector<proxsim::Shape> outlined_shapes(const proxsim::StudyDefinition& definition) {
  std::vector<proxsim::Shape> shapes;
  if (definition.mask.layout) {
    // The layout's shapes that reach the map, with the study's staircase or oblique edges:
    // no margin, since what lies beyond the map is not drawn. The memory bound stops a
    // layout with far more shapes there than are outlined before it is flattened.
    constexpr std::size_t outline_memory = std::size_t(64) << 20;
    proxsim::LayoutSource source = *definition.mask.layout;
    const proxsim::Grid& g = definition.grid;
    source.window = proxsim::Window{g.x.from, g.x.to, g.y.from, g.y.to};
    source.margin = 0.0;
    proxsim::layout::LayoutOptics optics;
    optics.exact = definition.model == proxsim::Model::exact;
    try {
      shapes = proxsim::layout::load_layout_shapes(source, proxsim::unit_in_um(definition.unit), g, optics,
                                                   outline_memory).shapes;
    } catch (const proxsim::StudyError&) {
      return {};  // read once by the study already: what fails now is no reason to fail the picture
    }
  }
  if (shapes.size() + definition.mask.shapes.size() > max_outlined_shapes) return {};
  shapes.insert(shapes.end(), definition.mask.shapes.begin(), definition.mask.shapes.end());
  return shapes;
}

std::vector<contour_segment> contour_segments(const intensity_map& map, double level) {
  std::vector<contour_segment> segments;
  const std::size_t nx = map.x.size(), ny = map.y.size();
  // The crossing on the edge from grid point a to grid point b, always interpolated from
  // the point of lower index, so that the two cells sharing an edge find the same point.
  struct point {
    double x, y;
  };
  const auto crossing = [&](std::size_t ia, std::size_t ja, std::size_t ib, std::size_t jb) {
    const double va = map.value(ia, ja), vb = map.value(ib, jb);
    const double t = (level - va) / (vb - va);
    return point{map.x[ia] + t * (map.x[ib] - map.x[ia]), map.y[ja] + t * (map.y[jb] - map.y[ja])};
  };
  for (std::size_t j = 0; j + 1 < ny; ++j) {
    for (std::size_t i = 0; i + 1 < nx; ++i) {
      // Corners counterclockwise from (i, j); edge k runs from corner k to corner k + 1.
      const std::size_t ci[4] = {i, i + 1, i + 1, i}, cj[4] = {j, j, j + 1, j + 1};
      bool above[4];
      for (int k = 0; k < 4; ++k) above[k] = map.value(ci[k], cj[k]) >= level;
      point cut[4];
      int cuts = 0;
      for (int k = 0; k < 4; ++k) {
        const int n = (k + 1) % 4;
        if (above[k] == above[n]) continue;
        // Edges 2 and 3 run against the index order: interpolate from their other end.
        cut[k] = k < 2 ? crossing(ci[k], cj[k], ci[n], cj[n]) : crossing(ci[n], cj[n], ci[k], cj[k]);
        ++cuts;
      }
      const auto add = [&](int a, int b) { segments.push_back({cut[a].x, cut[a].y, cut[b].x, cut[b].y}); };
      if (cuts == 2) {
        int first = -1;
        for (int k = 0; k < 4; ++k) {
          const int n = (k + 1) % 4;
          if (above[k] == above[n]) continue;
          if (first < 0) {
            first = k;
          } else {
            add(first, k);
          }
        }
      } else if (cuts == 4) {
        // A saddle: the centre joins the corners on its side of the level.
        double centre = 0.0;
        for (int k = 0; k < 4; ++k) centre += map.value(ci[k], cj[k]);
        if ((centre / 4.0 >= level) == above[0]) {
          add(0, 1);  // corner 1 cut off
          add(2, 3);  // corner 3 cut off
        } else {
          add(3, 0);
          add(1, 2);
        }
      }
    }
  }
  return segments;
}

bool write_study_pictures(const proxsim::StudyResult& result, const study_picture_request& request,
                          const std::string& prefix, std::vector<std::string>& written,
                          std::string& reason) {
  const std::string bad = non_finite_value(result);
  if (!bad.empty()) {
    reason = prefix + ".png: the map holds " + bad + "; a picture of it would show no value there";
    return false;
  }
  const std::size_t maps = result.gaps.size() > 1 ? result.gaps.size() : 1;
  if (request.plane && *request.plane >= result.planes()) {
    reason = prefix + ".png: the maps have " + std::to_string(result.planes()) + " depth planes, not a plane " +
             std::to_string(*request.plane);
    return false;
  }
  std::vector<std::size_t> planes;
  if (request.plane) {
    planes.push_back(*request.plane);
  } else {
    for (std::size_t p = 0; p < result.planes(); ++p) planes.push_back(p);
  }
  const std::size_t first = written.size();
  const std::vector<proxsim::Shape> outlines =
      request.outline && request.definition != nullptr ? outlined_shapes(*request.definition) : std::vector<proxsim::Shape>{};
  // The scale over every value of every map: the pictures' block means lie within it.
  shared_colours shared;
  if (request.shared_scale && maps * planes.size() > 1) {
    shared.fixed = true;
    shared.low = 0.0;
    shared.high = 0.0;
    for (const double v : result.intensity) {
      shared.low = std::min(shared.low, v);
      shared.high = std::max(shared.high, v);
    }
    if (!(shared.high > shared.low)) shared.fixed = false;
  }
  for (const std::size_t plane : planes) {
    const std::string plane_files = request.plane ? prefix : plane_prefix(result, plane, prefix);
    for (std::size_t g = 0; g < maps; ++g) {
      const std::string path = proxsim::per_gap_path(result, g, plane_files, ".png");
      std::string png;
      if (!draw_study_picture(result, g, plane, request, shared, outlines, png, reason) ||
          !write_text_file(path, png, reason)) {
        reason = path + ": " + reason;
        for (std::size_t k = first; k < written.size(); ++k) remove_file(written[k].c_str());
        written.resize(first);
        return false;
      }
      written.push_back(path);
    }
  }
  return true;
}

}  // namespace proxsim_plot
