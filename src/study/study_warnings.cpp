// What a study may hold and still run, but rarely means: the traps a user meets in a sheet
// (a unit mixed up, degrees in a radian key) and those of a study's own (a grid of points at
// one place, a shape of no area, a mask of nothing). Each is one sentence naming the key as
// the study file writes it and the value, and saying what was probably meant.
#include <cmath>
#include <string>
#include <vector>

#include "platform/numbers.h"
#include "platform/text.h"
#include "proxsim/study.hpp"

namespace proxsim {
namespace {

// The Fresnel (paraxial) model takes sin θ for θ; at 0.2 rad the two differ by 0.7 %, and
// proximity sources are a few degrees wide. Larger half-angles are mostly degrees typed
// where radians are read.
constexpr double largest_plausible_angle = 0.2;

// Lithography's light, from X-ray proximity printing (some 0.4 nm) to the near infrared.
constexpr double shortest_plausible_wavelength_um = 1e-4;
constexpr double longest_plausible_wavelength_um = 2.0;

// Three significant digits, for the suggestions.
std::string rounded(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%.3g", value);
  return text;
}

std::string unit_words(const std::string& unit) { return unit == "um" ? "µm" : unit; }

// Each warning speaks of the model that runs: the exact model takes any direction and any
// gap, so under it an angle is only suspect as degrees, and a small gap not at all.
void check_angle(std::vector<std::string>& out, const char* key, double angle, Model model) {
  if (!(std::fabs(angle) > largest_plausible_angle) || !std::isfinite(angle)) return;
  std::string text = "[illumination] source " + std::string(key) + " = " + shortest(angle) + " rad is " +
                     rounded(angle * 180 / pi) + " degrees: angles are in radians (" + shortest(angle) +
                     " degrees is " + rounded(angle * pi / 180) + " rad)";
  if (model == Model::fresnel)
    text += ", and the Fresnel model, paraxial, means little beyond some " + shortest(largest_plausible_angle) + " rad";
  out.push_back(text);
}

void check_source(std::vector<std::string>& out, const Source& source, Model model) {
  switch (source.shape) {
    case SourceShape::sheet:
    case SourceShape::disc: check_angle(out, "half_angle", source.half_angle, model); break;
    case SourceShape::annulus: check_angle(out, "outer", source.outer, model); break;
    case SourceShape::quadrupole: check_angle(out, "centre + radius", source.centre + source.radius, model); break;
    case SourceShape::gaussian: check_angle(out, "3 sigma", 3 * source.sigma, model); break;
    case SourceShape::points: {
      double widest = 0;
      for (const SourcePoint& p : source.points) widest = std::max(widest, std::hypot(p.theta_x, p.theta_y));
      check_angle(out, "points (the widest direction)", widest, model);
      break;
    }
  }
}

void check_light(std::vector<std::string>& out, const StudyDefinition& study) {
  double um_per_unit = 1;
  try {
    um_per_unit = unit_in_um(study.unit);
  } catch (const StudyError&) {
    return;  // the plan refuses it
  }
  const std::string unit = unit_words(study.unit);
  bool unit_warned = false;
  for (const SpectralLine& line : study.spectrum.lines) {
    const double um = line.wavelength * um_per_unit;
    if (!(um > 0) || !std::isfinite(um)) continue;
    if (um >= shortest_plausible_wavelength_um && um <= longest_plausible_wavelength_um) continue;
    std::string text = "[illumination] the wavelength " + shortest(line.wavelength) + " " + unit + " is " +
                       (um > longest_plausible_wavelength_um ? "longer" : "shorter") +
                       " than any light lithography uses (0.1 nm to 2 µm)";
    // The same number in each other unit, where it would be light.
    for (const char* other : {"nm", "um", "mm"}) {
      const double other_um = line.wavelength * unit_in_um(other);
      if (other != study.unit && other_um >= 0.1 && other_um <= longest_plausible_wavelength_um)
        text += "; " + shortest(line.wavelength) + " " + unit_words(other) + " would be light: write " +
                shortest(other_um / um_per_unit) + " (" + unit + "), or set unit = \"" + other +
                "\" and give every length in " + unit_words(other);
    }
    out.push_back(text);
    unit_warned = true;
  }
  if (unit_warned || study.spectrum.lines.empty()) return;
  double shortest_line = study.spectrum.lines.front().wavelength, longest = shortest_line;
  for (const SpectralLine& line : study.spectrum.lines) {
    shortest_line = std::min(shortest_line, line.wavelength);
    longest = std::max(longest, line.wavelength);
  }
  for (double gap : study.gaps) {
    if (!(gap > 0) || !(shortest_line > 0) || !std::isfinite(gap)) continue;
    if (longest > gap / 10 && study.model == Model::fresnel) {
      out.push_back("[exposure] the gap " + shortest(gap) + " " + unit + " is less than ten wavelengths (" +
                    shortest(longest) + " " + unit + "): the Fresnel model is paraxial and holds for gaps of many "
                    "wavelengths");
      return;
    }
    if (gap > 1e4 * longest) {
      out.push_back("[exposure] the gap " + shortest(gap) + " " + unit + " is " + rounded(gap / longest) +
                    " wavelengths: are the gap and the wavelengths in the unit \"" + study.unit + "\"?");
      return;
    }
  }
}

void check_grid(std::vector<std::string>& out, const Grid& grid) {
  const struct {
    const char* name;
    const Axis& axis;
  } axes[] = {{"x", grid.x}, {"y", grid.y}};
  for (const auto& a : axes) {
    if (a.axis.points > 1 && a.axis.from == a.axis.to)
      out.push_back("[grid] " + std::string(a.name) + ": all " + std::to_string(a.axis.points) +
                    " points stand at " + shortest(a.axis.from) + " (from = to): give to > from, or points = 1 "
                    "for one line of the map");
  }
}

double polygon_area(const Polygon& polygon) {
  double twice = 0;
  const std::size_t n = polygon.points.size();
  for (std::size_t k = 0; k < n; ++k) {
    const Point& a = polygon.points[k];
    const Point& b = polygon.points[(k + 1) % n];
    twice += a.x * b.y - b.x * a.y;
  }
  return twice / 2;
}

void check_mask(std::vector<std::string>& out, const Mask& mask) {
  if (mask.shapes.empty() && !mask.layout) {
    out.push_back("[mask] holds no shape and no layout: the map is the background's, " +
                  std::string(std::abs(mask.background) > 0 ? "uniform" : "dark") + " everywhere");
    return;
  }
  int rectangle = 0, polygon = 0;
  for (const Shape& shape : mask.shapes) {
    if (const Rectangle* r = std::get_if<Rectangle>(&shape)) {
      ++rectangle;
      if (r->x1 == r->x2 || r->y1 == r->y2)
        out.push_back("[mask] rectangle " + std::to_string(rectangle) + " (x " + shortest(r->x1) + " to " +
                      shortest(r->x2) + ", y " + shortest(r->y1) + " to " + shortest(r->y2) +
                      ") has no area: it changes nothing on the map");
    } else if (const Polygon* p = std::get_if<Polygon>(&shape)) {
      ++polygon;
      if (polygon_area(*p) == 0)
        out.push_back("[mask] polygon " + std::to_string(polygon) + " (its first vertex at " +
                      (p->points.empty() ? std::string("none") : shortest(p->points[0].x) + ", " + shortest(p->points[0].y)) +
                      ") has no area: it changes nothing on the map");
    }
  }
}

}  // namespace

std::vector<std::string> study_warnings(const StudyDefinition& definition) {
  std::vector<std::string> out;
  check_light(out, definition);
  check_source(out, definition.source, definition.model);
  check_grid(out, definition.grid);
  check_mask(out, definition.mask);
  return out;
}

}  // namespace proxsim
