#include "bossung_picture.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>

#include "colour_scale.h"
#include "picture_text.h"
#include "platform/numbers.h"
#include "plot_numbers.h"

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

std::vector<double> panel_gap_ticks(const bossung_panel& p, int& decimals) {
  return round_values(p.gap_low, p.gap_high, p.area.width / 80.0, decimals);
}
std::vector<double> panel_cd_ticks(const bossung_panel& p, int& decimals) {
  return round_values(p.cd_low, p.cd_high, p.area.height / 45.0, decimals);
}

}  // namespace

double bossung_pixel_x(const bossung_panel& p, double gap) {
  return p.area.left + (gap - p.gap_low) / (p.gap_high - p.gap_low) * p.area.width;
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

bossung_layout plan_bossung(const std::string& name, const proxsim::StudyDefinition& definition,
                            const proxsim::CdTable& table) {
  bossung_layout l;
  scratch s;
  cairo_t* cr = s.cr;
  const std::string unit = length_unit(definition);
  if (definition.resist) l.doses = definition.resist->doses;
  l.title = "CD against gap";
  if (!name.empty()) l.title += ": " + name;
  l.title += definition.model == proxsim::Model::exact ? " \xE2\x80\x94 exact model" : " \xE2\x80\x94 Fresnel model";
  if (definition.resist) {
    l.subtitle =
        std::string(definition.resist->tone == proxsim::Tone::positive ? "positive" : "negative") +
        " resist, threshold " + shortest(definition.resist->threshold) +
        " of the incident intensity at dose 1";
    // Absolute doses: the key in mJ/cm², the threshold as the dose to clear.
    if (const std::optional<double> nominal = definition.resist->nominal_dose) {
      l.dose_scale = *nominal;
      l.dose_heading = "dose (mJ/cm\xC2\xB2)";
      l.subtitle = std::string(definition.resist->tone == proxsim::Tone::positive ? "positive" : "negative") +
                   " resist, dose to clear " + shortest(definition.resist->threshold * *nominal) +
                   " mJ/cm\xC2\xB2, nominal dose " + shortest(*nominal) + " mJ/cm\xC2\xB2";
    }
  }

  double gap_low = 0.0, gap_high = 1.0;
  if (!definition.gaps.empty()) {
    gap_low = *std::min_element(definition.gaps.begin(), definition.gaps.end());
    gap_high = *std::max_element(definition.gaps.begin(), definition.gaps.end());
  }
  const double gap_pad =
      gap_high > gap_low ? 0.04 * (gap_high - gap_low) : std::max(1.0, 0.1 * gap_low);

  set_font(cr, title_size, true);
  double top = outer_margin + digit_height(cr);
  l.title_baseline = top;
  double widest = text_width(cr, l.title);
  set_font(cr, subtitle_size);
  if (!l.subtitle.empty()) {
    top += 10.0 + digit_height(cr);
    l.subtitle_baseline = top;
    widest = std::max(widest, text_width(cr, l.subtitle));
  }
  top = std::ceil(top + 16.0);

  // Panels share the left margin: the widest CD label of any of them.
  for (std::size_t m = 0; m < definition.measurements.size(); ++m) {
    const proxsim::Measurement& measurement = definition.measurements[m];
    bossung_panel p;
    p.measurement = m;
    p.gap_low = gap_low - gap_pad;
    p.gap_high = gap_high + gap_pad;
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
      // A line end's pullback and an outline's edge placement have a band of lengths.
      const bool absolute = measurement.feature == proxsim::Feature::line_end ||
                            measurement.feature == proxsim::Feature::edges;
      p.band_low = absolute ? p.target - tolerance : p.target * (1.0 - tolerance);
      p.band_high = absolute ? p.target + tolerance : p.target * (1.0 + tolerance);
      low = std::min(low, p.band_low);
      high = std::max(high, p.band_high);
    }
    // No CD anywhere: the panel says why in its middle instead of standing empty.
    std::size_t not_printed = 0, reaches_end = 0, rows = 0;
    bool any_cd = false;
    for (const proxsim::CdRow& row : table.rows) {
      if (row.measurement != m) continue;
      ++rows;
      any_cd = any_cd || !std::isnan(row.cd);
      not_printed += row.status == proxsim::EdgeStatus::not_printed;
      reaches_end += row.status == proxsim::EdgeStatus::reaches_end;
    }
    if (!any_cd) {
      const std::string feature =
          measurement.feature == proxsim::Feature::clear ? "the clear region" : "the resist";
      const std::string where = measurement.nearest ? "along the cut" : "at the cut's centre";
      if (rows == 0) {
        p.note = "no CD: the study has no gap and dose to measure";
      } else if (not_printed == rows) {
        p.note = "no CD at any gap and dose: " + feature + " does not print " + where;
      } else if (reaches_end == rows) {
        p.note = "no CD at any gap and dose: " + feature + " runs to an end of the cut (it merges, or the cut is too short)";
      } else {
        p.note = "no CD at any gap and dose: " + feature + " does not print " + where + " (" +
                 std::to_string(not_printed) + ") or runs to an end of the cut (" + std::to_string(reaches_end) + ")";
      }
    }
    if (!(high >= low)) low = 0.0, high = 1.0;  // nothing printed and no target
    const double pad = high > low ? 0.08 * (high - low) : std::max(0.1 * std::fabs(high), 0.1);
    p.cd_low = low >= 0.0 ? std::max(0.0, low - pad) : low - pad;  // a pullback may be negative
    p.cd_high = high + pad;
    const char* region = measurement.region == proxsim::Feature::clear ? "clear" : "resist";
    switch (measurement.feature) {
      case proxsim::Feature::hole:
        p.caption = measurement.name + ": " + region + " hole at (" + shortest(measurement.at->x) + ", " +
                    shortest(measurement.at->y) + ") " + unit + ", size " +
                    (measurement.size == proxsim::HoleSize::x   ? "along x"
                     : measurement.size == proxsim::HoleSize::y ? "along y"
                                                                : "equivalent diameter");
        break;
      case proxsim::Feature::line_end:
        p.caption = measurement.name + ": pullback of a " + region + " line's end at " +
                    shortest(*measurement.end) + ", cut " + cut_text(measurement.cut) + " " + unit;
        break;
      case proxsim::Feature::edges:
        p.caption = measurement.name + ": largest edge placement error along shape " +
                    std::to_string(*measurement.shape + 1);
        break;
      default:
        p.caption = measurement.name + ": " +
                    (measurement.feature == proxsim::Feature::clear ? "clear" : "resist") + ", cut " +
                    cut_text(measurement.cut) + " " + unit;
    }
    if (measurement.nearest) p.caption += ", nearest " + shortest(*measurement.nearest);
    if (p.has_band) {
      const bool absolute = measurement.feature == proxsim::Feature::line_end ||
                            measurement.feature == proxsim::Feature::edges;
      p.caption += "; target " + shortest(p.target) + " " + unit + " \xC2\xB1 " +
                   (absolute ? shortest(*measurement.tolerance) + " " + unit
                             : percent(measurement.tolerance.value_or(0.1)));
    }
    l.panels.push_back(p);
  }

  set_font(cr, tick_size);
  double labels = 0.0;
  for (const bossung_panel& p : l.panels) {
    int decimals = 0;
    for (const double v : panel_cd_ticks(p, decimals))
      labels = std::max(labels, text_width(cr, fixed_number(v, decimals)));
  }
  const double left = std::ceil(outer_margin + label_size + 12.0 + labels + 6.0 + tick_length);
  set_font(cr, subtitle_size);
  double right = 0.0;  // of everything drawn, before the margin
  for (bossung_panel& p : l.panels) {
    p.caption_baseline = top + digit_height(cr);
    right = std::max(right, left + text_width(cr, p.caption));
    p.area = {left, std::ceil(p.caption_baseline + 10.0), panel_width, panel_height};
    top = p.area.top + p.area.height + below_panel + 18.0;
  }

  // The key: one row per dose, and the band.
  set_font(cr, tick_size);
  double key_width = text_width(cr, l.dose_heading);
  for (const double dose : l.doses)
    key_width = std::max(key_width, text_width(cr, shortest(dose * l.dose_scale)));
  key_width = legend_swatch + 8.0 + std::max(key_width, text_width(cr, "target band"));
  const double key_top = l.panels.empty() ? top : l.panels.front().area.top;
  l.legend = {left + panel_width + legend_gap, key_top, key_width,
              legend_row * (double(l.doses.size()) + 2.5)};
  // What a curve that stops means, under the panels.
  l.footnote =
      "A curve stops where its dose has no CD there: the feature does not print, or merges.";
  set_font(cr, tick_size);
  const double bottom = std::max(top - 18.0, l.legend.top + l.legend.height);
  l.footnote_baseline = std::ceil(bottom + 4.0 + digit_height(cr));
  right = std::max({right, l.legend.left + l.legend.width, widest + outer_margin,
                    left + text_width(cr, l.footnote)});
  l.width = static_cast<int>(std::ceil(right + outer_margin));
  l.height = static_cast<int>(std::ceil(l.footnote_baseline + outer_margin));
  return l;
}

namespace {

void draw_panel(cairo_t* cr, const proxsim::StudyDefinition& definition, const proxsim::CdTable& table,
                const bossung_layout& l, const bossung_panel& p) {
  const pixel_rect& a = p.area;
  int gap_decimals = 0, cd_decimals = 0;
  const std::vector<double> gap_ticks = panel_gap_ticks(p, gap_decimals);
  const std::vector<double> cd_ticks = panel_cd_ticks(p, cd_decimals);

  cairo_save(cr);
  cairo_rectangle(cr, a.left, a.top, a.width, a.height);
  cairo_clip(cr);
  if (p.has_band) {  // the band under everything, the target through it
    set_colour(cr, band_colour);
    const double y0 = bossung_pixel_y(p, p.band_high), y1 = bossung_pixel_y(p, p.band_low);
    cairo_rectangle(cr, a.left, y0, a.width, y1 - y0);
    cairo_fill(cr);
  }
  set_colour(cr, grid_colour);
  cairo_set_line_width(cr, 1.0);
  for (const double v : gap_ticks) {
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
  if (p.has_band) {
    const double dash[] = {6.0, 4.0};
    cairo_set_dash(cr, dash, 2, 0.0);
    set_colour(cr, target_colour);
    cairo_set_line_width(cr, 1.2);
    cairo_move_to(cr, a.left, bossung_pixel_y(p, p.target));
    cairo_line_to(cr, a.left + a.width, bossung_pixel_y(p, p.target));
    cairo_stroke(cr);
    cairo_set_dash(cr, dash, 0, 0.0);
  }

  // One curve per dose through the gaps in increasing order; a gap without a CD (no
  // edge: the feature does not print or merges) breaks the curve there.
  for (std::size_t d = 0; d < l.doses.size(); ++d) {
    std::vector<std::pair<double, double>> points;  // gap, cd (NaN: no edge)
    for (const proxsim::CdRow& row : table.rows) {
      if (row.measurement == p.measurement && row.dose == l.doses[d])
        points.push_back({row.gap, row.cd});
    }
    std::stable_sort(points.begin(), points.end(),
                     [](const auto& u, const auto& v) { return u.first < v.first; });
    const bool nominal = l.doses[d] == 1.0;
    set_colour(cr, bossung_dose_colour(d, l.doses.size()));
    cairo_set_line_width(cr, nominal ? 2.6 : 1.6);
    cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
    bool drawing = false;
    for (const auto& [gap, cd] : points) {
      if (std::isnan(cd)) {
        drawing = false;
        continue;
      }
      const double x = bossung_pixel_x(p, gap), y = bossung_pixel_y(p, cd);
      if (drawing) {
        cairo_line_to(cr, x, y);
      } else {
        cairo_move_to(cr, x, y);
      }
      drawing = true;
    }
    cairo_stroke(cr);
    for (const auto& [gap, cd] : points) {
      if (std::isnan(cd)) continue;
      cairo_arc(cr, bossung_pixel_x(p, gap), bossung_pixel_y(p, cd), nominal ? 3.4 : 2.6, 0.0,
                6.283185307179586);
      cairo_fill(cr);
    }
  }
  if (!p.note.empty()) {
    set_font(cr, subtitle_size);
    set_colour(cr, axis_colour);
    // Two lines: the finding, then its reason, to fit the panel's width.
    const std::size_t split = p.note.find(": ");
    const std::string first = split == std::string::npos ? p.note : p.note.substr(0, split + 1);
    const std::string second = split == std::string::npos ? std::string() : p.note.substr(split + 2);
    put_text(cr, first, a.left + a.width / 2.0, a.top + a.height / 2.0 - 10.0, 0.5, 0.5);
    if (!second.empty()) put_text(cr, second, a.left + a.width / 2.0, a.top + a.height / 2.0 + 10.0, 0.5, 0.5);
  }
  cairo_restore(cr);

  set_colour(cr, axis_colour);
  cairo_set_line_width(cr, 1.0);
  cairo_rectangle(cr, std::round(a.left) - 0.5, std::round(a.top) - 0.5, a.width + 1.0,
                  a.height + 1.0);
  cairo_stroke(cr);
  set_font(cr, tick_size);
  for (const double v : gap_ticks) {
    const double x = std::round(bossung_pixel_x(p, v)) + 0.5, y = a.top + a.height + 0.5;
    cairo_move_to(cr, x, y);
    cairo_line_to(cr, x, y + tick_length);
    cairo_stroke(cr);
    put_text(cr, fixed_number(v, gap_decimals), x, y + tick_length + 6.0, 0.5, 0.0);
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
  put_text(cr, "gap (" + unit + ")", a.left + a.width / 2.0, a.top + a.height + below_panel - 6.0,
          0.5, 1.0);
  cairo_save(cr);
  cairo_translate(cr, outer_margin + label_size / 2.0, a.top + a.height / 2.0);
  cairo_rotate(cr, -proxsim::pi / 2);
  put_text(cr, bossung_value_label(definition.measurements.at(p.measurement).feature) + " (" + unit + ")", 0.0, 0.0, 0.5,
           0.5);
  cairo_restore(cr);
  set_font(cr, subtitle_size);
  set_colour(cr, axis_colour);
  cairo_move_to(cr, a.left, p.caption_baseline);
  cairo_show_text(cr, p.caption.c_str());
}

void draw_legend(cairo_t* cr, const bossung_layout& l) {
  const pixel_rect& k = l.legend;
  set_font(cr, tick_size, true);
  set_colour(cr, axis_colour);
  put_text(cr, l.dose_heading, k.left, k.top + legend_row / 2.0, 0.0, 0.5);
  set_font(cr, tick_size);
  for (std::size_t d = 0; d < l.doses.size(); ++d) {
    const double y = k.top + legend_row * (double(d) + 1.5);
    set_colour(cr, bossung_dose_colour(d, l.doses.size()));
    cairo_set_line_width(cr, l.doses[d] == 1.0 ? 2.6 : 1.6);
    cairo_move_to(cr, k.left, y);
    cairo_line_to(cr, k.left + legend_swatch, y);
    cairo_stroke(cr);
    set_colour(cr, axis_colour);
    put_text(cr, shortest(l.doses[d] * l.dose_scale), k.left + legend_swatch + 8.0, y, 0.0, 0.5);
  }
  bool any_band = false;
  for (const bossung_panel& p : l.panels) any_band = any_band || p.has_band;
  if (any_band) {
    const double y = k.top + legend_row * (double(l.doses.size()) + 2.0);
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
  draw_legend(cr, l);
  const double centre =
      l.panels.empty() ? l.width / 2.0 : l.panels.front().area.left + panel_width / 2.0;
  const auto put_centred = [&](const std::string& text, double baseline) {
    const double width = text_width(cr, text);
    cairo_move_to(cr,
                  std::clamp(centre - width / 2.0, outer_margin,
                             std::max(outer_margin, l.width - outer_margin - width)),
                  baseline);
    cairo_show_text(cr, text.c_str());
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
  cairo_show_text(cr, l.footnote.c_str());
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
