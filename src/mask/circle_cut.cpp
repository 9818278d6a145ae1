#include "mask/circle_cut.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace proxsim::mask {
namespace {

constexpr double pi = 3.14159265358979323846;
// The chords that follow a cut circle's arcs fall short of them by at most a sagitta δ (in
// the mask's length unit, µm): the slivers left out change the field by about δ / √(λ z),
// and an intensity by twice that. At the default tolerance, 1e-3, δ = 1e-4 keeps that below
// 4e-4 at every gap of a micrometre or more at i-line; finer tolerances take δ in proportion.
constexpr double default_tolerance = 1e-3;
constexpr double default_sagitta = 1e-4;

bool inside(const Box& box, Point p) {
  return p.x >= box.x_from && p.x <= box.x_to && p.y >= box.y_from && p.y <= box.y_to;
}

// The disc's part inside the box, a convex outline (empty when they do not meet).
std::vector<Point> disc_in_box(const FreeCircle& c, const Box& box, double largest_sagitta) {
  const double r = c.radius;
  std::vector<Point> points;
  std::vector<double> crossings;  // angles where the circle meets the box's sides
  auto on_circle = [&](double angle) { return Point{c.centre.x + r * std::cos(angle), c.centre.y + r * std::sin(angle)}; };
  for (double x : {box.x_from, box.x_to}) {
    const double d = x - c.centre.x, h2 = r * r - d * d;
    if (!(h2 >= 0)) continue;
    for (double y : {c.centre.y - std::sqrt(h2), c.centre.y + std::sqrt(h2)})
      if (y >= box.y_from && y <= box.y_to) points.push_back({x, y}), crossings.push_back(std::atan2(y - c.centre.y, d));
  }
  for (double y : {box.y_from, box.y_to}) {
    const double d = y - c.centre.y, h2 = r * r - d * d;
    if (!(h2 >= 0)) continue;
    for (double x : {c.centre.x - std::sqrt(h2), c.centre.x + std::sqrt(h2)})
      if (x >= box.x_from && x <= box.x_to) points.push_back({x, y}), crossings.push_back(std::atan2(d, x - c.centre.x));
  }
  for (double x : {box.x_from, box.x_to})
    for (double y : {box.y_from, box.y_to})
      if (std::hypot(x - c.centre.x, y - c.centre.y) <= r) points.push_back({x, y});
  // The arcs between crossings that lie inside the box, by chords of the largest sagitta.
  const double step = 2 * std::acos(std::max(-1.0, 1 - largest_sagitta / r));
  std::sort(crossings.begin(), crossings.end());
  for (std::size_t k = 0; k < crossings.size(); ++k) {
    const double from = crossings[k], to = k + 1 < crossings.size() ? crossings[k + 1] : crossings[0] + 2 * pi;
    if (!(to - from > 0) || !inside(box, on_circle(0.5 * (from + to)))) continue;
    const int pieces = static_cast<int>(std::ceil((to - from) / step));
    for (int p = 1; p < pieces; ++p) points.push_back(on_circle(from + (to - from) * p / pieces));
  }
  if (points.size() < 3) return {};
  // Convex: in order of angle about the mean of its points, repeats dropped.
  Point mean{0, 0};
  for (const Point& p : points) mean = {mean.x + p.x / static_cast<double>(points.size()), mean.y + p.y / static_cast<double>(points.size())};
  std::sort(points.begin(), points.end(), [&](Point a, Point b) {
    return std::atan2(a.y - mean.y, a.x - mean.x) < std::atan2(b.y - mean.y, b.x - mean.x);
  });
  const double close = 1e-12 * r;
  std::vector<Point> outline;
  for (const Point& p : points)
    if (outline.empty() || std::hypot(p.x - outline.back().x, p.y - outline.back().y) > close) outline.push_back(p);
  while (outline.size() > 1 && std::hypot(outline.front().x - outline.back().x, outline.front().y - outline.back().y) <= close)
    outline.pop_back();
  return outline.size() >= 3 ? outline : std::vector<Point>{};
}

}  // namespace

double chord_sagitta(double tolerance) {
  return tolerance >= default_tolerance ? default_sagitta : default_sagitta * (tolerance / default_tolerance);
}

void cut_circles_to(MaskContent& content, const Box& cut, double overshoot, double sagitta) {
  std::vector<FreeCircle> kept;
  for (const FreeCircle& c : content.circles) {
    const bool reaches = c.centre.x - c.radius < cut.x_from - overshoot || c.centre.x + c.radius > cut.x_to + overshoot ||
                         c.centre.y - c.radius < cut.y_from - overshoot || c.centre.y + c.radius > cut.y_to + overshoot;
    if (!reaches) {
      kept.push_back(c);
      continue;
    }
    FreePolygon part;
    part.points = disc_in_box(c, cut, sagitta);
    if (part.points.empty()) continue;
    part.weight = c.weight;
    part.bounds = {part.points[0].x, part.points[0].x, part.points[0].y, part.points[0].y};
    for (const Point& p : part.points)
      part.bounds = {std::min(part.bounds.x_from, p.x), std::max(part.bounds.x_to, p.x), std::min(part.bounds.y_from, p.y),
                     std::max(part.bounds.y_to, p.y)};
    content.polygons.push_back(std::move(part));
  }
  content.circles = std::move(kept);
}

}  // namespace proxsim::mask
