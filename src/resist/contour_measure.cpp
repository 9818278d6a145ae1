// Holes and edge placement from the printed contours. The contour's polygon says where an
// edge is to within a grid step's chord; every number reported is then found again on the
// exact intensity along its own line (through the centroid, along an outline's normal) by
// TOMS 748, as the CDs are.
#include "resist/contour_measure.h"

#include <algorithm>
#include <boost/math/tools/toms748_solve.hpp>
#include <cmath>
#include <cstdint>
#include <limits>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "platform/numbers.h"

namespace proxsim::contour_measure {
namespace {

constexpr std::uintmax_t max_root_iterations = 200;
// Samples along a drawn outline when the measurement gives no spacing.
constexpr double default_outline_samples = 64;

bool is_above(double value, double level) { return value >= level; }

// The larger of the grid's steps, whichever end each axis runs from.
double grid_step(const MapView& map) {
  const double sx = map.nx > 1 ? std::fabs(map.x[map.nx - 1] - map.x[0]) / double(map.nx - 1) : 0.0;
  const double sy = map.ny > 1 ? std::fabs(map.y[map.ny - 1] - map.y[0]) / double(map.ny - 1) : 0.0;
  return std::max(sx, sy);
}

double intensity_at(const Setting& s, double x, double y) {
  double value = 0.0;
  (*s.intensity)(&x, &y, 1, &value);
  return value;
}

// The crossing of excess(t) = 0 between lo and hi (flo = excess(lo) on one side, hi on the
// other) by bisection to 1e-10 of the unit, whatever the intensity does between them.
template <typename Excess>
double bisected(const Excess& excess, double lo, double hi, double flo) {
  const double tolerance = 1e-10;
  while (hi - lo > tolerance) {
    const double middle = lo + (hi - lo) / 2.0;
    if (!(middle > lo && middle < hi)) break;
    const double f = excess(middle);
    if (is_above(f, 0.0) == is_above(flo, 0.0)) {
      lo = middle;
      flo = f;
    } else {
      hi = middle;
    }
  }
  return lo + (hi - lo) / 2.0;
}

// The crossing of the level on the line origin + t u nearest to t0: probes t0 ± delta,
// widened fourfold until they hold one side each (up to reach), then TOMS 748 to 1e-10 of
// the unit (or 8 ulp). NaN when no bracket is found.
double root_along(const Setting& s, Point origin, Point u, double t0, double delta, double reach) {
  const auto excess = [&](double t) { return intensity_at(s, origin.x + t * u.x, origin.y + t * u.y) - s.level; };
  double lo = t0 - delta, hi = t0 + delta;
  double flo = excess(lo), fhi = excess(hi);
  while (is_above(flo, 0.0) == is_above(fhi, 0.0)) {
    if (delta > reach) return no_value;
    delta *= 4.0;
    lo = t0 - delta;
    hi = t0 + delta;
    flo = excess(lo);
    fhi = excess(hi);
  }
  if (!std::isfinite(flo) || !std::isfinite(fhi)) return bisected(excess, lo, hi, flo);  // a step at gap 0
  const double scale = std::max(std::fabs(origin.x) + std::fabs(origin.y), std::fabs(t0));
  const double tolerance = std::max(1e-10, 8.0 * std::numeric_limits<double>::epsilon() * scale);
  std::uintmax_t iterations = max_root_iterations;
  const std::pair<double, double> root = boost::math::tools::toms748_solve(
      excess, lo, hi, flo, fhi, [&](double a, double b) { return b - a <= tolerance; }, iterations);
  const double found = root.first + (root.second - root.first) / 2.0;
  // Across a step at gap 0 TOMS 748 may probe the mask's edge itself, where the intensity
  // is NaN: bisection, which a step cannot fool, finds the edge.
  return std::isfinite(found) ? found : bisected(excess, lo, hi, flo);
}

// Where the line origin + t u crosses the polygon (or the open polyline), as values of t.
// An edge crosses the line when its ends lie on either side of it, each vertex's side
// found once: a line through a vertex (a centroid on a grid line, as a symmetric print's
// is) then crosses exactly one of the vertex's two edges, whatever the rounding.
std::vector<double> line_crossings(const std::vector<Point>& polygon, Point origin, Point u, bool closed = true) {
  std::vector<double> ts;
  const std::size_t n = polygon.size();
  const auto left_of = [&](const Point& p) { return (p.x - origin.x) * u.y - (p.y - origin.y) * u.x >= 0.0; };
  for (std::size_t k = 0; k + (closed ? 0 : 1) < n; ++k) {
    const Point a = polygon[k], b = polygon[(k + 1) % n];
    if (left_of(a) == left_of(b)) continue;
    const double ex = b.x - a.x, ey = b.y - a.y;
    const double denominator = u.x * ey - u.y * ex;
    if (denominator == 0.0) continue;
    const double ax = a.x - origin.x, ay = a.y - origin.y;
    ts.push_back((ax * ey - ay * ex) / denominator);
  }
  return ts;
}

bool shape_contains(const Shape& shape, double x, double y) { return polygon_contains(drawn_outline(shape), x, y); }

void box_of(const std::vector<Point>& points, double& x0, double& x1, double& y0, double& y1) {
  x0 = y0 = std::numeric_limits<double>::infinity();
  x1 = y1 = -std::numeric_limits<double>::infinity();
  for (const Point& p : points) {
    x0 = std::min(x0, p.x);
    x1 = std::max(x1, p.x);
    y0 = std::min(y0, p.y);
    y1 = std::max(y1, p.y);
  }
}

void measure_hole(const Setting& s, const Measurement& m, const Contour& contour, CdRow& row) {
  const Point at = *m.at;
  row.status = EdgeStatus::not_printed;
  if (is_above(intensity_at(s, at.x, at.y), s.level) != s.exposed) return;
  // The innermost closed ring around the drawn centre bounds the printed hole.
  std::ptrdiff_t found = -1;
  double smallest = std::numeric_limits<double>::infinity();
  for (std::size_t r = 0; r < contour.rings.size(); ++r) {
    const ContourRing& ring = contour.rings[r];
    if (!ring.closed || !(std::fabs(ring.area) < smallest)) continue;
    if (at.x < ring.box_x_from || at.x > ring.box_x_to || at.y < ring.box_y_from || at.y > ring.box_y_to) continue;
    if (polygon_contains(ring.full, at.x, at.y)) {
      smallest = std::fabs(ring.area);
      found = static_cast<std::ptrdiff_t>(r);
    }
  }
  if (found < 0) {  // the region around the centre leaves the map
    row.status = EdgeStatus::reaches_end;
    return;
  }
  const ContourRing& outer = contour.rings[static_cast<std::size_t>(found)];
  if ((outer.area > 0.0) != s.exposed) return;
  // The region: inside the ring, outside the rings directly within it.
  double area = std::fabs(outer.area);
  double mx = area * outer.centroid_x, my = area * outer.centroid_y;
  std::vector<std::size_t> inner;
  for (std::size_t r = 0; r < contour.rings.size(); ++r) {
    const ContourRing& ring = contour.rings[r];
    if (ring.parent != found) continue;
    inner.push_back(r);
    area -= std::fabs(ring.area);
    mx -= std::fabs(ring.area) * ring.centroid_x;
    my -= std::fabs(ring.area) * ring.centroid_y;
  }
  const double cx = mx / area, cy = my / area;
  row.area = area;
  row.centroid_x = cx;
  row.centroid_y = cy;
  row.shift_x = cx - at.x;
  row.shift_y = cy - at.y;
  row.equivalent_diameter = std::sqrt(4.0 * area / pi);
  row.roundness = 4.0 * pi * std::fabs(outer.area) / (outer.perimeter * outer.perimeter);

  // Diameters through the centroid: the ring's crossings nearest on either side, found
  // again on the intensity.
  const double step = grid_step(s.map);
  const double reach = 2.0 * step + 4.0 * s.tolerance;
  const auto diameter = [&](Point u) {
    const Point origin{cx, cy};
    double left = -std::numeric_limits<double>::infinity(), right = std::numeric_limits<double>::infinity();
    for (const double t : line_crossings(outer.full, origin, u)) {
      if (t < 0.0) left = std::max(left, t);
      if (t > 0.0) right = std::min(right, t);
    }
    if (!std::isfinite(left) || !std::isfinite(right)) return no_value;
    const double a = root_along(s, origin, u, left, step / 20.0, reach);
    const double b = root_along(s, origin, u, right, step / 20.0, reach);
    return b - a;
  };
  row.diameter_x = diameter({1.0, 0.0});
  row.diameter_y = diameter({0.0, 1.0});

  // Merged: the region holds the centre of another drawn shape.
  bool merged = false;
  for (const Shape& shape : s.definition->mask.shapes) {
    if (shape_contains(shape, at.x, at.y)) continue;
    double x0, x1, y0, y1;
    box_of(drawn_outline(shape), x0, x1, y0, y1);
    const double qx = x0 + (x1 - x0) / 2.0, qy = y0 + (y1 - y0) / 2.0;
    if (qx < outer.box_x_from || qx > outer.box_x_to || qy < outer.box_y_from || qy > outer.box_y_to) continue;
    if (!polygon_contains(outer.full, qx, qy)) continue;
    bool in_inner = false;
    for (const std::size_t r : inner) in_inner = in_inner || polygon_contains(contour.rings[r].full, qx, qy);
    if (!in_inner) {
      merged = true;
      break;
    }
  }
  row.status = merged ? EdgeStatus::merged : EdgeStatus::measured;
  if (merged) return;
  switch (m.size) {
    case HoleSize::equivalent:
      row.cd = row.equivalent_diameter;
      break;
    case HoleSize::x:
      row.cd = row.diameter_x;
      break;
    case HoleSize::y:
      row.cd = row.diameter_y;
      break;
  }
  if (std::isnan(row.cd)) row.status = EdgeStatus::not_printed;
}

void measure_edges(const Setting& s, const Measurement& m, const Contour& contour, CdRow& row) {
  const std::vector<Point> outline = drawn_outline(s.definition->mask.shapes[*m.shape]);
  double x0, x1, y0, y1;
  box_of(outline, x0, x1, y0, y1);
  double perimeter = 0.0;
  for (std::size_t k = 0; k < outline.size(); ++k) {
    const Point a = outline[k], b = outline[(k + 1) % outline.size()];
    perimeter += std::hypot(b.x - a.x, b.y - a.y);
  }
  const double spacing = m.spacing.value_or(perimeter / default_outline_samples);
  const double reach = m.reach.value_or(std::min(x1 - x0, y1 - y0) / 2.0);
  const double step = grid_step(s.map);
  double sum = 0.0, sum2 = 0.0, worst = 0.0;
  std::size_t found = 0, samples = 0;
  row.status = EdgeStatus::not_printed;
  for (std::size_t k = 0; k < outline.size(); ++k) {
    const Point a = outline[k], b = outline[(k + 1) % outline.size()];
    const double length = std::hypot(b.x - a.x, b.y - a.y);
    if (!(length > 0.0)) continue;
    const Point normal{(b.y - a.y) / length, -(b.x - a.x) / length};  // outward, counterclockwise outline
    const std::size_t count = static_cast<std::size_t>(std::max(1.0, std::ceil(length / spacing)));
    for (std::size_t n = 0; n < count; ++n) {
      s.stop->check();
      ++samples;
      const double f = (double(n) + 0.5) / double(count);
      const Point p{a.x + f * (b.x - a.x), a.y + f * (b.y - a.y)};
      const double qx0 = std::min(p.x - reach * normal.x, p.x + reach * normal.x);
      const double qx1 = std::max(p.x - reach * normal.x, p.x + reach * normal.x);
      const double qy0 = std::min(p.y - reach * normal.y, p.y + reach * normal.y);
      const double qy1 = std::max(p.y - reach * normal.y, p.y + reach * normal.y);
      double nearest = std::numeric_limits<double>::infinity();
      for (const ContourRing& ring : contour.rings) {
        if (ring.box_x_to < qx0 || ring.box_x_from > qx1 || ring.box_y_to < qy0 || ring.box_y_from > qy1) continue;
        for (const double t : line_crossings(ring.full, p, normal, ring.closed)) {
          if (std::fabs(t) <= reach && std::fabs(t) < std::fabs(nearest)) nearest = t;
        }
      }
      if (!std::isfinite(nearest)) continue;
      const double t = root_along(s, p, normal, nearest, step / 20.0, 2.0 * step + 4.0 * s.tolerance);
      if (std::isnan(t) || std::fabs(t) > reach) continue;
      ++found;
      sum += t;
      sum2 += t * t;
      if (std::fabs(t) > std::fabs(worst) || found == 1) {
        worst = t;
        row.worst_x = p.x;
        row.worst_y = p.y;
      }
    }
  }
  row.epe_missing = double(samples - found);
  if (found == 0) {
    row.worst_x = row.worst_y = no_value;
    return;
  }
  row.status = EdgeStatus::measured;
  row.epe_mean = sum / double(found);
  row.epe_rms = std::sqrt(sum2 / double(found));
  row.epe_worst = worst;
  row.cd = std::fabs(worst);
}

// The grid indices, first and last, of the fewest grid lines along one axis that span
// low..high (all of them where the axis does not reach), on a grid increasing or
// decreasing.
std::pair<std::size_t, std::size_t> indices_spanning(const double* c, std::size_t n, double low, double high) {
  std::vector<double> increasing(c, c + n);
  const bool down = n > 1 && c[n - 1] < c[0];
  if (down) std::reverse(increasing.begin(), increasing.end());
  const std::size_t above = static_cast<std::size_t>(
      std::upper_bound(increasing.begin(), increasing.end(), low) - increasing.begin());
  const std::size_t from = above == 0 ? 0 : above - 1;
  const std::size_t to = std::min(static_cast<std::size_t>(std::lower_bound(increasing.begin(), increasing.end(),
                                                                             high) - increasing.begin()), n - 1);
  if (!down) return {from, to};
  return {n - 1 - to, n - 1 - from};
}

}  // namespace

std::vector<Point> drawn_outline(const Shape& shape) {
  std::vector<Point> outline;
  if (const Rectangle* r = std::get_if<Rectangle>(&shape)) {
    const double x0 = std::min(r->x1, r->x2), x1 = std::max(r->x1, r->x2);
    const double y0 = std::min(r->y1, r->y2), y1 = std::max(r->y1, r->y2);
    outline = {{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}};
  } else if (const Circle* c = std::get_if<Circle>(&shape)) {
    // A circle's drawn outline as the 256-gon through it, counter-clockwise: its vertices lie
    // on the circle, its chords within R (1 − cos(π/256)) ≈ 7.5e-5 R of it.
    for (int v = 0; v < 256; ++v) {
      const double phi = 2 * pi * v / 256;
      outline.push_back({c->centre.x + c->radius * std::cos(phi), c->centre.y + c->radius * std::sin(phi)});
    }
  } else {
    outline = std::get<Polygon>(shape).points;
    if (outline.size() > 1 && outline.front().x == outline.back().x && outline.front().y == outline.back().y)
      outline.pop_back();
    if (polygon_area(outline) < 0.0) std::reverse(outline.begin(), outline.end());
  }
  return outline;
}

void measure_on_contour(const Setting& setting, const Measurement& m, const Contour& contour, CdRow& row) {
  if (m.feature == Feature::hole) {
    measure_hole(setting, m, contour, row);
  } else {
    measure_edges(setting, m, contour, row);
  }
}

GridWindow window_for(const Setting& setting, const Measurement& m, const CdRow& listed) {
  const MapView& map = setting.map;
  const double step = grid_step(map);
  double x0 = std::min(map.x[0], map.x[map.nx - 1]), x1 = std::max(map.x[0], map.x[map.nx - 1]);
  double y0 = std::min(map.y[0], map.y[map.ny - 1]), y1 = std::max(map.y[0], map.y[map.ny - 1]);
  if (m.feature == Feature::hole && !std::isnan(listed.area)) {
    const double size = std::max({listed.diameter_x, listed.diameter_y, listed.equivalent_diameter});
    const double half = 1.5 * (std::isnan(size) ? listed.equivalent_diameter : size) + 2.0 * step;
    x0 = listed.centroid_x - half;
    x1 = listed.centroid_x + half;
    y0 = listed.centroid_y - half;
    y1 = listed.centroid_y + half;
  } else if (m.feature == Feature::edges) {
    const std::vector<Point> outline = drawn_outline(setting.definition->mask.shapes[*m.shape]);
    box_of(outline, x0, x1, y0, y1);
    const double reach = m.reach.value_or(std::min(x1 - x0, y1 - y0) / 2.0) + 2.0 * step;
    x0 -= reach;
    x1 += reach;
    y0 -= reach;
    y1 += reach;
  }
  GridWindow w;
  std::tie(w.i_from, w.i_to) = indices_spanning(map.x, map.nx, x0, x1);
  std::tie(w.j_from, w.j_to) = indices_spanning(map.y, map.ny, y0, y1);
  return w;
}

}  // namespace proxsim::contour_measure
