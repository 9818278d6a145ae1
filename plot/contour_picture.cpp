#include "contour_picture.h"

#include <cairo.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "colour_scale.h"
#include "map_picture.h"
#include "picture_text.h"
#include "platform/files.h"
#include "plot_numbers.h"
#include "resist/contour_measure.h"
#include "study/study_output.h"
#include "study_picture.h"

namespace proxsim_plot {
namespace {

// One colour per listed dose, lowest dose first; each drawn over a dark line so that it
// shows on any part of the colour scale.
const rgb_colour dose_colours[] = {
    {0.2, 0.85, 1.0}, {0.3, 1.0, 0.3}, {1.0, 1.0, 1.0}, {1.0, 0.75, 0.1}, {1.0, 0.3, 0.3}, {0.95, 0.35, 0.95},
};

void stroke_two_tone(cairo_t* cr, const rgb_colour& light, double width) {
  cairo_set_source_rgba(cr, 0.0, 0.0, 0.0, 0.75);
  cairo_set_line_width(cr, width + 2.0);
  cairo_stroke_preserve(cr);
  cairo_set_source_rgb(cr, light.red, light.green, light.blue);
  cairo_set_line_width(cr, width);
  cairo_stroke(cr);
}

void trace(cairo_t* cr, const std::vector<proxsim::Point>& points, bool closed, const picture_layout& l) {
  for (std::size_t k = 0; k < points.size(); ++k) {
    const double x = map_pixel_x(l, points[k].x), y = map_pixel_y(l, points[k].y);
    if (k == 0) {
      cairo_move_to(cr, x, y);
    } else {
      cairo_line_to(cr, x, y);
    }
  }
  if (closed) cairo_close_path(cr);
}

cairo_status_t append_bytes(void* closure, const unsigned char* data, unsigned int length) {
  static_cast<std::string*>(closure)->append(reinterpret_cast<const char*>(data), length);
  return CAIRO_STATUS_SUCCESS;
}

// The doses in a box at the map's upper left corner: "dose 0.9" and the line's colour.
void draw_dose_legend(cairo_t* cr, const std::vector<double>& doses, const picture_layout& l) {
  set_font(cr, 12.0);
  std::vector<std::string> texts;
  double widest = 0.0;
  for (const double dose : doses) {
    texts.push_back("dose " + shortest(dose));
    widest = std::max(widest, text_width(cr, texts.back()));
  }
  texts.push_back("drawn");
  widest = std::max(widest, text_width(cr, texts.back()));
  const double row = 17.0, swatch = 22.0, pad = 6.0;
  const double left = l.map_area.left + 8.0, top = l.map_area.top + 8.0;
  cairo_rectangle(cr, left, top, pad * 3 + swatch + widest, pad * 2 + row * static_cast<double>(texts.size()));
  cairo_set_source_rgba(cr, 1.0, 1.0, 1.0, 0.85);
  cairo_fill(cr);
  const double dash[] = {6.0, 4.0};
  for (std::size_t k = 0; k < texts.size(); ++k) {
    const double y = top + pad + row * (static_cast<double>(k) + 0.5);
    cairo_move_to(cr, left + pad, y);
    cairo_line_to(cr, left + pad + swatch, y);
    if (k < doses.size()) {
      stroke_two_tone(cr, dose_colours[k % std::size(dose_colours)], 1.6);
    } else {
      cairo_set_dash(cr, dash, 2, 0.0);
      cairo_set_source_rgb(cr, 0.1, 0.1, 0.1);
      cairo_set_line_width(cr, 1.4);
      cairo_stroke(cr);
      cairo_set_dash(cr, dash, 0, 0.0);
    }
    cairo_set_source_rgb(cr, 0.1, 0.1, 0.1);
    cairo_move_to(cr, left + 2 * pad + swatch, y + 4.0);
    cairo_show_text(cr, texts[k].c_str());
  }
}

bool draw(const proxsim::StudyResult& result, const proxsim::StudyDefinition& definition,
          const proxsim::ContourTable& contours, std::size_t gap_index, const std::string& name, std::string& png,
          std::string& reason) {
  const intensity_map map = study_picture_map(result, gap_index);
  sheet_facts facts;
  facts.title = (name.empty() ? std::string("study") : name) + ": what prints";
  facts.unit = definition.unit == "um" ? "\xC2\xB5m" : definition.unit;
  picture_request picture;
  picture.map_name = facts.title;
  picture.sheet = &facts;
  picture_layout layout = plan_picture(map, picture);
  const double gap = result.gaps.empty() ? 0.0 : result.gaps[gap_index];
  layout.subtitle = study_subtitle(definition, gap) + "     threshold " +
                    shortest(definition.resist ? definition.resist->threshold : 0.0);
  cairo_surface_t* surface = render_picture(map, picture, layout);
  cairo_t* cr = cairo_create(surface);
  const pixel_rect& a = layout.map_area;
  cairo_save(cr);
  cairo_rectangle(cr, a.left, a.top, a.width, a.height);
  cairo_clip(cr);
  cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
  cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
  // The drawn mask, dashed, under the print.
  const double dash[] = {6.0, 4.0};
  if (definition.mask.shapes.size() <= max_outlined_shapes) {
    for (const proxsim::Shape& shape : definition.mask.shapes) trace(cr, proxsim::contour_measure::drawn_outline(shape), true, layout);
    cairo_set_dash(cr, dash, 2, 0.0);
    stroke_two_tone(cr, {0.92, 0.92, 0.92}, 1.2);
    cairo_set_dash(cr, dash, 0, 0.0);
  }
  std::vector<double> doses;
  for (std::size_t k = 0; k < contours.contours.size(); ++k) {
    if (contours.gap_index[k] != gap_index) continue;
    const std::size_t dose_index = doses.size();
    doses.push_back(contours.dose[k]);
    for (const proxsim::ContourRing& ring : contours.contours[k].rings) trace(cr, ring.points, ring.closed, layout);
    stroke_two_tone(cr, dose_colours[dose_index % std::size(dose_colours)], 1.4);
  }
  cairo_restore(cr);
  draw_dose_legend(cr, doses, layout);
  cairo_destroy(cr);
  cairo_surface_flush(surface);
  cairo_status_t status = cairo_surface_status(surface);
  if (status == CAIRO_STATUS_SUCCESS) status = cairo_surface_write_to_png_stream(surface, append_bytes, &png);
  cairo_surface_destroy(surface);
  if (status != CAIRO_STATUS_SUCCESS) reason = std::string("cannot draw the picture: ") + cairo_status_to_string(status);
  return status == CAIRO_STATUS_SUCCESS;
}

}  // namespace

bool write_contour_picture(const proxsim::StudyResult& result, const proxsim::StudyDefinition& definition,
                           const proxsim::ContourTable& contours, std::size_t gap_index, const std::string& name,
                           const std::string& path, std::string& reason) {
  std::string png;
  if (!draw(result, definition, contours, gap_index, name, png, reason)) return false;
  return write_text_file(path, png, reason);
}

bool write_contour_pictures(const proxsim::StudyResult& result, const proxsim::StudyDefinition& definition,
                            const proxsim::ContourTable& contours, const std::string& name, const std::string& prefix,
                            std::vector<std::string>& written, std::string& reason) {
  const std::size_t first = written.size();
  const std::size_t maps = result.gaps.size() > 1 ? result.gaps.size() : 1;
  for (std::size_t g = 0; g < maps; ++g) {
    const std::string path = proxsim::per_gap_path(result, g, prefix + "_contours", ".png");
    if (!write_contour_picture(result, definition, contours, g, name, path, reason)) {
      reason = path + ": " + reason;
      for (std::size_t k = first; k < written.size(); ++k) remove_file(written[k].c_str());
      written.resize(first);
      return false;
    }
    written.push_back(path);
  }
  return true;
}

}  // namespace proxsim_plot
