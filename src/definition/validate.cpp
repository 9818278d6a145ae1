// The one door of a study definition: every value judged once, in the study file's terms.
//
// The checks run in the order of the study file's sections (unit, mask, illumination,
// exposure, grid, resist, measurements), so that a definition with several faults is
// refused for the first one a reader of the file would meet. Each check names the key the
// way the file spells it; a reader that knows where the key was written puts its line and
// column in front (definition/study_file.cpp), the other doors the study's origin.
#include "definition/validate.h"

#include <algorithm>
#include <cmath>
#include <set>
#include <string>
#include <variant>

#include "platform/text.h"

namespace proxsim::study {
namespace {

constexpr int max_axis_points = 20001;


std::string in_quotes(const std::string& text) { return "\"" + text + "\""; }

std::string counted(const std::string& list, std::size_t index) { return list + "#" + std::to_string(index + 1); }

// The first fault found stays; later checks are skipped once there is one.
class FaultFinder {
 public:
  explicit FaultFinder(const StudyDefinition& definition) : d_(definition) {}

  std::optional<DefinitionFault> find(DefinitionPart part) {
    if (part == DefinitionPart::what_prints) {
      check_spectrum();
      check_gaps();
      check_absolute_dose();
      check_resist();
      check_relative_doses();
      check_measurements();
      return fault_;
    }
    check_unit();
    check_mask();
    check_spectrum();
    check_source();
    check_gaps();
    check_absolute_dose();
    check_grid();
    check_gap_map();
    check_resist();
    check_relative_doses();
    check_measurements();
    check_measured_on_map();
    check_stack();
    check_sections();
    check_swing();
    return fault_;
  }

 private:
  const StudyDefinition& d_;
  std::optional<DefinitionFault> fault_;

  // ---- Reporting ---------------------------------------------------------------------

  bool found() const { return fault_.has_value(); }
  void refuse(const std::string& key, const std::string& words) {
    if (!fault_) fault_ = DefinitionFault{key, words};
  }
  // The words of every single number the file gives: finite, and above a bound.
  bool finite(const std::string& key, double value) {
    if (!std::isfinite(value)) refuse(key, key + " must be a finite number, not " + shortest(value));
    return !found();
  }
  void at_least(const std::string& key, double value, double lowest) {
    if (finite(key, value) && value < lowest)
      refuse(key, key + " is " + shortest(value) + "; it must be " + shortest(lowest) + " or more");
  }
  void above(const std::string& key, double value, double lowest) {
    if (finite(key, value) && !(value > lowest))
      refuse(key, key + " is " + shortest(value) + "; it must be more than " + shortest(lowest));
  }
  void increasing(const std::string& key, double from, double to) {
    if (finite(key + "[1]", from) && finite(key + "[2]", to) && !(from < to))
      refuse(key, key + " = [" + shortest(from) + ", " + shortest(to) +
                      "] must go from the smaller to the larger value");
  }
  void finite_transmission(const std::string& key, complex t) {
    if (!std::isfinite(t.real()) || !std::isfinite(t.imag()))
      refuse(key, key + " must be finite, not [" + shortest(t.real()) + ", " + shortest(t.imag()) + "]");
  }

  // ---- unit and [mask] -----------------------------------------------------------------

  void check_unit() {
    if (const std::optional<std::string> words = unit_fault(d_.unit)) refuse("unit", *words);
  }

  void check_mask() {
    const Mask& mask = d_.mask;
    finite_transmission("mask.background", mask.background);
    std::size_t rectangles = 0, polygons = 0, circles = 0;
    for (const Shape& shape : mask.shapes) {
      if (found()) return;
      if (const auto* r = std::get_if<Rectangle>(&shape)) {
        const std::string name = counted("mask.rectangles", rectangles++);
        // An edge at infinity is a half-plane (a knife edge), which programs may give.
        for (const auto& [key, edge] : {std::pair{".x[1]", r->x1}, std::pair{".x[2]", r->x2},
                                        std::pair{".y[1]", r->y1}, std::pair{".y[2]", r->y2}})
          if (std::isnan(edge)) refuse(name + key, name + key + " must be a number, not nan");
        finite_transmission(name + ".transmission", r->transmission);
      } else if (const auto* p = std::get_if<Polygon>(&shape)) {
        check_polygon(*p, counted("mask.polygons", polygons++));
      } else {
        const Circle& c = std::get<Circle>(shape);
        const std::string name = counted("mask.circles", circles++);
        if (d_.model != Model::exact)
          refuse("mask.circles", "mask.circles needs [exposure] model = \"exact\": the Fresnel model takes rectangles "
                                 "and Manhattan polygons only");
        (void)(finite(name + ".centre[1]", c.centre.x) && finite(name + ".centre[2]", c.centre.y));
        above(name + ".radius", c.radius, 0);
        finite_transmission(name + ".transmission", c.transmission);
      }
    }
    check_lattice();
    check_layout();
  }

  // A Manhattan polygon: at least 4 vertices (a repeated first vertex at the end does not
  // count), every edge, the closing one too, parallel to an axis. Under the exact model, and
  // in the cell of a periodic mask (whose orders are worked out from the shapes' spectra
  // under either model), any outline of at least 3 vertices, its edges at any angle.
  void check_polygon(const Polygon& polygon, const std::string& name) {
    const std::vector<Point>& p = polygon.points;
    const std::string points = name + ".points";
    for (std::size_t v = 0; v < p.size(); ++v)
      if (std::isnan(p[v].x) || std::isnan(p[v].y))
        return refuse(counted(points, v), name + " vertex " + std::to_string(v + 1) + " must be a pair of numbers, not nan");
    finite_transmission(name + ".transmission", polygon.transmission);
    const bool repeats_first = p.size() > 1 && p.front().x == p.back().x && p.front().y == p.back().y;
    const std::size_t count = p.size() - (repeats_first ? 1 : 0);
    const std::string vertices =
        name + " has " + std::to_string(count) + " vertices (not counting a repeat of the first at the end); a ";
    if (d_.model == Model::exact || d_.mask.lattice) {
      if (count < 3) refuse(points, vertices + "polygon needs at least 3");
      return;
    }
    if (count < 4) return refuse(points, vertices + "Manhattan polygon needs at least 4");
    const auto vertex = [&](std::size_t v) {
      return "vertex " + std::to_string(v + 1) + " [" + shortest(p[v].x) + ", " + shortest(p[v].y) + "]";
    };
    const std::string rule =
        "; under the Fresnel model a polygon's edges must each be parallel to an axis (the last vertex may repeat the "
        "first), and [exposure] model = \"exact\" takes edges at any angle";
    for (std::size_t v = 0; v < count; ++v) {
      const std::size_t next = (v + 1) % count;
      if (p[v].x == p[next].x || p[v].y == p[next].y) continue;
      if (next == 0)
        return refuse(counted(points, repeats_first ? p.size() - 1 : v),
                      name + " does not close along an axis: the edge from its last " + vertex(v) +
                          " back to its first " + vertex(0) + " is oblique" + rule);
      return refuse(counted(points, next),
                    name + ": the edge from " + vertex(v) + " to " + vertex(next) + " is oblique" + rule);
    }
  }

  void check_lattice() {
    if (!d_.mask.lattice || found()) return;
    const Lattice& l = *d_.mask.lattice;
    const double det = l.a.x * l.b.y - l.a.y * l.b.x;
    if (!(std::fabs(det) > 1e-12 * (std::hypot(l.a.x, l.a.y) * std::hypot(l.b.x, l.b.y))))
      refuse("mask.lattice", "mask.lattice: a and b are parallel (or zero); a lattice needs two independent cell vectors, "
                             "not parallel and not zero");
    if (d_.mask.layout)
      refuse("mask.layout", "a periodic mask takes its cell from rectangles, polygons and circles, not from a layout");
  }

  void check_layout() {
    if (!d_.mask.layout || found()) return;
    const LayoutSource& layout = *d_.mask.layout;
    if (layout.window) {
      increasing("mask.window.x", layout.window->x_from, layout.window->x_to);
      increasing("mask.window.y", layout.window->y_from, layout.window->y_to);
    }
    if (layout.margin) at_least("mask.margin", *layout.margin, 0);
    if (layout.staircase) above("mask.staircase", *layout.staircase, 0);
    if (layout.layers.empty())
      refuse("mask.layers", "mask.layers is empty; list at least one { gds = \"layer/datatype\", transmission = t }");
    for (std::size_t n = 0; n < layout.layers.size(); ++n) {
      const LayoutLayer& layer = layout.layers[n];
      const std::string name = counted("mask.layers", n);
      const std::string gds = std::to_string(layer.layer) + "/" + std::to_string(layer.datatype);
      if (layer.layer < 0 || layer.layer > 32767 || layer.datatype < 0 || layer.datatype > 32767)
        refuse(name + ".gds", name + ".gds " + in_quotes(gds) +
                                  " is not \"layer/datatype\" with two whole numbers 0 to 32767, such as \"1/0\"");
      // Listed twice, a layer's shapes would be painted twice with two transmissions.
      for (std::size_t m = 0; m < n; ++m)
        if (layout.layers[m].layer == layer.layer && layout.layers[m].datatype == layer.datatype)
          refuse(name + ".gds", name + ".gds " + in_quotes(gds) + " is listed already as " + counted("mask.layers", m) +
                                    ".gds; list each layer once, with the transmission its shapes have");
      finite_transmission(name + ".transmission", layer.transmission);
    }
  }

  // ---- [illumination] ------------------------------------------------------------------

  void check_spectrum() {
    if (found()) return;
    const std::vector<SpectralLine>& lines = d_.spectrum.lines;
    if (lines.empty())
      return refuse("illumination.lines", "illumination.lines is empty; give at least one { wavelength = w, weight = g }");
    double total = 0;
    for (std::size_t n = 0; n < lines.size(); ++n) {
      const std::string name = counted("illumination.lines", n);
      above(name + ".wavelength", lines[n].wavelength, 0);
      at_least(name + ".weight", lines[n].weight, 0);
      total += lines[n].weight;
    }
    if (!(total > 0))
      refuse("illumination.lines", "the weights of illumination.lines sum to 0; at least one must be more than 0");
  }

  void check_source() {
    if (found()) return;
    const Source& s = d_.source;
    const std::string at = "illumination.source.";
    switch (s.shape) {
      case SourceShape::sheet: at_least(at + "half_angle", s.half_angle, 0); break;
      // A disc of no width has no area to sample: the plane wave along the axis is the
      // sheet shape of half-angle 0, or one direction given as points.
      case SourceShape::disc: above(at + "half_angle", s.half_angle, 0); break;
      case SourceShape::annulus:
        at_least(at + "inner", s.inner, 0);
        above(at + "outer", s.outer, 0);
        if (!found() && !(s.outer > s.inner))
          refuse(at + "outer", at + "outer " + shortest(s.outer) + " must be more than inner " + shortest(s.inner));
        break;
      case SourceShape::quadrupole:
        above(at + "radius", s.radius, 0);
        at_least(at + "centre", s.centre, 0);
        // Each pole is sampled on its own, so neighbouring poles (centre / sqrt(2) apart
        // from the line between them) must not overlap.
        if (!found() && !(s.radius * std::sqrt(2.0) < s.centre))
          refuse(at + "centre", at + "centre " + shortest(s.centre) + " is too small for the radius " +
                                    shortest(s.radius) +
                                    ": neighbouring poles would overlap; centre must be more than radius x sqrt(2) = " +
                                    shortest(s.radius * std::sqrt(2.0)));
        break;
      case SourceShape::gaussian: above(at + "sigma", s.sigma, 0); break;
      case SourceShape::points: check_source_points(); break;
    }
    above(at + "tolerance", s.tolerance, 0);
    if (!found() && !(s.tolerance < 1))
      refuse(at + "tolerance", at + "tolerance " + shortest(s.tolerance) +
                                   " must be less than 1 (it is a relative intensity, default 0.001)");
  }

  void check_source_points() {
    const std::vector<SourcePoint>& points = d_.source.points;
    const std::string name = "illumination.source.points";
    if (points.empty())
      return refuse(name, name + " is empty; give at least one direction theta_x, theta_y (radians), weight");
    double total = 0;
    for (std::size_t n = 0; n < points.size(); ++n) {
      const std::string point = counted(name, n);
      (void)(finite(point + ".theta_x", points[n].theta_x) && finite(point + ".theta_y", points[n].theta_y));
      at_least(point + ".weight", points[n].weight, 0);
      total += points[n].weight;
    }
    if (!found() && !(total > 0)) refuse(name, "the weights of " + name + " sum to 0; at least one must be more than 0");
  }

  // ---- [exposure] and [grid] -------------------------------------------------------------

  // A gap is 0 or more, and not -0, which would make the scale sqrt(2 / (wavelength x gap))
  // of the Fresnel arguments NaN, as the sheet path refuses it too. One gap is named as the
  // file's `gap`, one of several as an entry of `gaps`.
  void check_gaps() {
    if (found()) return;
    if (d_.gap_map && d_.gap_travel)
      return refuse("exposure.gap_travel", "give exposure.gap_travel or exposure.gap_map, not both: the travel averages "
                                           "every point over the same gaps, the gap map gives every point its own gap");
    if (d_.gap_map) return check_model_tolerance();  // its gaps are judged with the grid (check_gap_map)
    if (d_.gap_travel) {
      check_model_tolerance();
      check_gap_travel(*d_.gap_travel);
      above("exposure.paraxial_warning", d_.paraxial_warning, 0);
      return;
    }
    if (d_.gaps.empty()) return refuse("exposure.gaps", "exposure.gaps is empty; give at least one gap");
    for (std::size_t n = 0; n < d_.gaps.size() && !found(); ++n) {
      const std::string name = d_.gaps.size() == 1 ? std::string("exposure.gap") : counted("exposure.gaps", n);
      const double gap = d_.gaps[n];
      at_least(name, gap, 0);
      if (!found() && gap == 0 && std::signbit(gap))
        refuse(name, name + " is -0, which would make sqrt(2 / (wavelength x gap)) NaN; it must be 0 or more");
    }
    above("exposure.paraxial_warning", d_.paraxial_warning, 0);
    check_model_tolerance();
  }

  // A travel of the gap: an interval of positive gaps, in place of the list (a plan's own
  // definition carries the travel's centre as its one gap), averaged under the exact model in
  // air. A Gaussian weight is cut at the interval's ends, whose tails must weigh less than the
  // model's tolerance: the periodic mask's closed form is the uncut Gaussian's.
  void check_gap_travel(const GapTravel& travel) {
    if (found()) return;
    const std::string name = "exposure.gap_travel";
    if (!d_.gaps.empty() && !(d_.gaps.size() == 1 && d_.gaps[0] == travel.centre()))
      return refuse(name, "give exposure.gaps or exposure.gap_travel, not both: the travel gives one map, averaged "
                          "over the gaps from its `from` to its `to`");
    above(name + ".from", travel.from, 0);
    if (!found() && finite(name + ".to", travel.to) && !(travel.to > travel.from))
      return refuse(name, name + " = { from = " + shortest(travel.from) + ", to = " + shortest(travel.to) +
                              " } must go from the smaller gap to the larger");
    if (travel.weight == GapTravel::Weight::gaussian) check_gaussian_travel(travel);
    if (!found() && d_.model != Model::exact)
      refuse(name, name + " is averaged under the exact model alone: write model = \"exact\" in [exposure], or "
                          "give the gaps as exposure.gaps");
    if (!found() && d_.stack)
      refuse(name, name + " is averaged in air: a study with [stack] takes its gaps as exposure.gaps");
  }

  void check_gaussian_travel(const GapTravel& travel) {
    const std::string name = "exposure.gap_travel.sigma";
    above(name, travel.sigma, 0);
    if (found()) return;
    // The weight beyond from and to, of the whole Gaussian: erfc(h / σ√2), h the half-width.
    const double half = (travel.to - travel.from) / 2, tolerance = model_tolerance(d_);
    const double cut = std::erfc(half / (travel.sigma * std::sqrt(2.0)));
    if (cut <= tolerance) return;
    double reach = 1;  // the half-width in sigmas whose tails weigh the tolerance
    while (std::erfc(reach / std::sqrt(2.0)) > tolerance) reach += 0.01;
    refuse(name, name + " " + shortest(travel.sigma) + " leaves " + shortest(cut) +
                     " of the Gaussian beyond exposure.gap_travel's from and to, more than the model's tolerance " +
                     shortest(tolerance) + ": the interval must reach " + shortest(std::round(reach * 100) / 100) +
                     " sigma either side of its centre " + shortest(travel.centre()) +
                     "; widen it or give a smaller sigma");
  }

  // The model's accuracy, a fraction of the incident intensity. Looser than 1e-2 no map means
  // anything; below 1e-8 the sums of millions of plane waves round to about that, and the
  // margin it would ask (growing as tolerance^(-2/3)) reaches metres.
  void check_model_tolerance() {
    if (found() || !d_.tolerance) return;
    const double t = *d_.tolerance;
    if (!finite("exposure.tolerance", t)) return;
    if (!(t >= 1e-8 && t <= 1e-2))
      refuse("exposure.tolerance", "exposure.tolerance " + shortest(t) +
                                       " is outside 1e-8 to 1e-2: it is the model's accuracy, a fraction of the "
                                       "incident intensity (default: the source's tolerance, 0.001)");
  }

  // irradiance (mW/cm²) x time (s) is the nominal dose in mJ/cm²; the readers pair them.
  void check_absolute_dose() {
    if (found()) return;
    if (d_.irradiance) above("exposure.irradiance", *d_.irradiance, 0);
    if (d_.exposure_time) above("exposure.time", *d_.exposure_time, 0);
  }

  // A gap varying over the field replaces the list of gaps: positive and finite everywhere
  // on the map. A plane's extremes lie at the grid's corners; a table interpolated
  // bilinearly lies between its nodes' values, so its nodes decide, on ascending axes.
  void check_gap_map() {
    if (found() || !d_.gap_map) return;
    const GapMap& m = *d_.gap_map;
    const std::string key = "exposure.gap_map";
    // Its gaps, when a definition holds both, are the map's levels as a plan set them
    // (StudyPlan::definition), replaced again by the next plan: the study files and the doors
    // of Python and C refuse both at once.
    if (d_.stack || d_.resist)
      return refuse(key, key + " takes a study in air without a resist: a film stack's planes and what prints "
                               "are measured at one gap each; give exposure.gaps");
    if (!m.is_table()) return check_gap_plane(m, key);
    for (const auto& [nodes, name] : {std::pair{&m.x, "x"}, std::pair{&m.y, "y"}}) {
      const std::string axis = key + "." + name;
      if (nodes->size() < 2)
        return refuse(axis, axis + " holds " + std::to_string(nodes->size()) +
                                " nodes; a table of gaps needs at least 2 along each axis (a plane: centre and slope)");
      for (std::size_t n = 0; n < nodes->size(); ++n) {
        if (!finite(counted(axis, n), (*nodes)[n])) return;
        if (n > 0 && !((*nodes)[n] > (*nodes)[n - 1]))
          return refuse(counted(axis, n), counted(axis, n) + " " + shortest((*nodes)[n]) +
                                              " is not above the node before it; the axis must ascend");
      }
    }
    if (m.gaps.size() != m.x.size() * m.y.size())
      return refuse(key + ".gaps", key + ".gaps holds " + std::to_string(m.gaps.size()) + " gaps, not " +
                                       std::to_string(m.y.size()) + " rows of " + std::to_string(m.x.size()) +
                                       " (one row per y node, one gap per x node)");
    for (std::size_t n = 0; n < m.gaps.size() && !found(); ++n) {
      const std::string name = key + ".gaps#" + std::to_string(n / m.x.size() + 1) + "#" + std::to_string(n % m.x.size() + 1);
      if (finite(name, m.gaps[n])) above(name, m.gaps[n], 0);
    }
  }

  void check_gap_plane(const GapMap& m, const std::string& key) {
    if (!finite(key + ".centre", m.centre) || !finite(key + ".slope[1]", m.slope_x) || !finite(key + ".slope[2]", m.slope_y))
      return;
    for (const double x : {d_.grid.x.from, d_.grid.x.to})
      for (const double y : {d_.grid.y.from, d_.grid.y.to}) {
        const double gap = gap_map_at(m, x, y);
        if (!(gap > 0) && !found())
          refuse(key, key + " gives a gap of " + shortest(gap) + " at the grid's corner (" + shortest(x) + ", " +
                          shortest(y) + "); the gap must be more than 0 everywhere on the map");
      }
  }

  void check_grid() {
    for (const auto& [axis, name] : {std::pair{&d_.grid.x, "grid.x"}, std::pair{&d_.grid.y, "grid.y"}}) {
      if (found()) return;
      const std::string key = name;
      if (axis->points < 1 || axis->points > max_axis_points)
        return refuse(key + ".points", key + ".points " + std::to_string(axis->points) + " is outside 1 to " +
                                           std::to_string(max_axis_points));
      if (!finite(key + ".from", axis->from) || !finite(key + ".to", axis->to)) return;
      if (axis->points == 1 && axis->from != axis->to)
        refuse(key + ".points", key + " has 1 point but from " + shortest(axis->from) + " and to " +
                                    shortest(axis->to) + " differ; a single grid line needs from = to");
    }
  }

  // ---- [resist] and [[measure]] ----------------------------------------------------------

  void check_resist() {
    if (!d_.resist || found()) return;
    const Resist& r = *d_.resist;
    above("resist.threshold", r.threshold, 0);
    if (r.doses.empty()) refuse("resist.doses", "resist.doses is empty; leave it out for [1] or give at least one dose");
    for (std::size_t n = 0; n < r.doses.size(); ++n) above(counted("resist.doses", n), r.doses[n], 0);
    if (r.contour_tolerance) above("resist.contour_tolerance", *r.contour_tolerance, 0);
  }

  // Relative doses are multiples of the nominal dose irradiance × time (1 = the nominal).
  // With an absolute exposure given, a dose beyond these is almost surely a dose in mJ/cm²
  // typed where a relative one is read: no process window spans a factor of 20 either way.
  static constexpr double largest_relative_dose = 20, smallest_relative_dose = 0.05;

  void check_relative_doses() {
    if (found() || !d_.resist || !d_.irradiance || !d_.exposure_time) return;
    const double nominal = *d_.irradiance * *d_.exposure_time;
    const std::vector<double>& doses = d_.resist->doses;
    for (std::size_t n = 0; n < doses.size(); ++n) {
      if (doses[n] <= largest_relative_dose && doses[n] >= smallest_relative_dose) continue;
      std::string as_written;
      for (const double dose : doses) as_written += (as_written.empty() ? "" : ", ") + shortest(dose);
      const std::string move = doses[n] > largest_relative_dose ? " as doses = [" + as_written + "]" : " as doses";
      return refuse(counted("resist.doses", n),
                    counted("resist.doses", n) + " " + shortest(doses[n]) + " would be " + shortest(doses[n]) +
                        " times the nominal dose irradiance x time = " + shortest(nominal) +
                        " mJ/cm²: [resist] doses are relative (1 = the nominal dose), from " +
                        shortest(smallest_relative_dose) + " to " + shortest(largest_relative_dose) +
                        " beside an absolute exposure. Doses in mJ/cm² go in [exposure]" + move +
                        ", without [resist] doses");
    }
  }

  void check_measurements() {
    if (found() || d_.measurements.empty()) return;
    if (!d_.resist)
      return refuse("measure#1", "a measurement needs a [resist] table (tone, threshold, doses) to say what prints");
    std::set<std::string> names;
    for (std::size_t n = 0; n < d_.measurements.size() && !found(); ++n) {
      const Measurement& m = d_.measurements[n];
      const std::string name = counted("measure", n);
      if (m.name.empty()) refuse(name + ".name", name + ".name is empty; the outputs name each measurement");
      if (!names.insert(m.name).second)
        refuse(name + ".name", name + ".name " + in_quotes(m.name) + " is used by an earlier measurement");
      check_measurement(m, name);
    }
  }

  void check_measurement(const Measurement& m, const std::string& name) {
    const bool on_cut = m.feature != Feature::hole && m.feature != Feature::edges;
    const bool absolute = m.feature == Feature::line_end || m.feature == Feature::edges;
    const Cut& c = m.cut;
    const std::string along = name + (c.horizontal ? ".cut.x" : ".cut.y");
    if (on_cut && finite(name + (c.horizontal ? ".cut.y" : ".cut.x"), c.at)) increasing(along, c.from, c.to);
    const std::string runs = ", which runs from " + shortest(c.from) + " to " + shortest(c.to);
    if (m.feature == Feature::hole) {
      if (!m.at) return refuse(name + ".at", name + " has no at (at = [x, y], the drawn centre of the hole)");
      (void)(finite(name + ".at[1]", m.at->x) && finite(name + ".at[2]", m.at->y));
    }
    if (m.feature == Feature::line_end) {
      if (!m.end) return refuse(name + ".end", name + " has no end (end = the drawn end of the line, along the cut)");
      if (!found() && !(*m.end > c.from && *m.end < c.to))
        refuse(name + ".end", name + ".end " + shortest(*m.end) + " must lie inside the cut" + runs);
    }
    if (m.feature == Feature::edges) check_edges(m, name);
    if (m.nearest && !found() && !(*m.nearest >= c.from && *m.nearest <= c.to))
      refuse(name + ".nearest", name + ".nearest " + shortest(*m.nearest) + " is off the cut" + runs);
    if (m.target && absolute) finite(name + ".target", *m.target);
    if (m.target && !absolute) above(name + ".target", *m.target, 0);
    if (m.tolerance) {
      if (!m.target) return refuse(name + ".tolerance", name + ".tolerance needs a target CD beside it");
      above(name + ".tolerance", *m.tolerance, 0);
      if (!found() && !absolute && !(*m.tolerance < 1))
        refuse(name + ".tolerance", name + ".tolerance " + shortest(*m.tolerance) +
                                        " must be less than 1 (a relative CD tolerance, default 0.1)");
    } else if (absolute && m.target) {
      refuse(name + ".target",
             name + ".target needs a tolerance beside it: a length, the window keeping target ± tolerance");
    }
  }

  // Holes and edges are measured on the map's contours: a hole's centre must lie within
  // the grid's window, and an edges measure's shape must reach into it (a hole off the map
  // only ever "reaches end", a shape off it has every sample missing).
  struct Window {
    double x0, x1, y0, y1;
    bool holds(double x, double y) const { return x >= x0 && x <= x1 && y >= y0 && y <= y1; }
    std::string text() const {
      return "x from " + shortest(x0) + " to " + shortest(x1) + ", y from " + shortest(y0) + " to " + shortest(y1);
    }
  };

  static Window bounds_of(const Shape& shape) {
    if (const Rectangle* r = std::get_if<Rectangle>(&shape))
      return {std::min(r->x1, r->x2), std::max(r->x1, r->x2), std::min(r->y1, r->y2), std::max(r->y1, r->y2)};
    if (const Circle* c = std::get_if<Circle>(&shape))
      return {c->centre.x - c->radius, c->centre.x + c->radius, c->centre.y - c->radius, c->centre.y + c->radius};
    Window w{INFINITY, -INFINITY, INFINITY, -INFINITY};
    for (const Point& p : std::get<Polygon>(shape).points)
      w = {std::min(w.x0, p.x), std::max(w.x1, p.x), std::min(w.y0, p.y), std::max(w.y1, p.y)};
    return w;
  }

  void check_measured_on_map() {
    if (found() || d_.grid.x.points < 1 || d_.grid.y.points < 1) return;
    const Grid& g = d_.grid;
    const Window map{std::min(g.x.from, g.x.to), std::max(g.x.from, g.x.to), std::min(g.y.from, g.y.to),
                     std::max(g.y.from, g.y.to)};
    const std::string grid_words = "the grid's window runs " + map.text();
    for (std::size_t n = 0; n < d_.measurements.size() && !found(); ++n) {
      const Measurement& m = d_.measurements[n];
      const std::string name = counted("measure", n);
      if (m.feature == Feature::hole && m.at && !map.holds(m.at->x, m.at->y))
        refuse(name + ".at", name + ".at [" + shortest(m.at->x) + ", " + shortest(m.at->y) +
                                 "] is off the map: a hole is measured on the map's contours, so its centre must "
                                 "lie within the grid (" + grid_words + ")");
      if (m.feature != Feature::edges || !m.shape || *m.shape >= d_.mask.shapes.size()) continue;
      const Window shape = bounds_of(d_.mask.shapes[*m.shape]);
      if (shape.x1 < map.x0 || shape.x0 > map.x1 || shape.y1 < map.y0 || shape.y0 > map.y1)
        refuse(name + ".shape", name + ".shape " + std::to_string(*m.shape + 1) + " lies wholly off the map (" +
                                    shape.text() + "; " + grid_words +
                                    "): its edges are measured on the map's contours; widen [grid] or measure a "
                                    "shape on it");
    }
  }

  // ---- [stack] and its depths ------------------------------------------------------------

  static constexpr const char* into_the_resist = " needs a [stack] with the resist to look into";

  void check_stack() {
    if (found()) return;
    if (!d_.stack) {
      if (!d_.depths.empty()) return refuse("exposure.depths", std::string("exposure.depths") + into_the_resist);
      if (d_.depth_average) return refuse("exposure.depth", std::string("exposure.depth") + into_the_resist);
      return;
    }
    if (d_.model != Model::exact)
      return refuse("stack", "a film stack needs the exact model: write model = \"exact\" in [exposure] (the Fresnel "
                             "model gives the intensity in air at the resist's top and cannot carry it into a stack)");
    check_films();
    check_index("stack.substrate", d_.stack->substrate);
    check_depths();
  }

  void check_films() {
    const std::vector<StackLayer>& layers = d_.stack->layers;
    if (layers.empty())
      return refuse("stack.layers", "stack.layers is empty; list the resist and the films under it, top to bottom");
    if (layers.size() > max_stack_films)
      return refuse("stack.layers", "stack.layers lists " + std::to_string(layers.size()) + " films; " +
                                        std::to_string(max_stack_films) + " at most");
    if (d_.stack->resist >= layers.size())
      return refuse("stack.layers", "stack.layers has no film " + std::to_string(d_.stack->resist + 1) +
                                        " for the resist; the resist is the film named \"resist\", or the first");
    std::set<std::string> names;
    for (std::size_t n = 0; n < layers.size() && !found(); ++n) {
      const std::string name = counted("stack.layers", n);
      if (layers[n].name.empty())
        refuse(name + ".name", name + ".name is empty; leave it out or name the film");
      else if (!names.insert(layers[n].name).second)
        refuse(name + ".name", name + ".name " + in_quotes(layers[n].name) + " is used by an earlier layer");
      above(name + ".thickness", layers[n].thickness, 0);
      check_index(name, layers[n].index);
    }
  }

  // An index as the file writes it: index = n (with absorption = k beside it), which holds at
  // every wavelength, or a table of lines by increasing wavelength; n more than 0, k 0 or
  // more (k > 0 absorbs). It must hold at every line of the spectrum.
  void check_index(const std::string& name, const RefractiveIndex& index) {
    const std::vector<IndexAt>& t = index.table;
    if (found()) return;
    if (t.empty()) return refuse(name + ".index", name + " has no index (index = n with absorption = k, [n, k], or a table of lines)");
    const bool everywhere = t.size() == 1 && t[0].wavelength == 0;
    for (std::size_t n = 0; n < t.size() && !found(); ++n) {
      const std::string line = everywhere ? name : counted(name + ".index", n);
      if (!everywhere) above(line + ".wavelength", t[n].wavelength, 0);
      if (!everywhere && n > 0 && !found() && !(t[n].wavelength > t[n - 1].wavelength))
        refuse(line + ".wavelength", line + ".wavelength " + shortest(t[n].wavelength) +
                                         " must be more than the line before it (" + shortest(t[n - 1].wavelength) +
                                         "): list the lines by increasing wavelength");
      if (!finite(line + ".index", t[n].index.real()) || !finite(line + ".absorption", t[n].index.imag())) return;
      if (!(t[n].index.real() > 0))
        refuse(line + ".index", line + ": the index's real part n is " + shortest(t[n].index.real()) +
                                    "; it must be more than 0");
      if (t[n].index.imag() < 0)
        refuse(line + ".absorption", line + ": the absorption k is " + shortest(t[n].index.imag()) +
                                         "; it must be 0 or more (k > 0 absorbs, the imaginary part of n + ik)");
    }
    for (const SpectralLine& l : d_.spectrum.lines) {
      if (found() || index_covers(index, l.wavelength)) continue;
      const std::string subject = index.preset.empty() ? name + ".index" : name + " " + in_quotes(index.preset);
      const std::string given = t.size() > 1 ? " is given from " + shortest(t.front().wavelength) + " to " +
                                                   shortest(t.back().wavelength)
                                             : " is given at " + shortest(t[0].wavelength) + " alone";
      refuse(name + ".index", subject + given + " but the spectrum has a line at " + shortest(l.wavelength) +
                                  (t.size() > 1 ? "; give the index at every line (it is interpolated between lines)"
                                                : "; give the index at every line (index = n without a wavelength "
                                                  "holds at every line)"));
    }
  }

  // Depths run from the resist's top (0) to its bottom (its thickness).
  void check_depths() {
    if (found()) return;
    const double thickness = d_.stack->layers[d_.stack->resist].thickness;
    for (std::size_t n = 0; n < d_.depths.size() && !found(); ++n) {
      const std::string name = counted("exposure.depths", n);
      at_least(name, d_.depths[n], 0);
      if (!found() && d_.depths[n] > thickness)
        refuse(name, name + " is " + shortest(d_.depths[n]) + ", below the resist's bottom at " + shortest(thickness) +
                         "; depths run from 0 (the resist's top) to its thickness");
    }
    if (!found() && d_.depth_average && !d_.depths.empty())
      refuse("exposure.depth", "give exposure.depths or exposure.depth, not both");
  }

  // ---- [[section]] and [swing] -------------------------------------------------------------

  // A section's name names its files and arrays.
  static bool names_a_file(const std::string& name) {
    return !name.empty() && name.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_-") ==
                                std::string::npos;
  }

  void check_sections() {
    if (found() || d_.sections.empty()) return;
    if (!d_.stack) return refuse("section#1", std::string("[[section]]") + into_the_resist);
    std::set<std::string> names;
    for (std::size_t n = 0; n < d_.sections.size() && !found(); ++n) {
      const Section& s = d_.sections[n];
      const std::string name = counted("section", n);
      if (!names_a_file(s.name))
        refuse(name + ".name", name + ".name " + in_quotes(s.name) +
                                   " must be letters, digits, _ and - (it names the section's files and arrays)");
      else if (!names.insert(s.name).second)
        refuse(name + ".name", name + ".name " + in_quotes(s.name) + " is used by an earlier section");
      if (finite(name + (s.cut.horizontal ? ".cut.y" : ".cut.x"), s.cut.at))
        increasing(name + (s.cut.horizontal ? ".cut.x" : ".cut.y"), s.cut.from, s.cut.to);
      section_count(name + ".points", s.points);
      section_count(name + ".depth_points", s.depth_points);
    }
  }

  // A section samples both ends of its cut and of the resist at least; 4001 a side bounds its
  // table (gaps x depth_points x points), each depth a cut the engine runs.
  void section_count(const std::string& key, int count) {
    if (!found() && (count < 2 || count > 4001)) refuse(key, key + " " + std::to_string(count) + " is outside 2 to 4001");
  }

  void check_swing() {
    if (!d_.swing || found()) return;
    if (!d_.stack) return refuse("swing", std::string("[swing]") + into_the_resist);
    const SwingCurve& swing = *d_.swing;
    const std::string name = "swing.thickness";
    if (swing.points < 1 || swing.points > max_axis_points)
      return refuse(name + ".points", name + ".points " + std::to_string(swing.points) + " is outside 1 to " +
                                          std::to_string(max_axis_points));
    if (!finite(name + ".from", swing.from) || !finite(name + ".to", swing.to)) return;
    if (swing.points == 1 && swing.from != swing.to)
      return refuse(name + ".points", name + " has 1 point but from " + shortest(swing.from) + " and to " +
                                          shortest(swing.to) + " differ; a single grid line needs from = to");
    if (!(swing.from > 0))
      return refuse(name, name + ".from is " + shortest(swing.from) + "; a resist is more than 0 thick");
    if (swing.to < swing.from) refuse(name, name + " must go from the thinner resist to the thicker");
  }

  void check_edges(const Measurement& m, const std::string& name) {
    const std::size_t listed = d_.mask.shapes.size();
    if (!m.shape)
      return refuse(name + ".shape", name + " has no shape (shape = N, the Nth shape listed in [mask] (1 for the first))");
    if (*m.shape >= listed)
      return refuse(name + ".shape", name + ".shape " + std::to_string(*m.shape + 1) + " is not one of the " +
                                         std::to_string(listed) +
                                         " shapes listed in [mask] (rectangles, then polygons, in the file's order; "
                                         "1 for the first)");
    if (m.spacing) above(name + ".spacing", *m.spacing, 0);
    if (m.reach) above(name + ".reach", *m.reach, 0);
  }
};

}  // namespace

std::optional<std::string> unit_fault(const std::string& unit) {
  if (unit == "nm" || unit == "um" || unit == "mm") return std::nullopt;
  return "unit " + in_quotes(unit) + " is not one of \"nm\", \"um\" (the default) or \"mm\"";
}

bool index_covers(const RefractiveIndex& index, double wavelength) {
  const std::vector<IndexAt>& t = index.table;
  if (t.empty()) return false;
  if (t.size() == 1) return !(t[0].wavelength > 0) || std::fabs(wavelength - t[0].wavelength) <= 1e-9 * t[0].wavelength;
  return wavelength >= t.front().wavelength && wavelength <= t.back().wavelength;
}

std::optional<DefinitionFault> find_definition_fault(const StudyDefinition& definition, DefinitionPart part) {
  return FaultFinder(definition).find(part);
}

void validate_definition(const StudyDefinition& definition, DefinitionPart part) {
  if (const std::optional<DefinitionFault> fault = find_definition_fault(definition, part))
    throw StudyError(StudyError::Kind::input,
                     (definition.origin.empty() ? std::string("study") : definition.origin) + ": " + fault->words);
}

}  // namespace proxsim::study
