#include "bossung_picture.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <limits>
#include <optional>

#include "colour_scale.h"
#include "picture_text.h"
#include "platform/numbers.h"
#include "plot_numbers.h"
#include "study_picture.h"

namespace proxsim_plot {
namespace {

// Sizes in pixels beside the shared ones of picture_text.h.
constexpr double panel_width = 560.0;
constexpr double panel_height = 300.0;
constexpr double legend_gap = 28.0;
constexpr double legend_row = 22.0;
constexpr double legend_swatch = 26.0;
constexpr double below_panel = tick_length + 8.0 + tick_size + 12.0 + label_size + 6.0;
const rgb_colour grid_colour{0.9, 0.9, 0.9};
const rgb_colour band_colour{0.99, 0.86, 0.78};  // a pale orange, apart from every curve
const rgb_colour target_colour{0.85, 0.33, 0.1};

std::string length_unit(const proxsim::StudyDefinition& definition) {
  return definition.unit == "um" ? "\xC2\xB5m" : definition.unit;  // µm
}

std::string percent(double fraction) {
  return shortest(std::round(fraction * 1e6) / 1e4) + " %";
}

std::string cut_text(const proxsim::Cut& cut) {
  const char* along = cut.horizontal ? "x" : "y";
  const char* across = cut.horizontal ? "y" : "x";
  return std::string(across) + " = " + shortest(cut.at) + ", " + along + " " +
         shortest(cut.from) + " \xE2\x80\xA6 " + shortest(cut.to);
}

struct scratch {
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 1, 1);
  cairo_t* cr = cairo_create(surface);
  ~scratch() {
    cairo_destroy(cr);
    cairo_surface_destroy(surface);
  }
};

std::vector<double> panel_along_ticks(const bossung_panel& p, int& decimals) {
  return round_values(p.along_low, p.along_high, p.area.width / 80.0, decimals);
}
std::vector<double> panel_cd_ticks(const bossung_panel& p, int& decimals) {
  return round_values(p.cd_low, p.cd_high, p.area.height / 45.0, decimals);
}

}  // namespace

double bossung_pixel_x(const bossung_panel& p, double along) {
  return p.area.left + (along - p.along_low) / (p.along_high - p.along_low) * p.area.width;
}

double bossung_pixel_y(const bossung_panel& p, double cd) {
  return p.area.top + p.area.height - (cd - p.cd_low) / (p.cd_high - p.cd_low) * p.area.height;
}

std::string bossung_value_label(proxsim::Feature feature) {
  switch (feature) {
    case proxsim::Feature::hole: return "hole size";
    case proxsim::Feature::line_end: return "pullback";
    case proxsim::Feature::edges: return "largest edge placement error";
    default: return "CD";
  }
}

rgb_colour bossung_dose_colour(std::size_t k, std::size_t count) {
  return colour_at(count > 1 ? 0.72 * double(k) / double(count - 1) : 0.0);
}

namespace {

// What every panel measures ("CD", "pullback", ...) when they all measure the same; empty
// when they differ.
std::string common_value_label(const proxsim::StudyDefinition& definition) {
  std::string label;
  for (const proxsim::Measurement& m : definition.measurements) {
    const std::string own = bossung_value_label(m.feature);
    if (!label.empty() && own != label) return {};
    label = own;
  }
  return label;
}

// The depth the measurements are made at below a film stack: the maps' first plane (NaN
// for the average through the resist); none in air.
std::optional<double> measured_depth(const proxsim::StudyDefinition& definition) {
  if (!definition.stack) return std::nullopt;
  if (definition.depth_average) return std::numeric_limits<double>::quiet_NaN();
  return definition.depths.empty() ? 0.0 : definition.depths.front();
}

// The title (what is measured against what, the study, the model), the subtitle (the
// resist, with a nominal dose the doses in mJ/cm², below a film stack the depth and the
// stack), the doses of the key and the x axis.
void plan_titles(bossung_layout& l, const std::string& name, const proxsim::StudyDefinition& definition) {
  if (definition.resist) l.doses = definition.resist->doses;
  const std::string unit = length_unit(definition);
  // Absolute doses: the key in mJ/cm², the threshold as the dose to clear.
  const bool absolute = definition.resist && definition.resist->nominal_dose;
  if (absolute) {
    l.dose_scale = *definition.resist->nominal_dose;
    l.dose_heading = "dose (mJ/cm\xC2\xB2)";
  }
  l.against_dose = definition.gaps.size() == 1;
  l.along_label = l.against_dose ? l.dose_heading : "gap (" + unit + ")";
  std::string measured = common_value_label(definition);
  measured = measured.empty() ? std::string("Measurements") : char(std::toupper(measured[0])) + measured.substr(1);
  l.title = measured + (l.against_dose ? " against dose at gap " + shortest(definition.gaps[0]) + " " + unit
                                       : std::string(" against gap"));
  if (!name.empty()) l.title += ": " + name;
  l.title += " \xE2\x80\x94 " + model_text(&definition, "");
  if (definition.resist) {
    const std::string tone = definition.resist->tone == proxsim::Tone::positive ? "positive" : "negative";
    l.subtitle = absolute
                     ? tone + " resist, dose to clear " + shortest(definition.resist->threshold * l.dose_scale) +
                           " mJ/cm\xC2\xB2, nominal dose " + shortest(l.dose_scale) + " mJ/cm\xC2\xB2"
                     : tone + " resist, threshold " + shortest(definition.resist->threshold) +
                           " of the incident intensity at dose 1";
  }
  const std::string depth = depth_text(&definition, definition.unit, measured_depth(definition));
  if (!depth.empty()) l.subtitle += (l.subtitle.empty() ? "measured at " : "; measured at ") + depth;
}

// A line end's pullback and an outline's edge placement have a band of lengths, the
// other measures one relative to their target.
bool absolute_band(const proxsim::Measurement& measurement) {
  return measurement.feature == proxsim::Feature::line_end || measurement.feature == proxsim::Feature::edges;
}

// No value anywhere: the panel says why in its middle instead of standing empty (empty when
// some gap and dose has one).
std::string panel_note(const proxsim::Measurement& measurement, std::size_t m, const proxsim::CdTable& table) {
  std::size_t not_printed = 0, reaches_end = 0, rows = 0;
  bool any_cd = false;
  for (const proxsim::CdRow& row : table.rows) {
    if (row.measurement != m) continue;
    ++rows;
    any_cd = any_cd || !std::isnan(row.cd);
    not_printed += row.status == proxsim::EdgeStatus::not_printed;
    reaches_end += row.status == proxsim::EdgeStatus::reaches_end;
  }
  if (any_cd) return "";
  const std::string feature = measurement.feature == proxsim::Feature::clear ? "the clear region" : "the resist";
  const std::string where = measurement.nearest ? "along the cut" : "at the cut's centre";
  const std::string none = "no " + bossung_value_label(measurement.feature);
  if (rows == 0) return none + ": the study has no gap and dose to measure";
  if (not_printed == rows) return none + " at any gap and dose: " + feature + " does not print " + where;
  if (reaches_end == rows)
    return none + " at any gap and dose: " + feature + " runs to an end of the cut (it merges, or the cut is too short)";
  return none + " at any gap and dose: " + feature + " does not print " + where + " (" + std::to_string(not_printed) +
         ") or runs to an end of the cut (" + std::to_string(reaches_end) + ")";
}

// What the panel measures, where, and its target band.
std::string panel_caption(const proxsim::Measurement& measurement, const bossung_panel& p, const std::string& unit) {
  const char* region = measurement.region == proxsim::Feature::clear ? "clear" : "resist";
  std::string caption;
  switch (measurement.feature) {
    case proxsim::Feature::hole:
      caption = measurement.name + ": " + region + " hole at (" + shortest(measurement.at->x) + ", " +
                shortest(measurement.at->y) + ") " + unit + ", size " +
                (measurement.size == proxsim::HoleSize::x   ? "along x"
                 : measurement.size == proxsim::HoleSize::y ? "along y"
                                                            : "equivalent diameter");
      break;
    case proxsim::Feature::line_end:
      caption = measurement.name + ": pullback of a " + region + " line's end at " + shortest(*measurement.end) +
                ", cut " + cut_text(measurement.cut) + " " + unit;
      break;
    case proxsim::Feature::edges:
      caption = measurement.name + ": largest edge placement error along shape " +
                std::to_string(*measurement.shape + 1);
      break;
    default:
      caption = measurement.name + ": " + (measurement.feature == proxsim::Feature::clear ? "clear" : "resist") +
                ", cut " + cut_text(measurement.cut) + " " + unit;
  }
  if (measurement.nearest) caption += ", nearest " + shortest(*measurement.nearest);
  if (p.has_band) {
    caption += "; target " + shortest(p.target) + " " + unit + " \xC2\xB1 " +
               (absolute_band(measurement) ? shortest(*measurement.tolerance) + " " + unit
                                           : percent(measurement.tolerance.value_or(0.1)));
  }
  return caption;
}

// One measurement's panel, all but its place: its x range, its CD range from the CDs and
// the target band, padded, its note and caption.
bossung_panel plan_panel(const proxsim::StudyDefinition& definition, const proxsim::CdTable& table, std::size_t m,
                         double along_low, double along_high, const std::string& unit) {
  const proxsim::Measurement& measurement = definition.measurements[m];
  bossung_panel p;
  p.measurement = m;
  p.along_low = along_low;
  p.along_high = along_high;
  double low = std::numeric_limits<double>::infinity(), high = -low;
  for (const proxsim::CdRow& row : table.rows) {
    if (row.measurement != m || std::isnan(row.cd)) continue;
    low = std::min(low, row.cd);
    high = std::max(high, row.cd);
  }
  if (measurement.target) {
    const double tolerance = measurement.tolerance.value_or(0.1);
    p.has_band = true;
    p.target = *measurement.target;
    const bool absolute = absolute_band(measurement);
    p.band_low = absolute ? p.target - tolerance : p.target * (1.0 - tolerance);
    p.band_high = absolute ? p.target + tolerance : p.target * (1.0 + tolerance);
    low = std::min(low, p.band_low);
    high = std::max(high, p.band_high);
  }
  p.note = panel_note(measurement, m, table);
  if (!(high >= low)) low = 0.0, high = 1.0;  // nothing printed and no target
  const double pad = high > low ? 0.08 * (high - low) : std::max(0.1 * std::fabs(high), 0.1);
  p.cd_low = low >= 0.0 ? std::max(0.0, low - pad) : low - pad;  // a pullback may be negative
  p.cd_high = high + pad;
  p.caption = panel_caption(measurement, p, unit);
  return p;
}

// The title's and subtitle's baselines; returns the top of the first panel's caption,
// and the widest title in `widest`.
double place_titles(cairo_t* cr, bossung_layout& l, double& widest) {
  set_font(cr, title_size, true);
  double top = outer_margin + digit_height(cr);
  l.title_baseline = top;
  widest = text_width(cr, l.title);
  set_font(cr, subtitle_size);
  if (!l.subtitle.empty()) {
    top += 10.0 + digit_height(cr);
    l.subtitle_baseline = top;
    widest = std::max(widest, text_width(cr, l.subtitle));
  }
  return std::ceil(top + 16.0);
}

// Panels share the left margin: the widest CD label of any of them.
double panels_left(cairo_t* cr, const bossung_layout& l) {
  set_font(cr, tick_size);
  double labels = 0.0;
  for (const bossung_panel& p : l.panels) {
    int decimals = 0;
    for (const double v : panel_cd_ticks(p, decimals))
      labels = std::max(labels, text_width(cr, fixed_number(v, decimals)));
  }
  return std::ceil(outer_margin + label_size + 12.0 + labels + 6.0 + tick_length);
}

// The panels one below the other from `top`, each under its caption; returns the top of
// what would come next, and the right end of the captions in `right`.
double place_panels(cairo_t* cr, bossung_layout& l, double left, double top, double& right) {
  set_font(cr, subtitle_size);
  right = 0.0;
  for (bossung_panel& p : l.panels) {
    p.caption_baseline = top + digit_height(cr);
    right = std::max(right, left + text_width(cr, p.caption));
    p.area = {left, std::ceil(p.caption_baseline + 10.0), panel_width, panel_height};
    top = p.area.top + p.area.height + below_panel + 18.0;
  }
  return top;
}

// The x axis's range: the gaps, or against dose the doses (× dose_scale), padded by a
// little of the span (a lone value by a tenth of itself) so that no point sits on the frame.
std::pair<double, double> along_range(const bossung_layout& l, const proxsim::StudyDefinition& definition) {
  std::vector<double> values = definition.gaps;
  if (l.against_dose) {
    values.clear();
    for (const double dose : l.doses) values.push_back(dose * l.dose_scale);
  }
  if (values.empty()) return {0.0, 1.0};
  const auto [low, high] = std::minmax_element(values.begin(), values.end());
  const double pad = *high > *low ? 0.04 * (*high - *low) : std::max(0.1 * std::fabs(*low), 1e-3);
  return {*low - pad, *high + pad};
}

// The key's rows, one per curve: the doses, or against dose the one gap.
std::vector<std::string> key_texts(const bossung_layout& l, const proxsim::StudyDefinition& definition) {
  if (l.against_dose) return {shortest(definition.gaps.at(0)) + " " + length_unit(definition)};
  std::vector<std::string> texts;
  for (const double dose : l.doses) texts.push_back(shortest(dose * l.dose_scale));
  return texts;
}

std::string key_heading(const bossung_layout& l) { return l.against_dose ? "gap" : l.dose_heading; }

// The key: one row per curve, and the band, right of the first panel.
void place_key(cairo_t* cr, bossung_layout& l, const proxsim::StudyDefinition& definition, double left, double top) {
  set_font(cr, tick_size);
  const std::vector<std::string> texts = key_texts(l, definition);
  double key_width = text_width(cr, key_heading(l));
  for (const std::string& text : texts) key_width = std::max(key_width, text_width(cr, text));
  key_width = legend_swatch + 8.0 + std::max(key_width, text_width(cr, "target band"));
  const double key_top = l.panels.empty() ? top : l.panels.front().area.top;
  l.legend = {left + panel_width + legend_gap, key_top, key_width, legend_row * (double(texts.size()) + 2.5)};
}

}  // namespace

bossung_layout plan_bossung(const std::string& name, const proxsim::StudyDefinition& definition,
                            const proxsim::CdTable& table) {
  bossung_layout l;
  scratch s;
  cairo_t* cr = s.cr;
  const std::string unit = length_unit(definition);
  plan_titles(l, name, definition);
  const auto [along_low, along_high] = along_range(l, definition);
  double widest = 0.0;
  double top = place_titles(cr, l, widest);
  for (std::size_t m = 0; m < definition.measurements.size(); ++m)
    l.panels.push_back(plan_panel(definition, table, m, along_low, along_high, unit));
  const double left = panels_left(cr, l);
  double right = 0.0;  // of everything drawn, before the margin
  top = place_panels(cr, l, left, top, right);
  place_key(cr, l, definition, left, top);
  // What a curve that stops means, under the panels.
  std::string value = common_value_label(definition);
  if (value.empty()) value = "value";
  l.footnote = l.against_dose ? "The curve stops where a dose has no " + value + ": the feature does not print, or merges."
                              : "A curve stops where its dose has no " + value + " there: the feature does not print, or merges.";
  set_font(cr, tick_size);
  const double bottom = std::max(top - 18.0, l.legend.top + l.legend.height);
  l.footnote_baseline = std::ceil(bottom + 4.0 + digit_height(cr));
  right = std::max({right, l.legend.left + l.legend.width, widest + outer_margin, left + text_width(cr, l.footnote)});
  l.width = static_cast<int>(std::ceil(right + outer_margin));
  l.height = static_cast<int>(std::ceil(l.footnote_baseline + outer_margin));
  return l;
}

namespace {

// The target band under everything, and the grid at the ticks.
void draw_band_and_grid(cairo_t* cr, const bossung_panel& p, const std::vector<double>& along_ticks,
                        const std::vector<double>& cd_ticks) {
  const pixel_rect& a = p.area;
  if (p.has_band) {
    set_colour(cr, band_colour);
    const double y0 = bossung_pixel_y(p, p.band_high), y1 = bossung_pixel_y(p, p.band_low);
    cairo_rectangle(cr, a.left, y0, a.width, y1 - y0);
    cairo_fill(cr);
  }
  set_colour(cr, grid_colour);
  cairo_set_line_width(cr, 1.0);
  for (const double v : along_ticks) {
    const double x = std::round(bossung_pixel_x(p, v)) + 0.5;
    cairo_move_to(cr, x, a.top);
    cairo_line_to(cr, x, a.top + a.height);
  }
  for (const double v : cd_ticks) {
    const double y = std::round(bossung_pixel_y(p, v)) + 0.5;
    cairo_move_to(cr, a.left, y);
    cairo_line_to(cr, a.left + a.width, y);
  }
  cairo_stroke(cr);
}

// The target, dashed, through the band.
void draw_target(cairo_t* cr, const bossung_panel& p) {
  const pixel_rect& a = p.area;
  const double dash[] = {6.0, 4.0};
  cairo_set_dash(cr, dash, 2, 0.0);
  set_colour(cr, target_colour);
  cairo_set_line_width(cr, 1.2);
  cairo_move_to(cr, a.left, bossung_pixel_y(p, p.target));
  cairo_line_to(cr, a.left + a.width, bossung_pixel_y(p, p.target));
  cairo_stroke(cr);
  cairo_set_dash(cr, dash, 0, 0.0);
}

// Curve k's colour and whether it is drawn bold: dose k's along the colour scale, the
// nominal dose 1 bold; against dose the one curve, bold.
rgb_colour curve_colour(const bossung_layout& l, std::size_t k) {
  return l.against_dose ? bossung_dose_colour(0, 1) : bossung_dose_colour(k, l.doses.size());
}
bool curve_bold(const bossung_layout& l, std::size_t k) { return l.against_dose || l.doses[k] == 1.0; }
std::size_t curve_count(const bossung_layout& l) { return l.against_dose ? 1 : l.doses.size(); }

struct curve_point {
  double along, cd;  // cd NaN: no edge
  bool nominal;      // at dose 1
};

// Curve k's points in increasing order along x: dose k's at every gap, or against dose
// the one gap's at every dose.
std::vector<curve_point> curve_points(const proxsim::CdTable& table, const bossung_layout& l, const bossung_panel& p,
                                      std::size_t k) {
  std::vector<curve_point> points;
  for (const proxsim::CdRow& row : table.rows) {
    if (row.measurement != p.measurement) continue;
    if (l.against_dose) {
      points.push_back({row.dose * l.dose_scale, row.cd, row.dose == 1.0});
    } else if (row.dose == l.doses[k]) {
      points.push_back({row.gap, row.cd, row.dose == 1.0});
    }
  }
  std::stable_sort(points.begin(), points.end(), [](const auto& u, const auto& v) { return u.along < v.along; });
  return points;
}

// Curve k through its points; a point without a CD (no edge: the feature does not print
// or merges) breaks the curve there.
void draw_curve(cairo_t* cr, const proxsim::CdTable& table, const bossung_layout& l, const bossung_panel& p,
                std::size_t k) {
  const std::vector<curve_point> points = curve_points(table, l, p, k);
  const bool bold = curve_bold(l, k);
  set_colour(cr, curve_colour(l, k));
  cairo_set_line_width(cr, bold ? 2.6 : 1.6);
  cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
  bool drawing = false;
  for (const curve_point& q : points) {
    if (std::isnan(q.cd)) {
      drawing = false;
      continue;
    }
    const double x = bossung_pixel_x(p, q.along), y = bossung_pixel_y(p, q.cd);
    if (drawing) {
      cairo_line_to(cr, x, y);
    } else {
      cairo_move_to(cr, x, y);
    }
    drawing = true;
  }
  cairo_stroke(cr);
  // The nominal dose's points the larger (on the one curve against dose, where it is one point).
  for (const curve_point& q : points) {
    if (std::isnan(q.cd)) continue;
    const bool large = l.against_dose ? q.nominal : bold;
    cairo_arc(cr, bossung_pixel_x(p, q.along), bossung_pixel_y(p, q.cd), large ? 3.4 : 2.6, 0.0, 2 * proxsim::pi);
    cairo_fill(cr);
  }
}

// Why the panel has no curve, in two lines: the finding, then its reason, to fit the
// panel's width.
void draw_note(cairo_t* cr, const bossung_panel& p) {
  const pixel_rect& a = p.area;
  set_font(cr, subtitle_size);
  set_colour(cr, axis_colour);
  const std::size_t split = p.note.find(": ");
  const std::string first = split == std::string::npos ? p.note : p.note.substr(0, split + 1);
  const std::string second = split == std::string::npos ? std::string() : p.note.substr(split + 2);
  put_text(cr, first, a.left + a.width / 2.0, a.top + a.height / 2.0 - 10.0, 0.5, 0.5);
  if (!second.empty()) put_text(cr, second, a.left + a.width / 2.0, a.top + a.height / 2.0 + 10.0, 0.5, 0.5);
}

// The frame, the ticks and their numbers, the axes' labels and the caption.
void draw_panel_axes(cairo_t* cr, const proxsim::StudyDefinition& definition, const bossung_layout& l,
                     const bossung_panel& p, const std::vector<double>& along_ticks, int along_decimals,
                     const std::vector<double>& cd_ticks, int cd_decimals) {
  const pixel_rect& a = p.area;
  set_colour(cr, axis_colour);
  cairo_set_line_width(cr, 1.0);
  cairo_rectangle(cr, std::round(a.left) - 0.5, std::round(a.top) - 0.5, a.width + 1.0, a.height + 1.0);
  cairo_stroke(cr);
  set_font(cr, tick_size);
  for (const double v : along_ticks) {
    const double x = std::round(bossung_pixel_x(p, v)) + 0.5, y = a.top + a.height + 0.5;
    cairo_move_to(cr, x, y);
    cairo_line_to(cr, x, y + tick_length);
    cairo_stroke(cr);
    put_text(cr, fixed_number(v, along_decimals), x, y + tick_length + 6.0, 0.5, 0.0);
  }
  for (const double v : cd_ticks) {
    const double y = std::round(bossung_pixel_y(p, v)) + 0.5, x = a.left - 0.5;
    cairo_move_to(cr, x, y);
    cairo_line_to(cr, x - tick_length, y);
    cairo_stroke(cr);
    put_text(cr, fixed_number(v, cd_decimals), x - tick_length - 5.0, y, 1.0, 0.5);
  }
  const std::string unit = length_unit(definition);
  set_font(cr, label_size);
  put_text(cr, l.along_label, a.left + a.width / 2.0, a.top + a.height + below_panel - 6.0, 0.5, 1.0);
  cairo_save(cr);
  cairo_translate(cr, outer_margin + label_size / 2.0, a.top + a.height / 2.0);
  cairo_rotate(cr, -proxsim::pi / 2);
  put_text(cr, bossung_value_label(definition.measurements.at(p.measurement).feature) + " (" + unit + ")", 0.0, 0.0,
           0.5, 0.5);
  cairo_restore(cr);
  set_font(cr, subtitle_size);
  set_colour(cr, axis_colour);
  cairo_move_to(cr, a.left, p.caption_baseline);
  show_text(cr, p.caption);
}

void draw_panel(cairo_t* cr, const proxsim::StudyDefinition& definition, const proxsim::CdTable& table,
                const bossung_layout& l, const bossung_panel& p) {
  const pixel_rect& a = p.area;
  int along_decimals = 0, cd_decimals = 0;
  const std::vector<double> along_ticks = panel_along_ticks(p, along_decimals);
  const std::vector<double> cd_ticks = panel_cd_ticks(p, cd_decimals);
  // Inside the panel, clipped to it.
  cairo_save(cr);
  cairo_rectangle(cr, a.left, a.top, a.width, a.height);
  cairo_clip(cr);
  draw_band_and_grid(cr, p, along_ticks, cd_ticks);
  if (p.has_band) draw_target(cr, p);
  for (std::size_t k = 0; k < curve_count(l); ++k) draw_curve(cr, table, l, p, k);
  if (!p.note.empty()) draw_note(cr, p);
  cairo_restore(cr);
  draw_panel_axes(cr, definition, l, p, along_ticks, along_decimals, cd_ticks, cd_decimals);
}

void draw_legend(cairo_t* cr, const bossung_layout& l, const proxsim::StudyDefinition& definition) {
  const pixel_rect& k = l.legend;
  set_font(cr, tick_size, true);
  set_colour(cr, axis_colour);
  put_text(cr, key_heading(l), k.left, k.top + legend_row / 2.0, 0.0, 0.5);
  set_font(cr, tick_size);
  const std::vector<std::string> texts = key_texts(l, definition);
  for (std::size_t c = 0; c < texts.size(); ++c) {
    const double y = k.top + legend_row * (double(c) + 1.5);
    set_colour(cr, curve_colour(l, c));
    cairo_set_line_width(cr, curve_bold(l, c) ? 2.6 : 1.6);
    cairo_move_to(cr, k.left, y);
    cairo_line_to(cr, k.left + legend_swatch, y);
    cairo_stroke(cr);
    set_colour(cr, axis_colour);
    put_text(cr, texts[c], k.left + legend_swatch + 8.0, y, 0.0, 0.5);
  }
  bool any_band = false;
  for (const bossung_panel& p : l.panels) any_band = any_band || p.has_band;
  if (any_band) {
    const double y = k.top + legend_row * (double(texts.size()) + 2.0);
    set_colour(cr, band_colour);
    cairo_rectangle(cr, k.left, y - 6.0, legend_swatch, 12.0);
    cairo_fill(cr);
    set_colour(cr, axis_colour);
    put_text(cr, "target band", k.left + legend_swatch + 8.0, y, 0.0, 0.5);
  }
}

cairo_status_t append_bytes(void* closure, const unsigned char* data, unsigned int length) {
  static_cast<std::string*>(closure)->append(reinterpret_cast<const char*>(data), length);
  return CAIRO_STATUS_SUCCESS;
}

}  // namespace

cairo_surface_t* render_bossung(const proxsim::StudyDefinition& definition, const proxsim::CdTable& table,
                                const bossung_layout& l) {
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, l.width, l.height);
  cairo_t* cr = cairo_create(surface);
  cairo_set_source_rgb(cr, 1.0, 1.0, 1.0);
  cairo_paint(cr);
  for (const bossung_panel& p : l.panels) draw_panel(cr, definition, table, l, p);
  draw_legend(cr, l, definition);
  const double centre =
      l.panels.empty() ? l.width / 2.0 : l.panels.front().area.left + panel_width / 2.0;
  const auto put_centred = [&](const std::string& text, double baseline) {
    const double width = text_width(cr, text);
    cairo_move_to(cr,
                  std::clamp(centre - width / 2.0, outer_margin,
                             std::max(outer_margin, l.width - outer_margin - width)),
                  baseline);
    show_text(cr, text);
  };
  set_font(cr, title_size, true);
  cairo_set_source_rgb(cr, 0.1, 0.1, 0.1);
  put_centred(l.title, l.title_baseline);
  if (!l.subtitle.empty()) {
    set_font(cr, subtitle_size);
    cairo_set_source_rgb(cr, 0.3, 0.3, 0.3);
    put_centred(l.subtitle, l.subtitle_baseline);
  }
  set_font(cr, tick_size);
  set_colour(cr, axis_colour);
  cairo_move_to(cr, l.panels.empty() ? outer_margin : l.panels.front().area.left,
                l.footnote_baseline);
  show_text(cr, l.footnote);
  cairo_destroy(cr);
  cairo_surface_flush(surface);
  return surface;
}

bool write_bossung_png(const std::string& name, const proxsim::StudyDefinition& definition,
                       const proxsim::CdTable& table, const std::string& png_path,
                       std::string& reason) {
  if (definition.measurements.empty()) {
    reason = "the study has no measurements to draw";
    return false;
  }
  const bossung_layout layout = plan_bossung(name, definition, table);
  cairo_surface_t* surface = render_bossung(definition, table, layout);
  std::string png;
  cairo_status_t status = cairo_surface_status(surface);
  if (status == CAIRO_STATUS_SUCCESS)
    status = cairo_surface_write_to_png_stream(surface, append_bytes, &png);
  cairo_surface_destroy(surface);
  if (status != CAIRO_STATUS_SUCCESS) {
    reason = std::string("cannot draw the picture: ") + cairo_status_to_string(status);
    return false;
  }
  return write_text_file(png_path, png, reason);  // through a temporary file, atomically
}

}  // namespace proxsim_plot
