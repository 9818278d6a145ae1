#include "contour_picture.h"

#include <cairo.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <optional>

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

// The key's text for a dose: "dose 0.9", with the absolute dose beside when the study gives one.
std::string dose_text(const proxsim::StudyDefinition& definition, double dose) {
  std::string text = "dose " + shortest(dose);
  if (definition.resist && definition.resist->nominal_dose)
    text += " (" + shortest(dose * *definition.resist->nominal_dose) + " mJ/cm\xC2\xB2)";
  return text;
}

bool draw(const proxsim::StudyResult& result, const proxsim::StudyDefinition& definition,
          const proxsim::ContourTable& contours, std::size_t gap_index, const std::string& name,
          const std::vector<proxsim::Shape>& drawn, std::string& png, std::string& reason) {
  const intensity_map map = study_picture_map(result, gap_index);
  sheet_facts facts;
  facts.title = (name.empty() ? std::string("study") : name) + ": what prints \xE2\x80\x94 " +
                model_text(&definition, "");
  facts.unit = definition.unit == "um" ? "\xC2\xB5m" : definition.unit;
  picture_request picture;
  picture.map_name = facts.title;
  picture.sheet = &facts;
  picture_layout layout = plan_picture(map, picture);
  const double gap = result.gaps.empty() ? 0.0 : result.gaps[gap_index];
  layout.subtitle = study_subtitle(definition, gap) + "     threshold " +
                    shortest(definition.resist ? definition.resist->threshold : 0.0);
  // The contours are traced on the maps' first depth plane below a film stack.
  const std::string depth = depth_text(&definition, definition.unit,
                                       result.depths.empty() ? std::nullopt : std::optional<double>(result.depths[0]));
  if (!depth.empty()) layout.subtitle += "     " + depth;
  // The drawn mask, a layout's shapes with the listed ones, is outlined when few enough.
  const bool outlined = !drawn.empty();
  std::vector<std::string> key_texts;
  for (std::size_t k = 0; k < contours.contours.size(); ++k)
    if (contours.gap_index[k] == gap_index) key_texts.push_back(dose_text(definition, contours.dose[k]));
  const contour_key key = plan_key_below(key_texts, outlined, layout);
  cairo_surface_t* surface = render_picture(map, picture, layout);
  cairo_t* cr = cairo_create(surface);
  const pixel_rect& a = layout.map_area;
  cairo_save(cr);
  cairo_rectangle(cr, a.left, a.top, a.width, a.height);
  cairo_clip(cr);
  cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
  cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
  // The drawn mask, dashed, under the print.
  if (outlined) {
    for (const proxsim::Shape& shape : drawn) trace(cr, proxsim::contour_measure::drawn_outline(shape), true, layout);
    stroke_drawn_outline(cr);
  }
  std::size_t dose_index = 0;
  for (std::size_t k = 0; k < contours.contours.size(); ++k) {
    if (contours.gap_index[k] != gap_index) continue;
    for (const proxsim::ContourRing& ring : contours.contours[k].rings) trace(cr, ring.points, ring.closed, layout);
    stroke_contour_line(cr, dose_index++, 1.4);
  }
  cairo_restore(cr);
  draw_key_below(cr, key);
  cairo_destroy(cr);
  cairo_surface_flush(surface);
  cairo_status_t status = cairo_surface_status(surface);
  if (status == CAIRO_STATUS_SUCCESS) status = cairo_surface_write_to_png_stream(surface, append_bytes, &png);
  cairo_surface_destroy(surface);
  if (status != CAIRO_STATUS_SUCCESS) reason = std::string("cannot draw the picture: ") + cairo_status_to_string(status);
  return status == CAIRO_STATUS_SUCCESS;
}

}  // namespace

namespace {

bool write_picture(const proxsim::StudyResult& result, const proxsim::StudyDefinition& definition,
                   const proxsim::ContourTable& contours, std::size_t gap_index, const std::string& name,
                   const std::vector<proxsim::Shape>& drawn, const std::string& path, std::string& reason) {
  const std::string bad = non_finite_value(result);
  if (!bad.empty()) {
    reason = "the map holds " + bad + "; a picture of it would show no value there";
    return false;
  }
  std::string png;
  if (!draw(result, definition, contours, gap_index, name, drawn, png, reason)) return false;
  return write_text_file(path, png, reason);
}

}  // namespace

bool write_contour_picture(const proxsim::StudyResult& result, const proxsim::StudyDefinition& definition,
                           const proxsim::ContourTable& contours, std::size_t gap_index, const std::string& name,
                           const std::string& path, std::string& reason) {
  return write_picture(result, definition, contours, gap_index, name, outlined_shapes(definition), path, reason);
}

bool write_contour_pictures(const proxsim::StudyResult& result, const proxsim::StudyDefinition& definition,
                            const proxsim::ContourTable& contours, const std::string& name, const std::string& prefix,
                            std::vector<std::string>& written, std::string& reason) {
  const std::size_t first = written.size();
  const std::size_t maps = result.gaps.size() > 1 ? result.gaps.size() : 1;
  const std::vector<proxsim::Shape> drawn = outlined_shapes(definition);  // read once for every gap
  for (std::size_t g = 0; g < maps; ++g) {
    const std::string path = proxsim::per_gap_path(result, g, prefix + "_contours", ".png");
    if (!write_picture(result, definition, contours, g, name, drawn, path, reason)) {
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
